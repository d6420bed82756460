#include "app/uIntake.h"

#include "app/uCommandHost.h"
#include "capture/uTimingLog.h"
#include "core/uClipboardOffer.h"
#include "core/uCurrentImage.h"
#include "core/uDialogs.h"
#include "core/uFailureMessages.h"
#include "core/uRemotePicture.h"
#include "imaging/uImageHelper.h"
#include "imaging/uPreviewImage.h"
#include "net/uHttpClient.h"
#include "platform/uClipboardSize.h"
#include "settings/uKvPlatform.h"
#include "ui_fPelcastMain.h"
#include "widgets/uBusyCursor.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QLocale>
#include <QMimeData>
#include <QProgressBar>
#include <QSaveFile>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <exception>
#include <functional>
#include <optional>

namespace {
QString Tr(const char* text)
{
    return QCoreApplication::translate("TfrmMainPelcast", text);
}

// Largest picture offer read from the clipboard. The toolkit holds an offer whole, and grows its
// buffer while it arrives, before the decoder (limited to 1 GiB of pixels) sees it; a quarter of
// that keeps a paste's peak well bounded and still takes an uncompressed 32-bit picture of 64
// megapixels, more than any screen shows.
constexpr qint64 kMaxClipboardPictureBytes = qint64(256) << 20;

// The format the toolkit reads an offered picture from: PNG when offered, else the first one
// offered of those it can decode, in its decoders' order. Empty when none is offered.
QString OfferedPictureFormat(const QStringList& offered)
{
    if (offered.contains(QLatin1String("image/png")))
        return QStringLiteral("image/png");
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        if (const QString type = QStringLiteral("image/") + QString::fromLatin1(format.toLower());
            offered.contains(type))
            return type;
    return QString();
}

bool IsBlank(QChar c)
{
    return c.unicode() <= 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F);
}

// Leading and trailing white space and control characters removed.
QString TrimBlanks(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// The dialog's filters from the "description|patterns|..." text: the patterns go into the
// description's parentheses, as the file dialog reads them ("*.*" means every file).
QStringList DialogFilters(const QString& filter)
{
    QStringList result;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        const qsizetype open = description.lastIndexOf(QLatin1String(" ("));
        if (open > 0 && description.endsWith(QLatin1Char(')')))
            description.truncate(open);
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        patterns.replaceInStrings(QStringLiteral("*.*"), QStringLiteral("*"));
        result << description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return result;
}

void CopyFileBytes(const QString& source, const QString& target)
{
    const QByteArray bytes = ReadImageFile(source);
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw std::runtime_error(QStringLiteral("%1: %2").arg(target, out.errorString()).toStdString());
}
} // namespace

TIntake::TIntake(TCommandHost& host) : QObject(&host.Window()), w(host), preview(host.ui->imgPreview)
{
    preview->installEventFilter(this);
    // A picture's download ends when it trickles (under 1 KiB a second for 30 seconds) or when
    // it takes more than ten minutes in all, so that a slow server cannot hold the paste.
    DownloadLimits.LowSpeedBytes = 1024;
    DownloadLimits.LowSpeedSeconds = 30;
    DownloadLimits.DeadlineSeconds = 600;
    // The progress of a download, in the place of the Paste button while it runs.
    downloadProgress = new QProgressBar(w.ui->pnlButtons);
    downloadProgress->setObjectName(QStringLiteral("pbPaste"));
    downloadProgress->setTextVisible(true);
    downloadProgress->hide();
}

TIntake::~TIntake() = default;

THttpClient& TIntake::Http()
{
    if (!http)
        http = std::make_unique<THttpClient>();
    return *http;
}

// ---------------------------------------------------------------------------------------
// The current image and the preview

void TIntake::SetPicture(const TGraphic& graphic)
{
    picture = graphic;
    hasPicture = !graphic.Empty();
    ++pictureSerial;
    // Scaled when the preview is on the screen at its own size: a window still being laid out
    // would scale the picture twice.
    previewStale = true;
    if (preview->isVisible())
        Render();
    else
        preview->clear();
}

void TIntake::Render()
{
    previewStale = false;
    if (!hasPicture || preview->width() <= 0 || preview->height() <= 0) {
        preview->clear();
        return;
    }
    // Scaled to fit, aspect kept, centred (the label centres it); small pictures are enlarged too.
    const qreal ratio = preview->devicePixelRatioF();
    QImage scaled = PreviewImage(picture, preview->size() * ratio);
    scaled.setDevicePixelRatio(ratio);
    preview->setPixmap(QPixmap::fromImage(std::move(scaled)));
}

bool TIntake::eventFilter(QObject* watched, QEvent* event)
{
    // Compared with the pointer kept at creation: the window's ui is gone while it is destroyed.
    if (watched == preview &&
        (event->type() == QEvent::Resize || (event->type() == QEvent::Show && previewStale)))
        Render();
    return QObject::eventFilter(watched, event);
}

void TIntake::EnableImageCommands(bool enabled)
{
    w.ui->btnShare->setEnabled(enabled);
    w.ui->btnSave->setEnabled(enabled);
}

void TIntake::LoadImage(const QString& fileName)
{
    SetLoaded(fileName, TGraphic::FromFile(fileName));
}

void TIntake::SetLoaded(const QString& fileName, const TGraphic& graphic)
{
    SetPicture(graphic);
    w.fnImage = fileName;
    EnableImageCommands(true);
    UpdateSizeLabels();
}

void TIntake::SetBitmap(const QImage& bitmap)
{
    SetPicture(TGraphic(bitmap, gteBMP));
    w.fnImage.clear();
    EnableImageCommands(true);
    UpdateSizeLabels();
}

void TIntake::UpdateSizeLabels()
{
    w.ui->lblWidth->setText(Tr("Width: %dpx").replace(QLatin1String("%d"), QString::number(picture.Width())));
    w.ui->lblHeight->setText(
        Tr("Height: %dpx").replace(QLatin1String("%d"), QString::number(picture.Height())));
    TimingMarkAfterPaint(w.ui->lblHeight, "labels-shown");
}

void TIntake::Clear()
{
    SetPicture(TGraphic());
    w.fnImage.clear();
    EnableImageCommands(false);
    w.ui->lblWidth->clear();
    w.ui->lblHeight->clear();
}

// ---------------------------------------------------------------------------------------
// Preview menu

void TIntake::PreviewPopup()
{
    bool editable = hasPicture;
    if (!w.fnImage.isEmpty() && TCurrentImage::ExtensionOf(w.fnImage).toLower() == QLatin1String(".png")) {
        TPngImage png;
        png.LoadFromFile(w.fnImage);
        if (png.ColorType() != TPngImage::COLOR_RGB && png.ColorType() != TPngImage::COLOR_RGBALPHA) {
            // The editor's operations take truecolour pictures only: convert once, and the
            // converted file becomes the current image.
            const QString base = w.GetTempDirectory() + w.GenerateFilename();
            LoadImage(TImageHelper::ConvertPNGToPNGAlpha(png, base));
        }
        editable = png.ColorType() == TPngImage::COLOR_RGB || png.ColorType() == TPngImage::COLOR_RGBALPHA;
    }
    w.ui->miImageEdit->setEnabled(editable);
    w.ui->miCustomEdit->setEnabled(!w.fnEditor.isEmpty() && QFileInfo(w.fnEditor).isFile() && editable);
    w.ui->miCopyImage->setEnabled(editable);
    w.ui->miClear->setEnabled(hasPicture);
}

void TIntake::CopyImage()
{
    // Offered as an image: the clipboard serves it as a bitmap and as a PNG.
    QGuiApplication::clipboard()->setImage(picture.Image());
    w.Beep();
}

// ---------------------------------------------------------------------------------------
// Paste, clipboard and drops

QStringList TIntake::LocalFiles(const QMimeData* mime)
{
    QStringList files;
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile())
            continue;
        // "file://localhost/..." names a file of this machine as "file:///..." does.
        if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
            files << url.path(QUrl::FullyDecoded);
        else
            files << url.toLocalFile();
    }
    return files;
}

QStringList TIntake::CopiedFiles()
{
    return TClipboardOffer::Instance().HasUrls() ? LocalFiles(TClipboardOffer::Data()) : QStringList();
}

QString TIntake::OneFileName(const QStringList& files)
{
    return files.size() == 1 ? TrimBlanks(files.first()) : QString();
}

QString TIntake::GetClipboardFileName()
{
    return OneFileName(CopiedFiles());
}

QString TIntake::RemoteImageFileName(const QString& address, const QString& folder)
{
    QString name = QUrl(address, QUrl::TolerantMode).fileName(QUrl::FullyDecoded);
    // The name never leaves the folder.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = TCurrentImage::GenerateFilename() +
               TCurrentImage::ExtensionOf(TCurrentImage::AddressPath(address));
    // The extension of a generated name comes from the raw address too, so both are cleaned.
    name = TMisc::ReplaceForbiddenCharsInFilename(name, QStringLiteral("_"));
    for (QChar& c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char('_');
    return folder + name;
}

void TIntake::RunIntake(const std::function<void(const QString& folder)>& take)
{
    // An intake that waits for its download is not started a second time meanwhile.
    if (pasting)
        return;
    QScopedValueRollback<bool> guard(pasting, true);
    TBusyCursor busy;

    const QString folder = w.GetTempDirectory();
    // The file behind the current image stays, so an intake that fails leaves it whole.
    TCurrentImage::ClearTempDirectory(folder, w.fnImage);
    take(folder);
}

void TIntake::Paste()
{
    RunIntake([this](const QString& folder) { PasteInto(folder); });
}

void TIntake::PasteInto(const QString& folder)
{
    // Only what the clipboard's owner has offered is asked for.
    const TClipboardOffer& offer = TClipboardOffer::Instance();
    const QMimeData* mime = TClipboardOffer::Data();
    const QString text = mime && offer.HasText() ? mime->text() : QString();
    if (mime && offer.HasImage()) {
        // Measured before the toolkit reads it whole; a refused offer leaves the current image.
        const QString format = OfferedPictureFormat(offer.Formats());
        if (const std::optional<qint64> size =
                format.isEmpty() ? std::nullopt : ClipboardOfferSize(format, kMaxClipboardPictureBytes);
            size && *size > kMaxClipboardPictureBytes)
            throw std::runtime_error(Tr("The picture on the clipboard is larger than %1: it is not read.")
                                         .arg(QLocale().formattedDataSize(kMaxClipboardPictureBytes, 0))
                                         .toStdString());
        const QImage bitmap = qvariant_cast<QImage>(mime->imageData());
        // Data that is no picture (or an owner that stopped answering) changes nothing.
        if (bitmap.isNull())
            throw std::runtime_error(Tr("The picture on the clipboard cannot be read.").toStdString());
        SetBitmap(bitmap);
    } else if (!text.isEmpty() && TCurrentImage::IsAcceptedImage(text)) {
        if (TCurrentImage::IsRemoteAddress(text)) {
            // Cancelled: nothing changes.
            if (!DownloadAndLoad(text, folder))
                return;
        } else {
            LoadImage(text);
        }
    } else if (const QStringList files = CopiedFiles(); !files.isEmpty()) {
        // Not tested for acceptance: two files give an empty name, which the loader refuses.
        LoadImage(OneFileName(files));
    } else {
        w.fnImage.clear();
        EnableImageCommands(false);
    }
    if (w.ui->btnShare->isEnabled())
        UpdateSizeLabels();
}

void TIntake::LoadAddress(const QString& address)
{
    RunIntake([this, &address](const QString& folder) { DownloadAndLoad(address, folder); });
}

bool TIntake::DownloadAndLoad(const QString& address, const QString& folder)
{
    std::optional<TGraphic> graphic;
    const QString local = Download(address, folder, graphic);
    if (local.isEmpty())
        return false;
    TimingMark("paste-decoded");
    SetLoaded(local, *graphic);
    return true;
}

QString TIntake::Download(const QString& address, const QString& folder, std::optional<TGraphic>& graphic)
{
    QString local = RemoteImageFileName(address, folder);
    if (QFileInfo(local).absoluteFilePath() == QFileInfo(w.fnImage).absoluteFilePath())
        local = folder + TCurrentImage::GenerateFilename() +
                TCurrentImage::ExtensionOf(TCurrentImage::AddressPath(address));

    TCurlTransfer transfer;
    transfer.SetLimits(DownloadLimits);
    connect(&transfer, &TCurlTransfer::Progress, this, &TIntake::ShowDownloadProgress);
    download = &transfer;
    downloadCancelled = false;
    // Paste is disabled meanwhile; when it has the focus, the toolkit would hand it on to the
    // description, where the next Ctrl+V pastes the address as text. The window holds it until
    // Paste is enabled again.
    if (w.ui->btnPaste->hasFocus()) {
        pasteFocusParked = true;
        w.Window().setFocus();
    }
    EnablePaste();
    ShowDownloadProgress(0, 0);
    // However the download ends, the bar goes and Paste follows the clipboard again.
    const auto ended = qScopeGuard([this] {
        download = nullptr;
        downloadProgress->hide();
        EnablePaste();
    });
    try {
        graphic = DownloadPicture(Http(), transfer, address, local);
    } catch (const ENetError& e) {
        if (downloadCancelled)
            return QString();
        throw ENetError(TFailureMessages::Download(e, address), e.Fault);
    }
    return local;
}

bool TIntake::CancelDownload()
{
    if (!download)
        return false;
    downloadCancelled = true;
    download->Abort();
    return true;
}

void TIntake::ShowDownloadProgress(qint64 done, qint64 total)
{
    if (!download)
        return;
    const QLocale locale;
    if (total > 0) {
        // The bar counts in kibibytes so that large files stay within its range.
        downloadProgress->setRange(0, int(qMax<qint64>(1, total / 1024)));
        downloadProgress->setValue(int(qMin(done, total) / 1024));
        downloadProgress->setFormat(
            tr("%1 of %2 received (Esc cancels)")
                .arg(locale.formattedDataSize(done), locale.formattedDataSize(total)));
    } else {
        // A size not told in advance: what came so far (a busy bar would show no text).
        downloadProgress->setRange(0, 1);
        downloadProgress->setValue(0);
        downloadProgress->setFormat(
            tr("%1 received (Esc cancels)").arg(locale.formattedDataSize(qMax<qint64>(0, done))));
    }
    // Over the Paste button, which may have been resized meanwhile.
    downloadProgress->setGeometry(w.ui->btnPaste->geometry());
    if (downloadProgress->isHidden()) {
        downloadProgress->show();
        downloadProgress->raise();
    }
}

void TIntake::EnablePaste()
{
    w.ui->actPaste->setEnabled(clipboardUsable && !download);
    // The focus Paste lent to the window comes back, unless the user has put it elsewhere.
    if (pasteFocusParked && w.ui->btnPaste->isEnabled()) {
        pasteFocusParked = false;
        if (QApplication::focusWidget() == &w.Window())
            w.ui->btnPaste->setFocus();
    }
}

void TIntake::ShortCut(QKeyEvent* event, bool& handled)
{
    if (event->key() != Qt::Key_V || !(event->modifiers() & Qt::ControlModifier))
        return;
    const TClipboardOffer& offer = TClipboardOffer::Instance();
    const QMimeData* mime = TClipboardOffer::Data();
    if (!mime)
        return;
    const bool inDescription = QApplication::focusWidget() == w.ui->edtbtnDescription;
    if (offer.HasImage() || !CopiedFiles().isEmpty() ||
        (offer.HasText() && TCurrentImage::IsAcceptedImage(mime->text()) && !inDescription)) {
        handled = true;
        w.actPasteExecute();
    } else if (const QString reason = offer.HasText() && !inDescription
                                          ? TCurrentImage::RefusalReason(mime->text().trimmed())
                                          : QString();
               !reason.isEmpty()) {
        // An address that is no picture's: said, rather than a bare beep.
        handled = true;
        Dialogs().Error(reason);
    } else if (inDescription) {
        // The field's own paste would ask the clipboard again even when it offers no text.
        handled = true;
        if (w.ui->edtpst1->isEnabled())
            w.ui->edtpst1->trigger();
    }
}

void TIntake::ClipboardChanged()
{
    // The program that has just changed the clipboard may still be busy with it: a few tries.
    for (int attempt = 0; attempt < 4; ++attempt) {
        QThread::msleep(50);
        const TClipboardOffer& offer = TClipboardOffer::Instance();
        const QMimeData* mime = TClipboardOffer::Data();
        if (!mime) {
            w.Beep();
            continue;
        }
        clipboardUsable = offer.HasImage() ||
                          (offer.HasText() && TCurrentImage::IsAcceptedImage(mime->text())) ||
                          !GetClipboardFileName().isEmpty();
        EnablePaste();
        return;
    }
}

void TIntake::DropFiles(const QStringList& fileNames)
{
    if (fileNames.size() != 1) {
        Dialogs().Information(QStringLiteral("You can only drop one file!"));
        return;
    }
    const QString name = TrimBlanks(fileNames.first());
    if (TCurrentImage::IsAcceptedImage(name))
        LoadImage(name);
    else
        Dialogs().Information(QStringLiteral("You can only drop an image file!"));
}

// ---------------------------------------------------------------------------------------
// Save

QFileDialog* TIntake::SaveDialog()
{
    if (!dlgSaveImage) {
        dlgSaveImage = new QFileDialog(&w.Window());
        dlgSaveImage->setObjectName(QStringLiteral("dlgSaveImage"));
        dlgSaveImage->setAcceptMode(QFileDialog::AcceptSave);
        dlgSaveImage->setFileMode(QFileDialog::AnyFile);
        dlgSaveImage->setOption(QFileDialog::DontUseNativeDialog);
        dlgSaveImage->setSizeGripEnabled(true);
        saveFilters = DialogFilters(TCurrentImage::SaveFilter());
        dlgSaveImage->setNameFilters(saveFilters);
        dlgSaveImage->selectNameFilter(saveFilters.value(proposedFilterIndex - 1));
        dlgSaveImage->setDirectory(StartFolder(w.sSaveFolder));
    }
    return dlgSaveImage;
}

QString TIntake::StartFolder(const QString& lastFolder)
{
    if (!lastFolder.isEmpty() && QFileInfo(lastFolder).isDir())
        return lastFolder;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

QString TIntake::NewSaveName(const QDateTime& at, int filterIndex)
{
    return Tr("Screenshot %1").arg(at.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"))) +
           TCurrentImage::DefaultExtForFilterIndex(filterIndex);
}

void TIntake::Save()
{
    QFileDialog* dialog = SaveDialog();
    // Until a first save proposes its own name, a name of the moment, of the selected kind.
    if (proposedName.isEmpty())
        dialog->selectFile(NewSaveName(QDateTime::currentDateTime(),
                                       int(saveFilters.indexOf(dialog->selectedNameFilter())) + 1));
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    SaveChosen(dialog->selectedFiles().first(), int(saveFilters.indexOf(dialog->selectedNameFilter())) + 1);
}

void TIntake::SaveChosen(const QString& fileName, int filterIndex)
{
    // The typed extension decides the kind; a name without one gets the selected entry's.
    const QString target = TCurrentImage::CompleteSaveName(fileName, filterIndex);
    // The dialog asked about the name it saw; a completed name that exists is asked about here.
    if (target != fileName && QFileInfo::exists(target) &&
        !Dialogs().Confirm(Tr("%s already exists.\r\nDo you want to replace it?")
                               .replace(QLatin1String("%s"), QFileInfo(target).fileName())))
        return;

    TBusyCursor busy;
    const QString saved = SaveImageTo(target);
    if (saved.isEmpty())
        return;
    const QString name = QFileInfo(saved).fileName();
    proposedName = name.chopped(TCurrentImage::ExtensionOf(name).size());
    proposedFilterIndex = TCurrentImage::FilterIndexForFile(saved);
    QFileDialog* dialog = SaveDialog();
    // The next Save opens where this one wrote, also when a whole path was typed, and so does
    // the first Save of the next run.
    w.sSaveFolder = QFileInfo(saved).absolutePath();
    dialog->setDirectory(w.sSaveFolder);
    dialog->selectFile(proposedName);
    dialog->selectNameFilter(saveFilters.value(proposedFilterIndex - 1));
    busy.Restore();
    Dialogs().Information(Tr("Image \"%s\" has been saved!").replace(QLatin1String("%s"), name));
}

QString TIntake::SaveImageTo(const QString& target)
{
    try {
        const TGraphicTypeEnum targetKind = TImageHelper::GetGraphicType(target);
        if (w.fnImage.isEmpty()) {
            // Held only in memory: a bitmap copy of the preview's picture is written.
            const TGraphic bitmap(picture.ToBitmap24(), gteBMP);
            return TImageHelper::SaveGraphicAs(bitmap, targetKind, target) ? target : QString();
        }
        // The file is the source of truth: it is read again, not taken from the preview.
        const TGraphicTypeEnum kind = TImageHelper::GetGraphicType(w.fnImage);
        if (kind == gteUnknown) {
            Dialogs().Information(QStringLiteral("Format not supported!"));
            return QString();
        }
        TGraphic graphic(kind);
        graphic.LoadFromFile(w.fnImage);
        if (kind == targetKind) {
            // The same kind keeps the file's encoded content (no second JPEG compression).
            CopyFileBytes(w.fnImage, target);
            return target;
        }
        return TImageHelper::SaveGraphicAs(graphic, targetKind, target) ? target : QString();
    } catch (const std::exception& e) {
        Dialogs().Error(
            Tr("An error occured:\r\n\r\n%s").replace(QLatin1String("%s"), QString::fromUtf8(e.what())));
    }
    return QString();
}
