#pragma once

#include <QObject>
#include <QStringList>

class QMimeData;

// What the clipboard offers, asked once after each change of the clipboard. On X11 every look
// at the clipboard is a question to the program that owns it, and an owner that has stopped
// answering holds the asker until the toolkit gives up, seconds later. The program therefore
// asks for the list of formats once per change, and every check reads the answer kept here;
// the data itself is read only in a format the owner has offered.
class TClipboardOffer : public QObject
{
    Q_OBJECT
public:
    static TClipboardOffer& Instance();

    bool HasText() const { return formats.contains(QStringLiteral("text/plain")); }
    bool HasImage() const { return formats.contains(QStringLiteral("application/x-qt-image")); }
    bool HasUrls() const { return formats.contains(QStringLiteral("text/uri-list")); }
    const QStringList& Formats() const { return formats; }
    // The clipboard's data, to read an offered format from.
    static const QMimeData* Data();

signals:
    // The clipboard changed and its formats have been asked for.
    void Changed();

private:
    TClipboardOffer();
    void Read();
    void Refresh();

    QStringList formats;
};
