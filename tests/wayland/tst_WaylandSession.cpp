// The program on a real Wayland compositor: headless sway, the desktop portal with its wlr
// backend, grim as the oracle for the screen's pixels.
#include "settings/uIniFile.h"
#include "settings/uSettingsFile.h"
#include "tests/support/uFtpTestServer.h"
#include "tests/support/uTestSupport.h"
#include "tests/support/uWaylandSession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QImageReader>
#include <QJsonObject>
#include <QTest>
#include <QThread>

#include <functional>

namespace {
const QSize Output(1280, 720);
// Where the pointer waits: off the window and off every rectangle the tests select, so that no
// hover, tooltip or guide line changes what they compare.
const QPoint Park(20, 700);

// The main window floats at its stored size in the top-left corner, so that its controls are
// where the layout puts them.
const QString Config =
    QStringLiteral("for_window [app_id=\"velbrook\" title=\"^Velbrook v\"] floating enable, "
                   "move position 0 0\n"
                   "for_window [title=\"^Velbrook test window$\"] floating enable, move position 900 450");

// A rectangle of the layout in the pixels of outputs at `scale`.
QRect Pixels(const QRect& layout, int scale)
{
    return QRect(layout.topLeft() * scale, layout.size() * scale);
}

QImage Rgb(const QImage& image)
{
    return image.convertToFormat(QImage::Format_RGB32);
}
} // namespace

class TestWaylandSession : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void NativeCaptureAndShare_data();
    void NativeCaptureAndShare();
    void KeyBindingHintOnlyOnce();
    void PickWindow_data();
    void PickWindow();
    void ForegroundWindow_data();
    void ForegroundWindow();
    void TwoOutputs_data();
    void TwoOutputs();

private:
    QProcessEnvironment ProgramEnvironment() const;
    QString TimingLog() const { return session.Work() + QStringLiteral("/timing.log"); }
    // How often a capture became the current image, from the program's timing marks.
    int PreviewsShown() const
    {
        return int(TestSupport::ReadText(TimingLog()).count(QStringLiteral(" preview-shown\n")));
    }
    QString IniFile() const
    {
        return session.Work() + QStringLiteral("/config/Korvath/Velbrook/velbrook.ini");
    }
    bool StartProgram();
    bool CloseHint();
    bool SetScale(int scale);
    // Waits until the desktop's picker shows over `area` (slurp tints the screen), which held
    // `before` there.
    bool WaitForPicker(const QImage& before, const QRect& area);
    // The current image, copied through the preview's menu (Clear, a separator, then Copy: the
    // menu opens at the pointer) and read back from the clipboard.
    QImage CopyCurrentImage();
    // Copies it until it is `expected`, for at most `timeoutMs` (a copy takes a second or so:
    // the test macros that retry count their steps, not the time).
    bool CurrentImageBecomes(const QImage& expected, int timeoutMs = 15000);
    // Waits until grim's picture at `area` passes `test`.
    bool ScreenShows(const QRect& area, const std::function<bool(const QImage&)>& test, int timeoutMs = 5000);
    // grim's picture once the compositor has drawn everything (twice the same).
    QImage SettledScreen();

    // Starts the program with a test window of known pixels in front; its place in the layout.
    QRect ShowTestWindow(QProcess& window);

    TWaylandSession session;
    TFtpTestServer ftp;
    QProcess program;
    // The screen comes from the desktop portal alone, as on desktops whose compositor does not
    // copy its outputs for programs.
    bool portalOnly = false;
};

void TestWaylandSession::initTestCase()
{
    if (!session.Start(Output, 1, Config))
        QSKIP(qPrintable(QStringLiteral("no Wayland compositor: ") + session.ErrorText()));
    QVERIFY(ftp.Start());
    QDir(ftp.Root()).mkpath(QStringLiteral("shots"));

    TSettingsFields fields = ftp.ShareSettings(QStringLiteral("shots/"));
    // A position stored by an X11 session, which Wayland cannot tell and must not overwrite.
    fields.iSLeft = 123;
    fields.iSTop = 77;
    fields.iSWidth = 800;
    fields.iSHeight = 400;
    const QString folder = session.Work() + QStringLiteral("/config/Korvath/Velbrook/");
    QDir().mkpath(folder);
    TIniFile ini(TSettingsFile::IniFileNameFor(folder, session.Program()));
    TSettingsFile::WriteSettings(ini, fields);
    ini.UpdateFile();
    QVERIFY(session.GiveToAccount(session.Work() + QStringLiteral("/config")));
}

void TestWaylandSession::cleanup()
{
    portalOnly = false;
    if (program.state() != QProcess::NotRunning) {
        program.terminate();
        if (!program.waitForFinished(5000))
            program.kill();
        program.waitForFinished(3000);
    }
}

QProcessEnvironment TestWaylandSession::ProgramEnvironment() const
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), session.Work() + QStringLiteral("/config"));
    env.insert(QStringLiteral("TMPDIR"), session.Work());
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    env.insert(QStringLiteral("VELBROOK_TIMING"), TimingLog());
    if (portalOnly)
        env.insert(QStringLiteral("VELBROOK_WAYLAND_SCREENCOPY"), QStringLiteral("0"));
    return env;
}

bool TestWaylandSession::StartProgram()
{
    program.setProcessChannelMode(QProcess::MergedChannels);
    session.Launch(program, {session.Program()}, ProgramEnvironment());
    return program.waitForStarted(10000);
}

// The message of the first start on a desktop without global keys.
bool TestWaylandSession::CloseHint()
{
    if (session.WaitForWindow(QStringLiteral("^Information$"), 5000).isEmpty())
        return false;
    return session.Sway({QStringLiteral("[title=\"^Information$\"] kill")}) &&
           session.WaitGone(QStringLiteral("^Information$"));
}

QImage TestWaylandSession::CopyCurrentImage()
{
    const QPoint preview(150, 150);
    if (!session.Click(preview, TWaylandSession::Right))
        return QImage();
    QThread::msleep(300);
    if (!session.Click(preview + QPoint(60, 45)))
        return QImage();
    QThread::msleep(200);
    return Rgb(QImage::fromData(session.Run({QStringLiteral("wl-paste"), QStringLiteral("-n"),
                                             QStringLiteral("-t"), QStringLiteral("image/png")}),
                                "PNG"));
}

bool TestWaylandSession::CurrentImageBecomes(const QImage& expected, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    do {
        const QImage copied = CopyCurrentImage();
        if (copied == expected)
            return true;
        qInfo() << "current image" << copied.size() << "expected" << expected.size();
        // A menu opened before the picture came has nothing to copy and stays open: a click
        // beside it closes it.
        session.Click(Park);
    } while (!deadline.hasExpired());
    return false;
}

bool TestWaylandSession::ScreenShows(const QRect& area, const std::function<bool(const QImage&)>& test,
                                     int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    do {
        if (test(Rgb(session.Grab()).copy(area)))
            return true;
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return false;
}

QImage TestWaylandSession::SettledScreen()
{
    QImage last = Rgb(session.Grab());
    for (int i = 0; i < 20; ++i) {
        QThread::msleep(200);
        QImage now = Rgb(session.Grab());
        if (now == last)
            break;
        last = std::move(now);
    }
    return last;
}

void TestWaylandSession::NativeCaptureAndShare_data()
{
    QTest::addColumn<int>("scale");
    QTest::addColumn<bool>("portal");
    // The layout keeps its size at both scales: the output's pixels double, and so do the
    // picture's. sway copies its outputs for the program; the portal's route stays for the
    // desktops that do not.
    QTest::newRow("scale 1") << 1 << false;
    QTest::newRow("scale 2") << 2 << false;
    QTest::newRow("portal, scale 1") << 1 << true;
    QTest::newRow("portal, scale 2") << 2 << true;
}

void TestWaylandSession::NativeCaptureAndShare()
{
    QFETCH(int, scale);
    QFETCH(bool, portal);
    portalOnly = portal;
    QFile::remove(TimingLog());
    QVERIFY(SetScale(scale));
    QDir(ftp.Root() + QStringLiteral("/shots")).removeRecursively();
    QDir(ftp.Root()).mkpath(QStringLiteral("shots"));
    QVERIFY(StartProgram());
    QVERIFY2(!session.WaitForWindow(QStringLiteral("^Velbrook v")).isEmpty(), program.readAll().constData());
    // Natively: a Wayland (xdg-shell) window, not an X11 one through XWayland.
    const QJsonObject main = *session.FindWindow(QStringLiteral("^Velbrook v"));
    QCOMPARE(main.value(QStringLiteral("app_id")).toString(), QStringLiteral("velbrook"));
    QCOMPARE(main.value(QStringLiteral("shell")).toString(), QStringLiteral("xdg_shell"));
    if (QTest::currentDataTag() == QByteArray("scale 1"))
        QVERIFY2(CloseHint(), "the first start did not say how to bind the commands to keys");
    // The pointer away from the window: no hover, no tooltip changes the screen meanwhile.
    QVERIFY(session.PointerTo(Park));
    QThread::msleep(300);
    const QImage before = Rgb(session.Grab());
    QCOMPARE(before.size(), Output * scale);

    // A second launch hands the command over; the overlay covers the output.
    bool ok = false;
    session.Run({session.Program(), QStringLiteral("--capture-region")}, &ok, 10000, ProgramEnvironment());
    QVERIFY(ok);
    const QRect overlay = session.WaitForWindow(QStringLiteral("^Velbrook capture$"));
    // The program's timing marks tell how far the capture got.
    QVERIFY2(!overlay.isEmpty(),
             qPrintable(QStringLiteral("no overlay; marks:\n") + TestSupport::ReadText(TimingLog())));
    QCOMPARE(overlay, QRect(QPoint(0, 0), Output)); // layout coordinates
    // Over the button panel: text, frames and colours, nothing that blinks.
    const QRect region(QPoint(420, 130), QSize(320, 120));
    // The overlay shows the negative of the desktop as it was.
    QImage negative = before.copy(Pixels(region, scale));
    negative.invertPixels();
    QVERIFY(ScreenShows(Pixels(region, scale), [&](const QImage& shown) { return shown == negative; }));

    QVERIFY(session.PointerTo(region.topLeft()));
    QVERIFY(session.Press());
    QVERIFY(session.PointerTo(region.topLeft() + QPoint(40, 30)));
    QVERIFY(session.PointerTo(region.topLeft() + QPoint(region.width(), region.height())));
    QVERIFY(session.Release());
    // The picture shows through the frame: inside its outline (and away from the guides, which
    // run along the pointer) the negative is left as it was.
    const QRect inside = region.adjusted(3, 3, -3, -3);
    QImage negativeInside = before.copy(Pixels(inside, scale));
    negativeInside.invertPixels();
    QVERIFY(ScreenShows(Pixels(inside, scale), [&](const QImage& shown) { return shown == negativeInside; }));
    QVERIFY(session.DoubleClick(region.center()));
    QVERIFY2(session.WaitGone(QStringLiteral("^Velbrook capture$")), "the overlay stayed open");

    // The current image holds exactly the screen's pixels.
    QVERIFY(CurrentImageBecomes(before.copy(Pixels(region, scale))));
    QCOMPARE(TestSupport::ReadText(TimingLog()).contains(QStringLiteral(" screen-copied\n")), !portal);

    // Shared: the Share button, where the layout puts it in a window of 800 x 400.
    QVERIFY(session.Click(QPoint(510, 224)));
    const QString shots = ftp.Root() + QStringLiteral("/shots");
    QTRY_COMPARE_WITH_TIMEOUT(QDir(shots).entryList({QStringLiteral("*.jpg")}, QDir::Files).size(), 1, 15000);
    const QString shared =
        shots + u'/' + QDir(shots).entryList({QStringLiteral("*.jpg")}, QDir::Files).first();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(shared + QStringLiteral(".desc")), 5000);
    QCOMPARE(QImageReader(shared).size(), region.size() * scale);

    // Clipboard intake: a picture another program offers becomes the current image.
    QImage offered(40, 30, QImage::Format_RGB32);
    for (int y = 0; y < offered.height(); ++y)
        for (int x = 0; x < offered.width(); ++x)
            offered.setPixel(x, y, qRgb(x * 6, y * 8, 200));
    const QString file = session.Work() + QStringLiteral("/offered.png");
    QVERIFY(offered.save(file));
    QProcess offer;
    offer.setStandardInputFile(file);
    session.Launch(offer, {QStringLiteral("wl-copy"), QStringLiteral("--foreground"),
                           QStringLiteral("--type"), QStringLiteral("image/png")});
    QTRY_VERIFY_WITH_TIMEOUT(
        session.Run({QStringLiteral("wl-paste"), QStringLiteral("--list-types")}).contains("image/png"),
        5000);
    session.Run({session.Program(), QStringLiteral("--paste")}, &ok, 10000, ProgramEnvironment());
    QVERIFY(ok);
    QVERIFY(CurrentImageBecomes(offered));
    offer.terminate();
    offer.waitForFinished(3000);
}

void TestWaylandSession::KeyBindingHintOnlyOnce()
{
    // The first start wrote that it had said it.
    const QString text = TestSupport::ReadText(IniFile());
    QVERIFY2(text.contains(QStringLiteral("Key binding hint shown=1")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("\nX=123\r\n")) && text.contains(QStringLiteral("\nY=77\r\n")),
             qPrintable(text));
    QVERIFY(StartProgram());
    QVERIFY(!session.WaitForWindow(QStringLiteral("^Velbrook v")).isEmpty());
    QVERIFY(session.WaitForWindow(QStringLiteral("^Information$"), 1500).isEmpty());
}

bool TestWaylandSession::SetScale(int scale)
{
    return session.Sway({QStringLiteral("output"), QStringLiteral("HEADLESS-1"), QStringLiteral("resolution"),
                         QStringLiteral("%1x%2").arg(Output.width() * scale).arg(Output.height() * scale),
                         QStringLiteral("scale"), QString::number(scale)});
}

bool TestWaylandSession::WaitForPicker(const QImage& before, const QRect& area)
{
    QDeadlineTimer deadline(10000);
    do {
        if (Rgb(session.Grab()).copy(area) != before.copy(area))
            return true;
        QThread::msleep(30);
    } while (!deadline.hasExpired());
    return false;
}

void TestWaylandSession::PickWindow_data()
{
    QTest::addColumn<int>("scale");
    QTest::newRow("scale 1") << 1;
    QTest::newRow("scale 2") << 2;
}

QRect TestWaylandSession::ShowTestWindow(QProcess& window)
{
    session.Launch(
        window,
        {session.ForAccount(QStringLiteral(VELBROOK_BINARY_DIR "/tests/wayland/wayland_test_window"))}, [] {
            QProcessEnvironment env;
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
            return env;
        }());
    const QRect shown = session.WaitForWindow(QStringLiteral("^Velbrook test window$"));
    QFile::remove(TimingLog());
    if (!StartProgram() || session.WaitForWindow(QStringLiteral("^Velbrook v")).isEmpty())
        return QRect();
    return shown;
}

void TestWaylandSession::ForegroundWindow_data()
{
    QTest::addColumn<int>("scale");
    QTest::newRow("scale 1") << 1;
    QTest::newRow("scale 2") << 2;
}

// On sway the program asks the compositor which window has the focus: the window capture takes
// it at once, with no picker, as on X11.
void TestWaylandSession::ForegroundWindow()
{
    QFETCH(int, scale);
    QVERIFY(SetScale(scale));
    QProcess window;
    const QRect shown = ShowTestWindow(window);
    QVERIFY(!shown.isEmpty());
    QVERIFY(session.Sway({QStringLiteral("[title=\"^Velbrook test window$\"] focus")}));
    QVERIFY(session.PointerTo(Park));
    QThread::msleep(300);
    const QImage expected = Rgb(session.Grab()).copy(Pixels(shown, scale));
    bool ok = false;
    session.Run({session.Program(), QStringLiteral("--capture-window")}, &ok, 10000, ProgramEnvironment());
    QVERIFY(ok);
    QTRY_COMPARE_WITH_TIMEOUT(PreviewsShown(), 1, 10000);
    QVERIFY(CurrentImageBecomes(expected));
    QVERIFY(TestSupport::ReadText(TimingLog()).contains(QStringLiteral(" screen-copied\n")));
    window.terminate();
    window.waitForFinished(3000);
}

// The window capture on a desktop that cannot tell the program which window is in front: the
// desktop's picker (on sway, slurp through the portal's wlr backend) selects it, by a drag from
// corner to corner, as that picker takes no click on a window.
void TestWaylandSession::PickWindow()
{
    QFETCH(int, scale);
    portalOnly = true;
    QVERIFY(SetScale(scale));
    QProcess window;
    const QRect picked = ShowTestWindow(window);
    QCOMPARE(picked, QRect(900, 450, 240, 160));
    QVERIFY(session.PointerTo(Park));
    QThread::msleep(300);
    const QImage before = Rgb(session.Grab());
    const QImage expected = before.copy(Pixels(picked, scale));

    bool ok = false;
    session.Run({session.Program(), QStringLiteral("--capture-window")}, &ok, 10000, ProgramEnvironment());
    QVERIFY(ok);
    // The pointer moves only once the picker shows: a press before it lands on the window below,
    // and the picker then takes the release alone for a click, which cancels.
    QVERIFY2(WaitForPicker(before, Pixels(picked, scale)), "the picker did not show");
    QVERIFY(session.PointerTo(picked.topLeft()));
    QVERIFY(session.Press());
    QVERIFY(session.PointerTo(picked.center()));
    // The picker's rectangle holds both corners it was dragged between.
    QVERIFY(session.PointerTo(picked.bottomRight()));
    QVERIFY(session.Release());
    QTRY_COMPARE_WITH_TIMEOUT(PreviewsShown(), 1, 10000);
    QVERIFY(CurrentImageBecomes(expected));

    // Esc in the picker, once a person could have seen it: no message, the same current image.
    QVERIFY(session.PointerTo(Park));
    session.Run({session.Program(), QStringLiteral("--capture-window")}, &ok, 10000, ProgramEnvironment());
    QVERIFY(ok);
    QVERIFY2(WaitForPicker(before, Pixels(picked, scale)), "the picker did not show");
    QThread::msleep(300);
    // The session has no keyboard but the one wtype makes: it waits before the key until the
    // picker has taken that keyboard up, else the key may come before the picker listens.
    session.Run({QStringLiteral("wtype"), QStringLiteral("-s"), QStringLiteral("500"), QStringLiteral("-k"),
                 QStringLiteral("Escape")},
                &ok);
    QVERIFY(ok);
    QTRY_VERIFY2_WITH_TIMEOUT(Rgb(session.Grab()).copy(Pixels(picked, scale)) == expected,
                              "the picker stayed open after Esc", 5000);
    QVERIFY(session.WaitForWindow(QStringLiteral("^Information$"), 2000).isEmpty());
    QCOMPARE(PreviewsShown(), 1);
    QCOMPARE(CopyCurrentImage(), expected);
    window.terminate();
    window.waitForFinished(3000);
}
void TestWaylandSession::TwoOutputs_data()
{
    QTest::addColumn<int>("firstScale");
    QTest::addColumn<int>("secondScale");
    QTest::addColumn<bool>("escape"); // how the first capture is cancelled on the second output
    // The portal's picture has the largest scale: the second output's own pixels when it is the
    // larger, else that output enlarged (the picture's pixels all the same).
    QTest::newRow("both at scale 1") << 1 << 1 << false;
    QTest::newRow("second at scale 2") << 1 << 2 << true;
    QTest::newRow("first at scale 2") << 2 << 1 << false;
}

// One overlay on each output, each showing its part of the desktop; a rectangle is drawn and
// taken on the second one; a right click on either closes them all.
void TestWaylandSession::TwoOutputs()
{
    QFETCH(int, firstScale);
    QFETCH(int, secondScale);
    QFETCH(bool, escape);
    const QRect outputs[] = {QRect(QPoint(0, 0), Output), QRect(QPoint(Output.width(), 0), Output)};
    const QStringList names = {QStringLiteral("HEADLESS-1"), QStringLiteral("HEADLESS-2")};
    if (!session.Run({QStringLiteral("swaymsg"), QStringLiteral("-t"), QStringLiteral("get_outputs")})
             .contains("HEADLESS-2"))
        QVERIFY(session.Sway({QStringLiteral("create_output")}));
    for (int i = 0; i < 2; ++i) {
        const int scale = i == 0 ? firstScale : secondScale;
        QVERIFY(
            session.Sway({QStringLiteral("output"), names[i], QStringLiteral("resolution"),
                          QStringLiteral("%1x%2").arg(Output.width() * scale).arg(Output.height() * scale),
                          QStringLiteral("scale"), QString::number(scale), QStringLiteral("position"),
                          QString::number(outputs[i].x()), QStringLiteral("0")}));
    }
    session.SetLayoutSize(QSize(2 * Output.width(), Output.height()));
    const int scale = std::max(firstScale, secondScale);

    // Noise on the outputs: a picture a pixel off, or stretched, differs everywhere.
    const QString noise = session.Work() + QStringLiteral("/noise.png");
    TestSupport::Noise(211, 97, false).SaveToFile(noise);
    QVERIFY(session.GiveToAccount(noise));
    QVERIFY(session.Sway({QStringLiteral("output"), QStringLiteral("*"), QStringLiteral("bg"), noise,
                          QStringLiteral("tile")}));
    QVERIFY(StartProgram());
    QVERIFY2(!session.WaitForWindow(QStringLiteral("^Velbrook v")).isEmpty(), program.readAll().constData());
    // Run alone, this is the first start: its message would hold the input.
    if (!TestSupport::ReadText(IniFile()).contains(QStringLiteral("Key binding hint shown=1")))
        QVERIFY(CloseHint());
    QVERIFY(session.PointerTo(Park));
    // The outputs changed: the background is drawn anew.
    const QImage before = SettledScreen();
    QCOMPARE(before.size(), QSize(2 * Output.width(), Output.height()) * scale);
    const QList<QRect> expected(std::begin(outputs), std::end(outputs));
    // The rectangle is dragged from the second output onto the first: only the part on the
    // second is taken.
    const QPoint from(Output.width() + 320, 100), to(Output.width() - 60, 250);
    const QRect region(QPoint(Output.width(), from.y()), QPoint(from.x(), to.y()) - QPoint(1, 1));
    const QPoint inside = region.center();

    for (const bool cancel : {true, false}) {
        QVERIFY(session.PointerTo(Park));
        bool ok = false;
        session.Run({session.Program(), QStringLiteral("--capture-region")}, &ok, 10000,
                    ProgramEnvironment());
        QVERIFY(ok);
        // The portal writes and Velbrook reads a large PNG file first.
        QCOMPARE(session.WaitForWindows(QStringLiteral("^Velbrook capture$"), 2, 30000), expected);
        // The second output's overlay shows its part of the desktop, as a negative (pixel for
        // pixel where that output has the picture's scale; grim smooths a smaller one).
        QImage negative = before.copy(Pixels(region, scale));
        negative.invertPixels();
        QVERIFY(ScreenShows(Pixels(region, scale), [&](const QImage& shown) {
            return secondScale == scale ? shown == negative : shown != before.copy(Pixels(region, scale));
        }));
        if (cancel) {
            if (escape) {
                // A left click alone draws nothing; it gives that output's window the keyboard.
                QVERIFY(session.Click(inside));
                // The seat has a keyboard only while wtype runs: the program needs a moment to
                // take it before the key comes.
                session.Run({QStringLiteral("wtype"), QStringLiteral("-s"), QStringLiteral("1000"),
                             QStringLiteral("-k"), QStringLiteral("Escape")},
                            &ok);
                QVERIFY(ok);
            } else {
                QVERIFY(session.Click(inside, TWaylandSession::Right));
            }
            QVERIFY2(session.WaitGone(QStringLiteral("^Velbrook capture$")), "an overlay stayed open");
            continue;
        }
        QVERIFY(session.PointerTo(from));
        QVERIFY(session.Press());
        QVERIFY(session.PointerTo(from + QPoint(-40, 30)));
        QVERIFY(session.PointerTo(to));
        QVERIFY(session.Release());
        QVERIFY(session.DoubleClick(inside));
        QVERIFY2(session.WaitGone(QStringLiteral("^Velbrook capture$")), "an overlay stayed open");
    }
    // Exactly the picture's pixels of the second output, and none of the first.
    QVERIFY(CurrentImageBecomes(before.copy(Pixels(region, scale))));
}

QTEST_GUILESS_MAIN(TestWaylandSession)
#include "tst_WaylandSession.moc"
