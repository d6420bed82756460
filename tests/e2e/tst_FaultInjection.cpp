// The real build/velbrook on the test display while its machine fails under it: the settings
// folder full, read-only or gone at the moment the settings are written, the temporary folder
// read-only or gone, the X server ending, the instance socket crowded with half-sent frames, a
// picture that claims a huge size, a huge picture offered on the clipboard.
// Each case runs in fresh folders and removes what it mounted or started.
#include "settings/uIniFile.h"
#include "settings/uSettingsFile.h"
#include "tests/support/uFtpTestServer.h"
#include "tests/support/uSmallFileSystem.h"
#include "tests/support/uTestSupport.h"
#include "tests/support/uVelbrookProcess.h"
#include "tests/support/uXDesktop.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QScopeGuard>
#include <QUrl>
#include <QtEndian>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace XDesktop;
using TestSupport::PeakResidentKiB;
using TestSupport::ReadText;

namespace {
const QString kMainTitle = QStringLiteral("^Velbrook v");

// Shows the main window (a second launch restores it), asks to close it and answers Hide: the
// settings are written and the program goes on. The text of the error shown then, if any.
QString CloseAndHide(TVelbrookProcess& app, int errorTimeoutMs)
{
    if (!app.WaitForWindow(kMainTitle, 500) && app.RunAnotherLaunch({}) != 0)
        return QStringLiteral("the window could not be restored");
    const qulonglong main = app.WaitForWindow(kMainTitle);
    if (!main)
        return QStringLiteral("no main window");
    const qulonglong question = app.AskToClose(main);
    if (!question || !Activate(question))
        return QStringLiteral("no close question");
    Key(QStringLiteral("Tab"));
    Key(QStringLiteral("Return"));
    if (!TVelbrookProcess::WaitViewable(main, false))
        return QStringLiteral("the window stayed");
    return app.ReadAndCloseBox(errorTimeoutMs);
}

QString SettingsFile(const TVelbrookProcess& app)
{
    const QStringList found = QDir(app.SettingsDir()).entryList({QStringLiteral("*.ini")}, QDir::Files);
    return found.isEmpty() ? QString() : app.SettingsDir() + QLatin1Char('/') + found.first();
}

// A small blue picture in the program's home, to start it with as its current image.
QString BlueCurrentImage(const TVelbrookProcess& app)
{
    const QString current = app.Home() + QStringLiteral("/current.png");
    QImage image(QSize(31, 17), QImage::Format_RGB32);
    image.fill(Qt::blue);
    return image.save(current) ? current : QString();
}

quint32 Crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG file of a few bytes whose header claims `width` × `height` true-colour pixels.
QByteArray PngClaiming(quint32 width, quint32 height)
{
    auto chunk = [](const QByteArray& type, const QByteArray& data) {
        QByteArray out(4, '\0');
        qToBigEndian(quint32(data.size()), out.data());
        const QByteArray body = type + data;
        QByteArray crc(4, '\0');
        qToBigEndian(Crc32(body), crc.data());
        return out + body + crc;
    };
    QByteArray header(13, '\0');
    qToBigEndian(width, header.data());
    qToBigEndian(height, header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 2; // true colour
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
           chunk("IDAT", QByteArray::fromHex("789c030000000001")) + chunk("IEND", {});
}

// The program's settings, written before it starts: shares go to `ftp`.
void WriteShareSettings(const TVelbrookProcess& app, const TFtpTestServer& ftp)
{
    const TSettingsFields fields = ftp.ShareSettings();
    QDir().mkpath(app.SettingsDir());
    TIniFile ini(TSettingsFile::IniFileNameFor(app.SettingsDir() + u'/', TVelbrookProcess::Program()));
    TSettingsFile::WriteSettings(ini, fields);
    ini.UpdateFile();
}

// Offers a small PNG picture of `colour` on the clipboard and pastes it into the main window.
bool PastePicture(qulonglong main, const QColor& colour)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage image(QSize(40, 30), QImage::Format_RGB32);
    image.fill(colour);
    image.save(&buffer, "PNG");
    TClipboardOwner copied(png, QStringLiteral("image/png"));
    if (!copied.Started() || !Activate(main))
        return false;
    Key(QStringLiteral("ctrl+v"));
    QTest::qWait(1000);
    return true;
}

// Clicks Share from the description field (two Tab stops before it).
bool ClickShare(qulonglong main)
{
    if (!Activate(main) || !FocusEmptyTextField())
        return false;
    return Key({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")});
}

QStringList SharedPictures(const TFtpTestServer& ftp)
{
    return QDir(ftp.Root()).entryList({QStringLiteral("*.jpg")}, QDir::Files);
}

int Connect(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
} // namespace

class TestFaultInjection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs the test display (scripts/xsession)");
        QVERIFY2(QFile::exists(TVelbrookProcess::Program()), "build the program first");
    }

    // The settings folder fails at the moment the settings are written: the error is shown, the
    // file written before stays whole, the program goes on, a save after the repair works, and
    // so does the next start.
    void SettingsFolderFailsWhileWriting_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("disk full") << "full";
        QTest::newRow("read-only") << "readonly";
        QTest::newRow("removed") << "removed";
    }
    void SettingsFolderFailsWhileWriting()
    {
        QFETCH(QString, fault);
        TVelbrookProcess app;
        TSmallFileSystem disk(app.ConfigHome(), QStringLiteral("64k"));
        if (!disk.Mounted())
            QSKIP("this process may not mount a file system (needs root)");
        QVERIFY(app.Start());
        QVERIFY2(app.WaitForWindow(kMainTitle, 15000), qPrintable(app.Output()));
        QCOMPARE(CloseAndHide(app, 1500), QString());
        const QString settings = SettingsFile(app);
        QVERIFY(!settings.isEmpty());
        const QString before = ReadText(settings);
        QVERIFY(before.contains("[FTP]"));

        if (fault == QLatin1String("full"))
            QVERIFY(disk.Fill());
        else if (fault == QLatin1String("readonly"))
            QVERIFY(disk.Remount(QStringLiteral("ro")));
        else
            QVERIFY(QDir(app.SettingsDir()).removeRecursively());
        const QString error = CloseAndHide(app, 5000);
        QVERIFY2(error.contains(QLatin1String("Cannot create file")) && error.contains(settings),
                 qPrintable(error));
        QVERIFY(app.IsRunning());
        if (fault != QLatin1String("removed")) {
            QCOMPARE(ReadText(settings), before);
            QCOMPARE(QDir(app.SettingsDir()).entryList(QDir::Files),
                     QStringList{QFileInfo(settings).fileName()});
        }

        if (fault == QLatin1String("full"))
            QVERIFY(disk.Free());
        else if (fault == QLatin1String("readonly"))
            QVERIFY(disk.Remount(QStringLiteral("rw")));
        if (fault != QLatin1String("removed")) {
            QCOMPARE(CloseAndHide(app, 1500), QString());
            QVERIFY(ReadText(settings).contains("[FTP]"));
            QVERIFY(app.Stop());
        } else {
            // The folder is made when the program starts; the end of this run cannot write
            // either, says so, and ends by itself.
            ::kill(pid_t(app.Pid()), SIGTERM);
            QVERIFY(app.WaitForExit(15000));
            QVERIFY2(app.Output().contains(QLatin1String("velbrook: Cannot create file")),
                     qPrintable(app.Output()));
        }
        QCOMPARE(app.ExitCode(), 0);

        QVERIFY(app.Start());
        QVERIFY2(app.WaitForWindow(kMainTitle, 15000), qPrintable(app.Output()));
        QVERIFY(app.Stop());
        QVERIFY(ReadText(SettingsFile(app)).contains("[FTP]"));
    }

    // A close request from a signal (as at a logout) is not held by an error of the end: the
    // settings folder gone ("Cannot create file"), or a link planted where the temporary folder
    // is. The error is told on standard error, and the program ends by itself.
    void UnattendedEndIsNotHeldByErrors_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("signal");
        QTest::newRow("settings folder removed, SIGTERM") << "settings" << int(SIGTERM);
        QTest::newRow("settings folder removed, SIGHUP") << "settings" << int(SIGHUP);
        QTest::newRow("temporary folder a link, SIGTERM") << "temporary" << int(SIGTERM);
    }
    void UnattendedEndIsNotHeldByErrors()
    {
        QFETCH(QString, fault);
        QFETCH(int, signal);
        TVelbrookProcess app;
        QVERIFY(app.Start());
        QVERIFY2(app.WaitForWindow(kMainTitle, 15000), qPrintable(app.Output()));
        QTest::qWait(500);
        const QString temporary = app.TempDir() + QStringLiteral("/Velbrook-") + QString::number(::getuid());
        QString told;
        if (fault == QLatin1String("settings")) {
            QVERIFY(QDir(app.SettingsDir()).removeRecursively());
            told = QStringLiteral("velbrook: Cannot create file");
        } else {
            QDir(temporary).removeRecursively();
            QVERIFY(QFile::link(app.Home(), temporary));
            told = QStringLiteral("velbrook: The temporary folder ") + temporary;
        }
        ::kill(pid_t(app.Pid()), signal);
        QVERIFY2(app.WaitForExit(15000), "the end waits for an answer");
        QCOMPARE(app.ExitStatus(), QProcess::NormalExit);
        QCOMPARE(app.ExitCode(), 0);
        const QString output = app.Output();
        QVERIFY2(output.contains(told), qPrintable(output));
    }

    // The temporary folder turns read-only under the running program: a share of a pasted
    // picture, which needs a file there, says why it failed; the program goes on, and shares
    // once the folder can be written again.
    void TemporaryFolderReadOnlyDuringShare()
    {
        TFtpTestServer ftp;
        QVERIFY(ftp.Start());
        TVelbrookProcess app;
        TSmallFileSystem temp(app.TempDir(), QStringLiteral("4m"));
        if (!temp.Mounted())
            QSKIP("this process may not mount a file system (needs root)");
        WriteShareSettings(app, ftp);
        QVERIFY(app.Start());
        const qulonglong main = app.WaitForWindow(kMainTitle, 15000);
        QVERIFY2(main, qPrintable(app.Output()));
        QVERIFY(PastePicture(main, Qt::darkGreen));
        QVERIFY(temp.Remount(QStringLiteral("ro")));
        QVERIFY(ClickShare(main));
        // An error box (the program's name as its title, the error's icon).
        const QString error = app.ReadAndCloseBox(10000);
        QVERIFY2(error.contains(QLatin1String("Read-only file system")), qPrintable(error));
        QVERIFY(QDir(ftp.Root()).entryList(QDir::Files).isEmpty());
        // One failure, one report: the share stops there.
        QCOMPARE(app.ReadAndCloseBox(2000), QString());
        QVERIFY(app.IsRunning());

        QVERIFY(temp.Remount(QStringLiteral("rw")));
        // Share has the focus back after its failure.
        QVERIFY(Activate(main));
        Key(QStringLiteral("space"));
        QTRY_VERIFY_WITH_TIMEOUT(!SharedPictures(ftp).isEmpty(), 15000);
        QVERIFY(app.Stop());
        QCOMPARE(app.ExitCode(), 0);
    }

    // The temporary folder removed under the running program is made again by the paste and
    // the shares that need it: the JPEG a share made, gone with it, is made anew from the picture.
    void TemporaryFolderRemoved()
    {
        TFtpTestServer ftp;
        QVERIFY(ftp.Start());
        TVelbrookProcess app;
        WriteShareSettings(app, ftp);
        QVERIFY(app.Start());
        const qulonglong main = app.WaitForWindow(kMainTitle, 15000);
        QVERIFY2(main, qPrintable(app.Output()));

        QVERIFY(QDir(app.TempDir()).removeRecursively());
        QVERIFY(PastePicture(main, Qt::darkGreen));
        QVERIFY(ClickShare(main));
        QTRY_COMPARE_WITH_TIMEOUT(SharedPictures(ftp).size(), 1, 15000);
        QCOMPARE(app.ReadAndCloseBox(500), QString());
        // Made again where it was: the shared picture's file is there.
        QVERIFY(!QDir(app.TempDir()).entryList({QStringLiteral("Velbrook-*")}, QDir::Dirs).isEmpty());

        // The shared JPEG goes with the folder; the picture itself is still in memory.
        QVERIFY(QDir(app.TempDir()).removeRecursively());
        QVERIFY(ClickShare(main));
        QTRY_COMPARE_WITH_TIMEOUT(SharedPictures(ftp).size(), 2, 15000);
        QCOMPARE(app.ReadAndCloseBox(500), QString());
        QVERIFY(app.IsRunning());

        QVERIFY(PastePicture(main, Qt::darkBlue));
        QVERIFY(ClickShare(main));
        QTRY_COMPARE_WITH_TIMEOUT(SharedPictures(ftp).size(), 3, 15000);
        QVERIFY(app.Stop());
        QCOMPARE(app.ExitCode(), 0);
    }

    // The X server ends under the running program: it ends within a few seconds, writes its
    // settings, and its lock does not keep the next start from running.
    void XServerEnds()
    {
        QProcess xvfb;
        int pipe[2];
        QVERIFY(::pipe(pipe) == 0);
        xvfb.setProgram(QStringLiteral("Xvfb"));
        xvfb.setArguments({QStringLiteral("-displayfd"), QString::number(pipe[1]), QStringLiteral("-screen"),
                           QStringLiteral("0"), QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp")});
        xvfb.setChildProcessModifier([fd = pipe[1]] { ::fcntl(fd, F_SETFD, 0); });
        xvfb.start();
        ::close(pipe[1]);
        const auto stopX = qScopeGuard([&] {
            if (xvfb.state() != QProcess::NotRunning) {
                ::kill(pid_t(xvfb.processId()), SIGKILL);
                xvfb.waitForFinished(5000);
            }
        });
        QVERIFY(xvfb.waitForStarted());
        QByteArray number;
        char c;
        while (::read(pipe[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(pipe[0]);
        QVERIFY2(!number.isEmpty(), "Xvfb did not report its display");

        TVelbrookProcess app;
        app.Setenv(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number));
        QVERIFY(app.Start());
        const QString socket = app.RuntimeDir() + QStringLiteral("/Velbrook/Velbrook.socket");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 15000);
        QTest::qWait(1500);
        QVERIFY(app.IsRunning());

        ::kill(pid_t(xvfb.processId()), SIGKILL);
        QVERIFY(xvfb.waitForFinished(5000));
        QVERIFY2(app.WaitForExit(5000), qPrintable(app.Output()));
        // Written where it still could: the disk is there.
        QVERIFY2(ReadText(SettingsFile(app)).contains("[FTP]"), qPrintable(app.Output()));

        // The next start, on the test display, is the first instance again.
        app.Setenv(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
        QVERIFY(app.Start());
        QVERIFY2(app.WaitForWindow(kMainTitle, 15000), qPrintable(app.Output()));
        QVERIFY(app.Stop());
        QCOMPARE(app.ExitCode(), 0);
    }

    // Many connections that each stop in the middle of a frame keep neither the window nor a
    // real hand-off from being served.
    void HalfSentFramesDoNotBlockAHandOff()
    {
        TVelbrookProcess app;
        QVERIFY(app.Start());
        QVERIFY2(app.WaitForWindow(kMainTitle, 15000), qPrintable(app.Output()));
        const QString socket = app.RuntimeDir() + QStringLiteral("/Velbrook/Velbrook.socket");
        // A header cut short, a header without its text, a text cut short.
        const QList<QByteArray> halves = {QByteArray::fromHex("4a00"),
                                          QByteArray::fromHex("4a00000000100000"),
                                          QByteArray::fromHex("4a0000001000000041004200")};
        QList<int> crowd;
        for (int i = 0; i < 150; ++i) {
            const int fd = Connect(socket);
            if (fd < 0)
                continue;
            const QByteArray& half = halves[i % halves.size()];
            ::send(fd, half.constData(), size_t(half.size()), MSG_NOSIGNAL);
            crowd << fd;
        }
        const auto closeCrowd = qScopeGuard([&] {
            for (int fd : std::as_const(crowd))
                ::close(fd);
        });
        QVERIFY(crowd.size() > 50);
        const QString picture = app.Home() + QStringLiteral("/handed.png");
        QImage image(QSize(37, 23), QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(picture));
        QCOMPARE(app.RunAnotherLaunch({picture}, 20000), 0);
        // The window came forward for the hand-off and takes the focus.
        const qulonglong main = app.WaitForWindow(kMainTitle);
        QVERIFY(main);
        QVERIFY(Activate(main));
        QVERIFY(app.IsRunning());
        QVERIFY(app.Stop());
        QCOMPARE(app.ExitCode(), 0);
    }

    // A pasted PNG file of a few bytes that claims 30000 × 30000 pixels is refused with the
    // reason before its memory is taken; the current image stays.
    void PasteOfHugePictureFileIsRefused()
    {
        TVelbrookProcess app;
        const QString current = BlueCurrentImage(app);
        QVERIFY(!current.isEmpty());
        const QString huge = app.Home() + QStringLiteral("/huge.png");
        {
            QFile file(huge);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(PngClaiming(30000, 30000));
        }
        QVERIFY(app.Start({current}));
        const qulonglong main = app.WaitForWindow(kMainTitle, 15000);
        QVERIFY2(main, qPrintable(app.Output()));
        QTest::qWait(500);
        const qint64 peakBefore = PeakResidentKiB(app.Pid());
        {
            TClipboardOwner copied(QUrl::fromLocalFile(huge).toEncoded() + "\r\n",
                                   QStringLiteral("text/uri-list"));
            QVERIFY(copied.Started());
            QVERIFY(Activate(main));
            Key(QStringLiteral("ctrl+v"));
            const QString text = app.ReadAndCloseBox();
            QVERIFY2(text.contains(QLatin1String("too large")), qPrintable(text));
        }
        const qint64 peakAfter = PeakResidentKiB(app.Pid());
        QVERIFY2(peakAfter - peakBefore < 100 * 1024,
                 qPrintable(QStringLiteral("%1 KiB, then %2 KiB").arg(peakBefore).arg(peakAfter)));
        QVERIFY(app.IsRunning());
        QVERIFY(app.Stop());
        QCOMPARE(app.ExitCode(), 0);
    }

    // A valid BMP of 300 MB (within the decoder's limits) offered on the clipboard is refused
    // before it is read: a message says so, the memory stays, and so does the current image.
    void PasteOfHugeClipboardPictureIsRefused()
    {
        TVelbrookProcess app;
        const QString current = BlueCurrentImage(app);
        QVERIFY(!current.isEmpty());
        // 9000 × 8400 pixels of 32 bits, black: the pixels are a hole in the file.
        const QString big = app.Home() + QStringLiteral("/big.bmp");
        {
            const qint32 width = 9000, height = 8400;
            const quint32 pixels = quint32(width) * quint32(height) * 4;
            QByteArray header(54, '\0');
            header[0] = 'B';
            header[1] = 'M';
            qToLittleEndian(quint32(54) + pixels, header.data() + 2);
            qToLittleEndian(quint32(54), header.data() + 10);
            qToLittleEndian(quint32(40), header.data() + 14);
            qToLittleEndian(width, header.data() + 18);
            qToLittleEndian(height, header.data() + 22);
            qToLittleEndian(quint16(1), header.data() + 26);
            qToLittleEndian(quint16(32), header.data() + 28);
            QFile file(big);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(header), qint64(header.size()));
            QVERIFY(file.resize(qint64(header.size()) + pixels));
        }
        QVERIFY(app.Start({current}));
        const qulonglong main = app.WaitForWindow(kMainTitle, 15000);
        QVERIFY2(main, qPrintable(app.Output()));
        QTRY_VERIFY_WITH_TIMEOUT(WindowShows(main, Qt::blue), 5000);
        const qint64 peakBefore = PeakResidentKiB(app.Pid());

        QProcess owner;
        owner.start(QStringLiteral("xclip"),
                    {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                     QStringLiteral("-t"), QStringLiteral("image/bmp"), QStringLiteral("-i"), big});
        const auto endOwner = qScopeGuard([&] {
            owner.kill();
            owner.waitForFinished(3000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(Clipboard(QStringLiteral("TARGETS")).contains("image/bmp"), 20000);
        QVERIFY(Activate(main));
        Key(QStringLiteral("ctrl+v"));
        const QString text = app.ReadAndCloseBox(20000);
        QVERIFY2(text.contains(QLatin1String("larger than 256 MiB")), qPrintable(text));

        const qint64 peakAfter = PeakResidentKiB(app.Pid());
        QVERIFY2(peakAfter - peakBefore < 64 * 1024,
                 qPrintable(QStringLiteral("%1 KiB, then %2 KiB").arg(peakBefore).arg(peakAfter)));
        QVERIFY(WindowShows(main, Qt::blue));
        QVERIFY(app.IsRunning());
        QVERIFY(app.Stop());
        QCOMPARE(app.ExitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestFaultInjection)
#include "tst_FaultInjection.moc"
