#include "capture/fScreenshot.h"
#include "capture/uCaptureCommands.h"
#include "tests/capture/uCaptureTestKit.h"
#include "widgets/uMyShape.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace CaptureTestKit;

namespace {
const QString S(int v)
{
    return QString::number(v);
}
} // namespace

// The overlay and the capture commands on a real X display with a window manager, driven by
// xdotool. A known picture is shown in a window; what the overlay hands back is compared with
// it pixel for pixel. Positions are device pixels, so the same checks hold with Qt's scale
// factor at 2 and with two monitors. Qt reports pointer positions in whole logical pixels, so
// the points used here are even: they stay exact at a scale factor of 2.
class TestScreenshot : public QObject
{
    Q_OBJECT
    std::unique_ptr<TPictureWindow> win;
    QImage picture = KnownPicture(400, 300);
    QPoint O;      // the picture's top-left pixel on the screen
    QRect desktop; // the virtual desktop, device pixels

    std::unique_ptr<TfrmScreenshot> OpenOverlay(bool captureMouse = false)
    {
        auto frm = std::make_unique<TfrmScreenshot>(nullptr);
        frm->PlaceOverVirtualDesktop();
        frm->SetShowGuides(true);
        frm->SetCaptureMouse(captureMouse);
        frm->CaptureDesktop();
        frm->open();
        if (!QTest::qWaitForWindowExposed(frm.get()))
            return nullptr;
        QTest::qWait(100);
        return frm;
    }
    QPoint P(int x, int y) const { return O + QPoint(x, y); } // a point of the picture, on the screen
    // Empty when the screen shows the overlay's negative everywhere but on its frame's outline
    // and its guides; else the first pixel that differs elsewhere.
    QString OnlyFrameAndGuidesDiffer(const TfrmScreenshot& frm);
    QString ScreenDifference(const TfrmScreenshot& frm); // the same, read once
    bool Drag(QPoint from, QPoint to, int button = 1)
    {
        return MoveTo(from) && Xdo({"mousedown", S(button)}) && MoveTo(from + QPoint(4, 4)) && MoveTo(to) &&
               Xdo({"mouseup", S(button)});
    }
    bool Click(QPoint at, int button, int repeat = 1)
    {
        return MoveTo(at) && Xdo({"click", "--repeat", S(repeat), "--delay", "60", S(button)});
    }

private slots:
    void initTestCase();
    void init();
    void CoversTheDesktopShowingTheNegative();
    void DragAndDoubleClickGiveTheTruePixels();
    void ScreenShowsTheFrameAndGuidesOnlyWhereTheyAre();
    void CancelKeepsOnlyTheGuideToggle_data();
    void CancelKeepsOnlyTheGuideToggle();
    void FrameDraggedPastTheEdgeGivesTheVisiblePart();
    void MoveWithoutVerticalTravelGivesNothing();
    void KeysMoveResizeAndTakeTheFrame();
    void PointerDrawnWhereItIs();
    void ForegroundWindowIsItsFrameRectangle();
    void SharedMemoryAndConnectionGiveTheSamePixels();
    void cleanupTestCase() { win.reset(); }
};

void TestScreenshot::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X display");
    const int screens = qEnvironmentVariableIntValue("VELBROOK_TEST_SCREENS");
    if (screens)
        QCOMPARE(QGuiApplication::screens().size(), screens);
    desktop = CreateDesktopSnapshot()->VirtualDesktop();
    const qreal r = QGuiApplication::primaryScreen()->devicePixelRatio();
    QCOMPARE(desktop, QRect(QPoint(0, 0), QGuiApplication::primaryScreen()->virtualSize() * r));
    win = std::make_unique<TPictureWindow>(picture);
    // At the left edge of the desktop, so a frame can be dragged past it over the picture.
    win->setGeometry(QRect(QPoint(0, 60), picture.size() / r));
    win->show();
    QVERIFY(QTest::qWaitForWindowExposed(win.get()));
    QTest::qWait(200);
    O = win->DeviceOrigin();
    QCOMPARE(O.x(), 0);
}

void TestScreenshot::init()
{
    // Windows drawn straight on the display have no paint engine for the toolkit to ask for.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("paintEngine")));
    // A closed overlay leaves its negative on the screen until the window below repaints.
    win->raise();
    win->update();
    QTest::qWait(200);
    // The pointer rests in the bottom-right corner, away from the picture and its guides.
    QVERIFY(MoveTo(desktop.bottomRight()));
}

void TestScreenshot::CoversTheDesktopShowingTheNegative()
{
    auto frm = OpenOverlay();
    QVERIFY(frm);
    QCOMPARE(frm->geometry(), QGuiApplication::primaryScreen()->virtualGeometry());
    QCOMPARE(frm->mapToGlobal(QPoint(0, 0)), QGuiApplication::primaryScreen()->virtualGeometry().topLeft());
    // The screen now shows the negative, on every monitor, and over the picture its negative.
    QImage onScreen;
    CreateDesktopSnapshot()->Grab(desktop, onScreen);
    QCOMPARE(FirstDifference(onScreen, frm->Shown()), QString());
    QImage negative = picture;
    InvertBitmap(negative);
    QCOMPARE(FirstDifference(onScreen.copy(QRect(O - desktop.topLeft(), picture.size())), negative),
             QString());
    frm->reject();
}

void TestScreenshot::DragAndDoubleClickGiveTheTruePixels()
{
    auto frm = OpenOverlay();
    QVERIFY(frm);
    QVERIFY(Drag(P(50, 40), P(170, 120)));
    QCOMPARE(frm->Selection()->Bounds(), QRect(P(50, 40) - desktop.topLeft(), QSize(120, 80)));
    QVERIFY(frm->Selection()->isVisible());
    QCOMPARE(frm->GuidePosition(), P(170, 120) - desktop.topLeft());
    // Moving the frame keeps its size and the grab point under the pointer.
    QVERIFY(Drag(P(60, 50), P(90, 70)));
    QCOMPARE(frm->Selection()->Bounds(), QRect(P(80, 60) - desktop.topLeft(), QSize(120, 80)));
    QSignalSpy finished(frm.get(), &QDialog::finished);
    QVERIFY(Click(P(150, 100), 1, 2));
    QVERIFY(finished.wait(3000) || finished.count() == 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
    QImage zone;
    frm->GetZone(zone);
    QCOMPARE(FirstDifference(zone, picture.copy(80, 60, 120, 80)), QString());
}

// While a frame is drawn and while it is moved the screen shows the negative everywhere but on
// the frame's outline and the guide lines: inside the frame the picture shows through, and
// nothing of the outline is left where the frame was.
void TestScreenshot::ScreenShowsTheFrameAndGuidesOnlyWhereTheyAre()
{
    auto frm = OpenOverlay();
    QVERIFY(frm);
    QVERIFY(Drag(P(20, 20), P(140, 100)));
    QCOMPARE(frm->Selection()->Bounds(), QRect(P(20, 20) - desktop.topLeft(), QSize(120, 80)));
    QCOMPARE(OnlyFrameAndGuidesDiffer(*frm), QString());
    QVERIFY(Drag(P(60, 50), P(100, 90)));
    QCOMPARE(frm->Selection()->Bounds(), QRect(P(60, 60) - desktop.topLeft(), QSize(120, 80)));
    QCOMPARE(OnlyFrameAndGuidesDiffer(*frm), QString());
    frm->reject();
}

QString TestScreenshot::OnlyFrameAndGuidesDiffer(const TfrmScreenshot& frm)
{
    // Soon, before a hint shows up under the resting pointer, but once the display has drawn
    // what the last moves asked for.
    QDeadlineTimer settle(600);
    QString difference;
    do {
        QTest::qWait(100);
        difference = ScreenDifference(frm);
    } while (!difference.isEmpty() && !settle.hasExpired());
    return difference;
}

QString TestScreenshot::ScreenDifference(const TfrmScreenshot& frm)
{
    const QRect frame = frm.Selection()->Bounds();
    const QPoint guide = frm.GuidePosition();
    const QRect label = frm.SizeLabel();
    QImage onScreen;
    CreateDesktopSnapshot()->Grab(desktop, onScreen);
    const QImage negative = frm.Shown();
    if (onScreen.size() != negative.size())
        return QStringLiteral("the screen and the picture differ in size");
    int top = 0, bottom = 0, left = 0, right = 0;
    for (int y = 0; y < onScreen.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(onScreen.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(negative.constScanLine(y));
        for (int x = 0; x < onScreen.width(); ++x) {
            if (((a[x] ^ b[x]) & 0xffffff) == 0 || x == guide.x() || y == guide.y() || label.contains(x, y))
                continue;
            const bool inside = frame.contains(x, y);
            top += inside && y == frame.top();
            bottom += inside && y == frame.bottom();
            left += inside && x == frame.left();
            right += inside && x == frame.right();
            if (!inside ||
                (y != frame.top() && y != frame.bottom() && x != frame.left() && x != frame.right()))
                return QStringLiteral("pixel %1,%2 is neither the negative, a guide nor the outline")
                    .arg(x)
                    .arg(y);
        }
    }
    if (top == 0 || bottom == 0 || left == 0 || right == 0)
        return QStringLiteral("a side of the outline does not show");
    return QString();
}

void TestScreenshot::CancelKeepsOnlyTheGuideToggle_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("toggle");
    QTest::newRow("right click on the picture") << "picture" << false;
    QTest::newRow("right click on the frame, after a middle click") << "frame" << true;
    QTest::newRow("right click on the frame") << "frame" << false;
    QTest::newRow("Escape, after a middle click") << "escape" << true;
}

// Through the region command: nothing is returned and only a guide toggle made meanwhile
// reaches the settings.
void TestScreenshot::CancelKeepsOnlyTheGuideToggle()
{
    QFETCH(QString, how);
    QFETCH(bool, toggle);
    const QPoint a = P(30, 30), b = P(130, 90), inside = P(80, 60), outside = P(300, 250);
    QStringList steps = {"sleep 0.4"};
    auto xdo = [&](const QString& args) { steps << "xdotool " + args; };
    xdo("search --sync --onlyvisible --name '^Velbrook capture$' >/dev/null");
    steps << "sleep 0.3";
    xdo(QStringLiteral("mousemove %1 %2 mousedown 1 mousemove %3 %4 mousemove %5 %6 mouseup 1")
            .arg(a.x())
            .arg(a.y())
            .arg(a.x() + 20)
            .arg(a.y() + 20)
            .arg(b.x())
            .arg(b.y()));
    if (toggle)
        xdo(QStringLiteral("mousemove %1 %2 click 2").arg(outside.x()).arg(outside.y()));
    if (how == "picture")
        xdo(QStringLiteral("mousemove %1 %2 click 3").arg(outside.x()).arg(outside.y()));
    else if (how == "frame")
        xdo(QStringLiteral("mousemove %1 %2 click 3").arg(inside.x()).arg(inside.y()));
    else
        xdo("key Escape");
    QProcess script;
    script.start("sh", {"-c", steps.join(QStringLiteral(" && "))});
    QVERIFY(script.waitForStarted());
    // Should the script fail, the overlay is closed after a while rather than left waiting.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [] {
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
    });
    guard.start(20000);
    bool bShowGuides = true, bCaptureMouse = true;
    const auto result = CaptureCommands::CaptureRegion(nullptr, bShowGuides, bCaptureMouse);
    QVERIFY(guard.isActive());
    QVERIFY(script.waitForFinished(30000)); // its last step may still be ending on a busy machine
    QCOMPARE(script.exitCode(), 0);
    QVERIFY(!result.has_value());
    QCOMPARE(bShowGuides, !toggle);
    QVERIFY(bCaptureMouse);
    QVERIFY(!CaptureCommands::OverlayOpen());
}

void TestScreenshot::FrameDraggedPastTheEdgeGivesTheVisiblePart()
{
    auto frm = OpenOverlay();
    QVERIFY(frm);
    QVERIFY(Drag(P(10, 20), P(110, 70)));
    // Grabbed 90 pixels right of its left side and dragged to x 6: the frame starts at -84.
    QVERIFY(Drag(P(100, 40), QPoint(6, P(0, 40).y())));
    QCOMPARE(frm->Selection()->Left(), 6 - 90 - desktop.left());
    QSignalSpy finished(frm.get(), &QDialog::finished);
    QVERIFY(Click(QPoint(8, P(0, 40).y()), 1, 2));
    QVERIFY(finished.wait(3000) || finished.count() == 1);
    QImage zone;
    frm->GetZone(zone);
    QCOMPARE(FirstDifference(zone, picture.copy(0, 20, 16, 50)), QString());
}

void TestScreenshot::MoveWithoutVerticalTravelGivesNothing()
{
    auto frm = OpenOverlay();
    QVERIFY(frm);
    QVERIFY(Drag(P(10, 20), P(110, 20)));
    QCOMPARE(frm->Selection()->Bounds(), QRect(P(10, 20) - desktop.topLeft(), QSize(100, 0)));
    QVERIFY(Click(P(60, 20), 1, 2));
    QImage zone(5, 5, QImage::Format_RGB32);
    frm->GetZone(zone);
    QVERIFY(zone.isNull());
    frm->reject();
}

// The frame's size shows beside it, on the screen only; the arrow keys move the frame a pixel at a
// time, with Shift they move its right and bottom sides, and Enter takes it as a double-click does.
void TestScreenshot::KeysMoveResizeAndTakeTheFrame()
{
    auto frm = OpenOverlay();
    QVERIFY(frm);
    QVERIFY(Drag(P(40, 30), P(160, 110)));
    QCOMPARE(frm->SizeText(), QStringLiteral("120 \u00d7 80"));
    QCOMPARE(OnlyFrameAndGuidesDiffer(*frm), QString());
    const auto labelShows = [&] {
        const QRect label = frm->SizeLabel();
        QImage onScreen;
        CreateDesktopSnapshot()->Grab(desktop, onScreen);
        const QImage negative = frm->Shown();
        int differing = 0;
        for (int y = label.top(); y <= label.bottom(); ++y)
            for (int x = label.left(); x <= label.right(); ++x)
                differing += (onScreen.pixel(x, y) ^ negative.pixel(x, y)) & 0xffffff ? 1 : 0;
        return !label.isEmpty() && !label.intersects(frm->Selection()->Bounds()) &&
               differing > label.width() * label.height() / 2;
    };
    QTRY_VERIFY(labelShows());

    // (The bottom side stays off the row of the guide, which the screen check leaves out.)
    QVERIFY(Xdo({"key", "--delay", "40", "Right", "Right", "Right", "Down", "Down", "shift+Right",
                 "shift+Right", "shift+Right", "shift+Left", "shift+Down"}));
    QTRY_COMPARE(frm->Selection()->Bounds(), QRect(P(43, 32) - desktop.topLeft(), QSize(122, 81)));
    QCOMPARE(frm->SizeText(), QStringLiteral("122 \u00d7 81"));
    QCOMPARE(OnlyFrameAndGuidesDiffer(*frm), QString());
    QTRY_VERIFY(labelShows());

    QSignalSpy finished(frm.get(), &QDialog::finished);
    QVERIFY(Xdo({"key", "Return"}));
    QVERIFY(finished.wait(3000) || finished.count() == 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
    QImage zone;
    frm->GetZone(zone);
    QCOMPARE(FirstDifference(zone, picture.copy(43, 32, 122, 81)), QString());
}

void TestScreenshot::PointerDrawnWhereItIs()
{
    const QPoint at = P(200, 150);
    QVERIFY(MoveTo(at));
    const auto pointer = CreateDesktopSnapshot()->Pointer();
    QVERIFY(pointer.has_value());
    QCOMPARE(pointer->position, at);
    const QRect cursorRect(at - pointer->hotSpot - O, pointer->image.size());
    QVERIFY(QRect(QPoint(0, 0), picture.size()).contains(cursorRect));

    for (bool captureMouse : {false, true}) {
        auto frm = std::make_unique<TfrmScreenshot>(nullptr);
        frm->PlaceOverVirtualDesktop();
        frm->SetCaptureMouse(captureMouse);
        frm->CaptureDesktop();
        frm->Selection()->SetBounds(QRect(O - desktop.topLeft(), picture.size()));
        QImage zone;
        frm->GetZone(zone);
        QCOMPARE(zone.size(), picture.size());
        QRect changed;
        for (int y = 0; y < zone.height(); ++y)
            for (int x = 0; x < zone.width(); ++x)
                if ((zone.pixel(x, y) & 0xffffff) != (picture.pixel(x, y) & 0xffffff))
                    changed |= QRect(x, y, 1, 1);
        if (!captureMouse) {
            QVERIFY2(changed.isEmpty(), "no pointer without CaptureMouse");
        } else {
            QVERIFY2(!changed.isEmpty(), "the pointer is drawn");
            QVERIFY2(cursorRect.contains(changed), "exactly at its position minus the hot spot");
        }
    }
}

// The foreground window's frame rectangle, decorations included, without the pointer even when
// it lies over the window.
void TestScreenshot::ForegroundWindowIsItsFrameRectangle()
{
    TPictureWindow decorated(picture);
    decorated.setWindowFlags(Qt::Window);
    decorated.setWindowTitle("Foreground");
    const qreal r = decorated.devicePixelRatioF();
    decorated.setGeometry(QRect(QPoint(500, 200) / r, picture.size() / r));
    decorated.show();
    QVERIFY(QTest::qWaitForWindowActive(&decorated));
    QTest::qWait(300);
    const QPoint client = decorated.DeviceOrigin();
    QVERIFY(MoveTo(client + QPoint(100, 100)));
    const QImage shot = CaptureCommands::CaptureForegroundWindow();
    const QRect frame = CreateDesktopSnapshot()->ForegroundWindowRect().value();
    QCOMPARE(shot.size(), frame.size());
    QVERIFY2(frame.width() > picture.width() && frame.height() > picture.height(), "the frame is included");
    const QPoint inside = client - frame.topLeft();
    QCOMPARE(FirstDifference(shot.copy(QRect(inside, picture.size())), picture), QString());
}

// A local display lends its pixels through shared memory; a remote one only through the
// connection. Both give the screen exactly, also when the shared memory is replaced for a larger
// area and then reused for a smaller one.
void TestScreenshot::SharedMemoryAndConnectionGiveTheSamePixels()
{
    auto shared = CreateDesktopSnapshot(TDesktopTransfer::Fastest);
    auto connection = CreateDesktopSnapshot(TDesktopTransfer::Connection);
    const QRect part(O + QPoint(7, 5), QSize(101, 33));
    for (const QRect& area : {part, desktop, part}) {
        QImage a, b;
        shared->Grab(area, a);
        connection->Grab(area, b);
        QVERIFY(shared->SharedMemory());
        QVERIFY(!connection->SharedMemory());
        QCOMPARE(a.format(), QImage::Format_RGB32);
        QCOMPARE(FirstDifference(a, b), QString());
        const QRect onPicture = area.translated(-O).intersected(QRect(QPoint(0, 0), picture.size()));
        QCOMPARE(FirstDifference(a.copy(onPicture.translated(O - area.topLeft())), picture.copy(onPicture)),
                 QString());
    }
}

QTEST_MAIN(TestScreenshot)
#include "tst_fScreenshot.moc"
