// The real build/velbrook on the test display, fed what an unlucky user or a program of the same
// user may hand it: floods and idle crowds on the instance socket, devices, pipes and kernel
// files as images, a runtime folder planted by someone else. Each case runs in fresh folders.
#include "tests/support/uTestSupport.h"
#include "tests/support/uVelbrookProcess.h"
#include "tests/support/uXDesktop.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QUrl>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace XDesktop;

namespace {
const QString kMainTitle = QStringLiteral("^Velbrook v");

QString SocketPath(const TVelbrookProcess& app)
{
    return app.RuntimeDir() + QStringLiteral("/Velbrook/Velbrook.socket");
}

// A connection to the running instance's socket; -1 when it cannot be made now.
int Connect(const QString& path, bool nonBlocking = false)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// `count` frames of message 1026 with no text, as a second launch sends one.
QByteArray ShowFrames(int count)
{
    const QByteArray frame = QByteArray::fromHex("0204000000000000");
    return frame.repeated(count);
}

bool SendAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0 && errno != EINTR)
            return false;
        sent += qMax<ssize_t>(n, 0);
    }
    return true;
}

// Processor time the process has used so far, in clock ticks (user and system).
qint64 CpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command's closing parenthesis, from the third (state) on.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

qint64 ResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

} // namespace

class TestHostileInput : public QObject
{
    Q_OBJECT

private:
    qulonglong StartMain(TVelbrookProcess& app)
    {
        if (!app.Start())
            return 0;
        const qulonglong window = app.WaitForWindow(kMainTitle, 15000);
        if (window)
            Activate(window);
        return window;
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs the test display (scripts/xsession)");
        QVERIFY2(QFile::exists(TVelbrookProcess::Program()), "build the program first");
        // The idle crowd needs more descriptors than the usual soft limit.
        rlimit files = {};
        ::getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = qMin<rlim_t>(files.rlim_max, 4096);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    // 200 requests to be seen, in one go, are one show-and-shake, not 200 one inside the other.
    void FloodOfShowRequestsShakesOnce()
    {
        TVelbrookProcess app;
        const qulonglong main = StartMain(app);
        QVERIFY2(main, qPrintable(app.Output()));
        QTest::qWait(1500); // placed and painted
        const QRect home = Geometry(main);
        const int fd = Connect(SocketPath(app));
        QVERIFY(fd >= 0);
        QVERIFY(SendAll(fd, ShowFrames(200)));
        ::close(fd);
        // One shake is over well within this; 200 in a row would go on for a minute.
        QTest::qWait(5000);
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(Geometry(main), home);
            QThread::msleep(100);
        }
        QVERIFY(app.IsRunning());
        QVERIFY(app.Stop());
    }

    // 100,000 requests on one connection leave the program running and answering launches.
    // Without a display the window's work is quickest, and a request inside another soonest.
    void HugeFloodLeavesTheProgramRunning()
    {
        TVelbrookProcess app;
        app.Setenv(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QVERIFY(app.Start());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(SocketPath(app)), 15000);
        const int fd = Connect(SocketPath(app));
        QVERIFY(fd >= 0);
        // An instance that stops reading fails the test instead of holding it.
        const timeval patience = {10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        const bool sent = SendAll(fd, ShowFrames(100000));
        ::close(fd);
        QTest::qWait(3000);
        QVERIFY2(app.IsRunning(), qPrintable(app.Output()));
        QVERIFY(sent);
        QCOMPARE(app.RunAnotherLaunch({}, 15000), 0);
        QVERIFY(app.IsRunning());
        QVERIFY(app.Stop());
    }

    // 1,100 idle connections against a limit of 1,024 descriptors: the instance neither spins
    // nor keeps them, and serves a launch once the crowd is gone.
    void IdleCrowdDoesNotSpin()
    {
        rlimit files = {};
        ::getrlimit(RLIMIT_NOFILE, &files);
        if (files.rlim_cur < 1300)
            QSKIP("this test process cannot open enough descriptors");
        TVelbrookProcess app;
        QVERIFY2(StartMain(app), qPrintable(app.Output()));
        const rlimit limit = {1024, 1024};
        QVERIFY(::prlimit(pid_t(app.Pid()), RLIMIT_NOFILE, &limit, nullptr) == 0);

        QList<int> crowd;
        QDeadlineTimer deadline(5000);
        while (crowd.size() < 1100 && !deadline.hasExpired()) {
            const int fd = Connect(SocketPath(app), true);
            if (fd >= 0)
                crowd << fd;
            else
                QThread::msleep(2); // the listen queue is full for now
        }
        const qint64 before = CpuTicks(app.Pid());
        QThread::sleep(2);
        const qint64 used = CpuTicks(app.Pid()) - before;
        const qint64 ticksPerSecond = ::sysconf(_SC_CLK_TCK);
        QVERIFY2(used < ticksPerSecond / 2, qPrintable(QStringLiteral("%1 connections, %2 of %3 ticks in 2 s")
                                                           .arg(crowd.size())
                                                           .arg(used)
                                                           .arg(2 * ticksPerSecond)));
        // The connections that were taken in and stayed silent have been closed by now.
        QThread::sleep(2);
        int closed = 0;
        for (int fd : std::as_const(crowd)) {
            char c;
            if (::recv(fd, &c, 1, MSG_DONTWAIT) == 0)
                ++closed;
        }
        QVERIFY2(closed > 0, qPrintable(QStringLiteral("of %1 connections").arg(crowd.size())));
        for (int fd : std::as_const(crowd))
            ::close(fd);

        // A launch with an image is served again.
        const QString picture = app.Home() + QStringLiteral("/after.png");
        QVERIFY(QImage(QSize(8, 8), QImage::Format_RGB32).save(picture));
        QCOMPARE(app.RunAnotherLaunch({picture}, 20000), 0);
        QVERIFY(app.IsRunning());
        QVERIFY(app.Stop());
    }

    // A crowd of idle connections of this user that keeps coming (1,100 at most) holds no launch:
    // one that comes in the middle of it is served, and its picture is shown.
    void LaunchIsServedInsideAnIdleCrowd()
    {
        TVelbrookProcess app;
        const QString log = app.Home() + QStringLiteral("/timing.log");
        app.Setenv(QStringLiteral("VELBROOK_TIMING"), log);
        QVERIFY2(StartMain(app), qPrintable(app.Output()));
        const QString picture = app.Home() + QStringLiteral("/inside.png");
        QVERIFY(QImage(QSize(8, 8), QImage::Format_RGB32).save(picture));
        QTest::qWait(1000); // the start's own marks are in
        const auto shown = [&log] { return TestSupport::ReadText(log).count(QLatin1String("labels-shown")); };
        const qsizetype before = shown();

        std::atomic<int> connected{0};
        std::atomic<bool> stop{false};
        QList<int> crowd;
        std::thread flood([&] {
            QDeadlineTimer deadline(30000);
            while (!stop && crowd.size() < 1100 && !deadline.hasExpired()) {
                const int fd = Connect(SocketPath(app), true);
                if (fd >= 0) {
                    crowd << fd;
                    ++connected;
                } else {
                    QThread::msleep(1); // the listen queue is full for now
                }
            }
        });
        const auto closeCrowd = qScopeGuard([&] {
            stop = true;
            flood.join();
            for (int fd : std::as_const(crowd))
                ::close(fd);
        });
        QTRY_VERIFY_WITH_TIMEOUT(connected > 100, 10000);
        QCOMPARE(app.RunAnotherLaunch({picture}, 30000), 0);
        QTRY_VERIFY_WITH_TIMEOUT(shown() > before, 10000);
        QVERIFY(app.IsRunning());
        QVERIFY(app.Stop());
    }

    // A running Velbrook that does not serve launches (stopped here) leaves a launch ending with
    // code 1 and the reason, not a silent success.
    void UnservedLaunchFails()
    {
        TVelbrookProcess app;
        app.Setenv(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QVERIFY(app.Start());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(SocketPath(app)), 15000);
        QTest::qWait(500);
        QCOMPARE(::kill(pid_t(app.Pid()), SIGSTOP), 0);
        const auto resume = qScopeGuard([&] { ::kill(pid_t(app.Pid()), SIGCONT); });
        const QString picture = app.Home() + QStringLiteral("/stopped.png");
        QVERIFY(QImage(QSize(8, 8), QImage::Format_RGB32).save(picture));
        QProcess launch;
        launch.setProcessEnvironment(app.Environment());
        launch.start(TVelbrookProcess::Program(), {picture});
        QVERIFY(launch.waitForFinished(30000));
        const QByteArray error = launch.readAllStandardError();
        QCOMPARE(launch.exitCode(), 1);
        QVERIFY2(error.contains("velbrook: The running Velbrook did not answer"), error.constData());
        ::kill(pid_t(app.Pid()), SIGCONT);
        QVERIFY(app.Stop());
    }

    // An image that cannot be opened, given at start or handed to the running Velbrook, is told
    // in the window with the same words; the launch that handed it over ends with code 3.
    void MissingImageIsTold_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "missing.png"
                                 << "there is no such file";
        QTest::newRow("a folder") << "folder.png"
                                  << "it is not a file";
        QTest::newRow("not an image") << "notes.txt"
                                      << "it is not a BMP, JPEG, GIF or PNG image";
    }
    void MissingImageIsTold()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        TVelbrookProcess app;
        const QString path = app.Home() + u'/' + name;
        QVERIFY(QDir().mkpath(app.Home() + QStringLiteral("/folder.png")));
        QFile(app.Home() + QStringLiteral("/notes.txt")).open(QIODevice::WriteOnly);
        const QString expected = QStringLiteral("Cannot open \"%1\": %2.").arg(path, reason);

        QVERIFY(app.Start({path}));
        const QString atStart = app.ReadAndCloseBox(15000);
        QVERIFY2(atStart.contains(expected), qPrintable(atStart + app.Output()));
        QVERIFY2(app.WaitForWindow(kMainTitle, 15000), qPrintable(app.Output()));

        QProcess second;
        second.setProcessEnvironment(app.Environment());
        second.setWorkingDirectory(app.Home()); // the name relative to it
        second.start(TVelbrookProcess::Program(), {name});
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitCode(), 3);
        QVERIFY2(second.readAllStandardError().contains(("velbrook: " + expected).toUtf8()),
                 qPrintable(expected));
        const QString handed = app.ReadAndCloseBox(10000);
        QVERIFY2(handed.contains(expected), qPrintable(handed));
        QVERIFY(app.IsRunning());
        QVERIFY(app.Stop());
    }

    // A copied pipe, device or link to one is refused at once with the reason, and never read.
    void PasteOfCopiedSpecialFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("named pipe") << "pipe";
        QTest::newRow("device") << "device";
        QTest::newRow("link to a device") << "link";
    }
    void PasteOfCopiedSpecialFiles()
    {
        QFETCH(QString, kind);
        TVelbrookProcess app;
        QString target;
        if (kind == QLatin1String("pipe")) {
            target = app.Home() + QStringLiteral("/pipe.png");
            QVERIFY(::mkfifo(QFile::encodeName(target).constData(), 0600) == 0);
        } else if (kind == QLatin1String("device")) {
            target = QStringLiteral("/dev/zero");
        } else {
            target = app.Home() + QStringLiteral("/x.png");
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), target));
        }
        const qulonglong main = StartMain(app);
        QVERIFY2(main, qPrintable(app.Output()));
        {
            TClipboardOwner copied(QUrl::fromLocalFile(target).toEncoded() + "\r\n",
                                   QStringLiteral("text/uri-list"));
            QVERIFY(copied.Started());
            QVERIFY(Activate(main));
            Key(QStringLiteral("ctrl+v"));
            const QString text = app.ReadAndCloseBox();
            QVERIFY2(text.contains(QLatin1String("Not a regular file")), qPrintable(text));
        }
        QVERIFY(ResidentKiB(app.Pid()) < 300 * 1024);
        QVERIFY(app.IsRunning());
        QVERIFY(app.Stop());
    }

    // A second launch hands over a link to a file of /proc: its stated size (0) is all that is read.
    void HandedOverKernelFileIsNotReadWhole()
    {
        TVelbrookProcess app;
        const QString link = app.Home() + QStringLiteral("/pagemap.png");
        QVERIFY(QFile::link(QStringLiteral("/proc/self/pagemap"), link));
        QVERIFY2(StartMain(app), qPrintable(app.Output()));
        QProcess second;
        second.setProcessEnvironment(app.Environment());
        second.start(TVelbrookProcess::Program(), {link});
        QVERIFY(second.waitForStarted());
        const QString text = app.ReadAndCloseBox();
        QVERIFY2(text.contains(QLatin1String("cannot be read")), qPrintable(text));
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 3); // the picture could not be read
        QVERIFY(ResidentKiB(app.Pid()) < 300 * 1024);
        QVERIFY(app.Stop());
    }

    // Without a runtime folder, a link planted where the private folder would be stops the
    // program with the reason in a message box as well as on standard error.
    void PlantedRuntimeFolderIsShown()
    {
        TVelbrookProcess app;
        app.Setenv(QStringLiteral("XDG_RUNTIME_DIR"), QString());
        const QString planted =
            app.TempDir() + QStringLiteral("/Velbrook-run-") + QString::number(::geteuid());
        QVERIFY(QFile::link(app.Home(), planted));
        QVERIFY(app.Start());
        const QString text = app.ReadAndCloseBox(10000);
        QVERIFY2(text.contains(QLatin1String("Velbrook cannot start: ")) && text.contains(planted),
                 qPrintable(text + app.Output()));
        QVERIFY(app.WaitForExit(10000));
        QCOMPARE(app.ExitCode(), 1);
        QVERIFY(app.Output().contains(planted));
    }
};

QTEST_GUILESS_MAIN(TestHostileInput)
#include "tst_HostileInput.moc"
