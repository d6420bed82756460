// `velbrook --share`, --help and refused command lines: the real program with no display at all
// (DISPLAY and WAYLAND_DISPLAY removed), its settings seeded in a private configuration folder,
// against the local FTP server and a local HTTP server for the shortening service.
#include "settings/uIniFile.h"
#include "settings/uSettingsFile.h"
#include "tests/support/uFtpTestServer.h"
#include "tests/support/uLocalHttpServer.h"
#include "tests/support/uSecureServers.h"
#include "tests/support/uTestSupport.h"
#include "tests/support/uVelbrookProcess.h"

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QtTest>

#include <memory>

#include <unistd.h>

namespace {
struct TRun
{
    int code = -1;
    QString out;
    QString err;
};

using TestSupport::ReadText;
} // namespace

class TestCommandLineShare : public QObject
{
    Q_OBJECT

private:
    TFtpTestServer ftp;
    TVelbrookProcess app; // its private environment only: the program is run below
    QString pictures;
    std::unique_ptr<TSecureServer> sftpServer;

    TSettingsFields Account(const QString& user = QStringLiteral("velbrook"),
                            const QString& password = QStringLiteral("secret"))
    {
        TSettingsFields fields;
        fields.sFTPServer = QStringLiteral("127.0.0.1");
        fields.iFTPPort = ftp.Port();
        fields.sFTPUsername = user;
        fields.sFTPPassword = password;
        fields.sFTPFolder = QStringLiteral("shots/");
        fields.sHTTPPath = QStringLiteral("https://img.example.org/s/");
        fields.iColor = 0x00336699; // #996633
        return fields;
    }
    void Seed(const TSettingsFields& fields)
    {
        QDir().mkpath(app.SettingsDir());
        TIniFile ini(TSettingsFile::IniFileNameFor(app.SettingsDir() + u'/', TVelbrookProcess::Program()));
        TSettingsFile::WriteSettings(ini, fields);
        ini.UpdateFile();
    }
    TRun Run(const QStringList& arguments)
    {
        QProcessEnvironment env = app.Environment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(TVelbrookProcess::Program(), arguments);
        TRun run;
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return run;
        }
        run.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        run.out = QString::fromUtf8(p.readAllStandardOutput());
        run.err = QString::fromUtf8(p.readAllStandardError());
        return run;
    }
    QStringList Shots(const QString& pattern)
    {
        return QDir(ftp.Root() + QStringLiteral("/shots")).entryList({pattern}, QDir::Files, QDir::Name);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(TVelbrookProcess::Program()), "build the program first");
        QVERIFY(ftp.Start());
        QVERIFY(QDir(ftp.Root()).mkpath(QStringLiteral("shots")));
        pictures = app.Home() + QStringLiteral("/pictures");
        QVERIFY(QDir().mkpath(pictures));
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(pictures + QStringLiteral("/harbour.png")));
        QVERIFY(image.save(pictures + QStringLiteral("/harbour.bmp")));
        QFile broken(pictures + QStringLiteral("/broken.png"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a picture");
    }
    void cleanup()
    {
        for (const QString& f : QDir(ftp.Root() + QStringLiteral("/shots")).entryList(QDir::Files))
            QFile::remove(ftp.Root() + QStringLiteral("/shots/") + f);
    }

    // The image, its description and colour files on the server; the exact public address on
    // standard output, nothing on standard error.
    void SharesAndPrintsTheAddress()
    {
        Seed(Account());
        const TRun run = Run({QStringLiteral("--share"), pictures + QStringLiteral("/harbour.png"),
                              QStringLiteral("--description"), QStringLiteral("Port \u00e0 l'aube")});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QCOMPARE(run.err, QString());
        const QStringList images = Shots(QStringLiteral("*.png"));
        QCOMPARE(images.size(), 1);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.png$"))
                    .match(images.first())
                    .hasMatch());
        QCOMPARE(run.out, QStringLiteral("https://img.example.org/s/") + images.first() + u'\n');
        const QString shots = ftp.Root() + QStringLiteral("/shots/");
        QCOMPARE(QImage(shots + images.first()).size(), QSize(64, 48));
        QCOMPARE(ReadText(shots + images.first() + QStringLiteral(".desc")),
                 QStringLiteral("Port \u00e0 l'aube"));
        QCOMPARE(ReadText(shots + images.first() + QStringLiteral(".color")), QStringLiteral("#996633"));
    }

    // A bitmap goes up as JPEG (the JPEG setting), the colour as a parameter of the address.
    void BitmapAsJpegWithColourParameter()
    {
        TSettingsFields fields = Account();
        fields.iBGColorKind = bckParameter;
        Seed(fields);
        const TRun run = Run({QStringLiteral("--share=") + pictures + QStringLiteral("/harbour.bmp")});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        const QStringList images = Shots(QStringLiteral("*.jpg"));
        QCOMPARE(images.size(), 1);
        QCOMPARE(run.out, QStringLiteral("https://img.example.org/s/") + images.first() +
                              QStringLiteral("?color=#996633\n"));
        QCOMPARE(QImageReader(ftp.Root() + QStringLiteral("/shots/") + images.first()).format(),
                 QByteArray("jpeg"));
        QVERIFY(Shots(QStringLiteral("*.color")).isEmpty());
    }

    // --short prints the shortening service's address in place of the long one.
    void ShortAddress()
    {
        TLocalHttpServer shortener;
        QVERIFY2(shortener.Start(), qPrintable(shortener.ErrorText()));
        const QString shortAddress = shortener.Url(QStringLiteral("/s/Ab3dE"));
        {
            QFile reply(shortener.Root() + QStringLiteral("/api-create.php"));
            QVERIFY(reply.open(QIODevice::WriteOnly));
            reply.write(shortAddress.toUtf8());
        }
        TSettingsFields fields = Account();
        fields.sShortener = shortener.Url(QString());
        Seed(fields);
        const TRun run = Run({QStringLiteral("--share"), pictures + QStringLiteral("/harbour.png"),
                              QStringLiteral("--short")});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QCOMPARE(run.out, shortAddress + u'\n');
    }

    // Each failure: its own exit code, a clear message on standard error, nothing on standard
    // output, nothing left on the server.
    void Failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("server");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        const QString png = QStringLiteral("/harbour.png");
        QTest::newRow("wrong password")
            << QStringList{QStringLiteral("--share"), png} << "velbrook"
            << "wrong" << true << 4
            << "refused the login.\nCheck the user name and the password (or the key "
               "file) in the Parameters.\n\nThe server said: Authentication failed.";
        QTest::newRow("upload refused") << QStringList{QStringLiteral("--share"), png} << "reader"
                                        << "secret" << true << 5 << "refused to store ";
        QTest::newRow("missing file")
            << QStringList{QStringLiteral("--share"), QStringLiteral("/missing.png")} << "velbrook"
            << "secret" << true << 3 << "missing.png is not an image file";
        QTest::newRow("not a picture")
            << QStringList{QStringLiteral("--share"), QStringLiteral("/broken.png")} << "velbrook"
            << "secret" << true << 3 << "broken.png";
        QTest::newRow("no server set") << QStringList{QStringLiteral("--share"), png} << "velbrook"
                                       << "secret" << false << 6 << "No FTP server is set in";
        QTest::newRow("share without file") << QStringList{QStringLiteral("--share")} << "velbrook"
                                            << "secret" << true << 2 << "--share needs a value.";
        QTest::newRow("unknown option")
            << QStringList{QStringLiteral("--shrae"), png} << "velbrook"
            << "secret" << true << 2 << "Unknown option: --shrae\nTry velbrook --help.";
    }
    void Failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, server);
        QFETCH(int, code);
        QFETCH(QString, message);
        TSettingsFields fields = Account(user, password);
        if (!server)
            fields.sFTPServer.clear();
        Seed(fields);
        for (QString& a : arguments)
            if (a.startsWith(u'/'))
                a = pictures + a;
        const TRun run = Run(arguments);
        QCOMPARE(run.code, code);
        QVERIFY2(run.err.startsWith(QStringLiteral("velbrook: ")) && run.err.contains(message),
                 qPrintable(run.err));
        QCOMPARE(run.out, QString());
        QVERIFY(Shots(QStringLiteral("*")).isEmpty());
    }

    // The connection test of the Parameters, without a window: each step on standard output,
    // exit code 0, the probe gone from the server.
    void TestConnectionPrintsEachStep()
    {
        TLocalHttpServer web;
        QVERIFY2(web.Start(), qPrintable(web.ErrorText()));
        QVERIFY(QFile::link(ftp.Root() + QStringLiteral("/shots"), web.Root() + QStringLiteral("/pub")));
        TSettingsFields fields = Account();
        fields.sHTTPPath = web.Url(QStringLiteral("/pub/"));
        Seed(fields);
        const TRun run = Run({QStringLiteral("--test-connection")});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QCOMPARE(run.err, QString());
        const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
        const QStringList expected{QStringLiteral("\u2714 Logged in to 127.0.0.1 as velbrook."),
                                   QStringLiteral("\u2714 Uploaded to shots/velbrook-test-"),
                                   QStringLiteral("\u2714 The public address gave the file back: ") +
                                       web.Url(QStringLiteral("/pub/velbrook-test-")),
                                   QStringLiteral("\u2714 Removed the test file.")};
        QCOMPARE(lines.size(), expected.size());
        for (qsizetype i = 0; i < lines.size(); ++i)
            QVERIFY2(lines.at(i).startsWith(expected.at(i)), qPrintable(lines.at(i)));
        QVERIFY(Shots(QStringLiteral("*")).isEmpty());
    }

    // A folder holding CR/LF (a settings file edited by hand or shared) is refused before the
    // program connects: nothing reaches the server, and another file there stays.
    void TestConnectionRefusesLineBreaksInTheFolder_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::newRow("with the server") << true;
        QTest::newRow("before connecting (nobody listens)") << false;
    }
    void TestConnectionRefusesLineBreaksInTheFolder()
    {
        QFETCH(bool, listening);
        const QString victim = ftp.Root() + QStringLiteral("/shots/victim");
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        TSettingsFields fields = Account();
        fields.sFTPFolder = QStringLiteral("shots/\r\nDELE shots/victim\r\n");
        if (!listening)
            fields.iFTPPort = TFtpTestServer::UnusedPort();
        Seed(fields);
        const TRun run = Run({QStringLiteral("--test-connection")});
        QCOMPARE(run.code, 5);
        QCOMPARE(run.out, QString());
        QVERIFY2(run.err.startsWith(QStringLiteral("velbrook: The FTP folder holds a line break")),
                 qPrintable(run.err));
        QCOMPARE(Shots(QStringLiteral("*")), QStringList{QStringLiteral("victim")});
    }

    // Headless, nobody can answer the window's trust question: the server is said not to be
    // trusted yet, with the way to trust it, and nothing is sent.
    void UntrustedServerWithoutWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("share") << QStringList{QStringLiteral("--share"), QStringLiteral("@harbour.png")};
        QTest::newRow("test connection") << QStringList{QStringLiteral("--test-connection")};
    }
    void UntrustedServerWithoutWindow()
    {
        QFETCH(QStringList, arguments);
        if (::geteuid() != 0)
            QSKIP("sshd logs in a test account: this needs root");
        if (!sftpServer) {
            sftpServer = std::make_unique<TSecureServer>(TSecureServer::Sftp);
            QVERIFY2(sftpServer->Start(), qPrintable(sftpServer->ErrorText()));
        }
        const TSecureServer& sftp = *sftpServer;
        TSettingsFields fields = Account(sftp.Account().Name, sftp.Account().Password);
        fields.sFTPProtocol = QStringLiteral("sftp");
        fields.iFTPPort = sftp.Port();
        Seed(fields);
        for (QString& a : arguments)
            a.replace(QLatin1String("@"), pictures + u'/');
        const TRun run = Run(arguments);
        QCOMPARE(run.code, 4);
        QCOMPARE(run.out, QString());
        QVERIFY2(
            run.err.startsWith(QStringLiteral("velbrook: The server 127.0.0.1 is not trusted yet: its key "
                                              "SHA256:")) &&
                run.err.contains(QLatin1String("click Test connection")) &&
                !run.err.contains(QLatin1String("Do you trust")),
            qPrintable(run.err));
        QCOMPARE(QDir(sftp.Root()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    }

    void Help()
    {
        const TRun run = Run({QStringLiteral("--help")});
        QCOMPARE(run.code, 0);
        for (const char* option :
             {"--capture-region", "--capture-window", "--toggle", "--paste", "--share FILE",
              "--description TEXT", "--short", "--test-connection", "Exit codes"})
            QVERIFY2(run.out.contains(QLatin1String(option)), option);
    }
};

QTEST_GUILESS_MAIN(TestCommandLineShare)
#include "tst_CommandLineShare.moc"
