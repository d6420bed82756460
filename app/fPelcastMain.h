#pragma once

#include "app/uCommandHost.h"
#include "settings/uKvPlatform.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QStringList>

#include <memory>

class QAction;
class QDragEnterEvent;
class QDropEvent;
class QKeyEvent;
class QMenu;
class QSystemTrayIcon;
class IGlobalHotkeys;
class TGraphic;
class TIntake;
class TShare;
class TTextMenu;
enum class TCommandAction;
class QImage;

// The main window: owns the current image, the settings, the tray icon and the hotkeys for
// the whole run. Closing it ends the program; hiding it leaves the program in the tray.
//
// Commands of other units hook in here as thin handlers: each declared below with an empty
// body in fPelcastMain.cpp until its unit fills it. The creation steps run in the order of
// FormCreate; keep that order when filling them.
class TfrmMainPelcast : public QMainWindow, public TCommandHost
{
    Q_OBJECT
public:
    // `arguments`: the command line without the program name (first argument: an image).
    explicit TfrmMainPelcast(const QStringList& arguments = {}, QWidget* parent = nullptr);
    ~TfrmMainPelcast() override;

    // Hotkey ids and their commands.
    enum { HotkeyToggle = 0, HotkeyRegion = 1, HotkeyForeground = 2 };

    // The feedback sound: silent unless the Beep setting is on.
    void Beep() override;

    // --- Current image and temporary folder (intake) -----------------------------------
    static bool IsAcceptedImage(const QString& text);
    void LoadImage(const QString& fileName);
    void UpdateSizeLabels();
    QString GetTempDirectory() override;
    QString GenerateFilename() override;
    void ClearTempDirectory();
    // The preview's picture (empty when there is none) and a bitmap held only in memory
    // becoming the current image (fnImage empty, Share and Save enabled, sizes shown).
    const TGraphic& PreviewGraphic() const;
    void SetPreviewBitmap(const QImage& bitmap);
    // Writes the current image to a file of the kind its name gives; the name, or empty
    // when it failed (the user has been told).
    QString SaveImageTo(const QString& target) override;
    static QString GetClipboardFileName();
    TIntake& Intake() override { return *intake; }
    QWidget& Window() override { return *this; }

    // --- Hand-off from a second launch and the start-up switch ---------------------------
    // The text handed over by a second launch; the result is the reply it waits for
    // (1, or 0 when the image could not be opened or loaded; the reason has then been shown here).
    int WMCopyData(const QString& text);
    // A second launch asks to be seen: restore, show and shake.
    void WMSecondInstance();
    // A command given on the command line (of this launch or a later one): what its hotkey or
    // its menu command does.
    void RunCommandLineAction(TCommandAction action);
    // Applies the "minimized" switch once the event loop runs.
    void WMStartupOptions();
    // True when `arguments` holds "minimized" after "/" or "-", in any case, anywhere.
    static bool HasMinimizedSwitch(const QStringList& arguments);
    // Why `text`, given as the image, cannot be opened (translated); empty when there is nothing
    // to say (an image, an empty text, the start-up switch).
    static QString RefusedImageReason(const QString& text);
    // A random walk of Steps + 1 small moves, then back home.
    void ShakeWindow(int Steps);

    // --- Settings file (settings) ---------------------------------------------------------
    // The folder of the settings and the catalogue, ending with "/"; created when missing.
    QString GetSettingsFolder();
    // The settings file, named after the executable; computed once.
    QString GetIniFileName();
    // The stored placement, unless Ctrl is held or the placement is incomplete.
    void LoadWindowPlacement();

    // --- End of the run ------------------------------------------------------------------
    // A close request that is granted without the question (tray Exit, end of the session,
    // SIGTERM/SIGHUP/SIGINT): the settings are written and the program ends.
    void WMSessionEndQuery();
    // A session end that was cancelled (`ending` false) makes the next close request ask again.
    void WMEndSession(bool ending);
    // The process ends without a close request (the X server went away): the settings are
    // written as far as the disk allows; a failure is told on standard error, as no window can.
    void SaveSettingsAtExit() noexcept;

    QSystemTrayIcon* TrayIcon() const { return trycn1; }
    // The shared icon list for menus and buttons: index as in the menus' tables.
    QIcon imglIcon(int index) const;
    const QList<QIcon>& imglIcons() const;

    // The window's own fields besides the settings, the controls (ui) and the current image's
    // file (fnImage), which come with TCommandHost (public: the commands' units and the tests
    // reach them). fviInfos: version block of the running program; sIniFile: cached settings
    // file name; ShuttingDown: a close request is granted without the question.
    TFileVersionInfo fviInfos;
    QString sIniFile;
    bool ShuttingDown = false;

    // Pop-up menus: pmSystray (tray), pmText (the two text fields), pmPreview (the preview).
    QMenu* pmSystray = nullptr;
    QMenu* pmText = nullptr;
    QMenu* pmPreview = nullptr;

public slots:
    // --- Tray and window -----------------------------------------------------------------
    void trycn1DblClick();
    void ToggleMainWindow();
    void miQuitClick();
    void aplctnvnts1Minimize();

    // --- Capture commands (hotkeys 1 and 2, tray Screenshot) ------------------------------
    void CaptureRegion();
    void CaptureForegroundWindow();
    void miScreenshotClick();
    void ShowCapture(const QImage& bmp);

    // --- Paste, clipboard and drop (intake) ----------------------------------------------
    void actPasteExecute() override;
    void WMDrawClipboard();
    void WMDropFiles(const QStringList& fileNames);

    // --- Preview menu (intake; Edit and Custom edit: editor) ------------------------------
    void imgPreviewClick();
    void pmPreviewPopup();
    void miClearClick();
    void miCopyImageClick();
    void miImageEditClick();
    void miCustomEditClick();

    // --- Save (intake) ---------------------------------------------------------------------
    void btnSaveClick();

    // --- Share, short URL, copy, open (sharing) --------------------------------------------
    void btnShareClick();
    void btnTinyURLClick() override;
    void btnCopyClick() override;
    void btnOpenClick();
    void lbledtURLChange();
    void edtbtnDescriptionChange();
    void edtbtnDescriptionRightButtonClick();

    // --- Parameters dialog --------------------------------------------------------------
    void miParametersClick();

signals:
    // The close request was granted: the program is to end.
    void Closed();

protected:
    // FormCreate steps, run in this order by the constructor.
    void FormCreate();
    void GetAppVersionInfo(); // fviInfos, then the caption and the tray tooltip
    void LoadSettings();      // the settings file, window placement first
    void ApplyColorKind();    // colour label and list shown unless bckIgnore
    void RegisterHotkeys();   // a taken combination is ignored
    void ShowKeyBindingHint();
    void WatchClipboard(); // clipboard notice -> WMDrawClipboard
    void AcceptDrops();    // dropped files -> WMDropFiles
    void ExtractTranslations();
    void SetupTranslations(); // errors ignored
    void TranslateWindow();   // errors ignored
    void LoadCommandLineImage();
    // A file is loaded at once; an http or https address is downloaded as Paste does.
    void LoadImageOrAddress(const QString& text);
    void PostStartupOptions();

    // FormDestroy steps, run by the destructor.
    void FormDestroy();

    // Writes every setting; runs at the end of every close request.
    void SaveSettings();
    // Writes every setting when a window has changed some (Parameters' Ok, the overlay's
    // switches), so that another launch reads them and a crash loses none; a failure is told.
    void SaveSettingsNow();
    // The close request: true when the window may close.
    bool FormCloseQuery();
    // Key preview of the window (Ctrl+P, Ctrl+V, Esc during a download).
    void FormKeyDown(QKeyEvent* event, bool& handled);
    // Application-wide shortcut hook, run in every window of the program before the
    // focused control sees the key (Ctrl+V pastes an image whatever has the focus).
    void aplctnvnts1ShortCut(QKeyEvent* event, bool& handled);
    // Global hotkey dispatch; errors of the commands are dropped.
    void WndProcHotkey(int id);

    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenus();
    void ConnectControls();
    void ShowPreviewMenu(const QPoint& globalPos);
    bool PreviewKey(QEvent* event);

    QStringList sArguments;
    void StartupHide();

    bool startupHidePending = false;
    int startupWaits = 0;
    bool shaking = false;
    bool closeGranted = false; // the program is ending: later close requests have nothing to do
    QElapsedTimer shownSince;
    mutable QList<QIcon> icons;
    // Says, once per run, that the FTP account cannot be enciphered or read here.
    void ReportCipherUnavailable();
    bool cipherReported = false;

    QSystemTrayIcon* trycn1 = nullptr;
    std::unique_ptr<IGlobalHotkeys> hotkeys;
    TIntake* intake = nullptr;
    TShare* share = nullptr;
    TTextMenu* textMenu = nullptr;
};

// The one main window of the run (null before it is created and after it is destroyed).
extern TfrmMainPelcast* frmMainPelcast;
