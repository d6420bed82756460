#include "app/uShare.h"

#include "app/uCommandHost.h"
#include "app/uIntake.h"
#include "core/uCurrentImage.h"
#include "core/uDialogs.h"
#include "core/uFailureMessages.h"
#include "core/uShareSequence.h"
#include "net/uFtpClient.h"
#include "net/uHttpClient.h"
#include "settings/uKvPlatform.h"
#include "ui_fPelcastMain.h"
#include "widgets/uBusyCursor.h"
#include "widgets/uColorBox.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QLocale>
#include <QProgressBar>
#include <QStringDecoder>
#include <QToolButton>
#include <QUrl>

#include <stdexcept>

namespace {
QString ErrorMessage(const QString& text)
{
    return QCoreApplication::translate("TShare", "An error occured:\r\n\r\n%s")
        .replace(QLatin1String("%s"), text);
}
} // namespace

TShare::TShare(TCommandHost& host) : QObject(&host.Window()), w(host), ftp(std::make_unique<TFtpClient>())
{
    colorBox = TColorBox::Attach(w.ui->clrbxBackground);
    colorBox->SelectColor(quint32(w.iColor));
    connect(colorBox, &TColorBox::ColorChanged, this, [this](quint32 color) { w.KeepOrSetColor(color); });

    // The progress of an upload, under the Share and Save buttons while it runs.
    progress = new QProgressBar(w.ui->pnlButtons);
    progress->setObjectName(QStringLiteral("pbShare"));
    progress->setTextVisible(true);
    progress->hide();
    cancelButton = new QToolButton(w.ui->pnlButtons);
    cancelButton->setObjectName(QStringLiteral("btnCancelShare"));
    cancelButton->setText(tr("Cancel"));
    cancelButton->setToolTip(tr("Stop the upload (Esc)"));
    cancelButton->hide();
    connect(cancelButton, &QToolButton::clicked, this, &TShare::CancelShare);
    w.ui->pnlButtons->installEventFilter(this);
    connect(ftp.get(), &TFtpClient::Progress, this, &TShare::ShowProgress);
}

TShare::~TShare() = default;

// The main window's one HTTP client, shared with the download of remote images.
THttpClient& TShare::Http()
{
    return w.Intake().Http();
}

void TShare::btnShareClick()
{
    // Ctrl as it was at the click, also when the account is set up first.
    const bool bCtrl = TMisc::IsCtrlDown();
    if (w.sFTPServer.isEmpty()) {
        if (!Dialogs().Confirm(tr("FTP parameters has not been set!\r\n\r\nDo you want to setup them now?")))
            return;
        w.ui->miParameters->trigger();
        // Set up and closed with Ok: the share the user asked for goes on.
        if (w.sFTPServer.isEmpty() || !w.Intake().HasPicture())
            return;
    }
    // The window stays responsive during an upload: one share at a time.
    if (sharing)
        return;

    TBusyCursor busy;
    sharing = true;
    // Disabling the focused button would pass the focus on to Save, where a key pressed
    // meanwhile opens the save dialog: the window holds it, and Share gets it back afterwards.
    const bool hadFocus = w.ui->btnShare->hasFocus();
    if (hadFocus)
        w.Window().setFocus();
    w.ui->btnShare->setEnabled(false);
    w.ui->miParameters->setEnabled(false);
    cancelled = false;
    try {
        Share(bCtrl);
    } catch (const ENetError& e) {
        progress->hide();
        cancelButton->hide();
        // A share the user stopped needs no report.
        if (!cancelled)
            Dialogs().Error(ErrorMessage(TFailureMessages::Share(e, w.sFTPServer, remotePath)));
    } catch (const std::exception& e) {
        progress->hide();
        cancelButton->hide();
        if (!cancelled)
            Dialogs().Error(ErrorMessage(QString::fromUtf8(e.what())));
    }
    progress->hide();
    cancelButton->hide();
    w.ui->miParameters->setEnabled(true);
    // Share follows the current image again (it may have changed meanwhile).
    w.ui->btnShare->setEnabled(w.Intake().HasPicture());
    if (hadFocus && w.ui->btnShare->isEnabled())
        w.ui->btnShare->setFocus();
    sharing = false;
}

void TShare::Share(bool bCtrl)
{
    const QString G = w.GenerateFilename();
    QString temp = w.GetTempDirectory();
    if (!temp.endsWith(QLatin1Char('/')))
        temp += QLatin1Char('/');

    // The picture the user sees stays the current image (Save, Copy and Edit take it); the JPEG
    // made for a share is only what goes up, and the next share of the same picture sends it again.
    QString E = QStringLiteral(".jpg");
    QString upload = SentBefore();
    if (!upload.isEmpty())
        E = TCurrentImage::ExtensionOf(upload);
    else if (!w.fnImage.isEmpty())
        upload = TShareSequence::PrepareFile(w.fnImage, w.bJPEG, temp + G, E);
    else
        upload = w.SaveImageTo(temp + G + E);
    // A picture that could not be written has been reported: there is nothing to upload.
    if (upload.isEmpty())
        return;
    if (upload != w.fnImage)
        KeepSent(upload);
    remotePath = w.sFTPFolder + G + E;

    const QString address = TShareSequence::Upload(
        *ftp, w, upload, G + E, w.ui->edtbtnDescription->text(),
        TShareSequence::ColorToHex(colorBox->SelectedColor()), temp,
        [this](const QString& imageAddress) { w.ui->lbledtURL->setText(imageAddress); },
        [this](const EUntrustedServer& e) { return Trust(e); });
    if (address.isEmpty())
        return;
    w.ui->lbledtURL->setText(address);

    if (bCtrl) {
        w.btnTinyURLClick();
        w.btnCopyClick();
    }
    w.Beep();
}

QString TShare::SentBefore() const
{
    const QFileInfo file(sent.file);
    if (sent.file.isEmpty() || sent.serial != w.Intake().PictureSerial() || sent.source != w.fnImage ||
        !file.isFile())
        return QString();
    // A file behind the picture changed since (an external editor writes it in place) is sent anew.
    if (!sent.source.isEmpty() && QFileInfo(sent.source).lastModified() != sent.sourceModified)
        return QString();
    return sent.file;
}

void TShare::KeepSent(const QString& file)
{
    sent.file = file;
    sent.serial = w.Intake().PictureSerial();
    sent.source = w.fnImage;
    sent.sourceModified = w.fnImage.isEmpty() ? QDateTime() : QFileInfo(w.fnImage).lastModified();
}

// A server that could not be verified is trusted when the user says so; its key is then kept
// in the settings.
bool TShare::Trust(const EUntrustedServer& e)
{
    if (!Dialogs().ConfirmTrust(e.Text()))
        return false;
    if (TFtpClient::ProtocolNamed(w.sFTPProtocol) == TFtpProtocol::Sftp)
        w.sFTPHostKey = e.Pin;
    else
        w.sFTPFingerprint = e.Pin;
    return true;
}

bool TShare::CancelShare()
{
    if (!sharing)
        return false;
    cancelled = true;
    ftp->Abort();
    return true;
}

void TShare::ShowProgress(qint64 done, qint64 total)
{
    if (!sharing || total <= 0)
        return;
    // The bar counts in kibibytes so that large files stay within its range.
    progress->setRange(0, int(qMax<qint64>(1, total / 1024)));
    progress->setValue(int(qMin(done, total) / 1024));
    const QLocale locale;
    progress->setFormat(
        tr("%1 of %2 sent").arg(locale.formattedDataSize(done), locale.formattedDataSize(total)));
    if (progress->isHidden()) {
        PlaceProgress();
        progress->show();
        cancelButton->show();
    }
}

void TShare::PlaceProgress()
{
    // Below the Share and Save buttons, across the panel, the Cancel button on its right.
    const QRect share = w.ui->btnShare->geometry();
    const int cancelWidth = cancelButton->sizeHint().width();
    const int width = w.ui->pnlButtons->width() - 2 * share.left() - cancelWidth - 4;
    progress->setGeometry(share.left(), share.bottom() + 6, width, 18);
    cancelButton->setGeometry(share.left() + width + 4, share.bottom() + 4, cancelWidth, 22);
}

bool TShare::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == w.ui->pnlButtons && event->type() == QEvent::Resize)
        PlaceProgress();
    return QObject::eventFilter(watched, event);
}

void TShare::lbledtURLChange()
{
    const QString text = w.ui->lbledtURL->text();
    w.ui->btnCopy->setEnabled(!text.isEmpty());
    w.ui->btnOpen->setEnabled(!text.isEmpty());
    w.ui->btnTinyURL->setEnabled(!text.isEmpty() && !text.startsWith(w.sShortener));
}

void TShare::btnTinyURLClick()
{
    TBusyCursor busy;
    try {
        w.ui->lbledtURL->setText(TShareSequence::Shorten(Http(), w.sShortener, w.ui->lbledtURL->text()));
    } catch (const ENetError& e) {
        Dialogs().Error(ErrorMessage(TFailureMessages::Shorten(e, w.sShortener)));
    } catch (const std::exception& e) {
        Dialogs().Error(ErrorMessage(QString::fromUtf8(e.what())));
    }
}

QString TShare::ShortAddress(const QString& reply)
{
    return TShareSequence::ShortAddress(reply);
}

void TShare::btnCopyClick()
{
    QGuiApplication::clipboard()->setText(w.ui->lbledtURL->text());
}

void TShare::btnOpenClick()
{
    // Only web addresses go to the system's handler: the field may hold a reply of the
    // shortening service, which must not open local files or programs.
    const QString text = w.ui->lbledtURL->text();
    const QString scheme = QUrl(text).scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp"))
        TMisc::Open(text, QString());
}

void TShare::edtbtnDescriptionChange()
{
    if (auto* clear =
            w.ui->edtbtnDescription->findChild<QAction*>(QStringLiteral("edtbtnDescriptionRightButton")))
        clear->setEnabled(!w.ui->edtbtnDescription->text().isEmpty());
}

void TShare::edtbtnDescriptionRightButtonClick()
{
    w.ui->edtbtnDescription->clear();
}
