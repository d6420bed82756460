/*
 * Drives the main window's share through a local FTP test server, with a local HTTP server
 * standing in for the link-shortening service, then checks the uploaded files, the address shown,
 * the recorded dialogs and the window's state. initTestCase starts the servers once, makes the
 * picture fixtures and writes the shortener's fixed reply. Before each test, init empties the
 * server's folder, builds a fresh recording dialogs object and main window, and Configure points
 * the window at the servers. cleanup destroys both and checks that no wait cursor is left. Each
 * btnShareClick blocks until the share ends, while timers and WhenModal act on what shows
 * meanwhile.
 */
#include "app/fPelcastMain.h"
#include "app/uShare.h"
#include "i18n/uGettextTranslator.h"
#include "imaging/uGraphic.h"
#include "net/uHttpClient.h"
#include "tests/support/uFtpTestServer.h"
#include "tests/support/uLocalHttpServer.h"
#include "tests/support/uRecordingDialogs.h"
#include "tests/support/uSecureServers.h"
#include "ui_fPelcastMain.h"
#include "widgets/uColorBox.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

#include <unistd.h>

namespace {
// Gives "<missing>" for a file that cannot be opened, so a check that expects an empty file fails
// on an absent one instead of matching it.
QByteArray ReadAll(const QString& fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A noisy picture, so that its JPEG is well over the few kilobytes after which the breaking
// server account cuts the connection.
QImage Noise(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // Fixed seed: every run draws the same pixels, so the fixtures and their byte sizes repeat
    // from run to run.
    quint32 x = 12345;
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width; ++i) {
            // Linear congruential step; quint32 arithmetic wraps modulo 2^32.
            x = x * 1664525u + 1013904223u;
            // The shift leaves 24 bits, which fill the red, green and blue bytes of the RGB32
            // pixel.
            image.setPixel(i, y, x >> 8);
        }
    return image;
}

// Posts itself again with zero-delay single shots until a modal widget is active, then calls
// answer once with it. Called just before a blocking call that opens a dialog, it runs inside that
// dialog's own event loop. It has no limit: if no modal ever appears, it goes on polling through
// whatever event loops run later.
void WhenModal(const std::function<void(QWidget*)>& answer)
{
    QTimer::singleShot(0, [answer] {
        if (QWidget* modal = QApplication::activeModalWidget())
            answer(modal);
        else
            WhenModal(answer);
    });
}
} // namespace

// QtTest runs the private slots in the order they are declared, with init before and cleanup after
// each test function and each data row, which is why the Cancel test comes last.
class TestShare : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void ShareFileKeepsItsExtension();
    void Share_data();
    void Share();
    void SecondShareOfConvertedBitmap();
    void SaveAfterShareKeepsThePicture_data();
    void SaveAfterShareKeepsThePicture();
    void Faults_data();
    void Faults();
    void NoServerAsksFirst();
    void SetUpThenTheShareGoesOn();
    void UnknownHostKeyIsAskedAbout_data();
    void UnknownHostKeyIsAskedAbout();
    void Shorten();
    void ShortenErrorKeepsAddress();
    void ShortLinkLeadsToTheLongAddress_data();
    void ShortLinkLeadsToTheLongAddress();
    void ShortenReplyMustBeOneAddress_data();
    void ShortenReplyMustBeOneAddress();
    void EncodedPicturesCarryNoText();
    void CtrlShareCopiesShortAddress();
    void UrlButtons_data();
    void UrlButtons();
    void ColorToHex_data();
    void ColorToHex();
    void ColorBoxEntries();
    void DescriptionClearButton();
    // Last: its key press makes the program read the modifiers from the events it has seen,
    // which the Ctrl+Share test (xdotool on the display) must not inherit.
    void CancelStopsTheShare_data();
    void CancelStopsTheShare();

private:
    // The files of the server's folder (sub-folders excluded) that a share added, by name.
    QStringList Uploaded() const;
    // Path of a file in the root of the FTP server's folder; files under "sub" are not reached
    // this way.
    QString Remote(const QString& name) const { return ftp.Root() + QLatin1Char('/') + name; }
    void Configure();

    // Started once in initTestCase; its Root() folder is what Uploaded, Remote and init read and
    // clear.
    TFtpTestServer ftp;
    // Serves files under its Root() at Url(); its api-create.php file is the shortening service's
    // reply.
    TLocalHttpServer http;
    // Holds the photo and bitmap written once in initTestCase, and the files that Save writes.
    QTemporaryDir fixtures;
    QString photo, bitmap;
    // Both are rebuilt in init and destroyed in cleanup, the window before the dialogs.
    std::unique_ptr<TfrmMainPelcast> w;
    std::unique_ptr<TRecordingDialogs> dialogs;
    std::unique_ptr<TSecureServer> secure; // started by the first test that needs it
    // Becomes XDG_CONFIG_HOME in initTestCase and receives the extracted translations for the
    // French rows.
    QTemporaryDir config;
};

void TestShare::initTestCase()
{
    // Parameters' Ok writes the settings file: here, not in the user's.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    // Servers are started once for the whole run; every test shares them.
    QVERIFY(ftp.Start());
    QVERIFY2(http.Start(), qPrintable(http.ErrorText()));
    // Made once and never removed by init, which deletes only the files of the root folder.
    QVERIFY(QDir(ftp.Root()).mkdir(QStringLiteral("sub")));
    photo = fixtures.filePath(QStringLiteral("Photo.JPG"));
    // 160 by 120 noise at quality 90, so the upload is large enough for the breaking account to
    // cut it.
    QVERIFY(Noise(160, 120).save(photo, "JPEG", 90));
    bitmap = fixtures.filePath(QStringLiteral("A.bmp"));
    QVERIFY(Noise(90, 70).save(bitmap, "BMP"));
    // Whatever requests api-create.php under the server's root gets the address of /abc on the
    // same server; Shorten and the Ctrl+Share test expect exactly that address.
    QFile reply(http.Root() + QStringLiteral("/api-create.php"));
    QVERIFY(reply.open(QIODevice::WriteOnly));
    reply.write(http.Url(QStringLiteral("/abc")).toUtf8());
}

void TestShare::init()
{
    // Only files are removed, so the "sub" folder stays for the folder row of Share.
    for (const QString& name : QDir(ftp.Root()).entryList(QDir::Files))
        QFile::remove(Remote(name));
    // A fresh window per test, so settings changed by one test never reach the next.
    dialogs = std::make_unique<TRecordingDialogs>();
    w = std::make_unique<TfrmMainPelcast>();
    Configure();
}

void TestShare::cleanup()
{
    // The window goes before the dialogs, and a wait cursor left by a share fails every test that
    // follows.
    w.reset();
    dialogs.reset();
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void TestShare::Configure()
{
    // The server and account the FTP test server accepts; tests change single fields afterwards,
    // such as the port for a refused connection or the user for a faulty account.
    w->sFTPServer = QStringLiteral("127.0.0.1");
    w->iFTPPort = ftp.Port();
    w->sFTPUsername = QStringLiteral("velbrook");
    w->sFTPPassword = QStringLiteral("secret");
    w->sFTPFolder.clear();
    w->sHTTPPath = QStringLiteral("http://example.org/i/");
    // The shortener base with an empty path; the window requests api-create.php under it, as the
    // request log in Shorten shows.
    w->sShortener = http.Url(QString());
    w->iBGColorKind = bckFile;
    w->bJPEG = true;
    w->bBeep = false;
    // White is selected, so with bckFile a plain share writes "#FFFFFF" in its .color file.
    w->findChild<TShare*>()->ColorBox().SelectColor(0xFFFFFF);
}

QStringList TestShare::Uploaded() const
{
    // Sorted by name, a picture comes before its .color and .desc files, whose names extend it, so
    // tests take the picture as the first entry as long as the folder holds a single share.
    return QDir(ftp.Root()).entryList(QDir::Files, QDir::Name);
}

void TestShare::ShareFileKeepsItsExtension()
{
    w->LoadImage(photo);
    w->show();
    w->activateWindow();
    // Focus can only be set and checked once the window is active.
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    w->ui->btnShare->setFocus();
    QTRY_VERIFY(w->ui->btnShare->hasFocus());
    // The share blocks here until the upload ends.
    w->btnShareClick();
    QCOMPARE(dialogs->informations + dialogs->errors, QStringList());
    // Share had the focus and has it again (not Save, which took it while Share was disabled).
    QVERIFY(w->ui->btnShare->hasFocus());
    const QStringList files = Uploaded();
    QCOMPARE(files.size(), 3);
    const QString image = files.at(0);
    // The remote name is 36 generated characters followed by the source file's own extension,
    // capitals kept: 40 characters for ".JPG".
    QVERIFY2(image.endsWith(QLatin1String(".JPG")) && image.size() == 36 + 4, qPrintable(image));
    QCOMPARE(files, QStringList({image, image + ".color", image + ".desc"}));
    QCOMPARE(ReadAll(Remote(image)), ReadAll(photo));
    // An empty description still uploads an empty .desc file; an absent one would read as
    // "<missing>".
    QCOMPARE(ReadAll(Remote(image + ".desc")), QByteArray());
    QCOMPARE(ReadAll(Remote(image + ".color")), QByteArray("#FFFFFF"));
    // Address = HTTP path + remote name; with bckFile the colour travels in the .color file, not
    // in the address.
    QCOMPARE(w->ui->lbledtURL->text(), "http://example.org/i/" + image);
    QVERIFY(w->ui->btnCopy->isEnabled() && w->ui->btnOpen->isEnabled() && w->ui->btnTinyURL->isEnabled());
    QVERIFY(w->ui->miParameters->isEnabled());
    QVERIFY(w->ui->btnShare->isEnabled());
    QCOMPARE(w->fnImage, photo);
}

void TestShare::Share_data()
{
    // pasted means a picture set from memory with SetPreviewBitmap rather than loaded from a file.
    QTest::addColumn<QString>("source"); // photo, bmp or pasted
    QTest::addColumn<bool>("jpeg");
    QTest::addColumn<QString>("description");
    // Compared with bckFile in Share; the rows with 1 expect the colour in the address, the row
    // with 2 expects no colour anywhere.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("httpPath");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("ext");
    // What the address carries after the picture's name, such as the colour query.
    QTest::addColumn<QString>("urlTail");
    QTest::addColumn<QByteArray>("descBytes");

    const QString path = QStringLiteral("http://example.org/i/");
    // With JPEG on, a bitmap goes up converted, under a lowercase ".jpg".
    QTest::newRow("bitmap converted") << "bmp" << true << "" << 0 << path << ""
                                      << ".jpg"
                                      << "" << QByteArray();
    // With JPEG off, the bitmap's own bytes go up under ".bmp".
    QTest::newRow("bitmap as it is") << "bmp" << false << "" << 0 << path << ""
                                     << ".bmp"
                                     << "" << QByteArray();
    QTest::newRow("pasted bitmap") << "pasted" << true << "" << 0 << path << ""
                                   << ".jpg"
                                   << "" << QByteArray();
    // The description is stored as UTF-8: é becomes the two bytes C3 A9.
    QTest::newRow("accented description") << "photo" << true << QString::fromUtf8("é") << 0 << path << ""
                                          << ".JPG"
                                          << "" << QByteArray("\xC3\xA9");
    // The HTTP path has no query, so the colour starts one with "?".
    QTest::newRow("colour parameter") << "photo" << true << "" << 1 << path << ""
                                      << ".JPG"
                                      << "?color=#204080" << QByteArray();
    // The HTTP path already has a query, so the colour is added with "&".
    QTest::newRow("colour parameter after a query")
        << "photo" << true << "" << 1 << "http://example.org/v.php?img="
        << ""
        << ".JPG"
        << "&color=#204080" << QByteArray();
    QTest::newRow("no colour") << "photo" << true << "" << 2 << path << ""
                               << ".JPG"
                               << "" << QByteArray();
    // Without a closing slash the folder setting becomes part of the file name: the files land in
    // the root as "imgs" followed by the generated name.
    QTest::newRow("folder glued to the name") << "photo" << true << "" << 0 << path << "imgs"
                                              << ".JPG"
                                              << "" << QByteArray();
    // With a closing slash the files land inside the "sub" folder.
    QTest::newRow("folder") << "photo" << true << "" << 0 << path << "sub/"
                            << ".JPG"
                            << "" << QByteArray();
}

void TestShare::Share()
{
    QFETCH(QString, source);
    QFETCH(bool, jpeg);
    QFETCH(QString, description);
    QFETCH(int, kind);
    QFETCH(QString, httpPath);
    QFETCH(QString, folder);
    QFETCH(QString, ext);
    QFETCH(QString, urlTail);
    QFETCH(QByteArray, descBytes);

    w->bJPEG = jpeg;
    w->iBGColorKind = kind;
    w->sHTTPPath = httpPath;
    w->sFTPFolder = folder;
    w->findChild<TShare*>()->ColorBox().SelectColor(0x804020); // red 32, green 64, blue 128
    w->ui->edtbtnDescription->setText(description);
    if (source == QLatin1String("pasted"))
        w->SetPreviewBitmap(Noise(50, 40));
    else
        w->LoadImage(source == QLatin1String("bmp") ? bitmap : photo);
    // Kept to check that the share leaves the window's current image as it was.
    const QString original = w->fnImage;

    w->btnShareClick();
    QCOMPARE(dialogs->informations + dialogs->errors, QStringList());

    // Every file of the share is in the folder the setting names, glued to it as it stands.
    QDir remote(ftp.Root());
    QString prefix;
    // For "sub/" the files are read inside that folder with no prefix; otherwise the setting
    // (empty in most rows) is the start of each name in the root.
    if (folder == QLatin1String("sub/"))
        remote.cd(QStringLiteral("sub"));
    else
        prefix = folder;
    const QStringList files = remote.entryList(QDir::Files, QDir::Name);
    QVERIFY2(files.size() >= 2, qPrintable(files.join(' ')));
    const QString image = files.at(0);
    // Example: folder "imgs" and ".JPG" give a name of 4 + 36 + 4 = 44 characters.
    QVERIFY2(image.startsWith(prefix) && image.endsWith(ext) &&
                 image.size() == prefix.size() + 36 + ext.size(),
             qPrintable(image));
    // The generated part alone: the address uses it without the folder prefix.
    const QString G = image.mid(prefix.size(), 36);
    QStringList expected = {image, image + ".desc"};
    // A .color file is written only for the bckFile kind; its name sorts between the picture and
    // its .desc.
    if (kind == bckFile)
        expected.insert(1, image + ".color");
    QCOMPARE(files, expected);
    QCOMPARE(ReadAll(remote.filePath(image + ".desc")), descBytes);
    if (kind == bckFile)
        QCOMPARE(ReadAll(remote.filePath(image + ".color")), QByteArray("#204080"));

    const QByteArray uploaded = ReadAll(remote.filePath(image));
    // Converted or written from memory, only what went up is a JPEG: the current image stays
    // the picture the user sees.
    QCOMPARE(w->fnImage, original);
    // FF D8 is the JPEG start-of-image marker; files that were not converted go up byte for byte.
    if (ext == QLatin1String(".jpg"))
        QVERIFY(uploaded.startsWith("\xFF\xD8"));
    else
        QCOMPARE(uploaded, ReadAll(original));
    QCOMPARE(w->ui->lbledtURL->text(), httpPath + G + ext + urlTail);
}

void TestShare::SecondShareOfConvertedBitmap()
{
    w->LoadImage(bitmap);
    w->btnShareClick();
    QCOMPARE(w->fnImage, bitmap);
    // At this point the folder holds one share, so the first name is the picture.
    const QString first = Uploaded().at(0);
    QVERIFY(first.endsWith(QLatin1String(".jpg")));
    const QByteArray firstBytes = ReadAll(Remote(first));
    // Emptied so that the next Uploaded().at(0) is the second share's picture.
    for (const QString& name : Uploaded())
        QFile::remove(Remote(name));
    // The same JPEG goes up again, under a new name, without a second conversion.
    w->btnShareClick();
    QCOMPARE(w->fnImage, bitmap);
    const QString second = Uploaded().at(0);
    // Each share gets a new generated name, even for the same picture.
    QVERIFY(second != first && second.endsWith(QLatin1String(".jpg")));
    QCOMPARE(ReadAll(Remote(second)), firstBytes);
    QCOMPARE(dialogs->informations + dialogs->errors, QStringList());

    // Another picture is converted anew.
    w->SetPreviewBitmap(Noise(30, 20));
    for (const QString& name : Uploaded())
        QFile::remove(Remote(name));
    w->btnShareClick();
    QVERIFY(ReadAll(Remote(Uploaded().at(0))) != firstBytes);
}

void TestShare::SaveAfterShareKeepsThePicture_data()
{
    QTest::addColumn<bool>("inMemory");
    QTest::newRow("a capture held in memory") << true;
    QTest::newRow("a bitmap file") << false;
}

// Only what goes up is a JPEG: Save, Copy and the editor still take the picture the user sees.
void TestShare::SaveAfterShareKeepsThePicture()
{
    QFETCH(bool, inMemory);
    // Converted so it compares equal with pictures read back from files, which may load in another
    // format.
    const QImage original = Noise(120, 80).convertToFormat(QImage::Format_RGB32);
    if (inMemory) {
        w->SetPreviewBitmap(original);
    } else {
        const QString file = fixtures.filePath(QStringLiteral("kept.bmp"));
        QVERIFY(original.save(file, "BMP"));
        w->LoadImage(file);
    }
    w->btnShareClick();
    QCOMPARE(dialogs->informations + dialogs->errors, QStringList());
    // What went up is a JPEG, lossy, while what Save and the preview hold must stay the exact
    // pixels.
    QVERIFY(ReadAll(Remote(Uploaded().at(0))).startsWith("\xFF\xD8"));

    const QString target = fixtures.filePath(QStringLiteral("after-share.png"));
    QFile::remove(target);
    // SaveImageTo returns the path it wrote; PNG is lossless, so the pixels must come back equal
    // to the original.
    QCOMPARE(w->SaveImageTo(target), target);
    QCOMPARE(QImage(target).convertToFormat(QImage::Format_RGB32), original);
    QCOMPARE(w->PreviewGraphic().Image().convertToFormat(QImage::Format_RGB32), original);
}

void TestShare::Faults_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("french");
    QTest::addColumn<QString>("heading"); // what failed, where, and what to do
    QTest::addColumn<QString>("reason");  // the server's or the library's own words

    // One fault, with the heading and reason expected in English and in French.
    struct TFault
    {
        const char* name;
        const char* user;
        const char* password;
        bool refused;
        const char *heading, *reason, *headingFr, *reasonFr;
    };
    // The users name accounts of the FTP test server with a fault each; refused uses a port
    // nothing listens on instead of an account.
    const TFault faults[] = {
        {"connection refused", "velbrook", "secret", true,
         "Velbrook could not connect to the server 127.0.0.1.\r\nCheck the server's name and its port",
         "Details: Could not connect to 127.0.0.1, port",
         "Velbrook n'a pas pu se connecter au serveur 127.0.0.1.\r\nVérifiez le nom du serveur et son port",
         "Détails : Impossible de se connecter à 127.0.0.1, port"},
        {"wrong password", "velbrook", "wrong", false,
         "The server 127.0.0.1 refused the login.\r\nCheck the user name and the password",
         "The server said: Authentication failed.",
         "Le serveur 127.0.0.1 a refusé la connexion.\r\nVérifiez le nom d'utilisateur et le mot de passe",
         "Réponse du serveur : Authentication failed."},
        {"upload refused", "reader", "secret", false, "The server 127.0.0.1 refused to store ",
         "The server said: Not enough privileges.", "Le serveur 127.0.0.1 a refusé d'enregistrer ",
         "Réponse du serveur : Not enough privileges."},
        {"full disk", "full", "secret", false, "The server 127.0.0.1 refused to store ",
         "The server said: None; transfer aborted.", "Le serveur 127.0.0.1 a refusé d'enregistrer ",
         "Réponse du serveur : None; transfer aborted."},
        {"closed in the middle", "breaker", "secret", false,
         "The upload to the server 127.0.0.1 was interrupted.\r\nShare again",
         "Details: The server closed the connection",
         "L'envoi vers le serveur 127.0.0.1 a été interrompu.\r\nPartagez de nouveau",
         "Détails : Le serveur a fermé la connexion"},
        {"no answer", "sleeper", "secret", false, "The upload to the server 127.0.0.1 was interrupted.",
         "Details: ", "L'envoi vers le serveur 127.0.0.1 a été interrompu.", "Détails : "},
    };
    // Each fault gives two rows, English then French: 12 rows for the 6 faults.
    for (const TFault& f : faults)
        for (const bool french : {false, true})
            QTest::addRow("%s, %s", f.name, french ? "French" : "English")
                << f.user << f.password << f.refused << french
                << QString::fromUtf8(french ? f.headingFr : f.heading)
                << QString::fromUtf8(french ? f.reasonFr : f.reason);
}

void TestShare::Faults()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, refused);
    QFETCH(bool, french);
    QFETCH(QString, heading);
    QFETCH(QString, reason);

    // Installed only for the French rows and removed before it goes out of scope, so no later test
    // reads French text.
    TGettextTranslator translator;
    if (french) {
        // Extracts the catalogues under the test's config folder, then binds the "locale" folder
        // in it for French.
        TGettextTranslator::ExtractTranslations(config.path() + QLatin1Char('/'));
        QVERIFY(translator.Bind(config.filePath(QStringLiteral("locale")), QStringLiteral("fr")));
        QCoreApplication::installTranslator(&translator);
    }
    // UnusedPort gives a port with no listener, so the connection is refused.
    w->iFTPPort = refused ? TFtpTestServer::UnusedPort() : ftp.Port();
    w->sFTPUsername = user;
    w->sFTPPassword = password;
    w->LoadImage(photo);
    // A failed share must leave this text in place.
    w->ui->lbledtURL->setText(QStringLiteral("previous"));

    // While the share waits, the window runs: the timer ticks, Share and Parameters are
    // disabled, and a second click starts nothing.
    int ticks = 0;
    // Starts true and is ANDed at each tick, so a single tick that finds Share or Parameters
    // enabled, or no wait cursor, makes it false; with no tick at all it stays true.
    bool lockedMeanwhile = true;
    QString progressShown;
    QTimer timer;
    // Runs in the event loop that btnShareClick keeps turning while it waits for the server, every
    // 100 ms.
    connect(&timer, &QTimer::timeout, this, [&] {
        ++ticks;
        lockedMeanwhile = lockedMeanwhile && !w->ui->btnShare->isEnabled() &&
                          !w->ui->miParameters->isEnabled() && QApplication::overrideCursor() &&
                          QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        const auto* progress = w->findChild<QProgressBar*>(QStringLiteral("pbShare"));
        if (progress && !progress->isHidden())
            progressShown = progress->text();
        // A click while sharing must start nothing; a second share would give a second error
        // below.
        w->btnShareClick();
    });
    timer.start(100);
    w->btnShareClick();
    timer.stop();
    // Removed before the checks, so a failing check cannot leave the translator installed.
    QCoreApplication::removeTranslator(&translator);

    // An error, with the error's icon, once.
    QCOMPARE(dialogs->informations, QStringList());
    QCOMPARE(dialogs->errors.size(), 1);
    const QString message = dialogs->errors.at(0);
    // Logged on one line, each CRLF shown as " | ".
    qInfo("%s", qPrintable(QString(message).replace(QLatin1String("\r\n"), QLatin1String(" | "))));
    const QString frame = french ? QStringLiteral("Une erreur est survenue :\r\n\r\n")
                                 : QStringLiteral("An error occured:\r\n\r\n");
    // The message starts with the generic frame, then the heading saying what failed, where, and
    // what to do.
    QVERIFY2(message.startsWith(frame + heading), qPrintable(message));
    // The server's own words come after the program's.
    QVERIFY2(message.indexOf(reason) > message.indexOf(heading), qPrintable(message));
    // Neither the password nor the FTP PASS command may appear in what the user sees.
    QVERIFY2(!message.contains(QLatin1String("secret")) && !message.contains(QLatin1String("PASS")),
             qPrintable(message));
    QVERIFY(lockedMeanwhile);
    if (user == QLatin1String("sleeper")) {
        // At least 10 ticks of 100 ms: the window kept running for a second or more while the
        // server stayed silent.
        QVERIFY(ticks >= 10);
        // The upload waits for the server: its progress is on show meanwhile.
        QVERIFY2(progressShown.contains(QLatin1String(" of ")), qPrintable(progressShown));
    }
    // The progress bar shown during the upload is hidden again once the share ends.
    QVERIFY(w->findChild<QProgressBar*>(QStringLiteral("pbShare"))->isHidden());
    QCOMPARE(w->ui->lbledtURL->text(), QStringLiteral("previous"));
    QVERIFY(w->ui->miParameters->isEnabled());
    QVERIFY(w->ui->btnShare->isEnabled());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(w->fnImage, photo);
    // A failed or interrupted upload leaves no file in the folder.
    QCOMPARE(Uploaded(), QStringList());
}

void TestShare::CancelStopsTheShare_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Esc in the main window") << true;
    QTest::newRow("the Cancel button") << false;
}

void TestShare::CancelStopsTheShare()
{
    QFETCH(bool, escape);
    // The server never answers the upload: only the user ends the share.
    w->sFTPUsername = QStringLiteral("sleeper");
    w->LoadImage(photo);
    w->ui->lbledtURL->setText(QStringLiteral("previous"));
    QElapsedTimer clock;
    clock.start();
    // Half a second in, while the share waits for the silent server.
    QTimer::singleShot(500, this, [&] {
        if (escape) {
            // The key goes to the focused widget, or to the window when nothing has focus.
            QWidget* focus = QApplication::focusWidget();
            QTest::keyClick(focus ? focus : w.get(), Qt::Key_Escape);
        } else {
            auto* cancel = w->findChild<QToolButton*>(QStringLiteral("btnCancelShare"));
            // A failure here only leaves the lambda; the share then runs on until it ends without
            // a cancel.
            QVERIFY(cancel && cancel->isVisibleTo(w.get()));
            cancel->click();
        }
    });
    w->btnShareClick();
    // Faults shows that the silent account otherwise ends in an error; no error and a quick return
    // mean the cancel ended the share.
    QVERIFY(clock.elapsed() < 8000);
    QCOMPARE(dialogs->informations + dialogs->errors, QStringList());
    QCOMPARE(w->ui->lbledtURL->text(), QStringLiteral("previous"));
    QCOMPARE(Uploaded(), QStringList());
    QVERIFY(w->ui->btnShare->isEnabled());
    QVERIFY(w->ui->miParameters->isEnabled());
}

void TestShare::UnknownHostKeyIsAskedAbout_data()
{
    QTest::addColumn<bool>("trust");
    QTest::newRow("Yes pins the key and shares") << true;
    QTest::newRow("No shares nothing") << false;
}

void TestShare::UnknownHostKeyIsAskedAbout()
{
    QFETCH(bool, trust);
    // The SFTP test server logs in a system account, which needs root.
    if (::geteuid() != 0)
        QSKIP("sshd logs in a test account: this needs root");
    // Started by the first row and kept for the second.
    if (!secure) {
        secure = std::make_unique<TSecureServer>(TSecureServer::Sftp);
        QVERIFY2(secure->Start(), qPrintable(secure->ErrorText()));
    }
    const TSecureServer& sftp = *secure;
    QTemporaryDir home;
    const QByteArray ownHome = qgetenv("HOME");
    // An empty home folder: the host key is unknown, so the share must ask about it. HOME is
    // restored right after the click.
    qputenv("HOME", QFile::encodeName(home.path())); // no known_hosts there
    w->sFTPProtocol = QStringLiteral("sftp");
    w->iFTPPort = sftp.Port();
    w->sFTPUsername = sftp.Account().Name;
    w->sFTPPassword = sftp.Account().Password;
    w->LoadImage(photo);
    w->ui->lbledtURL->setText(QStringLiteral("previous"));
    // The recording dialogs give this answer to the host-key question.
    dialogs->answer = trust;
    w->btnShareClick();
    qputenv("HOME", ownHome);

    QCOMPARE(dialogs->confirmations.size(), 1);
    QVERIFY2(dialogs->confirmations.at(0).contains(QLatin1String("SHA256:")),
             qPrintable(dialogs->confirmations.at(0)));
    QCOMPARE(dialogs->informations + dialogs->errors, QStringList());
    // The key is kept in the settings only when the user trusted it.
    QCOMPARE(w->sFTPHostKey.isEmpty(), !trust);
    const QStringList published = QDir(sftp.Root()).entryList(QDir::Files);
    // Emptied so that the next row starts from an empty folder.
    for (const QString& name : published)
        QFile::remove(sftp.Root() + QLatin1Char('/') + name);
    if (trust) {
        QCOMPARE(published.size(), 3);
        QVERIFY(w->ui->lbledtURL->text().startsWith(w->sHTTPPath));
        // The kept key is the one the question showed to the user.
        QVERIFY(dialogs->confirmations.at(0).contains(w->sFTPHostKey));
    } else {
        QCOMPARE(published, QStringList());
        QCOMPARE(w->ui->lbledtURL->text(), QStringLiteral("previous"));
    }
}

void TestShare::NoServerAsksFirst()
{
    // An empty server name makes the share ask whether to set the parameters up.
    w->sFTPServer.clear();
    w->LoadImage(photo);
    // First No: only the question is asked, and nothing else opens.
    dialogs->answer = false;
    w->btnShareClick();
    const QString question =
        QStringLiteral("FTP parameters has not been set!\r\n\r\nDo you want to setup them now?");
    QCOMPARE(dialogs->confirmations, QStringList{question});

    bool opened = false;
    // Second click, Yes: the parameters dialog opens and is cancelled.
    WhenModal([&](QWidget* modal) {
        opened = modal->objectName() == QLatin1String("TfrmParameters");
        QMetaObject::invokeMethod(modal, "reject");
    });
    dialogs->answer = true;
    w->btnShareClick();
    QVERIFY(opened);
    // Cancelling the parameters adds no second question within the same click.
    QCOMPARE(dialogs->confirmations.size(), 2);
    QCOMPARE(Uploaded(), QStringList());
    QVERIFY(w->ui->miParameters->isEnabled());
}

// Yes to the setup question, the account typed in Parameters and Ok: the share asked for follows.
void TestShare::SetUpThenTheShareGoesOn()
{
    w->sFTPServer.clear();
    w->LoadImage(photo);
    dialogs->answer = true;
    // Fills the account in the parameters dialog and presses Ok, as the user would.
    WhenModal([this](QWidget* modal) {
        const auto field = [modal](const char* name) { return modal->findChild<QLineEdit*>(name); };
        field("edtbtnFTPServer")->setText(QStringLiteral("127.0.0.1"));
        field("edtbtnFTPUsername")->setText(QStringLiteral("velbrook"));
        field("edtbtnFTPPassword")->setText(QStringLiteral("secret"));
        field("edtbtnHTTPPath")->setText(QStringLiteral("http://example.org/i/"));
        modal->findChild<QSpinBox*>(QStringLiteral("spedFTPPort"))->setValue(ftp.Port());
        QMetaObject::invokeMethod(modal, "accept");
    });
    w->btnShareClick();
    // After Ok the share goes on without asking again.
    QCOMPARE(dialogs->confirmations.size(), 1);
    QCOMPARE(dialogs->informations + dialogs->errors, QStringList());
    const QStringList files = Uploaded();
    QCOMPARE(files.size(), 3);
    QCOMPARE(w->ui->lbledtURL->text(), "http://example.org/i/" + files.at(0));
}

void TestShare::Shorten()
{
    // Carries a default port, a space, an escaped space, "&" and "#", to see how each reaches the
    // service.
    w->ui->lbledtURL->setText(QStringLiteral("http://example.org:80/i/my shot%20two.png?x=1&color=#FF0000"));
    QVERIFY(w->ui->btnTinyURL->isEnabled());
    w->btnTinyURLClick();
    QCOMPARE(dialogs->informations + dialogs->errors, QStringList());
    // The shortener's fixed reply, the address of /abc.
    QCOMPARE(w->ui->lbledtURL->text(), http.Url(QStringLiteral("/abc")));
    // Shorten is disabled once the address is the service's own.
    QVERIFY(!w->ui->btnTinyURL->isEnabled());
    QVERIFY(w->ui->btnCopy->isEnabled());

    // What the service received: the address decoded, then encoded once, without its fragment.
    THttpClient client;
    // The local server answers /log with the requests it received.
    const QByteArray requests = client.Get(http.Url(QStringLiteral("/log")));
    // Traced: ":80" dropped, "my shot%20two" decoded to "my shot two" and encoded to
    // "my%20shot%20two", "&" sent as %26 and "#" as %23, so both stay inside the url parameter.
    QVERIFY2(requests.contains(
                 "/api-create.php?url=http://example.org/i/my%20shot%20two.png?x=1%26color=%23FF0000"),
             requests.constData());
}

// Where a short link of the local shortening service leads (its redirect's Location).
static QString Target(const QString& shortLink)
{
    TCurlTransfer transfer;
    QByteArray headers;
    // Redirects are not followed (curl's default), so the Location header of the first reply is
    // what is read.
    transfer.SetOpt(CURLOPT_URL, shortLink.toUtf8().constData());
    transfer.SetOpt(
        CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
            static_cast<QByteArray*>(out)->append(data, qsizetype(size * count));
            return size * count;
        });
    transfer.SetOpt(CURLOPT_HEADERDATA, &headers);
    transfer.Perform();
    // "location:" is 9 characters, so mid(9) leaves the target, trimmed of spaces and the line's
    // CR.
    for (const QByteArray& line : headers.split('\n'))
        if (line.toLower().startsWith("location:"))
            return QString::fromUtf8(line.mid(9).trimmed());
    return QStringLiteral("<no redirect>");
}

void TestShare::ShortLinkLeadsToTheLongAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("colour parameter") << "http://example.org/i/A.jpg?color=#204080";
    QTest::newRow("colour parameter after a query") << "http://example.org/v.php?img=A.jpg&color=#204080";
    QTest::newRow("plus signs") << "http://example.org/i/a+b.png?q=x+y";
    QTest::newRow("escaped space") << "http://example.org/i/my%20shot.png";
}

// The service keeps the address its parameter carries: the short link must lead to the whole
// long address, its query and its colour included.
void TestShare::ShortLinkLeadsToTheLongAddress()
{
    QFETCH(QString, address);
    // This path of the local server stores each address and answers with a short link that
    // redirects to it.
    w->sShortener = http.Url(QStringLiteral("/short"));
    w->ui->lbledtURL->setText(address);
    w->btnTinyURLClick();
    QCOMPARE(dialogs->informations + dialogs->errors, QStringList());
    const QString shortLink = w->ui->lbledtURL->text();
    QVERIFY2(shortLink.startsWith(http.Url(QStringLiteral("/s/"))), qPrintable(shortLink));
    QCOMPARE(Target(shortLink), address);
}

void TestShare::ShortenReplyMustBeOneAddress_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("shortAddress"); // empty: refused
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("an error word") << QByteArray("Error") << "";
    QTest::newRow("a page") << QByteArray("<html><body>Service unavailable</body></html>") << "";
    QTest::newRow("two addresses") << QByteArray("https://s.example/a https://s.example/b") << "";
    QTest::newRow("another scheme") << QByteArray("javascript:alert(1)") << "";
    QTest::newRow("a local file") << QByteArray("file:///etc/passwd") << "";
    QTest::newRow("no host") << QByteArray("https://") << "";
    QTest::newRow("line end after the address")
        << QByteArray("https://s.example/abc\r\n") << "https://s.example/abc";
    QTest::newRow("http") << QByteArray("http://s.example/abc") << "http://s.example/abc";
}

void TestShare::ShortenReplyMustBeOneAddress()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, shortAddress);
    // One folder per row, named after its tag: "an error word" gives "/reply-an-error-word".
    const QString folder = QStringLiteral("/reply-%1").arg(QTest::currentDataTag()).replace(' ', '-');
    // mkpath takes the path relative to the root, without its leading slash.
    QVERIFY(QDir(http.Root()).mkpath(folder.mid(1)));
    QFile file(http.Root() + folder + QStringLiteral("/api-create.php"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(reply);
    file.close();
    w->sShortener = http.Url(folder);
    const QString address = QStringLiteral("http://example.org/i/a.png");
    w->ui->lbledtURL->setText(address);
    w->btnTinyURLClick();
    // Only the last two rows hold a usable address; trailing CR LF is dropped.
    if (!shortAddress.isEmpty()) {
        QCOMPARE(dialogs->informations + dialogs->errors, QStringList());
        QCOMPARE(w->ui->lbledtURL->text(), shortAddress);
        return;
    }
    // The long address stays, and the service's answer is shown as the error.
    QCOMPARE(w->ui->lbledtURL->text(), address);
    // The service's raw reply ends the error message; for the empty reply it ends at ":\r\n".
    QCOMPARE(
        dialogs->errors,
        QStringList("An error occured:\r\n\r\nThe shortening service did not answer with an address:\r\n" +
                    QString::fromUtf8(reply)));
}

// A picture that came with texts (as the clipboard's often do) is written without them.
void TestShare::EncodedPicturesCarryNoText()
{
    QImage picture = Noise(40, 30);
    // Texts a QImage can carry into the file it is written to.
    picture.setText(QStringLiteral("date:create"), QStringLiteral("2026-01-02T03:04:05+00:00"));
    picture.setText(QStringLiteral("Software"), QStringLiteral("some editor"));
    w->SetPreviewBitmap(picture);
    w->btnShareClick();
    QCOMPARE(dialogs->informations + dialogs->errors, QStringList());
    // Nothing else is in the folder, so the first file is the picture.
    const QByteArray shared = ReadAll(Remote(Uploaded().at(0)));
    QVERIFY(shared.startsWith("\xFF\xD8"));
    QVERIFY(!shared.contains("date:create") && !shared.contains("2026-01-02"));
    QVERIFY(!shared.contains("Software") && !shared.contains("some editor"));

    // Saved from memory in the other kinds.
    w->SetPreviewBitmap(picture);
    // Each format is written from memory and read back as bytes.
    for (const char* kind : {"png", "gif", "bmp"}) {
        const QString target = fixtures.filePath(QStringLiteral("text.") + kind);
        QCOMPARE(w->SaveImageTo(target), target);
        const QByteArray saved = ReadAll(target);
        QVERIFY2(!saved.contains("date:create") && !saved.contains("some editor"), kind);
    }
}

void TestShare::ShortenErrorKeepsAddress()
{
    // No such path: the local server answers 404.
    w->sShortener = http.Url(QStringLiteral("/nowhere"));
    w->ui->lbledtURL->setText(QStringLiteral("http://example.org/i/a.png"));
    w->btnTinyURLClick();
    QCOMPARE(dialogs->informations, QStringList());
    QCOMPARE(dialogs->errors.size(), 1);
    const QString message = dialogs->errors.at(0);
    // What failed and where, what to do, then the service's own answer.
    QVERIFY2(message.startsWith("An error occured:\r\n\r\nThe shortening service " + w->sShortener +
                                " could not shorten the address.\r\nThe long address is kept"),
             qPrintable(message));
    // The service's own answer closes the message.
    QVERIFY2(message.endsWith(QLatin1String("404 File not found")), qPrintable(message));
    QCOMPARE(w->ui->lbledtURL->text(), QStringLiteral("http://example.org/i/a.png"));
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void TestShare::CtrlShareCopiesShortAddress()
{
    // Runs only under X, with xdotool to hold Ctrl on the display and xclip to read the clipboard.
    if (QGuiApplication::platformName() != QLatin1String("xcb") ||
        QStandardPaths::findExecutable("xdotool").isEmpty() ||
        QStandardPaths::findExecutable("xclip").isEmpty())
        QSKIP("needs an X display with xdotool and xclip");
    w->LoadImage(photo);
    // Ctrl is held on the display for the whole click and released afterwards, whatever the
    // result.
    QCOMPARE(
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("ctrl")}), 0);
    w->btnShareClick();
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("ctrl")});
    QCOMPARE(dialogs->informations + dialogs->errors, QStringList());
    const QString shortAddress = http.Url(QStringLiteral("/abc"));
    // With Ctrl held, the share ends with the short address shown.
    QCOMPARE(w->ui->lbledtURL->text(), shortAddress);

    // xclip asks this process for the clipboard: keep the event loop running meanwhile.
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    // QTRY keeps the event loop turning, so this process can answer xclip's clipboard request
    // before xclip exits.
    QTRY_VERIFY_WITH_TIMEOUT(xclip.state() == QProcess::NotRunning, 10000);
    QCOMPARE(QString::fromUtf8(xclip.readAllStandardOutput()), shortAddress);
}

void TestShare::UrlButtons_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("copyOpen");
    QTest::addColumn<bool>("shorten");
    // Copy and Open need some text; any text can be shortened.
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("any text") << "x" << true << true;
    QTest::newRow("short address") << "https://s.example/abc" << true << false;
    QTest::newRow("scheme in capitals") << "HTTPS://s.example/abc" << true << true;
    // A different scheme is not the shortener's address.
    QTest::newRow("another scheme") << "http://s.example/abc" << true << true;
}

void TestShare::UrlButtons()
{
    QFETCH(QString, text);
    QFETCH(bool, copyOpen);
    QFETCH(bool, shorten);
    // Addresses that already start with this shortener cannot be shortened again.
    w->sShortener = QStringLiteral("https://s.example");
    // Another text first, so setting the row's text is a change even for the empty row.
    w->ui->lbledtURL->setText(QStringLiteral("something else"));
    w->ui->lbledtURL->setText(text);
    QCOMPARE(w->ui->btnCopy->isEnabled(), copyOpen);
    QCOMPARE(w->ui->btnOpen->isEnabled(), copyOpen);
    QCOMPARE(w->ui->btnTinyURL->isEnabled(), shorten);
}

void TestShare::ColorToHex_data()
{
    QTest::addColumn<quint32>("color");
    QTest::addColumn<QString>("hex");
    // 255 is 0x0000FF; the lowest byte is red, so it is written "#FF0000".
    QTest::newRow("red") << 255u << "#FF0000";
    QTest::newRow("red 32, green 64, blue 128") << 0x804020u << "#204080";
    // Only the low 24 bits count: 0xFF00FF00 gives green 0xFF alone.
    QTest::newRow("top byte ignored") << 0xFF00FF00u << "#00FF00";
    QTest::newRow("white") << 0xFFFFFFu << "#FFFFFF";
}

void TestShare::ColorToHex()
{
    QFETCH(quint32, color);
    QFETCH(QString, hex);
    QCOMPARE(TColorBox::ColorToHex(color), hex);
}

void TestShare::ColorBoxEntries()
{
    QComboBox* box = w->ui->clrbxBackground;
    // 21 entries: "Custom..." then 20 named colours.
    QCOMPARE(box->count(), 21);
    QCOMPARE(box->itemText(0), QStringLiteral("Custom..."));
    QCOMPARE(box->itemText(1), QStringLiteral("Black"));
    QCOMPARE(box->itemText(16), QStringLiteral("White"));
    QCOMPARE(box->itemText(17), QStringLiteral("Money Green"));
    QCOMPARE(box->itemText(20), QStringLiteral("Medium Gray"));
    TColorBox& colors = w->findChild<TShare*>()->ColorBox();
    colors.SelectColor(0x0000FF);
    QCOMPARE(box->currentText(), QStringLiteral("Red"));
    // The window's iColor follows every selection.
    QCOMPARE(w->iColor, 0x0000FF);
    // A colour with no name is held by the custom entry at index 0.
    colors.SelectColor(0x123456); // not a named colour: the custom entry holds it
    QCOMPARE(box->currentIndex(), 0);
    QCOMPARE(colors.SelectedColor(), 0x123456u);
    QCOMPARE(w->iColor, 0x123456);

    // "Custom..." opens the colour dialog; what it gives becomes the colour.
    WhenModal([](QWidget* modal) {
        // Picks red 10, green 20, blue 30 in the colour dialog and presses Ok.
        modal->setProperty("currentColor", QColor(10, 20, 30));
        QMetaObject::invokeMethod(modal, "accept");
    });
    // White first, so the custom pick is a change.
    colors.SelectColor(0xFFFFFF);
    // setCurrentIndex does not emit activated; the signal is sent by hand as a user's choice would
    // send it.
    box->setCurrentIndex(0); // as the user's choice in the list does
    emit box->activated(0);
    QCOMPARE(box->currentIndex(), 0);
    // Red 10 = 0x0A in the low byte, green 20 = 0x14, blue 30 = 0x1E: 0x1E140A.
    QCOMPARE(colors.SelectedColor(), 0x1E140Au);
    QCOMPARE(w->iColor, 0x1E140A);

    // Cancelled: the colour stays what it was.
    colors.SelectColor(0x0000FF);
    WhenModal([](QWidget* modal) { QMetaObject::invokeMethod(modal, "reject"); });
    box->setCurrentIndex(0);
    emit box->activated(0);
    // After Cancel the box goes back to the entry of the colour held before.
    QCOMPARE(box->currentText(), QStringLiteral("Red"));
    QCOMPARE(w->iColor, 0x0000FF);
}

void TestShare::DescriptionClearButton()
{
    QLineEdit* edit = w->ui->edtbtnDescription;
    // The description field's clear action, found by its object name.
    auto* clear = edit->findChild<QAction*>(QStringLiteral("edtbtnDescriptionRightButton"));
    QVERIFY(clear);
    // Disabled while the field is empty, enabled once it holds text, and disabled again after it
    // clears it.
    QVERIFY(!clear->isEnabled());
    edit->setText(QStringLiteral("a holiday"));
    QVERIFY(clear->isEnabled());
    clear->trigger();
    QCOMPARE(edit->text(), QString());
    QVERIFY(!clear->isEnabled());
}

int main(int argc, char* argv[])
{
    // A private settings folder and temporary folder, no global keys, a short read time-out.
    QTemporaryDir home;
    // Set before QApplication exists, so the program reads these values from the start.
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("TMPDIR", home.filePath(QStringLiteral("tmp")).toUtf8());
    // The temporary folder is made, since TMPDIR names a folder that does not exist yet.
    QDir().mkpath(home.filePath(QStringLiteral("tmp")));
    qputenv("VELBROOK_PLATFORM", "null");
    qputenv("VELBROOK_TEST_FTP_READ_TIMEOUT", "2");
    QApplication app(argc, argv);
    TestShare test;
    // The QTemporaryDir above lives until qExec returns.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_uShare.moc"
