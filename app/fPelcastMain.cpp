#include "app/fPelcastMain.h"

#include "app/uAnchors.h"
#include "app/uApplication.h"
#include "app/uEditCommands.h"
#include "app/uIconList.h"
#include "app/uIntake.h"
#include "app/uShare.h"
#include "capture/uCaptureCommands.h"
#include "capture/uTimingLog.h"
#include "core/uClipboardOffer.h"
#include "core/uCommandLine.h"
#include "core/uCurrentImage.h"
#include "core/uDialogs.h"
#include "core/uImageArgument.h"
#include "core/uScreenSnap.h"
#include "i18n/uGettextTranslator.h"
#include "i18n/uTranslateComponent.h"
#include "parameters/fParameters.h"
#include "platform/uDisplayBackend.h"
#include "platform/uGlobalHotkeys.h"
#include "settings/uSettingsFile.h"
#include "settings/uWindowPlacement.h"
#include "ui_fPelcastMain.h"
#include "widgets/uAccessibleToolButton.h"
#include "widgets/uButtonedEdit.h"
#include "widgets/uColorBox.h"
#include "widgets/uTextMenu.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QRandomGenerator>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <cstdio>
#include <utility>

TfrmMainPelcast* frmMainPelcast = nullptr;

namespace {
const QSize DesignButtonsPanel(361, 357);
} // namespace

TfrmMainPelcast::TfrmMainPelcast(const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent), sArguments(arguments)
{
    InitVelbrookResources();
    frmMainPelcast = this;
    // The tray icon and the hotkeys come first: the tray host embeds the icon while the window
    // is being built. Hotkey presses are dispatched by the event loop, once the window is ready.
    trycn1 = new QSystemTrayIcon(TrayIconPictures(), this);
    trycn1->setObjectName(QStringLiteral("trycn1"));
    trycn1->show();
    try {
        RegisterHotkeys();
    } catch (...) {
        ReportError(std::current_exception());
    }

    InstallAccessibleToolButtons();
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/icons/velbrook.svg")));
    // Paste has the focus when the window opens, although the preview comes before it.
    ui->btnPaste->setFocus();
    InstallAnchors(ui->pnlButtons, DesignButtonsPanel);
    ui->splRight->setStretchFactor(0, 1);
    ui->splRight->setStretchFactor(1, 0);
    ui->splRight->setSizes({width() - DesignButtonsPanel.width(), DesignButtonsPanel.width()});
    // Opens centred on the screen unless the settings place it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    TWindowPlacement::Track(this);

    BuildMenus();
    ConnectControls();
    intake = new TIntake(*this);
    share = new TShare(*this);

    FormCreate();
}

TfrmMainPelcast::~TfrmMainPelcast()
{
    // The text menu follows the focus, which moves while the base class closes the window;
    // this window is gone by then.
    delete textMenu;
    textMenu = nullptr;
    FormDestroy();
    // The command units watch widgets of the layout: they go first, so that the widgets' last
    // events never reach them once the layout record is gone.
    delete share;
    share = nullptr;
    delete intake;
    intake = nullptr;
    if (frmMainPelcast == this)
        frmMainPelcast = nullptr;
}

QIcon TfrmMainPelcast::imglIcon(int index) const
{
    return imglIcons().value(index);
}

const QList<QIcon>& TfrmMainPelcast::imglIcons() const
{
    // Made when first asked for, not at start: each icon reads its picture.
    if (icons.isEmpty())
        icons = MakeIconList();
    return icons;
}

void TfrmMainPelcast::BuildMenus()
{
    pmSystray = new QMenu(this);
    pmSystray->setObjectName(QStringLiteral("pmSystray"));
    pmSystray->addAction(ui->miScreenshot);
    pmSystray->addSeparator()->setObjectName(QStringLiteral("miN6"));
    pmSystray->addAction(ui->miParameters);
    pmSystray->addSeparator()->setObjectName(QStringLiteral("miN1"));
    pmSystray->addAction(ui->miQuit);
    trycn1->setContextMenu(pmSystray);

    // The items of the text menu are the standard edit actions themselves (edtnd1 ...).
    pmText = new QMenu(this);
    pmText->setObjectName(QStringLiteral("pmText"));
    textMenu =
        new TTextMenu(pmText, {ui->edtnd1, ui->edtct1, ui->edtcpy1, ui->edtpst1, ui->edtdlt1, ui->edtslctl1},
                      {ui->edtbtnDescription, ui->lbledtURL}, this);

    pmPreview = new QMenu(this);
    pmPreview->setObjectName(QStringLiteral("pmPreview"));
    pmPreview->addAction(ui->miClear);
    pmPreview->addSeparator()->setObjectName(QStringLiteral("miN4"));
    pmPreview->addAction(ui->miCopyImage);
    pmPreview->addSeparator()->setObjectName(QStringLiteral("miN5"));
    pmPreview->addAction(ui->miImageEdit);
    pmPreview->addAction(ui->miCustomEdit);
}

void TfrmMainPelcast::ConnectControls()
{
    // The Paste button follows its action: enabling actPaste enables the button.
    connect(ui->btnPaste, &QPushButton::clicked, ui->actPaste, &QAction::trigger);
    connect(ui->actPaste, &QAction::changed, this,
            [this] { ui->btnPaste->setEnabled(ui->actPaste->isEnabled()); });
    connect(ui->actPaste, &QAction::triggered, this, &TfrmMainPelcast::actPasteExecute);

    connect(ui->btnShare, &QPushButton::clicked, this, &TfrmMainPelcast::btnShareClick);
    connect(ui->btnSave, &QPushButton::clicked, this, &TfrmMainPelcast::btnSaveClick);
    connect(ui->btnCopy, &QPushButton::clicked, this, &TfrmMainPelcast::btnCopyClick);
    connect(ui->btnTinyURL, &QPushButton::clicked, this, &TfrmMainPelcast::btnTinyURLClick);
    connect(ui->btnOpen, &QPushButton::clicked, this, &TfrmMainPelcast::btnOpenClick);
    connect(ui->lbledtURL, &QLineEdit::textChanged, this, &TfrmMainPelcast::lbledtURLChange);
    connect(ui->edtbtnDescription, &QLineEdit::textChanged, this, &TfrmMainPelcast::edtbtnDescriptionChange);

    // The description's clear button, on its right.
    QAction* clear = TButtonedEdit::AddClearButton(ui->edtbtnDescription);
    clear->setObjectName(QStringLiteral("edtbtnDescriptionRightButton"));
    connect(clear, &QAction::triggered, this, &TfrmMainPelcast::edtbtnDescriptionRightButtonClick);

    // The preview menu opens on a right click and on a left click alike.
    connect(ui->imgPreview, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { ShowPreviewMenu(ui->imgPreview->mapToGlobal(pos)); });
    ui->imgPreview->installEventFilter(this);
    // The preview comes first in the Tab order; the Menu key and Shift+F10 open its menu there.
    ui->imgPreview->setAccessibleName(QStringLiteral("Image preview"));
    ui->imgPreview->setAccessibleDescription(
        QStringLiteral("Click, or press the Menu key, for the commands of the image"));
    connect(ui->miClear, &QAction::triggered, this, &TfrmMainPelcast::miClearClick);
    connect(ui->miCopyImage, &QAction::triggered, this, &TfrmMainPelcast::miCopyImageClick);
    connect(ui->miImageEdit, &QAction::triggered, this, &TfrmMainPelcast::miImageEditClick);
    connect(ui->miCustomEdit, &QAction::triggered, this, &TfrmMainPelcast::miCustomEditClick);

    connect(ui->miScreenshot, &QAction::triggered, this, &TfrmMainPelcast::miScreenshotClick);
    connect(ui->miParameters, &QAction::triggered, this, &TfrmMainPelcast::miParametersClick);
    connect(ui->miQuit, &QAction::triggered, this, &TfrmMainPelcast::miQuitClick);
    connect(trycn1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            trycn1DblClick();
    });

    // Key preview, and the application-wide shortcut hook.
    qApp->installEventFilter(this);
}

// The keys that open the preview's menu, under the middle of the preview. The display server's
// own context-menu notice for the Menu key is left out: the key itself has opened the menu.
bool TfrmMainPelcast::PreviewKey(QEvent* event)
{
    if (event->type() == QEvent::ContextMenu)
        return static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard;
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (!(key->key() == Qt::Key_Menu && mods == Qt::NoModifier) &&
        !(key->key() == Qt::Key_F10 && mods == Qt::ShiftModifier))
        return false;
    ShowPreviewMenu(ui->imgPreview->mapToGlobal(ui->imgPreview->rect().center()));
    return true;
}

void TfrmMainPelcast::ShowPreviewMenu(const QPoint& globalPos)
{
    // An error while preparing the menu ends here: the menu does not open.
    try {
        pmPreviewPopup();
    } catch (...) {
        ReportError(std::current_exception());
        return;
    }
    pmPreview->popup(globalPos);
}

// ---------------------------------------------------------------------------------------
// Creation and destruction

void TfrmMainPelcast::FormCreate()
{
    // An error ends the creation steps where it happens; the window still opens.
    try {
        GetAppVersionInfo();
        ShuttingDown = false;
        LoadSettings();
        ShowKeyBindingHint();
        ApplyColorKind();
        WatchClipboard();
        AcceptDrops();
        ExtractTranslations();
        SetupTranslations();
        TranslateWindow();
        LoadCommandLineImage();
        PostStartupOptions();
    } catch (...) {
        ReportError(std::current_exception());
    }
}

void TfrmMainPelcast::GetAppVersionInfo()
{
    TMisc::GetAppVersionInfo(QCoreApplication::applicationFilePath(), fviInfos);
    // The caption reads "Velbrook v1.0"; the tray icon shows the same.
    setWindowTitle(fviInfos.fProductName + QStringLiteral(" v") + fviInfos.fProductVersion);
    trycn1->setToolTip(windowTitle());
}

QString TfrmMainPelcast::GetSettingsFolder()
{
    return TSettingsFile::GetSettingsFolder(fviInfos.fProductName);
}

QString TfrmMainPelcast::GetIniFileName()
{
    if (sIniFile.isEmpty())
        sIniFile =
            TSettingsFile::IniFileNameFor(GetSettingsFolder(), QCoreApplication::applicationFilePath());
    return sIniFile;
}

void TfrmMainPelcast::LoadSettings()
{
    const TIniFile ini(GetIniFileName());
    LoadWindowPlacement();
    // The colour box shows iColor in ApplyColorKind.
    if (!TSettingsFile::ReadSettings(ini, *this))
        ReportCipherUnavailable();
}

void TfrmMainPelcast::ReportCipherUnavailable()
{
    if (std::exchange(cipherReported, true))
        return;
    Dialogs().Information(
        tr("The settings values cannot be enciphered or read on this system: the cipher library "
           "(libcrypto) is missing or refuses Triple-DES.\r\n\r\nThe FTP account stored in the "
           "settings file is kept as it is; changes to it cannot be saved."));
}

void TfrmMainPelcast::LoadWindowPlacement()
{
    const TIniFile ini(GetIniFileName());
    // Ctrl held at start, or an incomplete placement: the window stays centred at its design size.
    if (TMisc::IsCtrlDown() || !TSettingsFile::ReadWindowPlacement(ini, *this))
        return;
    TWindowPlacement::Apply(this, QRect(iSLeft, iSTop, iSWidth, iSHeight));
    ui->splRight->setSizes({qMax(0, width() - iSSplit), iSSplit});
}

void TfrmMainPelcast::ApplyColorKind()
{
    const bool shown = bckBGColorKind() != bckIgnore;
    ui->lblColor->setVisible(shown);
    ui->clrbxBackground->setVisible(shown);
    share->ColorBox().SelectColor(quint32(iColor));
}

void TfrmMainPelcast::RegisterHotkeys()
{
    hotkeys = CreateGlobalHotkeys();
    connect(hotkeys.get(), &IGlobalHotkeys::HotkeyPressed, this, &TfrmMainPelcast::WndProcHotkey);
    // A combination held by another program is simply not available; the others still work.
    hotkeys->RegisterHotkey(HotkeyToggle, Qt::ControlModifier | Qt::MetaModifier, Qt::Key_I,
                            tr("Show or hide Velbrook"));
    hotkeys->RegisterHotkey(HotkeyRegion, Qt::ControlModifier | Qt::MetaModifier, Qt::Key_Print,
                            tr("Capture a region of the screen"));
    hotkeys->RegisterHotkey(HotkeyForeground, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier,
                            Qt::Key_Print, tr("Capture a window"));
}

void TfrmMainPelcast::ShowKeyBindingHint()
{
    // Said once, at the first start on a desktop that keeps the keys to itself.
    if (!hotkeys || !hotkeys->KeysLeftToDesktop() || bKeyBindingHintShown)
        return;
    bKeyBindingHintShown = true;
    QTimer::singleShot(0, this, [] {
        Dialogs().Information(
            tr("This desktop gives programs no global keys, so Ctrl+Win+PrtScn, Ctrl+Alt+Win+PrtScn and "
               "Ctrl+Win+I do nothing here.\r\n\r\nBind these commands to keys in the desktop's keyboard "
               "settings instead:\r\n  velbrook --capture-region\r\n  velbrook --capture-window\r\n  "
               "velbrook --toggle\r\n\r\nvelbrook --help lists every command."));
    });
}

void TfrmMainPelcast::WatchClipboard()
{
    connect(&TClipboardOffer::Instance(), &TClipboardOffer::Changed, this, &TfrmMainPelcast::WMDrawClipboard);
}

void TfrmMainPelcast::AcceptDrops()
{
    setAcceptDrops(true);
}

void TfrmMainPelcast::ExtractTranslations()
{
    TGettextTranslator::ExtractTranslations(GetSettingsFolder());
}

void TfrmMainPelcast::SetupTranslations()
{
    try {
        TGettextTranslator::InstallTranslations(GetSettingsFolder());
    } catch (...) {
    }
}

void TfrmMainPelcast::TranslateWindow()
{
    try {
        TranslateComponent(this);
    } catch (...) {
    }
}

void TfrmMainPelcast::LoadCommandLineImage()
{
    if (sArguments.isEmpty())
        return;
    if (IsAcceptedImage(sArguments.first())) {
        LoadImageOrAddress(sArguments.first());
        return;
    }
    const QString reason = RefusedImageReason(sArguments.first());
    if (!reason.isEmpty())
        Dialogs().Error(reason);
}

QString TfrmMainPelcast::RefusedImageReason(const QString& text)
{
    // The start-up switch handed over as text is no image, and no mistake either.
    return HasMinimizedSwitch({text}) ? QString() : TImageArgument::RefusalReason(text);
}

void TfrmMainPelcast::LoadImageOrAddress(const QString& text)
{
    if (!TCurrentImage::IsRemoteAddress(text)) {
        LoadImage(text);
        return;
    }
    // Downloaded once the event loop runs: a hand-off is answered at once, and at start the
    // window is up before the download shows its progress there.
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            try {
                intake->LoadAddress(text);
            } catch (...) {
                ReportError(std::current_exception());
            }
        },
        Qt::QueuedConnection);
}

void TfrmMainPelcast::PostStartupOptions()
{
    QMetaObject::invokeMethod(this, &TfrmMainPelcast::WMStartupOptions, Qt::QueuedConnection);
}

void TfrmMainPelcast::FormDestroy()
{
    try {
        ClearTempDirectory();
        setAcceptDrops(false);
        if (hotkeys) {
            hotkeys->UnregisterHotkey(HotkeyToggle);
            hotkeys->UnregisterHotkey(HotkeyRegion);
            hotkeys->UnregisterHotkey(HotkeyForeground);
        }
    } catch (...) {
        ReportError(std::current_exception());
    }
}

// ---------------------------------------------------------------------------------------
// Hand-off and start-up switch

int TfrmMainPelcast::WMCopyData(const QString& text)
{
    // The launch waits for the reply and ends with it (non-zero for 0): the reply comes first,
    // and what there is to tell is shown once the event loop runs, so no launch waits on a box.
    try {
        if (IsAcceptedImage(text)) {
            LoadImageOrAddress(text);
            return 1;
        }
        const QString reason = RefusedImageReason(text);
        if (reason.isEmpty())
            return 1;
        QMetaObject::invokeMethod(
            this, [reason] { Dialogs().Error(reason); }, Qt::QueuedConnection);
    } catch (...) {
        QMetaObject::invokeMethod(
            this, [error = std::current_exception()] { ReportError(error); }, Qt::QueuedConnection);
    }
    return 0;
}

void TfrmMainPelcast::WMSecondInstance()
{
    // A request that arrives while the window shakes is answered by that shake.
    if (shaking)
        return;
    startupHidePending = false;
    if (!isVisible() || (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized))) {
        setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
        show();
    }
    raise();
    activateWindow();
    ShakeWindow(300);
}

bool TfrmMainPelcast::HasMinimizedSwitch(const QStringList& arguments)
{
    for (const QString& a : arguments) {
        if (a.size() > 1 && (a[0] == QLatin1Char('/') || a[0] == QLatin1Char('-')) &&
            a.mid(1).compare(QLatin1String("minimized"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void TfrmMainPelcast::WMStartupOptions()
{
    if (sArguments.isEmpty() || !HasMinimizedSwitch(sArguments))
        return;
    startupHidePending = true;
    StartupHide();
}

void TfrmMainPelcast::StartupHide()
{
    // Dropped when the window was asked for meanwhile (a second launch, the tray, a hotkey).
    if (!startupHidePending)
        return;
    // Hidden once the window manager has shown it, as the window shows briefly before it hides.
    if (isVisible() && windowHandle() && !windowHandle()->isExposed() && ++startupWaits < 100) {
        QTimer::singleShot(50, this, &TfrmMainPelcast::StartupHide);
        return;
    }
    startupHidePending = false;
    aplctnvnts1Minimize();
}

void TfrmMainPelcast::ShakeWindow(int Steps)
{
    // One shake at a time: the events let through below may ask for another. Where the program
    // cannot move its windows there is nothing to see.
    if (shaking || !CanPlaceWindows())
        return;
    // The walk does not snap to the screen edges: the window comes back exactly home.
    const QScopedValueRollback<bool> noSnap(shaking, true);
    // Painting and moving only: input and the hand-off's connections wait until the shake ends.
    constexpr auto Drawing = QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers;
    QCoreApplication::processEvents(Drawing);
    const QPoint home = pos();
    QPoint moving = home;
    auto* random = QRandomGenerator::global();
    for (int i = 0; i <= Steps; ++i) {
        const int dx = random->bounded(5);
        const int dy = random->bounded(5);
        const int sx = random->bounded(2) ? 1 : -1;
        const int sy = random->bounded(2) ? 1 : -1;
        moving += QPoint(sx * dx, sy * dy);
        move(moving);
        // Each move is drawn before the next, so the eye sees the walk.
        QCoreApplication::processEvents(Drawing);
        QThread::usleep(1000);
    }
    move(home);
    QCoreApplication::processEvents(Drawing);
}

// ---------------------------------------------------------------------------------------
// Showing, hiding and closing

void TfrmMainPelcast::trycn1DblClick()
{
    startupHidePending = false;
    const bool hidden = isMinimized() || !isVisible();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    // A hidden window comes back as it was; a visible one shakes to catch the eye.
    if (!hidden)
        ShakeWindow(300);
}

void TfrmMainPelcast::ToggleMainWindow()
{
    if (isVisible())
        aplctnvnts1Minimize();
    else
        trycn1DblClick();
}

void TfrmMainPelcast::aplctnvnts1Minimize()
{
    // Minimized means hidden: the window leaves the task bar and lives on in the tray. The
    // window manager is not asked to iconify it as well: a window withdrawn while iconic comes
    // back iconic. A hidden window counts as minimized wherever the state is asked.
    hide();
}

void TfrmMainPelcast::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    shownSince.start();
}

void TfrmMainPelcast::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    // Moved by the user (the window manager tells where a drag ends) or by another program to
    // within 16 pixels of an edge of the work area, the window snaps to it. The moves that place
    // the window in the first second after it shows (stored placement, window manager) stay.
    if (shaking || !CanPlaceWindows() || !isVisible() || !shownSince.isValid() ||
        shownSince.elapsed() < 1000 || (windowState() & ~Qt::WindowActive) != Qt::WindowNoState)
        return;
    const QRect frame = frameGeometry();
    const QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = this->screen();
    const QPoint snapped = SnapToEdges(frame, screen->availableGeometry());
    if (snapped != frame.topLeft())
        move(snapped);
}

void TfrmMainPelcast::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && isVisible())
        QTimer::singleShot(0, this, [this] {
            if (isMinimized() && isVisible())
                aplctnvnts1Minimize();
        });
}

void TfrmMainPelcast::miQuitClick()
{
    ShuttingDown = true;
    close();
}

void TfrmMainPelcast::WMSessionEndQuery()
{
    ShuttingDown = true;
    // Open modal windows (the close question among them) go first, discarding what they hold;
    // the close follows once their event loops have returned.
    if (CloseModalWindows())
        QTimer::singleShot(0, this, &TfrmMainPelcast::WMSessionEndQuery);
    else if (!closeGranted)
        close();
}

void TfrmMainPelcast::WMEndSession(bool ending)
{
    ShuttingDown = ending;
}

void TfrmMainPelcast::SaveSettingsAtExit() noexcept
{
    try {
        SaveSettings();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    } catch (...) {
        std::fputs("The settings could not be written\n", stderr);
    }
}

bool TfrmMainPelcast::FormCloseQuery()
{
    bool canClose = ShuttingDown;
    if (!ShuttingDown) {
        const int answer = Dialogs().Ask(QStringLiteral("Do you want to close or hide the application?"),
                                         {QStringLiteral("Close"), QStringLiteral("Hide")});
        // The end of the session (or a signal) while the question was open closed it: granted.
        canClose = answer == 0 || ShuttingDown;
        if (answer == 1 && !canClose)
            aplctnvnts1Minimize();
    }
    // The placement written next is the normal one.
    if (canClose && isMaximized())
        setWindowState(windowState() & ~Qt::WindowMaximized);
    try {
        SaveSettings();
    } catch (...) {
        ReportError(std::current_exception());
    }
    return canClose;
}

void TfrmMainPelcast::closeEvent(QCloseEvent* event)
{
    // A request that waited for a modal window finds the close already granted: nothing to add.
    if (closeGranted) {
        event->accept();
        return;
    }
    if (FormCloseQuery()) {
        closeGranted = true;
        event->accept();
        emit Closed();
    } else {
        event->ignore();
    }
}

void TfrmMainPelcast::SaveSettings()
{
    TIniFile ini(GetIniFileName());
    if (const auto* colors = ui->clrbxBackground->findChild<TColorBox*>())
        KeepOrSetColor(colors->SelectedColor());
    const QRect outer = TWindowPlacement::OuterNormalBounds(this);
    // Where the desktop does not tell a program where its window is, the stored position
    // (from a session that does) is kept.
    if (CanPlaceWindows()) {
        iSLeft = outer.x();
        iSTop = outer.y();
    }
    iSWidth = outer.width();
    iSHeight = outer.height();
    iSSplit = ui->pnlButtons->width();
    TSettingsFile::WriteSettings(ini, *this);
    ini.UpdateFile();
}

void TfrmMainPelcast::SaveSettingsNow()
{
    try {
        SaveSettings();
    } catch (...) {
        ReportError(std::current_exception());
    }
}

// ---------------------------------------------------------------------------------------
// Keys and hotkeys

bool TfrmMainPelcast::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->imgPreview && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        imgPreviewClick();
        return true;
    }
    if (watched == ui->imgPreview && PreviewKey(event))
        return true;
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    // A key press is offered to the focused control first, then to its parents; look at it once.
    auto* target = static_cast<QWidget*>(watched);
    QWidget* focus = QApplication::focusWidget();
    if (focus ? target != focus : !target->isWindow())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    bool handled = false;
    // In the toolkit's own dialogs Ctrl+V belongs to the focused field.
    if (!IsToolkitDialog(target->window()))
        aplctnvnts1ShortCut(key, handled);
    if (!handled && target->window() == this)
        FormKeyDown(key, handled);
    return handled;
}

void TfrmMainPelcast::aplctnvnts1ShortCut(QKeyEvent* event, bool& handled)
{
    intake->ShortCut(event, handled);
}

void TfrmMainPelcast::FormKeyDown(QKeyEvent* event, bool& handled)
{
    // Esc stops a paste that waits for its download, or a running share.
    if (event->key() == Qt::Key_Escape && (intake->CancelDownload() || share->CancelShare())) {
        handled = true;
        return;
    }
    if (!(event->modifiers() & Qt::ControlModifier))
        return;
    if (event->key() == Qt::Key_P) {
        ui->miParameters->trigger();
        handled = true;
    } else if (event->key() == Qt::Key_V) {
        // Ctrl+V that pasted no image; the focused control still does its own text paste.
        Beep();
    }
}

void TfrmMainPelcast::WndProcHotkey(int id)
{
    try {
        switch (id) {
        case HotkeyToggle:
            ToggleMainWindow();
            break;
        case HotkeyRegion:
            CaptureRegion();
            break;
        case HotkeyForeground:
            CaptureForegroundWindow();
            break;
        default:
            break;
        }
    } catch (...) {
        // Errors of a command run by a hotkey are dropped without a message.
    }
}

void TfrmMainPelcast::RunCommandLineAction(TCommandAction action)
{
    switch (action) {
    case TCommandAction::CaptureRegion:
        WndProcHotkey(HotkeyRegion);
        break;
    case TCommandAction::CaptureWindow:
        WndProcHotkey(HotkeyForeground);
        break;
    case TCommandAction::Toggle:
        WndProcHotkey(HotkeyToggle);
        break;
    case TCommandAction::Paste:
        actPasteExecute();
        break;
    default:
        break;
    }
}

void TfrmMainPelcast::Beep()
{
    if (bBeep)
        TMisc::Beep();
}

// ---------------------------------------------------------------------------------------
// Drops: local files only

void TfrmMainPelcast::dragEnterEvent(QDragEnterEvent* event)
{
    if (!TIntake::LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TfrmMainPelcast::dropEvent(QDropEvent* event)
{
    const QStringList files = TIntake::LocalFiles(event->mimeData());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    WMDropFiles(files);
}

// ---------------------------------------------------------------------------------------
// Commands of the other units: their bodies replace these.

bool TfrmMainPelcast::IsAcceptedImage(const QString& text)
{
    return TCurrentImage::IsAcceptedImage(text);
}
void TfrmMainPelcast::LoadImage(const QString& fileName)
{
    intake->LoadImage(fileName);
}
void TfrmMainPelcast::UpdateSizeLabels()
{
    intake->UpdateSizeLabels();
}
QString TfrmMainPelcast::GetTempDirectory()
{
    return TCurrentImage::GetTempDirectory(fviInfos.fInternalName.isEmpty() ? QStringLiteral("Velbrook")
                                                                            : fviInfos.fInternalName);
}
QString TfrmMainPelcast::GenerateFilename()
{
    return TCurrentImage::GenerateFilename();
}
void TfrmMainPelcast::ClearTempDirectory()
{
    TCurrentImage::ClearTempDirectory(GetTempDirectory());
}
const TGraphic& TfrmMainPelcast::PreviewGraphic() const
{
    return intake->Picture();
}
void TfrmMainPelcast::SetPreviewBitmap(const QImage& bitmap)
{
    intake->SetBitmap(bitmap);
}
QString TfrmMainPelcast::SaveImageTo(const QString& target)
{
    return intake->SaveImageTo(target);
}
QString TfrmMainPelcast::GetClipboardFileName()
{
    return TIntake::GetClipboardFileName();
}
void TfrmMainPelcast::actPasteExecute()
{
    try {
        intake->Paste();
    } catch (...) {
        ReportError(std::current_exception());
    }
}
void TfrmMainPelcast::WMDrawClipboard()
{
    intake->ClipboardChanged();
}
void TfrmMainPelcast::WMDropFiles(const QStringList& fileNames)
{
    try {
        intake->DropFiles(fileNames);
    } catch (...) {
        ReportError(std::current_exception());
    }
}
void TfrmMainPelcast::imgPreviewClick()
{
    ShowPreviewMenu(QCursor::pos());
}
void TfrmMainPelcast::pmPreviewPopup()
{
    intake->PreviewPopup();
}
void TfrmMainPelcast::miClearClick()
{
    intake->Clear();
}
void TfrmMainPelcast::miCopyImageClick()
{
    intake->CopyImage();
}
void TfrmMainPelcast::miImageEditClick()
{
    EditCommands::ImageEdit(*this);
}
void TfrmMainPelcast::miCustomEditClick()
{
    EditCommands::CustomEdit(*this);
}
void TfrmMainPelcast::btnSaveClick()
{
    intake->Save();
}
void TfrmMainPelcast::btnShareClick()
{
    share->btnShareClick();
}
void TfrmMainPelcast::btnTinyURLClick()
{
    share->btnTinyURLClick();
}
void TfrmMainPelcast::btnCopyClick()
{
    share->btnCopyClick();
}
void TfrmMainPelcast::btnOpenClick()
{
    share->btnOpenClick();
}
void TfrmMainPelcast::lbledtURLChange()
{
    share->lbledtURLChange();
}
void TfrmMainPelcast::edtbtnDescriptionChange()
{
    share->edtbtnDescriptionChange();
}
void TfrmMainPelcast::edtbtnDescriptionRightButtonClick()
{
    share->edtbtnDescriptionRightButtonClick();
}
void TfrmMainPelcast::miParametersClick()
{
    bool accepted = false;
    try {
        accepted = TfrmParameters::Execute(this, *this, fviInfos.fProductName,
                                           QCoreApplication::applicationFilePath(), textMenu);
    } catch (...) {
        // The run-at-startup entry failed after the account and the switches were taken.
        accepted = true;
        ReportError(std::current_exception());
    }
    if (!accepted)
        return;
    ApplyColorKind();
    if (!TSettingsFile::CanEncipher(*this))
        ReportCipherUnavailable();
    SaveSettingsNow();
}
void TfrmMainPelcast::CaptureRegion()
{
    try {
        const bool guides = bShowGuides, mouse = bCaptureMouse;
        const auto bmp = CaptureCommands::CaptureRegion(this, bShowGuides, bCaptureMouse);
        // The overlay's two switches are settings: changed there, they are written at once.
        if (guides != bShowGuides || mouse != bCaptureMouse)
            SaveSettingsNow();
        if (bmp)
            ShowCapture(*bmp);
    } catch (const TSnapshotUnavailable& e) {
        // Nothing to select from at all: said whatever started the capture, a key included.
        Dialogs().Information(e.Message());
    } catch (const TSnapshotCancelled&) {
    }
}
void TfrmMainPelcast::CaptureForegroundWindow()
{
    try {
        const QImage bmp = CaptureCommands::CaptureForegroundWindow();
        if (!bmp.isNull())
            ShowCapture(bmp);
    } catch (const TSnapshotUnavailable& e) {
        Dialogs().Information(e.Message());
    } catch (const TSnapshotCancelled&) {
    }
}
// A capture becomes the current image and the window comes to the front.
void TfrmMainPelcast::ShowCapture(const QImage& bmp)
{
    SetPreviewBitmap(bmp);
    if (!isVisible())
        trycn1DblClick();
    raise();
    activateWindow();
    TimingMarkAfterPaint(ui->imgPreview, "preview-shown");
}
void TfrmMainPelcast::miScreenshotClick()
{
    // Through the tray menu the error is reported; through the hotkey it is dropped.
    try {
        CaptureRegion();
    } catch (...) {
        ReportError(std::current_exception());
    }
}
