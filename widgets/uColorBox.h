#pragma once

#include <QColor>
#include <QObject>
#include <QString>

class QComboBox;

// The background colour box: a first entry "Custom..." that opens the colour dialog, then the
// sixteen standard colours and four extended ones under plain names. Colour values are
// 0x00BBGGRR: red in the lowest byte.
class TColorBox : public QObject
{
    Q_OBJECT
public:
    // Fills the box and handles its "Custom..." entry; the object lives as a child of the box.
    static TColorBox* Attach(QComboBox* box);

    quint32 SelectedColor() const;
    // Selects the entry of that colour; another colour becomes the custom entry's.
    void SelectColor(quint32 color);

    // "#" and red, green and blue as two upper-case hexadecimal digits each; the top byte is ignored.
    static QString ColorToHex(quint32 color);
    // Between the box's values and colours (the top byte is ignored).
    static QColor ToQColor(quint32 color);
    static quint32 FromQColor(const QColor& color);

signals:
    // The selected colour changed (another entry, or a new custom colour).
    void ColorChanged(quint32 color);

private:
    explicit TColorBox(QComboBox* box);
    void SetCustomColor(quint32 color);
    void Activated(int index);

    QComboBox* combo;
    int previous = 1;
};
