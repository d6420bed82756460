#include "settings/uVersion.h"
#include "tests/support/uVelbrookProcess.h"
#include "tests/support/uXDesktop.h"

#include <QList>
#include <QRegularExpression>
#include <QtTest>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <memory>

namespace {
// A client of the test display of its own: grabs key combinations on the root window (as
// another program holding a hotkey would) and sends window-manager close requests.
class TOtherClient
{
public:
    TOtherClient() : connection(xcb_connect(nullptr, nullptr))
    {
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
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
        std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(
            xcb_key_symbols_get_keycode(symbols, keysym), &std::free);
        if (!codes)
            return false;
        for (const int lock :
             {0, int(XCB_MOD_MASK_LOCK), int(XCB_MOD_MASK_2), XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK}) {
            const xcb_void_cookie_t cookie =
                xcb_grab_key_checked(connection, 1, root, uint16_t(modifiers | lock), *codes,
                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
                std::free(error);
                return false;
            }
        }
        return true;
    }

    void UngrabAll()
    {
        xcb_ungrab_key(connection, XCB_GRAB_ANY, root, XCB_MOD_MASK_ANY);
        xcb_flush(connection);
    }

    // What the title bar's close box does: WM_DELETE_WINDOW through WM_PROTOCOLS.
    void RequestClose(xcb_window_t window)
    {
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = Atom("WM_PROTOCOLS");
        event.data.data32[0] = Atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(connection);
    }

private:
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

const QString Caption = QStringLiteral("^Velbrook v" VELBROOK_PRODUCT_VERSION "$");
constexpr uint16_t CtrlSuper = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4;

void Key(const QString& keys)
{
    TVelbrookProcess::Xdotool({QStringLiteral("key"), keys});
}

// The left edge of the window's frame on the root window, as the window manager has it.
int FrameLeft(qulonglong window)
{
    const auto run = [](const QString& program, const QStringList& arguments) {
        QProcess tool;
        tool.start(program, arguments);
        tool.waitForFinished(5000);
        return QString::fromUtf8(tool.readAllStandardOutput());
    };
    const QString id = QString::number(window);
    const int clientLeft = QRegularExpression(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)"))
                               .match(run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}))
                               .captured(1)
                               .toInt();
    const int frameWidth = QRegularExpression(QStringLiteral("= (\\d+),"))
                               .match(run(QStringLiteral("xprop"),
                                          {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")}))
                               .captured(1)
                               .toInt();
    return clientLeft - frameWidth;
}
} // namespace

// The whole program on a display with a window manager and a tray host.
class TestShellX11 : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display (scripts/xsession)");
    }

    void StartsInTheTrayWithHotkeysAndExits()
    {
        TVelbrookProcess p;
        QVERIFY(p.Start());
        const qulonglong window = p.WaitForWindow(Caption);
        QVERIFY2(window, qPrintable(p.Output()));
        const qulonglong tray = p.WaitForTrayIcon();
        QVERIFY(tray);

        // The three combinations are held (by the program): nobody else gets them.
        TOtherClient other;
        QVERIFY(!other.Grab(CtrlSuper, XK_i));
        QVERIFY(!other.Grab(CtrlSuper, XK_Print));
        QVERIFY(!other.Grab(CtrlSuper | XCB_MOD_MASK_1, XK_Print));

        Key(QStringLiteral("ctrl+super+i"));
        QVERIFY(TVelbrookProcess::WaitViewable(window, false));
        Key(QStringLiteral("ctrl+super+i"));
        QVERIFY(TVelbrookProcess::WaitViewable(window, true));

        // Exit, the last item of the tray menu.
        const QString geometry =
            TVelbrookProcess::Xdotool({"getwindowgeometry", "--shell", QString::number(tray)});
        const QRegularExpression x(QStringLiteral("X=(\\d+)")), y(QStringLiteral("Y=(\\d+)"));
        const int trayX = x.match(geometry).captured(1).toInt() + 5;
        const int trayY = y.match(geometry).captured(1).toInt() + 5;
        TVelbrookProcess::Xdotool(
            {"mousemove", QString::number(trayX), QString::number(trayY), "click", "3"});
        QTest::qWait(500);
        Key(QStringLiteral("Up"));
        Key(QStringLiteral("Return"));
        QVERIFY2(p.WaitForExit(10000), "Exit in the tray menu did not end the program");
        QCOMPARE(p.ExitStatus(), QProcess::NormalExit);
        QCOMPARE(p.ExitCode(), 0);
    }

    void TakenHotkeyLeavesTheOthers()
    {
        TOtherClient other;
        QVERIFY(other.Grab(CtrlSuper, XK_Print));
        TVelbrookProcess p;
        QVERIFY(p.Start());
        const qulonglong window = p.WaitForWindow(Caption);
        QVERIFY(window);
        QVERIFY(!other.Grab(CtrlSuper, XK_i));
        QVERIFY(!other.Grab(CtrlSuper | XCB_MOD_MASK_1, XK_Print));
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
        other.RequestClose(xcb_window_t(window));
        const qulonglong question = p.WaitForWindow(QStringLiteral("^Confirm$"));
        QVERIFY2(question, "the close question did not show");
        if (answer == QLatin1String("closebox")) {
            other.RequestClose(xcb_window_t(question));
        } else {
            TVelbrookProcess::Xdotool({"windowactivate", "--sync", QString::number(question)});
            for (const QString& key : answer.split(QLatin1Char(' ')))
                Key(key);
        }
        if (ends) {
            QVERIFY(p.WaitForExit(10000));
            QCOMPARE(p.ExitCode(), 0);
            return;
        }
        QVERIFY(TVelbrookProcess::WaitViewable(question, false));
        QVERIFY(TVelbrookProcess::WaitViewable(window, viewable));
        QTest::qWait(300);
        QVERIFY(p.IsRunning());
        QCOMPARE(TVelbrookProcess::IsViewable(window), viewable);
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
        QVERIFY2(p.Stop(signal), "the program did not end by itself");
        QCOMPARE(p.ExitStatus(), QProcess::NormalExit);
        QCOMPARE(p.ExitCode(), 0);
    }

    void SecondLaunchRestores_data()
    {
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
        QVERIFY(TVelbrookProcess::WaitViewable(window, false));
        QCOMPARE(p.RunAnotherLaunch({}), 0);
        QVERIFY(TVelbrookProcess::WaitViewable(window, true));
        QVERIFY(p.Stop(SIGTERM));
    }

    void TenSimultaneousLaunches()
    {
        TVelbrookProcess env;
        QList<QProcess*> launches;
        for (int i = 0; i < 10; ++i) {
            auto* launch = new QProcess(this);
            launch->setProcessEnvironment(env.Environment());
            launches << launch;
        }
        for (QProcess* launch : launches)
            launch->start(TVelbrookProcess::Program());
        const auto running = [&launches] {
            int n = 0;
            for (QProcess* launch : launches)
                n += launch->state() != QProcess::NotRunning;
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(running(), 1, 20000);
        QProcess* first = nullptr;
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
        QTest::qWait(500);
        QCOMPARE(running(), 1);
        ::kill(pid_t(first->processId()), SIGTERM);
        QVERIFY(first->waitForFinished(10000));
        QCOMPARE(first->exitCode(), 0);
        qDeleteAll(launches);
    }

    // Dragged (Alt and the left button, the window manager's move) to within 16 pixels of the
    // screen's left edge, the window's frame ends on the edge; further away it stays.
    void SnapsToTheScreenEdgeAfterADrag_data()
    {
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
        const QPoint grip = XDesktop::Geometry(window).center();
        const QPoint drop = grip - QPoint(FrameLeft(window) - dropLeft, 0);
        // At a hand's pace: the window manager moves the window while the button is held.
        const auto moveTo = [](const QPoint& at) {
            TVelbrookProcess::Xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
        };
        moveTo(grip);
        TVelbrookProcess::Xdotool({"keydown", "alt", "mousedown", "1"});
        for (int step = 1; step <= 10; ++step) {
            moveTo(grip + (drop - grip) * step / 10);
            QTest::qWait(30);
        }
        QTest::qWait(200);
        TVelbrookProcess::Xdotool({"mouseup", "1", "keyup", "alt"});
        QTRY_COMPARE_WITH_TIMEOUT(FrameLeft(window), frameLeft, 5000);
        QTest::qWait(300);
        QCOMPARE(FrameLeft(window), frameLeft);
        QVERIFY(p.Stop(SIGTERM));
    }

    void StaleLockAfterACrash()
    {
        TVelbrookProcess p;
        QVERIFY(p.Start());
        QVERIFY(p.WaitForWindow(Caption));
        p.Stop(SIGKILL);
        // The lock and the socket of the killed instance are still there.
        QVERIFY(QFile::exists(p.RuntimeDir() + QStringLiteral("/Velbrook/Velbrook.lock")));
        QVERIFY(p.Start());
        QVERIFY2(p.WaitForWindow(Caption), qPrintable(p.Output()));
        QVERIFY(p.Stop(SIGTERM));
        QCOMPARE(p.ExitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestShellX11)
#include "tst_shell_x11.moc"
