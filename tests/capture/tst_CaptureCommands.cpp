#include "app/fPelcastMain.h"
#include "app/uApplication.h"
#include "capture/uCaptureCommands.h"
#include "imaging/uGraphic.h"
#include "platform/uGlobalHotkeys.h"
#include "tests/capture/uCaptureTestKit.h"
#include "tests/support/uRecordingDialogs.h"
#include "ui_fPelcastMain.h"

#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace CaptureTestKit;

// The capture commands through the main window, on a real X display: the hotkeys (pressed with
// xdotool) or the tray item run them; the result is compared with a known picture on screen.
class TestCaptureCommands : public QObject
{
    Q_OBJECT
    QTemporaryDir config;
    TRecordingDialogs dialogs;
    QImage picture = KnownPicture(400, 300);
    std::unique_ptr<TPictureWindow> win;
    QPoint O;

    // Runs an xdotool script beside the event loop; `steps` are xdotool argument lines.
    static std::unique_ptr<QProcess> Script(const QStringList& steps)
    {
        QStringList lines;
        for (const QString& s : steps)
            lines << (s.startsWith("sleep") ? s : "xdotool " + s);
        auto p = std::make_unique<QProcess>();
        p->start("sh", {"-c", lines.join(" && ")});
        return p;
    }
    static bool HotkeysWork()
    {
        auto probe = CreateGlobalHotkeys();
        const bool ok = probe->RegisterHotkey(99, Qt::ControlModifier | Qt::MetaModifier, Qt::Key_F12);
        probe->UnregisterHotkey(99);
        return ok;
    }

private slots:
    void initTestCase();
    void RegionBecomesTheCurrentImage_data();
    void RegionBecomesTheCurrentImage();
    void ForegroundWindowHotkey();
    void cleanupTestCase() { win.reset(); }
};

void TestCaptureCommands::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X display");
    InitVelbrookResources();
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    win = std::make_unique<TPictureWindow>(picture);
    const qreal r = win->devicePixelRatioF();
    win->setGeometry(QRect(QPoint(40, 60), picture.size() / r));
    win->show();
    QVERIFY(QTest::qWaitForWindowExposed(win.get()));
    QTest::qWait(200);
    O = win->DeviceOrigin();
}

void TestCaptureCommands::RegionBecomesTheCurrentImage_data()
{
    QTest::addColumn<bool>("hotkey");
    QTest::newRow("Ctrl+Super+Print") << true;
    QTest::newRow("tray item") << false;
}

// With the main window hidden: the overlay, a drag and a double-click make the rectangle the
// current image, with its true colours, sizes, Share and Save, no file, the window in front.
// A second press of the hotkey while the overlay is open is ignored.
void TestCaptureCommands::RegionBecomesTheCurrentImage()
{
    QFETCH(bool, hotkey);
    if (hotkey && !HotkeysWork())
        QSKIP("global hotkeys are not available on this display");
    TfrmMainPelcast frm;
    frm.fnImage = QStringLiteral("/somewhere/old.png");
    frm.bShowGuides = true;
    QFile::remove(frm.GetIniFileName());
    frm.aplctnvnts1Minimize();
    QVERIFY(!frm.isVisible());
    win->raise();
    QTest::qWait(200);

    const QPoint a = O + QPoint(20, 30), b = O + QPoint(140, 110), mid = O + QPoint(80, 70);
    QStringList steps;
    if (hotkey)
        steps << "key ctrl+super+Print";
    steps << "search --sync --onlyvisible --name '^Velbrook capture$'"
          << "sleep 0.3";
    if (hotkey)
        steps << "key ctrl+super+Print"
              << "sleep 0.3";
    steps << QStringLiteral("mousemove %1 %2 mousedown 1 mousemove %3 %4 mousemove %5 %6 mouseup 1")
                 .arg(a.x())
                 .arg(a.y())
                 .arg(a.x() + 10)
                 .arg(a.y() + 10)
                 .arg(b.x())
                 .arg(b.y())
          << QStringLiteral("mousemove %1 %2 click 2").arg(mid.x()).arg(mid.y())
          << QStringLiteral("click --repeat 2 --delay 60 1");
    auto script = Script(steps);
    QVERIFY(script->waitForStarted());
    if (!hotkey)
        frm.miScreenshotClick();
    QVERIFY(QTest::qWaitFor([&] { return frm.isVisible() && !CaptureCommands::OverlayOpen(); }, 20000));
    QVERIFY(script->waitForFinished(30000));
    QCOMPARE(script->exitCode(), 0);

    const QImage shot = frm.PreviewGraphic().Image();
    QCOMPARE(FirstDifference(shot, picture.copy(20, 30, 120, 80)), QString());
    QCOMPARE(frm.ui->lblWidth->text(), QStringLiteral("Width: 120px"));
    QCOMPARE(frm.ui->lblHeight->text(), QStringLiteral("Height: 80px"));
    QVERIFY(frm.ui->btnShare->isEnabled());
    QVERIFY(frm.ui->btnSave->isEnabled());
    QVERIFY(frm.fnImage.isEmpty());
    QVERIFY(QTest::qWaitForWindowActive(&frm));
    // The middle click made meanwhile is the new setting.
    QVERIFY(!frm.bShowGuides);
    // It is written at once: another launch reads it, and a crash does not lose it.
    QFile ini(frm.GetIniFileName());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(ini.readAll().contains("\r\nShow guides=0\r\n"));
    QVERIFY(dialogs.errors.isEmpty());
}

// The active window's frame rectangle, decorations included, never with the pointer.
void TestCaptureCommands::ForegroundWindowHotkey()
{
    if (!HotkeysWork())
        QSKIP("global hotkeys are not available on this display");
    TfrmMainPelcast frm;
    frm.bCaptureMouse = true;
    frm.aplctnvnts1Minimize();
    TPictureWindow decorated(picture);
    decorated.setWindowFlags(Qt::Window);
    const qreal r = decorated.devicePixelRatioF();
    decorated.setGeometry(QRect(QPoint(600, 200) / r, picture.size() / r));
    decorated.show();
    QVERIFY(QTest::qWaitForWindowActive(&decorated));
    QTest::qWait(300);
    const QRect frame = CreateDesktopSnapshot()->ForegroundWindowRect().value();
    const QPoint client = decorated.DeviceOrigin();
    QVERIFY(MoveTo(client + QPoint(50, 50)));
    auto script = Script({"key ctrl+alt+super+Print"});
    QVERIFY(QTest::qWaitFor([&] { return frm.isVisible(); }, 10000));
    QVERIFY(script->waitForFinished(30000));
    const QImage shot = frm.PreviewGraphic().Image();
    QCOMPARE(shot.size(), frame.size());
    QVERIFY2(frame.height() > picture.height(), "the title bar is included");
    QCOMPARE(FirstDifference(shot.copy(QRect(client - frame.topLeft(), picture.size())), picture), QString());
    QVERIFY(frm.fnImage.isEmpty());
    QVERIFY(frm.ui->btnSave->isEnabled());
}

QTEST_MAIN(TestCaptureCommands)
#include "tst_CaptureCommands.moc"
