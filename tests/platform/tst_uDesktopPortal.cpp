// The desktop portal client against a small portal on a private session bus
// (tests/support/fake_portal.py), for what the real one cannot be made to do: refuse, cancel,
// lack an interface, offer global shortcuts.
#include "platform/uDesktopSnapshot.h"
#include "platform/uGlobalHotkeys.h"
#include "platform/wayland/uDesktopPortal.h"
#include "tests/support/uTestSupport.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// A single dbus-daemon lives for the whole run, while each test starts its own fake portal process
// and cleanup ends it.
class TestDesktopPortal : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void Screenshot_data();
    void Screenshot();
    void GlobalShortcuts();
    void NoGlobalShortcuts();

private:
    // Starts the portal script with the given arguments and succeeds only once it has said
    // "ready".
    bool StartPortal(const QStringList& arguments = {});
    // Sends one command line and succeeds only if the portal answers "ok".
    bool Steer(const QByteArray& line);
    // The next line the portal says, or an empty one after the time-out.
    QByteArray Said(int timeoutMs = 5000);

    QProcess bus;
    QProcess portal;
    QTemporaryDir work;
};

void TestDesktopPortal::initTestCase()
{
    // --print-address writes the new bus address as the first line of its output.
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    // Waiting for output makes sure the address can be read before continuing.
    QVERIFY2(bus.waitForStarted(5000) && bus.waitForReadyRead(5000), "dbus-daemon did not start");
    // Before the first use of the session bus, which reads it once.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.readLine().trimmed());
}

void TestDesktopPortal::cleanupTestCase()
{
    bus.terminate();
    bus.waitForFinished(3000);
}

void TestDesktopPortal::cleanup()
{
    // The portal gets 3 s to end after its input closes, and is killed if it has not.
    portal.closeWriteChannel();
    if (!portal.waitForFinished(3000))
        portal.kill();
    portal.waitForFinished(1000);
}

bool TestDesktopPortal::StartPortal(const QStringList& arguments)
{
    // The script's stderr goes to the test's stderr, while stdout stays readable for Said.
    portal.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    portal.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{TestSupport::SourceDir() + QStringLiteral("/tests/support/fake_portal.py")} +
                     arguments);
    return portal.waitForStarted(5000) && Said() == "ready";
}

QByteArray TestDesktopPortal::Said(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Partial lines are waited on again. One deadline bounds the whole wait, since each wait uses
    // only the time remaining.
    while (!portal.canReadLine())
        if (deadline.hasExpired() || !portal.waitForReadyRead(int(deadline.remainingTime())))
            return {};
    return portal.readLine().trimmed();
}

bool TestDesktopPortal::Steer(const QByteArray& line)
{
    // The newline ends the command line the portal reads.
    portal.write(line + '\n');
    return Said() == "ok";
}

void TestDesktopPortal::Screenshot_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("interactive");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("delayMs");     // from the call to the answer
    QTest::addColumn<QString>("outcome"); // "picture", "cancelled" or the start of the message
    // answer is what the portal is told to reply. For "0" the test's picture path is appended
    // later unless a path is already given.
    QTest::newRow("picture") << QStringList() << false << QByteArray("0") << 20 << QStringLiteral("picture");
    QTest::newRow("user cancelled") << QStringList() << false << QByteArray("1") << 20
                                    << QStringLiteral("cancelled");
    QTest::newRow("refused") << QStringList() << false << QByteArray("2") << 20
                             << QStringLiteral("The desktop refused to give a picture of the screen.");
    QTest::newRow("unreadable picture")
        << QStringList() << false << QByteArray("0 /nonexistent/shot.png") << 20
        << QStringLiteral("The desktop's picture of the screen cannot be read");
    QTest::newRow("no screenshot portal")
        << QStringList{QStringLiteral("--without"), QStringLiteral("Screenshot")} << false << QByteArray("0")
        << 20 << QStringLiteral("This desktop lets no program read the screen");
    QTest::newRow("picked") << QStringList() << true << QByteArray("0") << 20 << QStringLiteral("picture");
    // The picker is waited for as long as it is open, longer than a picture without the user.
    QTest::newRow("slow pick") << QStringList() << true << QByteArray("0") << 4000 << QStringLiteral("picture");
    QTest::newRow("portal stops while the picker is open")
        << QStringList() << true << QByteArray("stop") << 300
        << QStringLiteral("The desktop gave no picture of the screen: The desktop portal stopped.");
    QTest::newRow("pick cancelled") << QStringList() << true << QByteArray("1") << 700
                                    << QStringLiteral("cancelled");
    // The wlroots picker's Esc: a failure, once the picker could have been used.
    QTest::newRow("picker closed without a picture")
        << QStringList() << true << QByteArray("2") << 700 << QStringLiteral("cancelled");
    QTest::newRow("picker failed at once")
        << QStringList() << true << QByteArray("2") << 20
        << QStringLiteral("The desktop's picker closed at once without a picture.");
}

void TestDesktopPortal::Screenshot()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, interactive);
    QFETCH(QByteArray, answer);
    QFETCH(int, delayMs);
    QFETCH(QString, outcome);
    // A gradient with a pattern, so any pixel change shows in the comparison below.
    QImage picture(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 4, y * 5, (x ^ y) & 0xFF));
    const QString file = work.filePath(QStringLiteral("shot.png"));
    QVERIFY(picture.save(file));
    QVERIFY(StartPortal(arguments));
    // For a plain "0" the portal is handed the file just saved, so the returned image must equal
    // picture.
    QVERIFY(Steer("screenshot " + (answer == "0" ? QByteArray("0 ") + file.toUtf8() : answer)));
    // How long the portal waits between the call and its answer.
    QVERIFY(Steer("delay " + QByteArray::number(delayMs)));
    try {
        // Every outcome other than a picture arrives as one of the two exceptions caught below.
        const QImage shot = DesktopPortal::Screenshot(interactive, 3000);
        QCOMPARE(outcome, QStringLiteral("picture"));
        QCOMPARE(shot.convertToFormat(QImage::Format_RGB32), picture);
        // The portal reports the request it got, which shows whether the interactive flag reached
        // it.
        QCOMPARE(Said(), interactive ? QByteArray("screenshot interactive=true")
                                     : QByteArray("screenshot interactive=false"));
    } catch (const TSnapshotCancelled&) {
        QCOMPARE(outcome, QStringLiteral("cancelled"));
    } catch (const TSnapshotUnavailable& e) {
        // Only the start of the message is fixed; the rest may carry details.
        QVERIFY2(e.Message().startsWith(outcome), qPrintable(e.Message()));
    }
}

void TestDesktopPortal::GlobalShortcuts()
{
    QVERIFY(StartPortal());
    auto hotkeys = CreatePortalGlobalHotkeys();
    // The portal offers global shortcuts, so the keys are not left to the desktop.
    QVERIFY(!hotkeys->KeysLeftToDesktop());
    QVERIFY(hotkeys->RegisterHotkey(1, Qt::ControlModifier | Qt::MetaModifier, Qt::Key_Print,
                                    QStringLiteral("Capture a region of the screen")));
    // Registered without a description, so the key text serves as one in the bind line below.
    QVERIFY(hotkeys->RegisterHotkey(0, Qt::ControlModifier | Qt::MetaModifier, Qt::Key_I));
    // A key the portal's texts cannot name is refused at once.
    QVERIFY(!hotkeys->RegisterHotkey(7, Qt::ControlModifier, Qt::Key_Escape));

    // One session, then the keys registered together in one request.
    QByteArrayList said;
    // Lines are collected 200 ms at a time until the portal says "bound 2", for up to 5 s.
    QTRY_VERIFY_WITH_TIMEOUT((said << Said(200)).contains("bound 2"), 5000);
    QVERIFY(said.contains("session"));
    QVERIFY(said.contains("bind velbrook-0 CTRL+LOGO+i | CTRL+LOGO+i"));
    QVERIFY(said.contains("bind velbrook-1 CTRL+LOGO+Print | Capture a region of the screen"));

    QSignalSpy pressed(hotkeys.get(), &IGlobalHotkeys::HotkeyPressed);
    QVERIFY(Steer("press velbrook-1"));
    QTRY_COMPARE(pressed.size(), 1);
    // The first argument of the signal is the id given to RegisterHotkey.
    QCOMPARE(pressed.first().first().toInt(), 1);
    // Another program's shortcut is not ours.
    QVERIFY(Steer("press other-1"));
    // Gives a press that was wrongly forwarded time to arrive before the count is checked.
    QTest::qWait(200);
    QCOMPARE(pressed.size(), 1);
}

void TestDesktopPortal::NoGlobalShortcuts()
{
    QVERIFY(StartPortal({QStringLiteral("--without"), QStringLiteral("GlobalShortcuts")}));
    auto hotkeys = CreatePortalGlobalHotkeys();
    // Without the interface the keys are left to the desktop, and registering fails.
    QVERIFY(hotkeys->KeysLeftToDesktop());
    QVERIFY(!hotkeys->RegisterHotkey(1, Qt::ControlModifier | Qt::MetaModifier, Qt::Key_Print));
}

// No GUI application is needed: images are built and compared without one.
QTEST_GUILESS_MAIN(TestDesktopPortal)
#include "tst_uDesktopPortal.moc"
