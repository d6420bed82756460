#pragma once

#include "net/uFtpClient.h"

#include <QDateTime>
#include <QList>
#include <QObject>

#include <memory>

class QProgressBar;
class QToolButton;
class TColorBox;
class THttpClient;
class TCommandHost;

// The Share command of the main window and what the user does with the address afterwards:
// shorten, copy, open. The main window's handlers of the same names call these.
class TShare : public QObject
{
    Q_OBJECT
public:
    explicit TShare(TCommandHost& host);
    ~TShare() override;

    void btnShareClick();
    void btnTinyURLClick();
    void btnCopyClick();
    void btnOpenClick();
    void lbledtURLChange();
    void edtbtnDescriptionChange();
    void edtbtnDescriptionRightButtonClick();

    // Stops a running share (Esc, or the Cancel button beside the progress): nothing is
    // published and the URL field keeps its text. False when no share runs.
    bool CancelShare();

    // True while an upload runs (Share stays disabled meanwhile).
    bool Sharing() const { return sharing; }
    TFtpClient& idftpUploader() { return *ftp; }
    TColorBox& ColorBox() { return *colorBox; }
    // The short address in a reply of the shortening service: the reply without the white
    // space around it, when that is one http or https address. Throws with the reply otherwise.
    static QString ShortAddress(const QString& reply);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Share(bool bCtrl);
    // The file a share made for the current image (the JPEG of a bitmap), when it still stands
    // for it; else empty.
    QString SentBefore() const;
    void KeepSent(const QString& file);
    bool Trust(const EUntrustedServer& e);
    void ShowProgress(qint64 done, qint64 total);
    void PlaceProgress();
    THttpClient& Http();

    TCommandHost& w;
    std::unique_ptr<TFtpClient> ftp;
    TColorBox* colorBox = nullptr;
    QProgressBar* progress = nullptr;
    QToolButton* cancelButton = nullptr;
    struct TSent
    {
        QString file;
        quint64 serial = 0; // the picture it was made from
        QString source;     // the file behind that picture, empty for one held in memory
        QDateTime sourceModified;
    } sent;
    QString remotePath; // where the running share stores the image
    bool sharing = false;
    bool cancelled = false;
};
