#include "app/uShare.h"

#include "app/fPelcastMain.h"
#include "app/uBusyCursor.h"
#include "app/uColorBox.h"
#include "app/uDialogs.h"
#include "app/uIntake.h"
#include "imaging/uImageHelper.h"
#include "net/uFtpClient.h"
#include "net/uHttpClient.h"
#include "net/uUrlCoder.h"
#include "settings/uKvPlatform.h"
#include "ui_fPelcastMain.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProgressBar>
#include <QStringDecoder>
#include <QToolButton>
#include <QUrl>

#include <stdexcept>

namespace {
void WriteLocalFile(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
        !file.flush())
        throw std::runtime_error(QCoreApplication::translate("TShare", "Cannot write file \"%1\". %2")
                                     .arg(fileName, file.errorString())
                                     .toStdString());
}

// The extension as written: the characters from the file name's last full stop.
QString ExtensionOf(const QString& fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? name.mid(dot) : QString();
}

QString ErrorMessage(const QString& text)
{
    return QCoreApplication::translate("TShare", "An error occured:\r\n\r\n%s")
        .replace(QLatin1String("%s"), text);
}
} // namespace

TShare::TShare(TfrmMainPelcast& window) : QObject(&window), w(window), ftp(std::make_unique<TFtpClient>())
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
    if (w.sFTPServer.isEmpty()) {
        if (Dialogs().Confirm(tr("FTP parameters has not been set!\r\n\r\nDo you want to setup them now?")))
            w.ui->miParameters->trigger();
        return;
    }
    // The window stays responsive during an upload: one share at a time.
    if (sharing)
        return;

    const bool bCtrl = TMisc::IsCtrlDown();
    TBusyCursor busy;
    sharing = true;
    // Disabling the focused button would pass the focus on to Save, where a key pressed
    // meanwhile opens the save dialog: the window holds it, and Share gets it back afterwards.
    const bool hadFocus = w.ui->btnShare->hasFocus();
    if (hadFocus)
        w.setFocus();
    w.ui->btnShare->setEnabled(false);
    w.ui->miParameters->setEnabled(false);
    cancelled = false;
    try {
        Share(bCtrl);
    } catch (const std::exception& e) {
        progress->hide();
        cancelButton->hide();
        // A share the user stopped needs no report.
        if (!cancelled)
            Dialogs().Information(ErrorMessage(QString::fromUtf8(e.what())));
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

    QString E;
    if (!w.fnImage.isEmpty()) {
        E = ExtensionOf(w.fnImage);
        if (w.bJPEG && E.toLower() == QLatin1String(".bmp")) {
            TGraphic bitmap(gteBMP);
            bitmap.LoadFromFile(w.fnImage);
            E = QStringLiteral(".jpg");
            // The image stays backed by the bitmap file unless the JPEG was written.
            const QString converted = temp + G + E;
            TImageHelper::SaveGraphicAs(bitmap, gteJPG, converted);
            w.fnImage = converted;
        }
    } else {
        E = QStringLiteral(".jpg");
        w.fnImage = w.SaveImageTo(temp + G + E);
    }
    const QString remote = G + E;
    const QList<TFtpClient::TUpload> files = SideFiles(temp, remote);

    if (ftp->Connected())
        ftp->Disconnect();
    ftp->Protocol = TFtpClient::ProtocolNamed(w.sFTPProtocol);
    ftp->Host = w.sFTPServer;
    ftp->Port = quint16(w.iFTPPort & 0xFFFF);
    ftp->Username = w.sFTPUsername;
    ftp->Password = w.sFTPPassword;
    ftp->KeyFile = w.sFTPKeyFile;
    ftp->Fingerprint = w.sFTPFingerprint;
    ftp->HostKey = w.sFTPHostKey;
    if (!ConnectTrusting())
        return;

    ftp->Publish(files);
    QString url = w.sHTTPPath + remote;
    if (w.bckBGColorKind() == bckParameter)
        url += (w.sHTTPPath.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) +
               QLatin1String("color=") + TColorBox::ColorToHex(colorBox->SelectedColor());
    w.ui->lbledtURL->setText(url);
    ftp->Disconnect();

    if (bCtrl) {
        w.btnTinyURLClick();
        w.btnCopyClick();
    }
    w.Beep();
}

// The image and its side files, written to the temporary folder where they are not files yet.
QList<TFtpClient::TUpload> TShare::SideFiles(const QString& temp, const QString& remote)
{
    QList<TFtpClient::TUpload> files{{w.fnImage, w.sFTPFolder + remote}};
    const QString fnDescription = temp + remote + QLatin1String(".desc");
    WriteLocalFile(fnDescription, w.ui->edtbtnDescription->text().toUtf8());
    files.append({fnDescription, w.sFTPFolder + remote + QLatin1String(".desc")});
    if (w.bckBGColorKind() == bckFile) {
        const QString fnColor = temp + remote + QLatin1String(".color");
        WriteLocalFile(fnColor, TColorBox::ColorToHex(colorBox->SelectedColor()).toUtf8());
        files.append({fnColor, w.sFTPFolder + remote + QLatin1String(".color")});
    }
    return files;
}

// Connects; a server that could not be verified is trusted when the user says so, and its key
// is kept in the settings. False when the user does not trust it.
bool TShare::ConnectTrusting()
{
    for (;;) {
        try {
            ftp->Connect();
            return ftp->Connected();
        } catch (const EUntrustedServer& e) {
            if (!Dialogs().Confirm(e.Text()))
                return false;
            if (ftp->Protocol == TFtpProtocol::Sftp)
                w.sFTPHostKey = ftp->HostKey = e.Pin;
            else
                w.sFTPFingerprint = ftp->Fingerprint = e.Pin;
        }
    }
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
        const QString request = TUrlCoder::ShortenRequest(w.sShortener, w.ui->lbledtURL->text());
        QString type;
        const QByteArray body = Http().Get(request, &type);
        // The body is read in the character set the reply declares.
        QString charset;
        for (const QString& part : type.split(QLatin1Char(';'))) {
            const QString p = part.trimmed();
            if (p.startsWith(QLatin1String("charset="), Qt::CaseInsensitive))
                charset = p.mid(8).remove(QLatin1Char('"'));
        }
        QStringDecoder decoder(charset.isEmpty() ? "UTF-8" : charset.toLatin1().constData());
        if (!decoder.isValid())
            decoder = QStringDecoder(QStringDecoder::Utf8);
        w.ui->lbledtURL->setText(ShortAddress(decoder.decode(body)));
    } catch (const std::exception& e) {
        Dialogs().Information(ErrorMessage(QString::fromUtf8(e.what())));
    }
}

QString TShare::ShortAddress(const QString& reply)
{
    // A service that fails may still answer 200 with a word or a page: only one web address
    // takes the place of the long one, which is kept otherwise.
    const QString text = reply.trimmed();
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    bool oneAddress = url.isValid() && !url.host().isEmpty() &&
                      (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
    for (const QChar c : text)
        oneAddress = oneAddress && !c.isSpace() && c.unicode() >= 0x20;
    if (oneAddress)
        return text;
    // The service's own words, but not a whole page of them.
    const qsizetype shown = 300;
    throw std::runtime_error(tr("The shortening service did not answer with an address:\r\n%1")
                                 .arg(text.size() > shown ? text.left(shown) + QStringLiteral("...") : text)
                                 .toStdString());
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
