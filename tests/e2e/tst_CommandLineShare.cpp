// `velbrook --share`, --help and refused command lines: the real program with no display at all
// (DISPLAY and WAYLAND_DISPLAY removed), its settings seeded in a private configuration folder,
// against the local FTP server and a local HTTP server for the shortening service.
#include "settings/uIniFile.h"
#include "settings/uSettingsFile.h"
#include "tests/support/uFtpTestServer.h"
#include "tests/support/uLocalHttpServer.h"
#include "tests/support/uTestSupport.h"
#include "tests/support/uVelbrookProcess.h"

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QtTest>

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

    void Help()
    {
        const TRun run = Run({QStringLiteral("--help")});
        QCOMPARE(run.code, 0);
        for (const char* option : {"--capture-region", "--capture-window", "--toggle", "--paste",
                                   "--share FILE", "--description TEXT", "--short", "Exit codes"})
            QVERIFY2(run.out.contains(QLatin1String(option)), option);
    }
};

QTEST_GUILESS_MAIN(TestCommandLineShare)
#include "tst_CommandLineShare.moc"
