/*
 * Runs the whole program as a child process on an X display and checks its desktop behaviour from
 * outside: hotkey grabs, hiding and showing, the close question, signals, single-instance
 * launches, edge snapping, stored placement and the settings written on the way out. Each test
 * starts its own TVelbrookProcess, finds windows by title, drives them with xdotool keys and
 * pointer moves, and reads them back with xwininfo, xprop and the settings file. TOtherClient is a
 * second xcb connection that behaves like another program: it probes which key combinations are
 * still free and sends the close and maximize requests a window manager's buttons would. Without
 * DISPLAY the whole test case is skipped.
 */
#include "settings/uIniFile.h"
#include "settings/uSettingsFile.h"
#include "settings/uVersion.h"
#include "tests/support/uVelbrookProcess.h"
#include "tests/support/uXDesktop.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QList>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>
#include <QtTest>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <memory>

#include <unistd.h>

namespace {
// A client of the test display of its own: grabs key combinations on the root window (as
// another program holding a hotkey would) and sends window-manager close requests.
class TOtherClient
{
public:
    // A null display name makes xcb connect to the display named by the DISPLAY environment
    // variable.
    TOtherClient() : connection(xcb_connect(nullptr, nullptr))
    {
        // The first screen's root window, where hotkey grabs are made and window-manager requests
        // are sent.
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        // Maps keysyms to this display's keycodes in Grab; it belongs to this connection, so the
        // destructor frees it before disconnecting.
        symbols = xcb_key_symbols_alloc(connection);
    }
    ~TOtherClient()
    {
        xcb_key_symbols_free(symbols);
        xcb_disconnect(connection);
    }

    // Grabs the combination with and without CapsLock and NumLock (Mod2 on the test display);
    // false when another client holds it already.
    bool Grab(uint16_t modifiers, xcb_keysym_t keysym)
    {
        // xcb_key_symbols_get_keycode returns a malloc'd list of keycodes ending in XCB_NO_SYMBOL;
        // only the first is grabbed, and the list is freed with std::free on every return path.
        std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(
            xcb_key_symbols_get_keycode(symbols, keysym), &std::free);
        // A keysym with no keycode on this keyboard map counts as not grabbable.
        if (!codes)
            return false;
        // X matches a grab against the exact modifier state, so each lock combination needs its
        // own grab; the four values cover neither lock, CapsLock, NumLock and both.
        for (const int lock :
             {0, int(XCB_MOD_MASK_LOCK), int(XCB_MOD_MASK_2), XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK}) {
            // The checked request with xcb_request_check waits for the server's answer, so a grab
            // already held by another client fails here as an error rather than arriving later as
            // an event.
            const xcb_void_cookie_t cookie =
                xcb_grab_key_checked(connection, 1, root, uint16_t(modifiers | lock), *codes,
                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            // The first failing variant returns false; variants grabbed before it stay grabbed
            // until UngrabAll or until the connection closes.
            if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
                std::free(error);
                return false;
            }
        }
        return true;
    }

    // Releases every key, under any modifiers, that this connection grabbed on the root; no reply
    // is awaited, so the flush is what sends it.
    void UngrabAll()
    {
        xcb_ungrab_key(connection, XCB_GRAB_ANY, root, XCB_MOD_MASK_ANY);
        xcb_flush(connection);
    }

    // What the title bar's close box does: WM_DELETE_WINDOW through WM_PROTOCOLS.
    void RequestClose(xcb_window_t window)
    {
        // Zero-initialised so unused data words are 0; format 32 makes data32 the payload.
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = Atom("WM_PROTOCOLS");
        event.data.data32[0] = Atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        // An empty event mask delivers the message to the client that created the window, that is,
        // the program itself.
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(connection);
    }

    // What the title bar's maximize button does: a _NET_WM_STATE request to the window manager.
    void Maximize(xcb_window_t window)
    {
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = Atom("_NET_WM_STATE");
        // Per the EWMH _NET_WM_STATE message, word 0 is the action, words 1 and 2 the two states
        // to add, word 3 the source.
        event.data.data32[0] = 1; // add
        event.data.data32[1] = Atom("_NET_WM_STATE_MAXIMIZED_VERT");
        event.data.data32[2] = Atom("_NET_WM_STATE_MAXIMIZED_HORZ");
        event.data.data32[3] = 1; // from an application
        // Sent to the root with the substructure masks so that the window manager, which redirects
        // substructure there, receives it.
        xcb_send_event(connection, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection);
    }

private:
    // Interns the atom by name, creating it if it does not exist yet (only_if_exists is 0), and
    // blocks for the reply; a failed request gives XCB_ATOM_NONE.
    xcb_atom_t Atom(const char* name)
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name),
                                  nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_connection_t* connection;
    xcb_window_t root;
    xcb_key_symbols_t* symbols;
};

// Anchored title pattern of the main window, built from the product version macro at compile time.
const QString Caption = QStringLiteral("^Velbrook v" VELBROOK_PRODUCT_VERSION "$");
// Control plus Mod4, the modifier state the tests grab as ctrl+super.
constexpr uint16_t CtrlSuper = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4;

// keys goes to xdotool as a single argument, so callers with a sequence such as "Tab Return" send
// each key with its own call.
void Key(const QString& keys)
{
    TVelbrookProcess::Xdotool({QStringLiteral("key"), keys});
}

// The window's frame on the root window, as the window manager has it.
QRect Frame(qulonglong window)
{
    // Runs a tool for at most five seconds and returns what it printed on standard output; a tool
    // that fails or times out yields whatever it had printed, possibly nothing.
    const auto run = [](const QString& program, const QStringList& arguments) {
        QProcess tool;
        tool.start(program, arguments);
        tool.waitForFinished(5000);
        return QString::fromUtf8(tool.readAllStandardOutput());
    };
    const QString id = QString::number(window);
    // xwininfo prints the client area's absolute position and its size.
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    // Reads the integer after "name:" in the xwininfo output; a missing field reads as 0.
    const auto field = [&info](const char* name) {
        return QRegularExpression(QLatin1String(name) + QStringLiteral(":\\s+(-?\\d+)"))
            .match(info)
            .captured(1)
            .toInt();
    };
    // left, right, top, bottom
    const QStringList extents =
        QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)"))
            .match(run(QStringLiteral("xprop"),
                       {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")}))
            .capturedTexts();
    // capturedTexts holds the whole match plus four groups, so size 5 means xprop printed the
    // extents; otherwise every extent is 0 and the result is the bare client area.
    const auto extent = [&extents](int i) { return extents.size() == 5 ? extents[i].toInt() : 0; };
    // Grows the client rectangle by the frame: extents 1 and 3 push left and top out, 2 and 4 push
    // right and bottom. Client 100,50 800x600 with extents 2,2,28,2 gives the frame 98,22 804x630.
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                 field("Height"))
        .adjusted(-extent(1), -extent(3), extent(2), extent(4));
}

QString IniPath(const TVelbrookProcess& p)
{
    // The ini file the program uses inside this process's settings folder.
    return TSettingsFile::IniFileNameFor(p.SettingsDir() + u'/', TVelbrookProcess::Program());
}

// Writes text as the whole settings file before the program starts, creating the folder first; if
// the file cannot be opened no file is written and nothing reports it.
void SeedSettings(const TVelbrookProcess& p, const QByteArray& text)
{
    QDir().mkpath(p.SettingsDir());
    QFile ini(IniPath(p));
    if (ini.open(QIODevice::WriteOnly))
        ini.write(text);
}

// [Position] of the settings file; an invalid rectangle when Width or Height is missing.
QRect StoredPlacement(const TVelbrookProcess& p)
{
    const TIniFile ini(IniPath(p));
    const QString section = QStringLiteral("Position");
    // Every key defaults to -1, so a missing Width or Height makes that side -1 and isValid()
    // false, while a missing X or Y alone still leaves a valid rectangle at -1.
    return QRect(ini.ReadInteger(section, QStringLiteral("X"), -1),
                 ini.ReadInteger(section, QStringLiteral("Y"), -1),
                 ini.ReadInteger(section, QStringLiteral("Width"), -1),
                 ini.ReadInteger(section, QStringLiteral("Height"), -1));
}

QString Rect(const QRect& r)
{
    // Formats as "x,y wxh" so failed comparisons print readable rectangles.
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// A visible window of the program titled `title` other than `except` (the tray icon carries
// the product name too); 0 on time-out.
qulonglong WaitForOtherWindow(TVelbrookProcess& p, const QString& title, qulonglong except,
                              int timeoutMs = 10000)
{
    // Polls xdotool every 50 ms for visible windows of this pid whose name matches the title
    // pattern; the first id other than except is returned.
    QDeadlineTimer deadline(timeoutMs);
    do {
        const QString ids = TVelbrookProcess::Xdotool(
            {"search", "--all", "--onlyvisible", "--pid", QString::number(p.Pid()), "--name", title});
        for (const QString& id : ids.split(u'\n', Qt::SkipEmptyParts))
            if (id.toULongLong() != except)
                return id.toULongLong();
        QThread::msleep(50);
    } while (!deadline.hasExpired() && p.IsRunning());
    // Reached on time-out, or sooner once the process has ended.
    return 0;
}
} // namespace

// The whole program on a display with a window manager and a tray host.
class TestShellX11 : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Every test here needs a display, so none run without DISPLAY.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display (scripts/xsession)");
    }

    void StartsInTheTrayWithHotkeysAndExits()
    {
        TVelbrookProcess p;
        QVERIFY(p.Start());
        // A zero id fails the check, and the program's output is printed to explain why.
        const qulonglong window = p.WaitForWindow(Caption);
        QVERIFY2(window, qPrintable(p.Output()));
        const qulonglong tray = p.WaitForTrayIcon();
        QVERIFY(tray);

        // The three combinations are held (by the program): nobody else gets them.
        TOtherClient other;
        // Each grab must fail because the program holds ctrl+super+i, ctrl+super+Print and the
        // same Print combination with Mod1 added.
        QVERIFY(!other.Grab(CtrlSuper, XK_i));
        QVERIFY(!other.Grab(CtrlSuper, XK_Print));
        QVERIFY(!other.Grab(CtrlSuper | XCB_MOD_MASK_1, XK_Print));

        // The first press hides the window and the second shows it again.
        Key(QStringLiteral("ctrl+super+i"));
        QVERIFY(TVelbrookProcess::WaitViewable(window, false));
        Key(QStringLiteral("ctrl+super+i"));
        QVERIFY(TVelbrookProcess::WaitViewable(window, true));

        // Exit, the last item of the tray menu.
        const QString geometry =
            TVelbrookProcess::Xdotool({"getwindowgeometry", "--shell", QString::number(tray)});
        const QRegularExpression x(QStringLiteral("X=(\\d+)")), y(QStringLiteral("Y=(\\d+)"));
        // Five pixels inside the tray icon's top-left corner, read from the X= and Y= lines of the
        // shell-style output.
        const int trayX = x.match(geometry).captured(1).toInt() + 5;
        const int trayY = y.match(geometry).captured(1).toInt() + 5;
        // A right click opens the tray menu; after the wait, Up selects its last item, Exit, and
        // Return takes it.
        TVelbrookProcess::Xdotool(
            {"mousemove", QString::number(trayX), QString::number(trayY), "click", "3"});
        QTest::qWait(500);
        Key(QStringLiteral("Up"));
        Key(QStringLiteral("Return"));
        // Exit must end the program normally with code 0 within ten seconds.
        QVERIFY2(p.WaitForExit(10000), "Exit in the tray menu did not end the program");
        QCOMPARE(p.ExitStatus(), QProcess::NormalExit);
        QCOMPARE(p.ExitCode(), 0);
    }

    void TakenHotkeyLeavesTheOthers()
    {
        TOtherClient other;
        // Another client takes ctrl+super+Print first; the program must still start and hold the
        // other two combinations.
        QVERIFY(other.Grab(CtrlSuper, XK_Print));
        TVelbrookProcess p;
        QVERIFY(p.Start());
        const qulonglong window = p.WaitForWindow(Caption);
        QVERIFY(window);
        QVERIFY(!other.Grab(CtrlSuper, XK_i));
        QVERIFY(!other.Grab(CtrlSuper | XCB_MOD_MASK_1, XK_Print));
        // The hide and show hotkey keeps working though one combination was taken.
        Key(QStringLiteral("ctrl+super+i"));
        QVERIFY(TVelbrookProcess::WaitViewable(window, false));
        Key(QStringLiteral("ctrl+super+i"));
        QVERIFY(TVelbrookProcess::WaitViewable(window, true));
        other.UngrabAll();
        QVERIFY(p.Stop(SIGTERM));
        QCOMPARE(p.ExitCode(), 0);
    }

    void CloseQuestion_data()
    {
        // answer is a key sequence sent to the question, or "closebox" to send the question itself
        // a close request; ends tells whether the program exits, viewable whether the main window
        // is shown afterwards.
        QTest::addColumn<QString>("answer"); // keys, or "closebox"
        QTest::addColumn<bool>("ends");
        QTest::addColumn<bool>("viewable");
        QTest::newRow("Enter: Close") << "Return" << true << false;
        QTest::newRow("Escape: Close") << "Escape" << true << false;
        QTest::newRow("Hide") << "Tab Return" << false << false;
        QTest::newRow("its own close box") << "closebox" << false << true;
    }
    void CloseQuestion()
    {
        QFETCH(QString, answer);
        QFETCH(bool, ends);
        QFETCH(bool, viewable);
        TVelbrookProcess p;
        QVERIFY(p.Start());
        const qulonglong window = p.WaitForWindow(Caption);
        QVERIFY(window);
        TOtherClient other;
        // A window-manager close of the main window must bring up the Confirm question instead of
        // ending the program.
        other.RequestClose(xcb_window_t(window));
        const qulonglong question = p.WaitForWindow(QStringLiteral("^Confirm$"));
        QVERIFY2(question, "the close question did not show");
        if (answer == QLatin1String("closebox")) {
            // Closing the question itself cancels it: the program keeps running with its main
            // window still shown.
            other.RequestClose(xcb_window_t(question));
        } else {
            // Focuses the question and waits until it has the focus, so the keys reach it.
            TVelbrookProcess::Xdotool({"windowactivate", "--sync", QString::number(question)});
            for (const QString& key : answer.split(QLatin1Char(' ')))
                Key(key);
        }
        if (ends) {
            QVERIFY(p.WaitForExit(10000));
            QCOMPARE(p.ExitCode(), 0);
            return;
        }
        // When the program stays, the question must disappear and the main window reach the
        // expected state; the 300 ms wait and second check make sure that state holds and no late
        // exit follows.
        QVERIFY(TVelbrookProcess::WaitViewable(question, false));
        QVERIFY(TVelbrookProcess::WaitViewable(window, viewable));
        QTest::qWait(300);
        QVERIFY(p.IsRunning());
        QCOMPARE(TVelbrookProcess::IsViewable(window), viewable);
        // A hidden program must still be reachable from the tray before it is stopped.
        QVERIFY(p.WaitForTrayIcon());
        QVERIFY(p.Stop(SIGTERM));
        QCOMPARE(p.ExitCode(), 0);
    }

    void SignalsEndWithoutTheQuestion_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void SignalsEndWithoutTheQuestion()
    {
        QFETCH(int, signal);
        TVelbrookProcess p;
        QVERIFY(p.Start());
        QVERIFY(p.WaitForWindow(Caption));
        // None of these signals may be held up by the close question: each must end the program
        // normally with code 0.
        QVERIFY2(p.Stop(signal), "the program did not end by itself");
        QCOMPARE(p.ExitStatus(), QProcess::NormalExit);
        QCOMPARE(p.ExitCode(), 0);
    }

    void SecondLaunchRestores_data()
    {
        // hotkey hides a shown window, minimize iconifies it through xdotool, and switch starts
        // the program with -Minimized so it never shows.
        QTest::addColumn<QString>("how");
        QTest::newRow("hidden by the hotkey") << "hotkey";
        QTest::newRow("minimized") << "minimize";
        QTest::newRow("started hidden") << "switch";
    }
    void SecondLaunchRestores()
    {
        QFETCH(QString, how);
        TVelbrookProcess p;
        QVERIFY(p.Start(how == QLatin1String("switch") ? QStringList{"-Minimized"} : QStringList{}));
        const qulonglong window = p.WaitForWindow(Caption, 10000, false);
        QVERIFY(window);
        if (how == QLatin1String("hotkey")) {
            QVERIFY(TVelbrookProcess::WaitViewable(window, true));
            Key(QStringLiteral("ctrl+super+i"));
        } else if (how == QLatin1String("minimize")) {
            QVERIFY(TVelbrookProcess::WaitViewable(window, true));
            TVelbrookProcess::Xdotool({"windowminimize", QString::number(window)});
        }
        // Whichever way it went, the window must be unviewable before the second launch.
        QVERIFY(TVelbrookProcess::WaitViewable(window, false));
        // A second launch with no arguments must exit with code 0 and make the running instance
        // show its window.
        QCOMPARE(p.RunAnotherLaunch({}), 0);
        QVERIFY(TVelbrookProcess::WaitViewable(window, true));
        QVERIFY(p.Stop(SIGTERM));
    }

    void TenSimultaneousLaunches()
    {
        // Used only for its environment, so all ten launches run in the same setup and compete to
        // be the one instance.
        TVelbrookProcess env;
        QList<QProcess*> launches;
        for (int i = 0; i < 10; ++i) {
            auto* launch = new QProcess(this);
            launch->setProcessEnvironment(env.Environment());
            launches << launch;
        }
        // All ten are started back to back before any is waited on, so they race one another.
        for (QProcess* launch : launches)
            launch->start(TVelbrookProcess::Program());
        const auto running = [&launches] {
            int n = 0;
            for (QProcess* launch : launches)
                n += launch->state() != QProcess::NotRunning;
            return n;
        };
        // Within 20 seconds exactly one launch may still be running.
        QTRY_COMPARE_WITH_TIMEOUT(running(), 1, 20000);
        QProcess* first = nullptr;
        // The launch still running becomes first; every launch that ended must have exit code 0.
        for (QProcess* launch : launches) {
            if (launch->state() != QProcess::NotRunning)
                first = launch;
            else
                QCOMPARE(launch->exitCode(), 0);
        }
        QVERIFY(first);
        // The other launches may end before the first one has even shown its window.
        QTRY_VERIFY2_WITH_TIMEOUT(
            !TVelbrookProcess::Xdotool({"search", "--all", "--onlyvisible", "--pid",
                                        QString::number(first->processId()), "--name", Caption})
                 .isEmpty(),
            "the remaining instance has no window", 10000);
        // Half a second later still only one may run, which rules out a second instance appearing
        // late.
        QTest::qWait(500);
        QCOMPARE(running(), 1);
        ::kill(pid_t(first->processId()), SIGTERM);
        QVERIFY(first->waitForFinished(10000));
        QCOMPARE(first->exitCode(), 0);
        // The processes are parented to the test object; deleting them here frees them at the end
        // of this test.
        qDeleteAll(launches);
    }

    // Dragged (Alt and the left button, the window manager's move) to within 16 pixels of the
    // screen's left edge, the window's frame ends on the edge; further away it stays.
    void SnapsToTheScreenEdgeAfterADrag_data()
    {
        // dropLeft is where the drag puts the frame's left edge; frameLeft is where that edge must
        // end up.
        QTest::addColumn<int>("dropLeft");
        QTest::addColumn<int>("frameLeft");
        QTest::newRow("12 pixels from the edge") << 12 << 0;
        QTest::newRow("40 pixels from the edge") << 40 << 40;
    }
    void SnapsToTheScreenEdgeAfterADrag()
    {
        QFETCH(int, dropLeft);
        QFETCH(int, frameLeft);
        TVelbrookProcess p;
        QVERIFY(p.Start());
        const qulonglong window = p.WaitForWindow(Caption);
        QVERIFY(window);
        QVERIFY(TVelbrookProcess::WaitViewable(window, true));
        // Past the moves that place the window as it shows.
        QTest::qWait(1200);
        // The drag starts from the centre of the client area.
        const QPoint grip = XDesktop::Geometry(window).center();
        // Shifts the grip so the frame's left edge lands at dropLeft: with the frame at 200 and
        // dropLeft 12 the pointer moves 188 pixels left.
        const QPoint drop = grip - QPoint(Frame(window).left() - dropLeft, 0);
        // At a hand's pace: the window manager moves the window while the button is held.
        const auto moveTo = [](const QPoint& at) {
            TVelbrookProcess::Xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
        };
        moveTo(grip);
        TVelbrookProcess::Xdotool({"keydown", "alt", "mousedown", "1"});
        // Ten even steps 30 ms apart; QPoint's integer arithmetic makes the tenth step land
        // exactly on drop.
        for (int step = 1; step <= 10; ++step) {
            moveTo(grip + (drop - grip) * step / 10);
            QTest::qWait(30);
        }
        // Holding still before the release lets the last motion be handled first.
        QTest::qWait(200);
        TVelbrookProcess::Xdotool({"mouseup", "1", "keyup", "alt"});
        // Waits for the snap, then checks 300 ms later that the frame has stayed there.
        QTRY_COMPARE_WITH_TIMEOUT(Frame(window).left(), frameLeft, 5000);
        QTest::qWait(300);
        QCOMPARE(Frame(window).left(), frameLeft);
        QVERIFY(p.Stop(SIGTERM));
    }

    void StaleLockAfterACrash()
    {
        TVelbrookProcess p;
        QVERIFY(p.Start());
        QVERIFY(p.WaitForWindow(Caption));
        // SIGKILL gives the instance no chance to clean up after itself.
        p.Stop(SIGKILL);
        // The lock and the socket of the killed instance are still there.
        QVERIFY(QFile::exists(p.RuntimeDir() + QStringLiteral("/Velbrook/Velbrook.lock")));
        // A new start must get past the leftover lock and show a window of its own.
        QVERIFY(p.Start());
        QVERIFY2(p.WaitForWindow(Caption), qPrintable(p.Output()));
        QVERIFY(p.Stop(SIGTERM));
        QCOMPARE(p.ExitCode(), 0);
    }

    // The account typed in Parameters and taken with Ok is on disk at once: a program killed right
    // after keeps it, and another launch (velbrook --share) reads it.
    void ParametersOkIsWrittenAtOnce()
    {
        TVelbrookProcess p;
        QVERIFY(p.Start());
        const qulonglong window = p.WaitForWindow(Caption);
        QVERIFY(window);
        // ctrl+p goes to the active window, so the main window is activated first.
        QVERIFY(XDesktop::Activate(window));
        Key(QStringLiteral("ctrl+p"));
        const qulonglong dialog = p.WaitForWindow(QStringLiteral("^Parameters$"));
        QVERIFY2(dialog, "Parameters did not open");
        QVERIFY(XDesktop::Activate(dialog));
        XDesktop::Type(QStringLiteral("ftp.kept.test"));
        Key(QStringLiteral("Return"));
        // Nothing seeded the settings file, so it appears only once Ok has written it.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(IniPath(p)), 10000);
        // Killed before it can write anything on the way out, so the server read back was written
        // by Ok.
        p.Stop(SIGKILL);
        TSettingsFields kept;
        QVERIFY(TSettingsFile::ReadSettings(TIniFile(IniPath(p)), kept));
        QCOMPARE(kept.sFTPServer, QStringLiteral("ftp.kept.test"));
    }

    // A close request (a signal, or the end of the session) while a modal window is open ends the
    // program as Exit does: the modal windows close first, discarding what they hold, the settings
    // are written and the exit code is 0.
    void CloseRequestWhileAModalWindowIsOpen_data()
    {
        QTest::addColumn<QString>("modal");
        QTest::addColumn<int>("signal");
        QTest::newRow("close question") << "question" << int(SIGTERM);
        QTest::newRow("Parameters, with a server typed") << "parameters" << int(SIGHUP);
        QTest::newRow("save dialog") << "save" << int(SIGINT);
        QTest::newRow("message box") << "message" << int(SIGTERM);
        QTest::newRow("image editor") << "editor" << int(SIGTERM);
    }
    void CloseRequestWhileAModalWindowIsOpen()
    {
        QFETCH(QString, modal);
        QFETCH(int, signal);
        TVelbrookProcess p;
        // A seeded port lets the end check that values already in the file are kept.
        SeedSettings(p, "[FTP]\r\nPort=2121\r\n");
        // A 40x30 picture passed on the command line gives the preview and the image editor
        // something to show.
        const QString image = p.Home() + QStringLiteral("/shot.png");
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QVERIFY(picture.save(image));
        QVERIFY(p.Start({image}));
        const qulonglong window = p.WaitForWindow(Caption);
        QVERIFY(window);
        QVERIFY(XDesktop::Activate(window));

        QString title;
        TOtherClient other;
        if (modal == QLatin1String("question")) {
            other.RequestClose(xcb_window_t(window));
            title = QStringLiteral("^Confirm$");
        } else if (modal == QLatin1String("parameters")) {
            Key(QStringLiteral("ctrl+p"));
            title = QStringLiteral("^Parameters$");
        } else if (modal == QLatin1String("editor")) {
            // The preview's menu, on a click on the picture: Clear, Copy, Edit.
            const QRect client = XDesktop::Geometry(window);
            // Clicks 100 pixels inside the client's top-left corner, on the picture; three Downs
            // and Return then pick Edit from its menu.
            TVelbrookProcess::Xdotool({"mousemove", QString::number(client.left() + 100),
                                       QString::number(client.top() + 100), "click", "1"});
            QTest::qWait(500);
            XDesktop::Key({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
                           QStringLiteral("Return")});
            title = QStringLiteral("^Image editor$");
        } else {
            // From the description, three Tab stops on to Save.
            QVERIFY(XDesktop::FocusEmptyTextField());
            XDesktop::Key({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                           QStringLiteral("space")});
            // Unanchored at the end: the save dialog's title only begins with Save.
            title = QStringLiteral("^Save");
        }
        qulonglong dialog = p.WaitForWindow(title);
        QVERIFY2(dialog, qPrintable(modal + QStringLiteral(" did not open")));
        QVERIFY(XDesktop::Activate(dialog));
        if (modal == QLatin1String("parameters")) {
            // Typed but never accepted, so this server must not reach the file.
            XDesktop::Type(QStringLiteral("ftp.discarded.test"));
        } else if (modal == QLatin1String("message")) {
            // In the save dialog: replaces the file name with a path in home and saves, which
            // brings up an Information message that becomes the open modal window.
            XDesktop::Key(QStringLiteral("ctrl+a"));
            XDesktop::Type(p.Home() + QStringLiteral("/saved.png"));
            XDesktop::Key(QStringLiteral("Return"));
            dialog = p.WaitForWindow(QStringLiteral("^Information$"));
            QVERIFY2(dialog, "no message after the save");
        }
        // Lets the last window settle before the signal arrives.
        QTest::qWait(200);

        ::kill(pid_t(p.Pid()), signal);
        QVERIFY2(p.WaitForExit(10000), "the program did not end");
        QCOMPARE(p.ExitStatus(), QProcess::NormalExit);
        QCOMPARE(p.ExitCode(), 0);
        const TIniFile ini(IniPath(p));
        // A written Position section shows that the settings were saved on the way out.
        QVERIFY2(StoredPlacement(p).isValid(), "the settings were not written");
        // The seeded port must survive and the Server key be written empty; the "none" default
        // tells a missing key apart from an empty one.
        QCOMPARE(ini.ReadInteger(QStringLiteral("FTP"), QStringLiteral("Port"), 0), 2121);
        QCOMPARE(ini.ReadString(QStringLiteral("FTP"), QStringLiteral("Server"), QStringLiteral("none")),
                 QString());
    }

    // Maximized and then closed, the window stores its normal placement, however it closes.
    void ClosingMaximizedStoresTheNormalPlacement_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("SIGTERM") << "signal";
        QTest::newRow("close question: Close") << "question";
    }
    void ClosingMaximizedStoresTheNormalPlacement()
    {
        QFETCH(QString, how);
        // The seeded normal placement, which must also be the frame the window first shows with.
        const QRect normal(99, 130, 902, 525);
        TVelbrookProcess p;
        SeedSettings(p, "[Position]\r\nX=99\r\nY=130\r\nWidth=902\r\nHeight=525\r\n");
        QVERIFY(p.Start());
        const qulonglong window = p.WaitForWindow(Caption);
        QVERIFY(window);
        QTRY_COMPARE_WITH_TIMEOUT(Frame(window), normal, 5000);
        TOtherClient other;
        other.Maximize(xcb_window_t(window));
        // Counted as maximized once the frame spans at least the screen width.
        QTRY_VERIFY_WITH_TIMEOUT(Frame(window).width() >= XDesktop::ScreenSize().width(), 5000);
        if (how == QLatin1String("signal")) {
            QVERIFY(p.Stop(SIGTERM));
        } else {
            other.RequestClose(xcb_window_t(window));
            const qulonglong question = p.WaitForWindow(QStringLiteral("^Confirm$"));
            QVERIFY(question);
            QVERIFY(XDesktop::Activate(question));
            Key(QStringLiteral("Return"));
            QVERIFY(p.WaitForExit());
        }
        QCOMPARE(p.ExitCode(), 0);
        // The stored rectangle must be the normal one, not the maximized frame; Rect makes a
        // failure print both.
        QCOMPARE(Rect(StoredPlacement(p)), Rect(normal));
    }

    // On a first run, hidden in the tray and then ended, the window stores its outer bounds
    // (frame included) as it was shown, so that it opens at the same size next time.
    void HiddenOnAFirstRunStoresTheOuterBounds()
    {
        TVelbrookProcess p;
        QVERIFY(p.Start());
        const qulonglong window = p.WaitForWindow(Caption);
        QVERIFY(window);
        // Waits until the window manager has framed the window, so frame and client differ.
        QTRY_VERIFY_WITH_TIMEOUT(Frame(window) != XDesktop::Geometry(window), 5000);
        // Lets the placement settle before the frame is recorded.
        QTest::qWait(500);
        const QRect frame = Frame(window);
        Key(QStringLiteral("ctrl+super+i"));
        QVERIFY(TVelbrookProcess::WaitViewable(window, false));
        QVERIFY(p.Stop(SIGTERM));
        // The stored placement is the outer frame, not the client area.
        QCOMPARE(Rect(StoredPlacement(p)), Rect(frame));

        // Started again, it opens where it was, at the same outer size.
        QVERIFY(p.Start());
        const qulonglong again = p.WaitForWindow(Caption);
        QVERIFY(again);
        // The next start must show the same frame.
        QTRY_COMPARE_WITH_TIMEOUT(Rect(Frame(again)), Rect(frame), 5000);
        QVERIFY(p.Stop(SIGTERM));
    }

    // A stored width below the window's minimum still leaves the whole frame, title bar
    // included, on the screen.
    void NarrowStoredPlacementKeepsTheFrameOnScreen()
    {
        TVelbrookProcess p;
        // Width 200 is below the window's minimum, so the frame shown is wider than stored and
        // must still fit on screen.
        SeedSettings(p, "[Position]\r\nX=300\r\nY=10\r\nWidth=200\r\nHeight=400\r\n");
        QVERIFY(p.Start());
        const qulonglong window = p.WaitForWindow(Caption);
        QVERIFY(window);
        QTRY_COMPARE_WITH_TIMEOUT(Frame(window).topLeft(), QPoint(300, 10), 5000);
        QTest::qWait(500);
        const QRect frame = Frame(window);
        QVERIFY2(QRect(QPoint(0, 0), XDesktop::ScreenSize()).contains(frame), qPrintable(Rect(frame)));
        // The stored top-left is kept even though the width grew.
        QCOMPARE(frame.topLeft(), QPoint(300, 10));
        QVERIFY(p.Stop(SIGTERM));
    }

    // An error while the window is destroyed (a file of the temporary folder that cannot be
    // deleted) at the end a signal asked for is told on standard error and in a box that closes
    // by itself; the program then ends normally, without waiting for an answer.
    void ErrorWhileEndingIsShown()
    {
        TVelbrookProcess p;
        QVERIFY(p.Start());
        QVERIFY(p.WaitForWindow(Caption));
        const qulonglong tray = p.WaitForTrayIcon();
        // The program's temporary folder as this test builds it: "Velbrook-" and the user id under
        // the process's temp dir.
        const QString folder = p.TempDir() + QStringLiteral("/Velbrook-") + QString::number(::getuid());
        QVERIFY(QDir().mkpath(folder));
        const QString stuck = folder + QStringLiteral("/stuck.png");
        QFile(stuck).open(QIODevice::WriteOnly);
        // chattr +i makes stuck.png undeletable even for its owner; where the flag cannot be set
        // the test is skipped.
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), stuck}) != 0)
            QSKIP("this file system cannot make a file immutable");
        // Clears the flag on every way out of the test so the file can be removed afterwards.
        const auto release = qScopeGuard([&] {
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), stuck});
        });

        ::kill(pid_t(p.Pid()), SIGTERM);
        // The error box carries the same title as the tray icon, so the tray icon's id is
        // excluded.
        const qulonglong box = WaitForOtherWindow(p, QStringLiteral("^Velbrook$"), tray);
        QVERIFY2(box, "no error was shown");
        QVERIFY(p.WaitForExit(15000));
        // The failed delete's error text must appear in the program's output.
        QVERIFY2(p.Output().contains(QLatin1String("Operation not permitted")), qPrintable(p.Output()));
        QCOMPARE(p.ExitStatus(), QProcess::NormalExit);
        QCOMPARE(p.ExitCode(), 0);
    }
};

// A main without a GUI application: the test reaches the display only through external tools and
// xcb.
QTEST_GUILESS_MAIN(TestShellX11)
#include "tst_shell_x11.moc"
