/*
 * Tests the single-instance hand-off: the private folder that holds its lock and socket, and what
 * a second launch sends to the instance that holds the lock. The serving tests build a
 * TSingleInstance over a 0700 folder, call Start until it reports First, set CopyDataHandler or
 * ActionKnown, and connect SecondInstance or ActionRequested. They then reach its socket from a
 * real child process, from a std::thread calling HandOff, or with raw bytes sent through Connect.
 * The QTRY macros spin this process's event loop, so the running instance can serve while the test
 * waits; blocking hand-offs therefore run on threads of their own.
 */
#include "platform/uSingleInstance.h"
#include "tests/support/uVelbrookProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace {
// Opens a blocking stream connection to a Unix socket path and returns the descriptor, or -1 when
// connect fails; the caller closes it. The address is zero-filled first, so the byte after the
// copied name ends it.
int Connect(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

// The hand-off between two launches: the folder it lives in, and what a real second launch of
// the program delivers to a running instance (this test plays the running instance).
class TestSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    // IsPrivateDirectory accepts a 0700 folder. It refuses a folder others may enter (with a
    // reason that mentions other users), a symbolic link even when it points at the accepted
    // folder, and a path that does not exist.
    void PrivateFolder()
    {
        QTemporaryDir tmp;
        const QString open = tmp.path() + QStringLiteral("/open");
        const QString mine = tmp.path() + QStringLiteral("/mine");
        const QString link = tmp.path() + QStringLiteral("/link");
        QVERIFY(::mkdir(QFile::encodeName(open).constData(), 0755) == 0);
        QVERIFY(::mkdir(QFile::encodeName(mine).constData(), 0700) == 0);
        QVERIFY(QFile::link(mine, link));
        ::chmod(QFile::encodeName(open).constData(), 0755);
        QVERIFY(TSingleInstance::IsPrivateDirectory(mine));
        QString why;
        QVERIFY(!TSingleInstance::IsPrivateDirectory(open, &why));
        QVERIFY(why.contains(QLatin1String("other users")));
        // The link points at the folder that was just accepted, so this refusal can only come from
        // the link itself.
        QVERIFY(!TSingleInstance::IsPrivateDirectory(link, &why));
        QVERIFY(!TSingleInstance::IsPrivateDirectory(tmp.path() + QStringLiteral("/missing")));
    }

    // RuntimeDirectory creates a Velbrook folder with mode 0700 under XDG_RUNTIME_DIR. When that
    // folder is open to others or the variable is not set, it uses a per-user folder under TMPDIR
    // instead.
    void RuntimeFolderChoice()
    {
        QTemporaryDir tmp;
        const QByteArray runtime = QFile::encodeName(tmp.path() + QStringLiteral("/run"));
        const QByteArray temp = QFile::encodeName(tmp.path() + QStringLiteral("/tmp"));
        ::mkdir(runtime.constData(), 0700);
        ::mkdir(temp.constData(), 0777);
        // TMPDIR points inside the temporary folder, so the fallback is created there and not in
        // the system's shared one.
        qputenv("TMPDIR", temp);

        qputenv("XDG_RUNTIME_DIR", runtime);
        QCOMPARE(TSingleInstance::RuntimeDirectory(),
                 QString::fromLocal8Bit(runtime) + QStringLiteral("/Velbrook"));
        struct stat st = {};
        // lstat rather than stat, so the mode checked belongs to the entry itself and a link there
        // would not pass.
        QVERIFY(::lstat((runtime + "/Velbrook").constData(), &st) == 0);
        QCOMPARE(st.st_mode & 0777, 0700u);

        // A runtime folder others may enter is not used; neither is one that is not set.
        ::chmod(runtime.constData(), 0755);
        // The effective uid in the name gives each user a fallback of their own; for uid 1000 it
        // is Velbrook-run-1000.
        const QString fallback =
            QString::fromLocal8Bit(temp) + QStringLiteral("/Velbrook-run-") + QString::number(::geteuid());
        QCOMPARE(TSingleInstance::RuntimeDirectory(), fallback);
        qunsetenv("XDG_RUNTIME_DIR");
        QCOMPARE(TSingleInstance::RuntimeDirectory(), fallback);

        // A link planted under the fallback name is refused, not followed.
        QVERIFY(QDir(fallback).removeRecursively());
        QVERIFY(QFile::link(QString::fromLocal8Bit(runtime), fallback));
        QString why;
        // A refusal is an empty path together with a filled-in reason; Start sees the same link
        // and reports Failed rather than using it.
        QVERIFY(TSingleInstance::RuntimeDirectory(&why).isEmpty());
        QVERIFY(!why.isEmpty());
        TSingleInstance refused;
        QCOMPARE(refused.Start({}), TSingleInstance::TRole::Failed);
        // TMPDIR is cleared only here, because Start above had to find the same planted link.
        qunsetenv("TMPDIR");
    }

    // `refused`: the running instance's reply is 0. A launch ends with 3 when the image cannot
    // be opened, as the running instance says or as the launch sees itself (an instance of an
    // earlier version replies 1 for a text it refuses).
    void SecondLaunchHandsOver_data()
    {
        // Each row gives the launch's arguments, whether the running side's handler refuses the
        // text, and the exit code the launch must end with.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("no argument") << QStringList() << false << 0;
        // "/tmp/" plus 295 letters makes 300 characters; the file does not exist, so the launch
        // ends with 3.
        QTest::newRow("300 characters, missing")
            << QStringList{QStringLiteral("/tmp/") + QString(295, QLatin1Char('p'))} << false << 3;
        // These characters take surrogate pairs in a QString. A file of this name is created in
        // the launch folder, so the launch ends with 0.
        QTest::newRow("outside the BMP")
            << QStringList{QStringLiteral("\U0001F4F7 caf\u00e9 \U0001D11E.png")} << false << 0;
        QTest::newRow("switch handed over as text")
            << QStringList{QStringLiteral("/minimized")} << false << 0;
        // An empty argument is passed on as an empty text and the launch still ends with 0.
        QTest::newRow("empty argument") << QStringList{QString()} << false << 0;
        // Only here.png is passed on; b.png is never created.
        QTest::newRow("first argument only")
            << QStringList{QStringLiteral("here.png"), QStringLiteral("b.png")} << false << 0;
        QTest::newRow("relative name of a missing file")
            << QStringList{QStringLiteral("gone.png")} << false << 3;
        // The leading dash does not make it a switch: the name is resolved against the launch
        // folder, where the file exists.
        QTest::newRow("relative name beginning with a dash")
            << QStringList{QStringLiteral("-here.png")} << false << 0;
        // here.png exists, so the code 3 here comes only from the handler's reply of 0.
        QTest::newRow("refused by the running instance")
            << QStringList{QStringLiteral("here.png")} << true << 3;
        // notes.txt exists but is an empty text file, and the launch still reports it with code 3.
        QTest::newRow("not an image") << QStringList{QStringLiteral("notes.txt")} << false << 3;
    }
    void SecondLaunchHandsOver()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, refused);
        QFETCH(int, exitCode);
        TVelbrookProcess launch; // only for its private environment
        launch.Setenv(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcessEnvironment env = launch.Environment();
        // The instance takes its folder from XDG_RUNTIME_DIR while it is constructed, so it and
        // the child meet in the launch's runtime folder. Clearing the variable afterwards keeps it
        // out of the rest of the test.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(launch.RuntimeDir()));
        TSingleInstance running;
        qunsetenv("XDG_RUNTIME_DIR");
        QCOMPARE(running.Start({}), TSingleInstance::TRole::First);
        QStringList received;
        int shows = 0;
        // The value the handler returns is the reply the launch receives: 1 accepts the text, 0
        // refuses it.
        running.CopyDataHandler = [&received, refused](const QString& text) {
            received << text;
            return refused ? 0 : 1;
        };
        // SecondInstance is the request to show the window; every row expects exactly one, even
        // when no text is passed on.
        connect(&running, &TSingleInstance::SecondInstance, this, [&shows] { ++shows; });

        // The launch starts in a folder of its own, which holds these files.
        QTemporaryDir folder;
        // Empty files are enough for these rows; gone.png and b.png are deliberately never made.
        for (const QString name :
             {"here.png", "-here.png", "notes.txt", "\U0001F4F7 caf\u00e9 \U0001D11E.png"})
            QFile(folder.filePath(name)).open(QIODevice::WriteOnly);
        QProcess second;
        second.setWorkingDirectory(folder.path());
        second.setProcessEnvironment(env);
        second.start(TVelbrookProcess::Program(), arguments);
        QVERIFY(second.waitForStarted());
        // The polling runs this process's event loop, so the running instance here can answer the
        // child, for up to 15 s.
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 15000);
        const QByteArray error = second.readAllStandardError();
        // The child's standard error becomes the failure message.
        QVERIFY2(second.exitCode() == exitCode, error.constData());
        QCOMPARE(shows, 1);
        // Relative names go over by their full path; the switch and addresses as they are.
        const QString first = arguments.value(0);
        // Without an argument, nothing goes to CopyDataHandler.
        if (arguments.isEmpty())
            QVERIFY(received.isEmpty());
        else if (first.isEmpty() || first.startsWith(u'/'))
            QCOMPARE(received, QStringList{first});
        else
            QCOMPARE(received, QStringList{folder.filePath(first)});
        // A code of 3 must come with a message that starts with the program name and names the
        // exact text that was passed on.
        if (exitCode == 3)
            QVERIFY2(error.startsWith("velbrook: ") && error.contains(QFile::encodeName(received.value(0))),
                     error.constData());
        else
            QVERIFY2(error.isEmpty(), error.constData());
    }

    // A launch with a command hands over only the command: the running instance runs it from
    // its event loop and is not asked to show itself first. One that does not take it (it knows
    // no such command) leaves the launch ending with code 1.
    void SecondLaunchHandsOverCommand_data()
    {
        // Each row gives the launch's arguments, the command name ActionKnown must be asked about,
        // and the answer ActionKnown gives.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("known");
        QTest::newRow("region") << QStringList{QStringLiteral("--capture-region")} << "capture-region"
                                << true;
        QTest::newRow("window") << QStringList{QStringLiteral("--capture-window")} << "capture-window"
                                << true;
        QTest::newRow("toggle") << QStringList{QStringLiteral("--toggle")} << "toggle" << true;
        // With a command present, /minimized is not passed on as text, so received stays empty.
        QTest::newRow("paste, with the switch")
            << QStringList{QStringLiteral("--paste"), QStringLiteral("/minimized")} << "paste" << true;
        QTest::newRow("not taken") << QStringList{QStringLiteral("--toggle")} << "toggle" << false;
    }
    void SecondLaunchHandsOverCommand()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, action);
        QFETCH(bool, known);
        TVelbrookProcess launch; // only for its private environment
        launch.Setenv(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(launch.RuntimeDir()));
        TSingleInstance running;
        qunsetenv("XDG_RUNTIME_DIR");
        QCOMPARE(running.Start({}), TSingleInstance::TRole::First);
        QStringList asked, received;
        int shows = 0;
        // ActionKnown is consulted on the running side, and its answer decides the launch's exit
        // code: 0 when true, 1 when false.
        running.ActionKnown = [&asked, known](const QString& name) {
            asked << name;
            return known;
        };
        running.CopyDataHandler = [&received](const QString& text) {
            received << text;
            return 1;
        };
        QStringList requested;
        connect(&running, &TSingleInstance::SecondInstance, this, [&shows] { ++shows; });
        connect(&running, &TSingleInstance::ActionRequested, this,
                [&requested](const QString& name) { requested << name; });

        QProcess second;
        second.setProcessEnvironment(launch.Environment());
        second.start(TVelbrookProcess::Program(), arguments);
        QVERIFY(second.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 15000);
        QCOMPARE(second.exitCode(), known ? 0 : 1);
        QCOMPARE(asked, QStringList{action});
        // ActionRequested is emitted from the event loop, so the test polls for it rather than
        // expecting it at once.
        QTRY_COMPARE(requested, known ? QStringList{action} : QStringList());
        // A command alone does not ask the window to show, and nothing reaches CopyDataHandler.
        QCOMPARE(shows, 0);
        QVERIFY(received.isEmpty());
        if (!known)
            QVERIFY(second.readAllStandardError().contains("did not take the command"));
    }

    // An instance of an earlier version closes the connection at the unknown message: the
    // command counts as handed over (no new instance starts) but not taken.
    void EarlierInstanceLeavesTheCommand()
    {
        QTemporaryDir dir;
        ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
        const QString path = dir.filePath(QStringLiteral("old.socket"));
        // A bare listening socket plays the earlier instance: it accepts one connection, keeps the
        // first eight bytes and closes without replying.
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(::listen(listener, 4), 0);
        QByteArray header;
        // The listener runs on its own thread because HandOffAction blocks on the same connection.
        std::thread old([&] {
            const int fd = ::accept(listener, nullptr, nullptr);
            char bytes[8];
            // MSG_WAITALL waits for all eight bytes or the end of the stream; a shorter read
            // leaves header empty, and the comparison then fails.
            if (::recv(fd, bytes, sizeof bytes, MSG_WAITALL) == 8)
                header = QByteArray(bytes, 8);
            ::close(fd);
        });
        bool taken = true;
        // taken starts out true, so the later check shows that HandOffAction cleared it.
        QVERIFY(TSingleInstance::HandOffAction(path, QStringLiteral("toggle"), &taken));
        old.join();
        ::close(listener);
        QVERIFY(!taken);
        // The first eight bytes the hand-off writes must equal these bytes exactly, whatever
        // follows them.
        QCOMPARE(header, QByteArray::fromHex("04040000") + QByteArray::fromHex("0c000000"));
    }

    // A second launch waits for the running instance's answer before it ends.
    void SecondLaunchWaitsForTheReply()
    {
        QTemporaryDir dir;
        ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
        // Given a folder, the instance uses it instead of the runtime folder.
        TSingleInstance running(dir.path());
        QCOMPARE(running.Start({}), TSingleInstance::TRole::First);
        bool handled = false;
        // The handler holds back its reply for 300 ms while qWait keeps the event loop running.
        running.CopyDataHandler = [&handled](const QString&) {
            QTest::qWait(300);
            handled = true;
            return 1;
        };
        bool returned = false;
        // HandOff blocks until the reply comes, so it runs on a thread while the main thread's
        // event loop serves it.
        std::thread sender([&] {
            TSingleInstance::HandOff(running.SocketPath(), {QStringLiteral("x.png")});
            returned = true;
        });
        QTRY_VERIFY(handled);
        sender.join();
        QVERIFY(returned);
    }

    // Bytes that are not a hand-off end that connection; the instance goes on serving launches.
    void ForeignBytesAreDropped_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Each row holds bytes that are not a proper hand-off: an unknown message, a text that
        // claims too much, and a text whose data stops short.
        QTest::newRow("unknown message") << QByteArray::fromHex("e703000000000000");
        QTest::newRow("oversized text") << QByteArray::fromHex("4a00000001001000");
        QTest::newRow("cut-off text") << QByteArray::fromHex("4a000000100000006100");
    }
    void ForeignBytesAreDropped()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
        TSingleInstance running(dir.path());
        QCOMPARE(running.Start({}), TSingleInstance::TRole::First);
        QStringList received;
        running.CopyDataHandler = [&received](const QString& text) {
            received << text;
            return 1;
        };

        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(running.SocketPath());
        std::memcpy(address.sun_path, path.constData(), path.size());
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(::send(fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
        // The eight-byte rows must be refused from the header alone. The ten-byte row ends the
        // stream early, so the instance sees the end instead of waiting for the rest.
        if (bytes.size() > 8)
            ::shutdown(fd, SHUT_WR); // the sender gives up half-way
        // The instance closes the connection without handing anything to the window.
        char reply;
        // recv returning 0 means the instance closed its end; MSG_DONTWAIT keeps each poll from
        // blocking the event loop.
        QTRY_VERIFY(::recv(fd, &reply, 1, MSG_DONTWAIT) == 0);
        ::close(fd);
        QVERIFY(received.isEmpty());

        // A proper hand-off afterwards must still be answered, so the bad connection did not stop
        // the server.
        bool handedOver = false;
        std::thread sender([&] {
            handedOver = TSingleInstance::HandOff(running.SocketPath(), {QStringLiteral("b.png")}) ==
                         TSingleInstance::THandOff::Answered;
        });
        QTRY_COMPARE(received, QStringList{QStringLiteral("b.png")});
        sender.join();
        QVERIFY(handedOver);
    }

    // Requests to be seen that come together are one; the window is asked from the event loop.
    void ShowRequestsThatComeTogetherAreOne()
    {
        QTemporaryDir dir;
        ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
        TSingleInstance running(dir.path());
        QCOMPARE(running.Start({}), TSingleInstance::TRole::First);
        int shows = 0;
        connect(&running, &TSingleInstance::SecondInstance, this, [&shows] { ++shows; });
        const int fd = Connect(running.SocketPath());
        QVERIFY(fd >= 0);
        // The same eight-byte frame, 200 times over, in one send.
        const QByteArray frames = QByteArray::fromHex("0204000000000000").repeated(200);
        QCOMPARE(::send(fd, frames.constData(), frames.size(), MSG_NOSIGNAL), ssize_t(frames.size()));
        ::close(fd);
        // One show must arrive, and 300 more ms of event loop must bring no second one.
        QTRY_COMPARE(shows, 1);
        QTest::qWait(300);
        QCOMPARE(shows, 1);
    }

    // A connection that says nothing is closed after a few seconds; the instance serves on.
    void SilentConnectionsAreClosed()
    {
        QTemporaryDir dir;
        ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
        TSingleInstance running(dir.path());
        QCOMPARE(running.Start({}), TSingleInstance::TRole::First);
        QStringList received;
        running.CopyDataHandler = [&received](const QString& text) {
            received << text;
            return 1;
        };
        // More silent connections than are taken in at once.
        QList<int> silent;
        // Forty connections that never send anything.
        for (int i = 0; i < 40; ++i) {
            const int fd = Connect(running.SocketPath());
            QVERIFY(fd >= 0);
            silent << fd;
        }
        QElapsedTimer clock;
        clock.start();
        char c;
        // The first silent connection must be closed within 6 s of polling, but not within the
        // first second.
        QTRY_VERIFY_WITH_TIMEOUT(::recv(silent.first(), &c, 1, MSG_DONTWAIT) == 0, 6000);
        QVERIFY2(clock.elapsed() > 1000, "closed before the sender had time to speak");
        bool handedOver = false;
        std::thread sender([&] {
            handedOver = TSingleInstance::HandOff(running.SocketPath(), {QStringLiteral("c.png")}) ==
                         TSingleInstance::THandOff::Answered;
        });
        // A real hand-off must still get through once the silent connections have been dealt with,
        // within 15 s.
        QTRY_COMPARE_WITH_TIMEOUT(received, QStringList{QStringLiteral("c.png")}, 15000);
        sender.join();
        QVERIFY(handedOver);
        // std::as_const keeps the range loop from detaching the list.
        for (int fd : std::as_const(silent))
            ::close(fd);
    }

    // While the first instance holds the folder's lock, another over the same folder becomes
    // Second. After Release, a new one becomes First.
    void LockIsExclusiveUntilReleased()
    {
        QTemporaryDir dir;
        ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
        TSingleInstance first(dir.path());
        QCOMPARE(first.Start({}), TSingleInstance::TRole::First);
        TSingleInstance other(dir.path());
        QCOMPARE(other.Start({}, 200), TSingleInstance::TRole::Second);
        first.Release();
        TSingleInstance next(dir.path());
        QCOMPARE(next.Start({}, 200), TSingleInstance::TRole::First);
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication, so the sockets are served by its event loop
// without any display.
QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_uSingleInstance.moc"
