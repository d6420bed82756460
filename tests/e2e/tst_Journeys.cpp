// Whole-program journeys: the real build/velbrook on the test display, driven only from outside
// (keys, typing, mouse, clipboard, a second launch, signals), with a local FTP server and a local
// HTTP(S) server on 127.0.0.1. Each journey runs in a fresh home, configuration, runtime and
// temporary folder of its own.
#include "settings/uIniFile.h"
#include "settings/uKey.h"
#include "settings/uSettingsFile.h"
#include "tests/support/uFtpTestServer.h"
#include "tests/support/uLocalHttpServer.h"
#include "tests/support/uSecureServers.h"
#include "tests/support/uTestSupport.h"
#include "tests/support/uVelbrookProcess.h"
#include "tests/support/uXDesktop.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QtTest>

#include <unistd.h>

using namespace XDesktop;

namespace {
const QString kMainTitle = QStringLiteral("^Velbrook v");
// The file dialog keeps the toolkit's own title, English or French.
const QString kSaveTitle = QStringLiteral("^(Save|Enregistrer)");

// A picture of flat areas whose colours every format keeps exactly (GIF included).
QImage MakePicture(const QSize& size, QColor first, QColor second)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(first);
    QPainter painter(&image);
    painter.fillRect(QRect(QPoint(0, 0), size / 2), second);
    painter.fillRect(QRect(QPoint(size.width() / 2, size.height() / 2), size / 2), Qt::white);
    return image;
}

bool SamePixels(const QImage& a, const QImage& b)
{
    return a.size() == b.size() &&
           a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
}

QString IniPath(const TVelbrookProcess& app)
{
    return TSettingsFile::IniFileNameFor(app.SettingsDir() + u'/', TVelbrookProcess::Program());
}

void SeedSettings(const TVelbrookProcess& app, const TSettingsFields& fields)
{
    QDir().mkpath(app.SettingsDir());
    TIniFile ini(IniPath(app));
    TSettingsFile::WriteSettings(ini, fields);
    ini.UpdateFile();
}

// The program's temporary folder for this journey.
QString ProgramTempDir(const TVelbrookProcess& app)
{
    return app.TempDir() + QStringLiteral("/Velbrook-") + QString::number(::getuid());
}

QStringList FilesIn(const QString& folder, const QString& pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Files, QDir::Name);
}

// The titles of the program's visible windows, for failure messages.
QString VisibleTitles(const TVelbrookProcess& app)
{
    QStringList titles;
    const QString ids = TVelbrookProcess::Xdotool(
        {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
         QStringLiteral("--pid"), QString::number(app.Pid()), QStringLiteral("--name"), QStringLiteral(".")});
    for (const QString& id : ids.split(u'\n', Qt::SkipEmptyParts))
        titles << TVelbrookProcess::Xdotool({QStringLiteral("getwindowname"), id});
    return QStringLiteral("windows: ") + titles.join(QStringLiteral(" | "));
}

// Where the picture that starts with a block of `marker` lies on the screen (its top-left
// pixel), or (-1, -1).
QPoint FindOnScreen(QRgb marker, int side)
{
    QProcess grab;
    grab.start(QStringLiteral("/usr/bin/import"),
               {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")});
    if (!grab.waitForFinished(10000))
        return QPoint(-1, -1);
    const QImage screen =
        QImage::fromData(grab.readAllStandardOutput()).convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y + side <= screen.height(); ++y)
        for (int x = 0; x + side <= screen.width(); ++x)
            if (screen.pixel(x, y) == marker && screen.pixel(x + side - 1, y + side - 1) == marker &&
                (x == 0 || screen.pixel(x - 1, y) != marker) && (y == 0 || screen.pixel(x, y - 1) != marker))
                return QPoint(x, y);
    return QPoint(-1, -1);
}

using TestSupport::ReadText;
} // namespace

class TestJourneys : public QObject
{
    Q_OBJECT

private:
    // Starts the program and waits for its main window; 0 when it did not appear.
    qulonglong StartMain(TVelbrookProcess& app, const QStringList& arguments = {});
    // A window of the program other than the main window, by title; 0 on time-out.
    qulonglong WaitForDialog(TVelbrookProcess& app, const QString& title, int timeoutMs = 10000);
    bool WaitGone(TVelbrookProcess& app, const QString& title, int timeoutMs = 10000);
    // Tab `tabsToSave` times to the Save button and press it, type the target name in the file
    // dialog, then close the confirmation. Empty, or what went wrong.
    QString Save(TVelbrookProcess& app, const QString& target, int tabsToSave);
    // Waits for the message box and closes it with Return; empty, or what went wrong.
    QString CloseMessage(TVelbrookProcess& app, const QString& title);

private slots:
    void initTestCase();
    void CaptureShareAndShorten();
    void SecureShare_data();
    void SecureShare();
    void PasteHttpsAddressSaveAsGif();
    void MinimizedStartAndSecondLaunch();
    void ParametersSurviveRestart();
    void FrenchInterface();
    void CtrlAtStartIgnoresPlacement_data();
    void CtrlAtStartIgnoresPlacement();
    void ForeignSettingsFileWithoutCipher();
    void CommandLineCaptureRegion();
    void CommandLineToggleAndWindowCapture();
    void CommandLinePaste();
    void AddressOnTheCommandLine();
    void CommandLineStartsTheProgramFirst();
    void AnnotateAndShare();
};

void TestJourneys::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs the test display (scripts/xsession)");
    QVERIFY2(QFile::exists(TVelbrookProcess::Program()), "build the program first");
}

qulonglong TestJourneys::StartMain(TVelbrookProcess& app, const QStringList& arguments)
{
    if (!app.Start(arguments))
        return 0;
    const qulonglong window = app.WaitForWindow(kMainTitle, 15000);
    if (window)
        Activate(window);
    else
        qWarning() << "no main window; running:" << app.IsRunning() << "exit" << app.ExitStatus()
                   << app.ExitCode() << app.Output();
    return window;
}

qulonglong TestJourneys::WaitForDialog(TVelbrookProcess& app, const QString& title, int timeoutMs)
{
    return app.WaitForWindow(title, timeoutMs);
}

bool TestJourneys::WaitGone(TVelbrookProcess& app, const QString& title, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (app.WaitForWindow(title, 0) != 0) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

QString TestJourneys::CloseMessage(TVelbrookProcess& app, const QString& title)
{
    const qulonglong box = WaitForDialog(app, title);
    if (!box)
        return QStringLiteral("no message box; ") + VisibleTitles(app);
    Activate(box);
    Key(QStringLiteral("Return"));
    if (!WaitGone(app, title))
        return QStringLiteral("the message box stayed open");
    return QString();
}

QString TestJourneys::Save(TVelbrookProcess& app, const QString& target, int tabsToSave)
{
    QStringList keys;
    for (int i = 0; i < tabsToSave; ++i)
        keys << QStringLiteral("Tab");
    keys << QStringLiteral("space");
    Key(keys);
    const qulonglong dialog = WaitForDialog(app, kSaveTitle);
    if (!dialog)
        return QStringLiteral("no save dialog; ") + VisibleTitles(app);
    Activate(dialog);
    // The file name field has the focus; a full path names the folder too.
    Key(QStringLiteral("ctrl+a"));
    Type(target);
    Key(QStringLiteral("Return"));
    if (!WaitGone(app, kSaveTitle))
        return QStringLiteral("the save dialog stayed open; ") + VisibleTitles(app);
    return CloseMessage(app, QStringLiteral("^Information$"));
}

// Ctrl+Super+Print, a rectangle dragged on the overlay and double-clicked, a description,
// Ctrl held at the Share click: the JPEG of the selected size, its description and colour
// files are on the FTP server, and the clipboard holds the short address.
void TestJourneys::CaptureShareAndShorten()
{
    TFtpTestServer ftp;
    QVERIFY(ftp.Start());
    TLocalHttpServer shortener;
    QVERIFY2(shortener.Start(), qPrintable(shortener.ErrorText()));
    const QString shortAddress = shortener.Url(QStringLiteral("/s/Ab3dE"));
    {
        QFile reply(shortener.Root() + QStringLiteral("/api-create.php"));
        QVERIFY(reply.open(QIODevice::WriteOnly));
        reply.write(shortAddress.toUtf8());
    }

    TVelbrookProcess app;
    TSettingsFields fields = ftp.ShareSettings(QStringLiteral("shots/"));
    fields.iBGColorKind = bckFile;
    fields.sShortener = shortener.Url(QString());
    SeedSettings(app, fields);
    QDir(ftp.Root()).mkpath(QStringLiteral("shots"));

    const qulonglong main = StartMain(app);
    QVERIFY2(main, qPrintable(app.Output()));
    QVERIFY(FocusEmptyTextField());

    Key(QStringLiteral("ctrl+super+Print"));
    const qulonglong overlay = WaitForDialog(app, QStringLiteral("capture"));
    QVERIFY2(overlay, "the region overlay did not open");
    QCOMPARE(Geometry(overlay).size(), ScreenSize());
    const QRect region(QPoint(200, 150), QSize(320, 240));
    // A move of the pointer first, so that the overlay sees the press on its picture.
    QVERIFY(Drag(region.topLeft(), region.topLeft() + QPoint(region.width(), region.height())));
    QVERIFY(DoubleClick(region.center()));
    QVERIFY2(WaitGone(app, QStringLiteral("capture")), "the overlay stayed open");
    QTRY_COMPARE_WITH_TIMEOUT(ActiveWindow(), main, 5000);

    // The description field has the focus; the Share button is two Tab stops further.
    Type(QStringLiteral("Harbour at dusk"));
    // Ctrl stays down until the button has been released: xdotool's own "ctrl+space" lets Ctrl
    // go before the space, so the button would see no Ctrl at its click.
    Key({QStringLiteral("Tab"), QStringLiteral("Tab")});
    QVERIFY(KeyDown(QStringLiteral("ctrl")));
    Key(QStringLiteral("space"));
    QVERIFY(KeyUp(QStringLiteral("ctrl")));

    const QString shots = ftp.Root() + QStringLiteral("/shots");
    // The picture takes its name last, once its side files are in place.
    QTRY_COMPARE_WITH_TIMEOUT(FilesIn(shots, QStringLiteral("*.jpg")).size(), 1, 15000);
    const QStringList images = FilesIn(shots, QStringLiteral("*.jpg"));
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.jpg$"))
                .match(images.first())
                .hasMatch());
    QImageReader reader(shots + u'/' + images.first());
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    QCOMPARE(reader.size(), region.size());
    QCOMPARE(ReadText(shots + u'/' + images.first() + QStringLiteral(".desc")),
             QStringLiteral("Harbour at dusk"));
    QVERIFY(QRegularExpression(QStringLiteral("^#[0-9A-F]{6}$"))
                .match(ReadText(shots + u'/' + images.first() + QStringLiteral(".color")))
                .hasMatch());

    // Ctrl at the click: shortened and copied by themselves.
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(Clipboard()), shortAddress, 10000);
    QProcess log;
    log.start(QStringLiteral("curl"), {QStringLiteral("-s"), shortener.Url(QStringLiteral("/log"))});
    QVERIFY(log.waitForFinished(10000));
    QVERIFY2(log.readAllStandardOutput().contains(
                 (QStringLiteral("/api-create.php?url=") + fields.sHTTPPath + images.first()).toUtf8()),
             "the shortening service was not asked for the shared address");
    QVERIFY(app.Stop());
}

void TestJourneys::SecureShare_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("FTPS") << int(TSecureServer::FtpsSignedByTestAuthority);
    QTest::newRow("SFTP") << int(TSecureServer::Sftp);
}

// An image on the command line, a description, Ctrl held at the Share click, over FTPS (the
// test authority trusted through CURL_CA_BUNDLE) and SFTP (the host key trusted before): the
// image and its side files under their names, no ".part" left, the short address copied.
void TestJourneys::SecureShare()
{
    QFETCH(int, kind);
    if (::geteuid() != 0)
        QSKIP("vsftpd and sshd log in a test account: this needs root");
    TSecureServer server{TSecureServer::TKind(kind)};
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    TLocalHttpServer shortener;
    QVERIFY2(shortener.Start(), qPrintable(shortener.ErrorText()));
    const QString shortAddress = shortener.Url(QStringLiteral("/s/Zx9"));
    {
        QFile reply(shortener.Root() + QStringLiteral("/api-create.php"));
        QVERIFY(reply.open(QIODevice::WriteOnly));
        reply.write(shortAddress.toUtf8());
    }
    TVelbrookProcess app;
    TSettingsFields fields;
    fields.sFTPProtocol = kind == TSecureServer::Sftp ? QStringLiteral("sftp") : QStringLiteral("ftps");
    fields.sFTPServer = QStringLiteral("127.0.0.1");
    fields.iFTPPort = server.Port();
    fields.sFTPUsername = server.Account().Name;
    fields.sFTPPassword = server.Account().Password;
    fields.sFTPFolder = QStringLiteral("shots/");
    fields.sHTTPPath = QStringLiteral("http://127.0.0.1:9/i/");
    fields.sShortener = shortener.Url(QString());
    if (kind == TSecureServer::Sftp) {
        QProcess keygen;
        keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-lf"), server.HostKeyPub()});
        QVERIFY(keygen.waitForFinished(10000));
        fields.sFTPHostKey =
            QString::fromLatin1(keygen.readAllStandardOutput()).section(QLatin1Char(' '), 1, 1);
    } else {
        app.Setenv(QStringLiteral("CURL_CA_BUNDLE"), server.CaBundle());
    }
    SeedSettings(app, fields);
    QDir(server.Root()).mkpath(QStringLiteral("shots"));
    QString error;
    QVERIFY(RunTool(QStringLiteral("chown"),
                    {server.Account().Name, server.Root() + QStringLiteral("/shots")}, &error));
    const QString picture = app.TempDir() + QStringLiteral("/harbour.png");
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QVERIFY(image.save(picture));

    const qulonglong main = StartMain(app, {picture});
    QVERIFY2(main, qPrintable(app.Output()));
    QVERIFY(FocusEmptyTextField());
    Type(QStringLiteral("Quay"));
    Key({QStringLiteral("Tab"), QStringLiteral("Tab")});
    QVERIFY(KeyDown(QStringLiteral("ctrl")));
    Key(QStringLiteral("space"));
    QVERIFY(KeyUp(QStringLiteral("ctrl")));

    const QString shots = server.Root() + QStringLiteral("/shots");
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(Clipboard()), shortAddress, 20000);
    const QStringList images = FilesIn(shots, QStringLiteral("*.png"));
    QCOMPARE(images.size(), 1);
    QCOMPARE(FilesIn(shots, QStringLiteral("*")).size(), 3);
    QCOMPARE(FilesIn(shots, QStringLiteral("*.part")), QStringList());
    QCOMPARE(ReadText(shots + u'/' + images.first() + QStringLiteral(".desc")), QStringLiteral("Quay"));
    QFile published(shots + u'/' + images.first());
    QFile original(picture);
    QVERIFY(published.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
    QCOMPARE(published.readAll(), original.readAll());
    QVERIFY(app.Stop());
}

// An https address of a PNG on the clipboard, Ctrl+V downloads it (the test authority is
// trusted through CURL_CA_BUNDLE); Save writes it as GIF; the GIF's path pasted reopens it.
void TestJourneys::PasteHttpsAddressSaveAsGif()
{
    TLocalHttpServer web(TLocalHttpServer::Https);
    QVERIFY2(web.Start(), qPrintable(web.ErrorText()));
    const QImage picture = MakePicture(QSize(64, 48), Qt::red, Qt::blue);
    QVERIFY(picture.save(web.Root() + QStringLiteral("/harbour.png")));

    TVelbrookProcess app;
    app.Setenv(QStringLiteral("CURL_CA_BUNDLE"), web.CaBundle());
    const qulonglong main = StartMain(app);
    QVERIFY2(main, qPrintable(app.Output()));
    QVERIFY(FocusEmptyTextField());

    {
        TClipboardOwner address(web.Url(QStringLiteral("/harbour.png")).toUtf8(),
                                QStringLiteral("UTF8_STRING"));
        QVERIFY(address.Started());
        QVERIFY(Activate(main));
        // Out of the description field first, where Ctrl+V pastes the address as text.
        Key({QStringLiteral("Tab"), QStringLiteral("ctrl+v")});
        QTRY_VERIFY2_WITH_TIMEOUT(!FilesIn(ProgramTempDir(app), QStringLiteral("*.png")).isEmpty(),
                                  qPrintable(VisibleTitles(app)), 10000);
    }

    const QString gif = app.Home() + QStringLiteral("/harbour.gif");
    QCOMPARE(Save(app, gif, 2), QString());
    QImageReader reader(gif);
    QCOMPARE(reader.format(), QByteArray("gif"));
    QVERIFY(SamePixels(reader.read(), picture));

    // Reopened: its path pasted, then saved once more as PNG, the same picture again.
    {
        TClipboardOwner path(gif.toUtf8(), QStringLiteral("UTF8_STRING"));
        QVERIFY(Activate(main));
        Key(QStringLiteral("ctrl+v"));
        const QString png = app.Home() + QStringLiteral("/again.png");
        QCOMPARE(Save(app, png, 0), QString());
        QVERIFY(SamePixels(QImage(png), picture));
    }
    QVERIFY(app.Stop());
}

// Started with an image and "/minimized": the window hides in the tray; a second launch with
// another image hands it over and brings the window up with that image.
void TestJourneys::MinimizedStartAndSecondLaunch()
{
    TVelbrookProcess app;
    const QString first = app.Home() + QStringLiteral("/first.png");
    const QString second = app.Home() + QStringLiteral("/second.png");
    QVERIFY(MakePicture(QSize(30, 20), Qt::green, Qt::black).save(first));
    const QImage secondPicture = MakePicture(QSize(50, 40), Qt::yellow, Qt::darkMagenta);
    QVERIFY(secondPicture.save(second));

    QVERIFY(app.Start({first, QStringLiteral("/minimized")}));
    const qulonglong main = app.WaitForWindow(kMainTitle, 15000, false);
    QVERIFY2(main, qPrintable(app.Output()));
    // The window may show for a moment before it hides; then it stays hidden.
    QDeadlineTimer deadline(10000);
    QElapsedTimer hidden;
    hidden.start();
    while (hidden.elapsed() < 1500) {
        if (TVelbrookProcess::IsViewable(main))
            hidden.restart();
        QVERIFY2(!deadline.hasExpired(), "the /minimized start left the window shown");
        QThread::msleep(100);
    }

    QCOMPARE(app.RunAnotherLaunch({second}), 0);
    QVERIFY2(TVelbrookProcess::WaitViewable(main, true), "the second launch did not bring the window up");
    QVERIFY(app.IsRunning());
    QVERIFY(Activate(main));
    QVERIFY(FocusEmptyTextField());
    const QString saved = app.Home() + QStringLiteral("/handed.png");
    QCOMPARE(Save(app, saved, 3), QString());
    QVERIFY(SamePixels(QImage(saved), secondPicture));
    QVERIFY(app.Stop());
}

// The FTP account typed in the Parameters dialog survives a restart, is stored enciphered,
// and "Run at startup" leaves its autostart entry.
void TestJourneys::ParametersSurviveRestart()
{
    TVelbrookProcess app;
    const QStringList values{QStringLiteral("ftp.example.test"), QStringLiteral("velbrook"),
                             QStringLiteral("pa ss;word"), QStringLiteral("shots/"),
                             QStringLiteral("https://example.test/shots/")};
    QVERIFY2(StartMain(app), qPrintable(app.Output()));

    Key(QStringLiteral("ctrl+p"));
    qulonglong dialog = WaitForDialog(app, QStringLiteral("^Parameters$"));
    QVERIFY2(dialog, "Ctrl+P did not open the Parameters dialog");
    QVERIFY(Activate(dialog));
    // Server, port, user name, password, (the key file left empty) folder, HTTP path, then past
    // the connection test button three check boxes down to "Run at startup" (off in a new
    // settings file).
    Type(values[0]);
    Key({QStringLiteral("Tab"), QStringLiteral("ctrl+a")});
    Type(QStringLiteral("2121"));
    for (int i = 1; i < values.size(); ++i) {
        Key(QStringLiteral("Tab"));
        if (values[i] == QLatin1String("shots/"))
            Key(QStringLiteral("Tab"));
        Type(values[i]);
    }
    Key({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
         QStringLiteral("space"), QStringLiteral("Return")});
    QVERIFY2(WaitGone(app, QStringLiteral("^Parameters$")), "the dialog did not close with Return");
    QVERIFY(app.Stop(SIGTERM));

    const auto checkFile = [&] {
        TIniFile ini(IniPath(app));
        const QStringList keys{QStringLiteral("Server"), QStringLiteral("Username"),
                               QStringLiteral("Password"), QStringLiteral("Folder"), QStringLiteral("Path")};
        for (int i = 0; i < keys.size(); ++i) {
            const QString stored = ini.ReadString(QStringLiteral("FTP"), keys[i], QString());
            QVERIFY2(!stored.contains(values[i]),
                     qPrintable(keys[i] + QStringLiteral(" is stored in the clear")));
            QCOMPARE(TKey::Decrypt(stored), values[i]);
        }
        QCOMPARE(ini.ReadInteger(QStringLiteral("FTP"), QStringLiteral("Port"), 0), 2121);
        QCOMPARE(ini.ReadBool(QStringLiteral("Main"), QStringLiteral("Run at startup"), false), true);
    };
    checkFile();
    const QString entry = ReadText(app.ConfigHome() + QStringLiteral("/autostart/Velbrook.desktop"));
    QVERIFY2(entry.contains(QStringLiteral("Exec=")) && entry.contains(TVelbrookProcess::Program()) &&
                 entry.contains(QStringLiteral("/minimized")),
             qPrintable(entry));

    // Started again: the dialog shows the stored account (read through the clipboard).
    QVERIFY2(StartMain(app), qPrintable(app.Output()));
    Key(QStringLiteral("ctrl+p"));
    dialog = WaitForDialog(app, QStringLiteral("^Parameters$"));
    QVERIFY(dialog);
    QVERIFY(Activate(dialog));
    Key({QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(Clipboard()), values[0], 5000);
    Key({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(Clipboard()), values[1], 5000);
    Key(QStringLiteral("Escape"));
    QVERIFY(WaitGone(app, QStringLiteral("^Parameters$")));
    QVERIFY(app.Stop(SIGTERM));
    checkFile();
}

// LANG=fr_FR.UTF-8: the Parameters dialog, the file dialog and the close question speak French.
void TestJourneys::FrenchInterface()
{
    TVelbrookProcess app;
    app.Setenv(QStringLiteral("LANG"), QStringLiteral("fr_FR.UTF-8"));
    const QString image = app.Home() + QStringLiteral("/quai.png");
    QVERIFY(MakePicture(QSize(20, 20), Qt::cyan, Qt::black).save(image));
    QVERIFY2(StartMain(app, {image}), qPrintable(app.Output()));

    // xdotool matches the title's bytes as its locale reads them: "è" is matched as ".+".
    const QString parameters = QStringLiteral("^Param.+tres$");
    Key(QStringLiteral("ctrl+p"));
    QVERIFY2(WaitForDialog(app, parameters), qPrintable(VisibleTitles(app)));
    Key(QStringLiteral("Escape"));
    QVERIFY(WaitGone(app, parameters));

    const QString saved = app.Home() + QStringLiteral("/copie.png");
    QVERIFY(Activate(app.WaitForWindow(kMainTitle)));
    QVERIFY(FocusEmptyTextField());
    QCOMPARE(Save(app, saved, 3), QString());
    QVERIFY(SamePixels(QImage(saved), QImage(image)));

    // The window manager's close: the question in French, read with Ctrl+C on the message box
    // (title, text and buttons); its default button "Fermer" ends the program.
    const qulonglong main = app.WaitForWindow(kMainTitle);
    const qulonglong question = app.AskToClose(main, QStringLiteral("^Confirmation$"));
    QVERIFY2(question, qPrintable(VisibleTitles(app)));
    QVERIFY(Activate(question));
    Key(QStringLiteral("ctrl+c"));
    QTRY_VERIFY2_WITH_TIMEOUT(QString::fromUtf8(Clipboard())
                                  .contains(QStringLiteral("Voulez-vous fermer ou masquer l'application ?")),
                              Clipboard().constData(), 5000);
    const QString shown = QString::fromUtf8(Clipboard());
    QVERIFY2(shown.contains(QStringLiteral("Fermer")) && shown.contains(QStringLiteral("Masquer")),
             qPrintable(shown));
    Key(QStringLiteral("Return"));
    QVERIFY(app.WaitForExit());
    QCOMPARE(app.ExitCode(), 0);
}

void TestJourneys::CtrlAtStartIgnoresPlacement_data()
{
    QTest::addColumn<bool>("ctrl");
    QTest::newRow("stored placement") << false;
    QTest::newRow("Ctrl held: centred") << true;
}

// A stored placement applies unless Ctrl is held while the program starts.
void TestJourneys::CtrlAtStartIgnoresPlacement()
{
    QFETCH(bool, ctrl);
    TVelbrookProcess app;
    QDir().mkpath(app.SettingsDir());
    {
        QFile ini(IniPath(app));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Position]\r\nX=10\r\nY=20\r\nWidth=700\r\nHeight=450\r\n");
    }
    if (ctrl)
        QVERIFY(KeyDown(QStringLiteral("ctrl")));
    const qulonglong main = StartMain(app);
    if (ctrl)
        QVERIFY(KeyUp(QStringLiteral("ctrl")));
    QVERIFY2(main, qPrintable(app.Output()));

    // The client area, as xdotool reports it, lies inside the frame that was placed.
    const QRect client = Geometry(main);
    const QPoint offCentre = client.center() - QRect(QPoint(0, 0), ScreenSize()).center();
    if (ctrl) {
        QVERIFY2(qAbs(offCentre.x()) < 40 && qAbs(offCentre.y()) < 60,
                 qPrintable(QStringLiteral("%1,%2").arg(client.x()).arg(client.y())));
    } else {
        QVERIFY2(client.left() >= 10 && client.left() < 20 && client.top() >= 20 && client.top() < 80,
                 qPrintable(QStringLiteral("%1,%2").arg(client.x()).arg(client.y())));
    }
    QVERIFY(app.Stop());
}

// A settings file brought from elsewhere and kept by a dotfile manager: a symbolic link to a
// Windows-1252 file left 0644, with a system colour and an enciphered account, on a system where
// the cipher cannot run. The user is told once; after the close the link is still a link, and the
// file it points at keeps every byte the user did not change and is its owner's alone.
void TestJourneys::ForeignSettingsFileWithoutCipher()
{
    TVelbrookProcess app;
    app.Setenv(QStringLiteral("VELBROOK_LIBCRYPTO"), QStringLiteral("/nonexistent/libcrypto.so.3"));
    const QString dotfiles = app.Home() + QStringLiteral("/dotfiles");
    QVERIFY(QDir().mkpath(dotfiles) && QDir().mkpath(app.SettingsDir()));
    const QString target = dotfiles + QStringLiteral("/velbrook.ini");
    const QByteArray account =
        "[FTP]\r\nServer=" + TKey::Encrypt(QStringLiteral("ftp.example.test")).toLatin1() +
        "\r\nPort=2121\r\nUsername=" + TKey::Encrypt(QStringLiteral("bob")).toLatin1() +
        "\r\nPassword=" + TKey::Encrypt(QStringLiteral("pw")).toLatin1() + "\r\nFolder=\r\nPath=\r\n\r\n";
    const QByteArray main = "[Main]\r\nEditor=/opt/\xE9"
                            "diteur\r\nColor=-16777201\r\nMine=\x80 \xC6\xE6\r\n";
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(main + "\r\n" + account);
    }
    QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadGroup | QFileDevice::ReadOther));
    QVERIFY(QFile::link(target, IniPath(app)));

    QVERIFY2(app.Start(), qPrintable(app.Output()));
    const QString closed = CloseMessage(app, QStringLiteral("^Information$"));
    QVERIFY2(closed.isEmpty(), qPrintable(closed));
    QVERIFY2(app.WaitForWindow(kMainTitle, 15000), qPrintable(app.Output()));
    QVERIFY(app.Stop(SIGTERM));

    QVERIFY(QFileInfo(IniPath(app)).isSymLink());
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.startsWith(main + "JPEG=1\r\n"), text.constData());
    QVERIFY2(text.contains("\r\n\r\n" + account), text.constData());
    QCOMPARE(QFile::permissions(target), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ReadUser | QFileDevice::WriteUser);
}

// `velbrook --capture-region` from a second launch opens the overlay of Ctrl+Super+Print, and
// the rectangle picked there becomes the current image.
void TestJourneys::CommandLineCaptureRegion()
{
    TVelbrookProcess app;
    const qulonglong main = StartMain(app);
    QVERIFY2(main, qPrintable(app.Output()));
    QCOMPARE(app.RunAnotherLaunch({QStringLiteral("--capture-region")}), 0);
    const qulonglong overlay = WaitForDialog(app, QStringLiteral("capture"));
    QVERIFY2(overlay, "the region overlay did not open");
    QCOMPARE(Geometry(overlay).size(), ScreenSize());
    const QRect region(QPoint(120, 90), QSize(200, 150));
    QVERIFY(Drag(region.topLeft(), region.topLeft() + QPoint(region.width(), region.height())));
    QVERIFY(DoubleClick(region.center()));
    QVERIFY2(WaitGone(app, QStringLiteral("capture")), "the overlay stayed open");
    QTRY_COMPARE_WITH_TIMEOUT(ActiveWindow(), main, 5000);
    QVERIFY(FocusEmptyTextField());
    const QString saved = app.Home() + QStringLiteral("/region.png");
    QCOMPARE(Save(app, saved, 3), QString());
    QCOMPARE(QImage(saved).size(), region.size());
    QVERIFY(app.Stop());
}

// `--toggle` hides and shows the window as Ctrl+Super+I; `--capture-window` captures the window
// in the foreground (here the main window itself) as Ctrl+Alt+Super+Print.
void TestJourneys::CommandLineToggleAndWindowCapture()
{
    TVelbrookProcess app;
    const qulonglong main = StartMain(app);
    QVERIFY2(main, qPrintable(app.Output()));
    QCOMPARE(app.RunAnotherLaunch({QStringLiteral("--toggle")}), 0);
    QVERIFY2(TVelbrookProcess::WaitViewable(main, false), "--toggle did not hide the window");
    QCOMPARE(app.RunAnotherLaunch({QStringLiteral("--toggle")}), 0);
    QVERIFY2(TVelbrookProcess::WaitViewable(main, true), "--toggle did not show the window");

    QVERIFY(Activate(main));
    const QSize client = Geometry(main).size();
    QCOMPARE(app.RunAnotherLaunch({QStringLiteral("--capture-window")}), 0);
    QTRY_COMPARE_WITH_TIMEOUT(ActiveWindow(), main, 5000);
    QVERIFY(FocusEmptyTextField());
    const QString saved = app.Home() + QStringLiteral("/window.png");
    QCOMPARE(Save(app, saved, 3), QString());
    // The window with its frame: at least the client area, a frame's width more at most.
    const QSize shot = QImage(saved).size();
    QVERIFY2(shot.width() >= client.width() && shot.width() <= client.width() + 40 &&
                 shot.height() >= client.height() && shot.height() <= client.height() + 60,
             qPrintable(QStringLiteral("%1x%2 for a window of %3x%4")
                            .arg(shot.width())
                            .arg(shot.height())
                            .arg(client.width())
                            .arg(client.height())));
    QVERIFY(app.Stop());
}

// `--paste` runs the Paste command: the picture on the clipboard becomes the current image.
void TestJourneys::CommandLinePaste()
{
    TVelbrookProcess app;
    const qulonglong main = StartMain(app);
    QVERIFY2(main, qPrintable(app.Output()));
    // Colours that nothing else of the window shows.
    const QColor first(12, 200, 34), second(250, 3, 130);
    const QImage picture = MakePicture(QSize(40, 30), first, second);
    QByteArray png;
    QBuffer buffer(&png);
    QVERIFY(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
    TClipboardOwner owner(png, QStringLiteral("image/png"));
    QVERIFY(owner.Started());
    QCOMPARE(app.RunAnotherLaunch({QStringLiteral("--paste")}), 0);
    // The command runs after the launch has ended: the preview shows the picture once done
    // (Share and Save are enabled only then, which changes the Tab stops).
    QTRY_VERIFY_WITH_TIMEOUT(WindowShows(main, second), 10000);
    QVERIFY(Activate(main));
    QVERIFY(FocusEmptyTextField());
    const QString saved = app.Home() + QStringLiteral("/pasted.png");
    QCOMPARE(Save(app, saved, 3), QString());
    QVERIFY(SamePixels(QImage(saved), picture));
    QVERIFY(app.Stop());
}

// An address as the image of the command line is downloaded, at start and when a second launch
// hands it over; one that fails says why and leaves the current image.
void TestJourneys::AddressOnTheCommandLine()
{
    TLocalHttpServer web;
    QVERIFY2(web.Start(), qPrintable(web.ErrorText()));
    const QColor first(12, 200, 34), second(250, 3, 130);
    QVERIFY(MakePicture(QSize(40, 30), first, first).save(web.Root() + QStringLiteral("/first.png")));
    QVERIFY(MakePicture(QSize(40, 30), second, second).save(web.Root() + QStringLiteral("/second.png")));

    TVelbrookProcess app;
    const qulonglong main = StartMain(app, {web.Url(QStringLiteral("/first.png"))});
    QVERIFY2(main, qPrintable(app.Output()));
    QTRY_VERIFY_WITH_TIMEOUT(WindowShows(main, first), 10000);

    QCOMPARE(app.RunAnotherLaunch({web.Url(QStringLiteral("/second.png"))}), 0);
    QTRY_VERIFY_WITH_TIMEOUT(WindowShows(main, second), 10000);

    // The next intake clears the temporary folder but for the current image's file.
    QCOMPARE(app.RunAnotherLaunch({web.Url(QStringLiteral("/missing.png"))}), 0);
    const QString error = app.ReadAndCloseBox(10000);
    QVERIFY2(error.contains(QLatin1String("404")), qPrintable(error));
    QVERIFY(WindowShows(main, second));
    QCOMPARE(FilesIn(ProgramTempDir(app), QStringLiteral("*.png")), QStringList{QStringLiteral("second.png")});
    QVERIFY(app.Stop());
}

// With no Velbrook running, `--capture-region` starts it and opens the overlay once its window
// is up; Esc leaves the program running with its window.
void TestJourneys::CommandLineStartsTheProgramFirst()
{
    TVelbrookProcess app;
    QVERIFY(app.Start({QStringLiteral("--capture-region")}));
    QVERIFY2(app.WaitForWindow(kMainTitle, 15000, false), qPrintable(app.Output()));
    const qulonglong overlay = WaitForDialog(app, QStringLiteral("capture"), 15000);
    QVERIFY2(overlay, "the region overlay did not open");
    QVERIFY(Activate(overlay));
    Key(QStringLiteral("Escape"));
    QVERIFY2(WaitGone(app, QStringLiteral("capture")), "the overlay stayed open");
    QVERIFY(app.IsRunning());
    QVERIFY(app.Stop());
}

// The editor opened on a picture from the preview's menu; an arrow, a rectangle, a text and a
// redaction box drawn with the mouse and the tools' keys; Ok (Ctrl+Enter) and Share: the shared
// picture has the marks where they were drawn, and nothing of the secret under the box.
void TestJourneys::AnnotateAndShare()
{
    TFtpTestServer ftp;
    QVERIFY(ftp.Start());
    TVelbrookProcess app;
    const TSettingsFields fields = ftp.ShareSettings();
    SeedSettings(app, fields);

    // 640 × 400 opens at 100 %: a picture pixel is a screen pixel. A magenta corner tells where
    // the picture is; the secret is a green and blue checkerboard.
    const QRgb grey = qRgb(200, 200, 200), magenta = qRgb(255, 0, 255), red = qRgb(255, 0, 0);
    const QRgb black = qRgb(0, 0, 0); // Redact's own colour, whatever the other tools draw with
    const QRgb secretColours[2] = {qRgb(0, 160, 0), qRgb(0, 0, 160)};
    const QRect secret(420, 220, 160, 120);
    QImage picture(640, 400, QImage::Format_RGB32);
    picture.fill(grey);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            picture.setPixel(x, y, magenta);
    for (int y = secret.top(); y <= secret.bottom(); ++y)
        for (int x = secret.left(); x <= secret.right(); ++x)
            picture.setPixel(x, y, secretColours[(x / 4 + y / 4) % 2]);
    QDir().mkpath(app.TempDir());
    const QString source = app.TempDir() + QStringLiteral("/plan.png");
    QVERIFY(picture.save(source));

    const qulonglong main = StartMain(app, {source});
    QVERIFY2(main, qPrintable(app.Output()));
    const QRect frame = Geometry(main);
    TVelbrookProcess::Xdotool({QStringLiteral("mousemove"), QString::number(frame.x() + frame.width() / 4),
                               QString::number(frame.y() + frame.height() / 2), QStringLiteral("click"),
                               QStringLiteral("3")});
    QThread::msleep(300);
    Key({QStringLiteral("Up"), QStringLiteral("Return")}); // "Edit", above "Custom edit"
    const qulonglong editor = WaitForDialog(app, QStringLiteral("^Image editor"));
    QVERIFY2(editor, qPrintable(VisibleTitles(app)));
    Activate(editor);
    QPoint origin;
    QTRY_VERIFY_WITH_TIMEOUT((origin = FindOnScreen(magenta, 10)).x() >= 0, 5000);
    const auto at = [&](int x, int y) { return origin + QPoint(x, y); };
    const auto click = [](QPoint p) {
        TVelbrookProcess::Xdotool({QStringLiteral("mousemove"), QString::number(p.x()),
                                   QString::number(p.y()), QStringLiteral("click"), QStringLiteral("1")});
    };

    click(at(620, 20)); // the picture takes the keys
    Key(QStringLiteral("a"));
    QVERIFY(Drag(at(40, 60), at(240, 60)));
    Key(QStringLiteral("r"));
    QVERIFY(Drag(at(280, 40), at(400, 140)));
    Key(QStringLiteral("t"));
    click(at(60, 200));
    QThread::msleep(200);
    Type(QStringLiteral("Hi"));
    Key(QStringLiteral("Return"));
    Key(QStringLiteral("d"));
    const QRect box = secret.adjusted(-10, -10, 10, 10);
    QVERIFY(Drag(at(box.left(), box.top()), at(box.right() + 1, box.bottom() + 1)));
    Key(QStringLiteral("ctrl+Return"));
    QVERIFY2(WaitGone(app, QStringLiteral("^Image editor")), "the editor stayed open");

    QTRY_COMPARE_WITH_TIMEOUT(ActiveWindow(), main, 5000);
    QVERIFY(FocusEmptyTextField());
    Type(QStringLiteral("Floor plan"));
    Key({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")});
    QTRY_COMPARE_WITH_TIMEOUT(FilesIn(ftp.Root(), QStringLiteral("*.png")).size(), 1, 15000);
    const QStringList images = FilesIn(ftp.Root(), QStringLiteral("*.png"));
    const QImage shared = QImage(ftp.Root() + u'/' + images.first()).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shared.size(), picture.size());
    QCOMPARE(shared.pixel(140, 60), red);  // the arrow's shaft
    QCOMPARE(shared.pixel(236, 60), red);  // its head
    QCOMPARE(shared.pixel(340, 40), red);  // the rectangle's top
    QCOMPARE(shared.pixel(280, 90), red);  // its left side
    QCOMPARE(shared.pixel(340, 90), grey); // its inside
    QCOMPARE(shared.pixel(620, 380), grey);
    int letters = 0; // red pixels of "Hi"
    for (int y = 200; y < 220; ++y)
        for (int x = 60; x < 90; ++x)
            letters += qRed(shared.pixel(x, y)) > 200 && qGreen(shared.pixel(x, y)) < 100;
    QVERIFY2(letters > 10, qPrintable(QString::number(letters)));
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            QVERIFY2(shared.pixel(x, y) == black, qPrintable(QStringLiteral("%1, %2").arg(x).arg(y)));
    QVERIFY(app.Stop());
}

QTEST_GUILESS_MAIN(TestJourneys)
#include "tst_Journeys.moc"
