#pragma once

#include "imaging/uGraphic.h"
#include "net/uCurlTransfer.h"

#include <QImage>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QDateTime;
class QFileDialog;
class QKeyEvent;
class QLabel;
class QMimeData;
class QProgressBar;
class THttpClient;
class TCommandHost;

// The current image of the main window and the commands that bring it in and out: the
// loader, the preview (scaled to fit, aspect kept, centred) and its menu, paste with the
// clipboard watch and the application-wide Ctrl+V, drops, and Save. The main window's
// handlers of the same names call these; they report nothing themselves unless their
// command guards itself (Save), so the handler passes errors to the error report.
class TIntake : public QObject
{
    Q_OBJECT
public:
    explicit TIntake(TCommandHost& host);
    ~TIntake() override;

    // --- The current image --------------------------------------------------------------
    const TGraphic& Picture() const { return picture; }
    bool HasPicture() const { return hasPicture; }
    // Counts the changes of the current image, so that what was made from one picture is never
    // taken for another.
    quint64 PictureSerial() const { return pictureSerial; }
    // Decodes the file by its extension (throws the loader's error and changes nothing), then
    // it becomes the current image: fnImage is the name as given, Share and Save enabled.
    void LoadImage(const QString& fileName);
    // An http or https address of a picture: downloaded into the temporary folder as Paste
    // does (progress, Esc cancels), then the current image. Throws the download's or the
    // loader's error and changes nothing; a cancel or a download already running does nothing.
    void LoadAddress(const QString& address);
    // A picture held only in memory (a pasted bitmap, a capture) becomes the current image.
    void SetBitmap(const QImage& bitmap);
    void UpdateSizeLabels();
    // Clear: no picture, no file, Share and Save disabled, labels empty.
    void Clear();

    // --- Preview menu ---------------------------------------------------------------------
    // Before the menu opens: a PNG file of another colour type than 2 or 6 is converted (the
    // converted file becomes the current image), then the items are enabled. Throws on a
    // file that cannot be read or converted (the menu must not open then).
    void PreviewPopup();
    // The picture to the clipboard (as a bitmap and a PNG), then the feedback beep.
    void CopyImage();

    // --- Paste, clipboard, drops ----------------------------------------------------------
    void Paste();
    // Ctrl+V in any window of the program; `handled` keeps the key from the focused control.
    void ShortCut(QKeyEvent* event, bool& handled);
    // The clipboard changed: Paste is enabled while it holds something Paste can use.
    void ClipboardChanged();
    // The name of the one local file copied to the clipboard, or empty.
    static QString GetClipboardFileName();
    // The local files named by copied or dropped addresses.
    static QStringList LocalFiles(const QMimeData* mime);
    void DropFiles(const QStringList& fileNames);
    // The local name of a remote image in `folder`: its address's last path segment, decoded,
    // characters that file names may not hold replaced by "_"; a generated name with the
    // address's extension when that leaves nothing usable (empty, "." or "..").
    static QString RemoteImageFileName(const QString& address, const QString& folder);

    // --- Save -------------------------------------------------------------------------------
    void Save();
    // The dialog's outcome: the chosen name and filter entry (1 to 5).
    void SaveChosen(const QString& fileName, int filterIndex);
    // Writes the current image to `target` in the kind its name gives; the target's name when
    // written, else empty (the user has been told why).
    QString SaveImageTo(const QString& target);
    // What the next Save proposes: the last saved base name and its filter entry.
    QString ProposedName() const { return proposedName; }
    int ProposedFilterIndex() const { return proposedFilterIndex; }
    QFileDialog* SaveDialog();
    // Where the first Save of a run opens: the last folder saved to, else the Pictures folder,
    // else the home folder.
    static QString StartFolder(const QString& lastFolder);
    // The name the first Save of a run proposes: "Screenshot 2026-12-15 10-42-07.png", with the
    // extension of the selected entry.
    static QString NewSaveName(const QDateTime& at, int filterIndex);

    // The program's HTTP client: remote images and the shortening request.
    THttpClient& Http();
    // The limits of a picture's download: the body's size, a stall, a trickle, and a deadline
    // for the whole download (they can be changed, for tests).
    TTransferLimits DownloadLimits;
    // Stops the running download; the current image stays as it was. False when none runs.
    bool CancelDownload();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetPicture(const TGraphic& graphic);
    void Render();
    void EnableImageCommands(bool enabled);
    // The local files copied to the clipboard (asked for only when it offers addresses), and the
    // name of the one file among them (empty for none or several).
    static QStringList CopiedFiles();
    static QString OneFileName(const QStringList& files);
    // The picture decoded from `fileName` becomes the current image.
    void SetLoaded(const QString& fileName, const TGraphic& graphic);
    // Downloads a remote image into `folder`, decoded into `graphic` while it arrives; the name of
    // its file (empty when the download was cancelled).
    QString Download(const QString& address, const QString& folder, std::optional<TGraphic>& graphic);
    // Runs `take` as the one intake at a time, the temporary folder cleared first but for the
    // current image's file.
    void RunIntake(const std::function<void(const QString& folder)>& take);
    // Paste's search of the clipboard, into `folder`.
    void PasteInto(const QString& folder);
    // Download, then the current image; false when the user cancelled.
    bool DownloadAndLoad(const QString& address, const QString& folder);
    void ShowDownloadProgress(qint64 done, qint64 total);
    // Paste is enabled when the clipboard holds something usable and no download runs.
    void EnablePaste();

    TCommandHost& w;
    QLabel* preview; // the window's imgPreview
    TGraphic picture;
    bool hasPicture = false;
    quint64 pictureSerial = 0;
    bool previewStale = false; // the preview shows another picture than `picture`
    bool pasting = false;
    bool clipboardUsable = true;
    std::unique_ptr<THttpClient> http;
    TCurlTransfer* download = nullptr;
    bool downloadCancelled = false;
    bool pasteFocusParked = false; // Paste had the focus when its download began
    QProgressBar* downloadProgress = nullptr;
    QFileDialog* dlgSaveImage = nullptr;
    QStringList saveFilters;
    QString proposedName;
    int proposedFilterIndex = 2;
};
