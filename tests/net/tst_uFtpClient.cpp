/*
 * Tests TFtpClient and TConnectionCheck against a local FTP test server. Its accounts differ in
 * behaviour: one normal account, plus "reader", "breaker" and "sleeper", whose behaviours the rows
 * of Faults name. The tests cover uploads, the peak memory of a large upload, the time each small
 * upload takes, faults and their texts, publishing under temporary names, and refusing CR, LF or
 * NUL in the account or the remote folder before anything is sent. The FTP server's folder and its
 * files persist across tests, so tests that count files compare listings taken before and after.
 * initTestCase must run first: it starts the server, creates its imgs folder and fills the shared
 * image.
 */
#include "net/uConnectionCheck.h"
#include "net/uFtpClient.h"
#include "tests/support/uFtpTestServer.h"
#include "tests/support/uLocalHttpServer.h"
#include "tests/support/uTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class TestFtpClient : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void UploadsUnderTheRemoteName();
    void StreamsLargeFiles();
    void DataConnectionsDoNotWait();
    void Faults_data();
    void Faults();
    void RefusesLineBreaksInTheAccount_data();
    void RefusesLineBreaksInTheAccount();
    void PublishesUnderTemporaryNames();
    void RemoteNamesNeverCarryCommands_data();
    void RemoteNamesNeverCarryCommands();
    void ConnectionCheck_data();
    void ConnectionCheck();

private:
    QString LocalFile(const QByteArray& bytes);
    TFtpClient& Logged(TFtpClient& ftp);
    // Shared by all tests: what one test leaves in its root, the next one sees.
    TFtpTestServer server;
    QTemporaryDir local;
    // 300 KiB filled in initTestCase and used wherever a multi-chunk upload is needed.
    QByteArray image;
};

void TestFtpClient::initTestCase()
{
    QVERIFY(server.Start());
    QVERIFY(QDir(server.Root()).mkdir(QStringLiteral("imgs")));
    image.resize(300 * 1024);
    // A fixed, varying pattern, so a dropped or misplaced chunk changes the comparison.
    for (qsizetype i = 0; i < image.size(); ++i)
        image[i] = char((i * 7919) >> 3);
}

QString TestFtpClient::LocalFile(const QByteArray& bytes)
{
    // Returns the path that TestSupport::WriteNewFile gives for these bytes under the temporary
    // folder; the tests pass it straight to Put or Publish.
    return TestSupport::WriteNewFile(local.path(), bytes);
}

void TestFtpClient::UploadsUnderTheRemoteName()
{
    TFtpClient ftp;
    ftp.Host = QStringLiteral("127.0.0.1");
    ftp.Port = server.Port();
    ftp.Username = QStringLiteral("velbrook");
    ftp.Password = QStringLiteral("secret");
    qint64 lastDone = 0, lastTotal = 0;
    // Only the last report is kept; the final check needs only that done never exceeded a known
    // total.
    connect(&ftp, &TFtpClient::Progress, this, [&](qint64 done, qint64 total) {
        lastDone = done;
        lastTotal = total;
    });
    ftp.Connect();
    QVERIFY(ftp.Connected());
    // Spaces and "#" in the remote name must reach the server unchanged.
    ftp.Put(LocalFile(image), QStringLiteral("/imgs/A b#1.jpg"));    // absolute folder, odd characters
    // No separator is inserted, so "imgsB.png" lands in the server's root, not in imgs.
    ftp.Put(LocalFile("x"), QStringLiteral("imgsB.png"));            // folder glued without separator
    // An empty source must still create the remote file with size zero.
    ftp.Put(LocalFile(QByteArray()), QStringLiteral("imgs/C.desc")); // empty file, relative folder
    ftp.Disconnect();
    QVERIFY(!ftp.Connected());

    QFile a(server.Root() + QStringLiteral("/imgs/A b#1.jpg"));
    QVERIFY(a.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), image);
    QFile b(server.Root() + QStringLiteral("/imgsB.png"));
    QVERIFY(b.open(QIODevice::ReadOnly));
    QCOMPARE(b.readAll(), QByteArray("x"));
    QFile c(server.Root() + QStringLiteral("/imgs/C.desc"));
    QVERIFY(c.exists());
    QCOMPARE(c.size(), 0);
    // A total of zero is accepted, since there may have been no report or no known total.
    QVERIFY(lastTotal == 0 || lastDone <= lastTotal);
}

// Sets the normal test account and connects. It returns the same client so that a call can follow
// directly, as in StreamsLargeFiles. Connect throws ENetError on failure, as Faults shows.
TFtpClient& TestFtpClient::Logged(TFtpClient& ftp)
{
    ftp.Host = QStringLiteral("127.0.0.1");
    ftp.Port = server.Port();
    ftp.Username = QStringLiteral("velbrook");
    ftp.Password = QStringLiteral("secret");
    ftp.Connect();
    return ftp;
}

void TestFtpClient::StreamsLargeFiles()
{
    // A sparse file: large on the wire, nothing on the local disk.
    const qint64 size = qint64(128) << 20;
    QFile big(local.filePath(QStringLiteral("big")));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // Only the last 8 bytes are written; the rest is left as a hole, so the local file costs
    // almost no disk space.
    QVERIFY(big.resize(size));
    QVERIFY(big.seek(size - 8));
    big.write("the end.");
    big.close();
    // Without a reset, the peak would include earlier tests and say nothing about this upload.
    if (!TestSupport::ResetPeakResident())
        QSKIP("the peak of the resident memory cannot be reset here");
    const qint64 before = TestSupport::PeakResidentKiB();

    TFtpClient ftp;
    Logged(ftp).Put(big.fileName(), QStringLiteral("imgs/big.bin"));
    const qint64 grown = TestSupport::PeakResidentKiB() - before;

    QFile sent(server.Root() + QStringLiteral("/imgs/big.bin"));
    QCOMPARE(sent.size(), size);
    QVERIFY(sent.open(QIODevice::ReadOnly) && sent.seek(size - 8));
    QCOMPARE(sent.read(8), QByteArray("the end."));
    // Removed at once, so the 128 MiB does not stay in the server's folder for later tests.
    sent.remove();
    // Held whole, the file would add its 128 MiB; the libraries' first use costs a few.
    QVERIFY2(grown < 32 * 1024, qPrintable(QStringLiteral("peak grew by %1 MiB").arg(grown / 1024)));
}

void TestFtpClient::DataConnectionsDoNotWait()
{
    // libcurl may set up a data connection without starting it and leave nothing to wait on:
    // a loop that then waits for a socket stalls a whole second, about once in 60 uploads here.
    TFtpClient ftp;
    Logged(ftp);
    const QString file = LocalFile("x");
    QElapsedTimer clock;
    qint64 slowest = 0;
    // Two hundred small uploads to the same name. A single stall of about a second in any one of
    // them pushes the slowest past 900 ms.
    for (int i = 0; i < 200; ++i) {
        clock.start();
        ftp.Put(file, QStringLiteral("imgs/w.txt"));
        slowest = qMax(slowest, clock.elapsed());
    }
    QVERIFY2(slowest < 900, qPrintable(QStringLiteral("an upload took %1 ms").arg(slowest)));
}

void TestFtpClient::Faults_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    // When set, the client is pointed at a port nobody listens on. failsAtConnect tells whether
    // Connect itself is expected to throw or only Put.
    QTest::addColumn<bool>("refusedPort");
    QTest::addColumn<bool>("failsAtConnect");
    QTest::addColumn<QString>("message");
    QTest::newRow("connection refused") << "velbrook"
                                        << "secret" << true << true << "Could not connect to 127.0.0.1, port";
    QTest::newRow("wrong password") << "velbrook"
                                    << "wrong" << false << true << "Authentication failed.";
    QTest::newRow("no write permission") << "reader"
                                         << "secret" << false << false << "Not enough privileges.";
    QTest::newRow("closed mid-transfer") << "breaker"
                                         << "secret" << false << false << "";
    // An empty message only requires some error text, not a particular one.
    QTest::newRow("STOR never answered") << "sleeper"
                                         << "secret" << false << false << "";
}

void TestFtpClient::Faults()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, refusedPort);
    QFETCH(bool, failsAtConnect);
    QFETCH(QString, message);

    TFtpClient ftp;
    // A short read timeout, so the account that never answers fails after about two seconds, well
    // within the 20 s limit.
    ftp.ReadTimeoutSeconds = 2;
    ftp.Host = QStringLiteral("127.0.0.1");
    ftp.Port = refusedPort ? TFtpTestServer::UnusedPort() : server.Port();
    ftp.Username = user;
    ftp.Password = password;

    // The window keeps running while the client waits.
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
    // Ticks every 50 ms. Over the two-second wait, more than 10 ticks shows that timers kept
    // firing while the client waited.
    timer.start(50);
    QElapsedTimer clock;
    clock.start();
    QString error;
    try {
        ftp.Connect();
        // Reaching here for a row that should fail at Connect fails the test.
        QVERIFY(!failsAtConnect);
        ftp.Put(LocalFile(image), QStringLiteral("fault.jpg"));
        QFAIL("the upload should fail");
    } catch (const ENetError& e) {
        error = e.Text();
    }
    QVERIFY2(!error.isEmpty(), "an error with a text");
    if (!message.isEmpty())
        QVERIFY2(error.contains(message), qPrintable(error));
    // The error text must leak neither the password nor the command that sends it.
    QVERIFY2(!error.contains(password), qPrintable(error));
    QVERIFY2(!error.contains(QLatin1String("PASS")), qPrintable(error));
    QVERIFY(clock.elapsed() < 20000);
    if (user == QLatin1String("sleeper"))
        QVERIFY2(ticks > 10, "the event loop ran during the wait");
}

void TestFtpClient::RefusesLineBreaksInTheAccount_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    const QString host = QStringLiteral("127.0.0.1");
    // Each row places CR, LF or NUL in a single field. The expected texts are prefixes, so "holds
    // a line break" also matches the longer NUL message.
    QTest::newRow("server") << host + "\r\nDELE victim"
                            << "velbrook"
                            << "secret"
                            << "The FTP server name holds a line break";
    QTest::newRow("user name") << host << "velbrook\r\nDELE victim"
                               << "secret"
                               << "The FTP user name holds a line break";
    QTest::newRow("password, CR LF") << host << "velbrook"
                                     << "secret\r\nDELE victim"
                                     << "The FTP password holds a line break";
    QTest::newRow("password, LF") << host << "velbrook"
                                  << "secret\nDELE victim"
                                  << "The FTP password holds a line break";
    QTest::newRow("password, CR") << host << "velbrook"
                                  << "secret\rDELE victim"
                                  << "The FTP password holds a line break";
    // Built with QChar(0), because a string literal would end at the NUL.
    QTest::newRow("password, NUL") << host << "velbrook" << QString("secret") + QChar(0) + "x"
                                   << "The FTP password holds a line break or a null character";
}

// A value that would smuggle a command of its own to the server is refused before connecting.
void TestFtpClient::RefusesLineBreaksInTheAccount()
{
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, message);
    const QString victim = server.Root() + QStringLiteral("/victim");
    // An empty victim file. A smuggled DELE would remove it, and a completed Put of "x" would give
    // it one byte; the final checks rule out both.
    QFile file(victim);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    TFtpClient ftp;
    ftp.ReadTimeoutSeconds = 2;
    ftp.Host = host;
    ftp.Port = server.Port();
    ftp.Username = user;
    ftp.Password = password;
    QString error;
    try {
        ftp.Connect();
        ftp.Put(LocalFile("x"), QStringLiteral("victim"));
    } catch (const ENetError& e) {
        error = e.Text();
    }
    // The refusal comes from Connect, before any login, and leaves the client disconnected.
    QVERIFY2(error.startsWith(message), qPrintable(error));
    QVERIFY(!ftp.Connected());
    QVERIFY(QFile::exists(victim));
    QCOMPARE(QFileInfo(victim).size(), 0);
}

void TestFtpClient::PublishesUnderTemporaryNames()
{
    // Plain FTP publishes as the secure protocols do: the files appear under their names only
    // once all of them are complete, with the same bytes; a failure leaves nothing.
    TFtpClient ftp;
    ftp.Host = QStringLiteral("127.0.0.1");
    ftp.Port = server.Port();
    ftp.Username = QStringLiteral("velbrook");
    ftp.Password = QStringLiteral("secret");
    ftp.Connect();
    // Two files published together. Afterwards each is present under its own name and no *.part
    // file remains.
    ftp.Publish({{LocalFile(image), QStringLiteral("imgs/P.png")},
                 {LocalFile("d"), QStringLiteral("imgs/P.png.desc")}});
    QDir imgs(server.Root() + QStringLiteral("/imgs"));
    QVERIFY(imgs.entryList(QDir::Files).contains(QStringLiteral("P.png")));
    QVERIFY(imgs.entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());
    QFile published(imgs.filePath(QStringLiteral("P.png")));
    QVERIFY(published.open(QIODevice::ReadOnly));
    QCOMPARE(published.readAll(), image);

    // The second source file does not exist, so the publish fails partway through.
    QVERIFY_THROWS_EXCEPTION(ENetError, ftp.Publish({{LocalFile(image), QStringLiteral("imgs/Q.png")},
                                                     {local.filePath(QStringLiteral("gone")),
                                                      QStringLiteral("imgs/Q.png.desc")}}));
    // "Q.png*" matches the final names and any .part temporaries alike, so the failure must leave
    // none of them.
    QCOMPARE(imgs.entryList({QStringLiteral("Q.png*")}, QDir::Files), QStringList());
}

void TestFtpClient::RemoteNamesNeverCarryCommands_data()
{
    QTest::addColumn<QString>("route");
    QTest::newRow("upload") << "put";
    QTest::newRow("share") << "publish";
    QTest::newRow("clean-up") << "remove";
    QTest::newRow("connection test") << "check";
}

// A folder holding CR/LF (a hand-edited or shared settings file) would send commands of its own
// with every name built on it, a DELE of another file among them: each route refuses it.
void TestFtpClient::RemoteNamesNeverCarryCommands()
{
    QFETCH(QString, route);
    // Lists every file under the server root, recursively and sorted, so the before and after
    // listings compare exactly.
    const auto files = [this] {
        QStringList found;
        for (QDirIterator it(server.Root(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            found << it.next();
        found.sort();
        return found;
    };
    const QString victim = server.Root() + QStringLiteral("/victim");
    QFile file(victim);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QStringList before = files();
    // Each name built on this folder would carry "DELE victim" as a line of its own.
    const QString folder = QStringLiteral("imgs/\r\nDELE victim\r\n");
    const QString refusal = QStringLiteral("The FTP folder holds a line break or a null character");

    QString error;
    if (route == QLatin1String("check")) {
        TConnectionCheck check;
        check.Ftp.Host = QStringLiteral("127.0.0.1");
        // Nobody listens there: the refusal has to come before any connection.
        check.Ftp.Port = TFtpTestServer::UnusedPort();
        check.Ftp.Username = QStringLiteral("velbrook");
        check.Ftp.Password = QStringLiteral("secret");
        check.Folder = folder;
        QStringList told;
        connect(&check, &TConnectionCheck::Step, this, [&](const QString& text, bool) { told << text; });
        // The handler rejects any untrusted server. Exactly one step is expected: the refusal
        // itself.
        QVERIFY(!check.Run([](const EUntrustedServer&) { return false; }));
        QCOMPARE(told.size(), 1);
        error = told.first();
        QCOMPARE(check.Failure(), TConnectionCheck::TFailure::Transfer);
        // And against the server: the clean-up of the probe leaves the victim alone.
        check.Ftp.Port = server.Port();
        // Against the real server the check still fails, and the listing compared at the end shows
        // that the victim survived the probe's clean-up.
        QVERIFY(!check.Run([](const EUntrustedServer&) { return false; }));
    } else {
        TFtpClient ftp;
        Logged(ftp);
        try {
            if (route == QLatin1String("put"))
                ftp.Put(LocalFile("x"), folder + QStringLiteral("G.png"));
            else if (route == QLatin1String("publish"))
                ftp.Publish({{LocalFile("x"), folder + QStringLiteral("G.png")}});
            else
                ftp.RemoveQuietly({folder + QStringLiteral("G.png.part")});
        } catch (const ENetError& e) {
            error = e.Text();
        }
    }
    // RemoveQuietly reports nothing, so for that route only the unchanged listing is checked.
    if (route != QLatin1String("remove"))
        QVERIFY2(error.startsWith(refusal), qPrintable(error));
    QCOMPARE(files(), before);
    QFile::remove(victim);
}

void TestFtpClient::ConnectionCheck_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("httpFolder");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QStringList>("steps");
    // Steps start with "+" for success and "-" for failure; "@/" stands for the web server's base
    // address and is replaced in the test function.
    QTest::newRow("all good") << "secret"
                              << "imgs/"
                              << "/shots/" << true
                              << QStringList{"+Logged in to 127.0.0.1 as velbrook.",
                                             "+Uploaded to imgs/velbrook-test-",
                                             "+The public address gave the file back: @/shots/velbrook-test-",
                                             "+Removed the test file."};
    // Glued to the name, as a share glues it: the steps say where the probe really went.
    QTest::newRow("folder without a final slash")
        << "secret"
        << "imgs"
        << "/top/imgs" << true
        << QStringList{"+Logged in", "+Uploaded to imgsvelbrook-test-",
                       "+The public address gave the file back: @/top/imgsvelbrook-test-",
                       "+Removed the test file."};
    // The upload succeeds but the public address answers 404, and the probe is still removed
    // afterwards.
    QTest::newRow("wrong HTTP path")
        << "secret"
        << "imgs/"
        << "/elsewhere/" << false
        << QStringList{"+Logged in", "+Uploaded to imgs/velbrook-test-",
                       "-The public address answered 404 File not found: check the HTTP path",
                       "+Removed the test file."};
    // A failed login ends the check after a single step.
    QTest::newRow("wrong password") << "wrong"
                                    << "imgs/"
                                    << "/shots/" << false
                                    << QStringList{"-Could not log in: Authentication failed."};
}

void TestFtpClient::ConnectionCheck()
{
    QFETCH(QString, password);
    QFETCH(QString, folder);
    QFETCH(QString, httpFolder);
    QFETCH(bool, passed);
    QFETCH(QStringList, steps);
    // The web server shows the FTP folder under /shots/, the login folder under /top/.
    TLocalHttpServer web;
    QVERIFY2(web.Start(), qPrintable(web.ErrorText()));
    // /shots shows the FTP imgs folder and /top shows the FTP root, so the row without a final
    // slash finds its probe under /top/imgs....
    QVERIFY(QFile::link(server.Root() + QStringLiteral("/imgs"), web.Root() + QStringLiteral("/shots")));
    QVERIFY(QFile::link(server.Root(), web.Root() + QStringLiteral("/top")));

    TConnectionCheck check;
    check.Ftp.Host = QStringLiteral("127.0.0.1");
    check.Ftp.Port = server.Port();
    check.Ftp.Username = QStringLiteral("velbrook");
    check.Ftp.Password = password;
    check.Folder = folder;
    check.HttpPath = web.Url(httpFolder);
    QStringList told;
    connect(&check, &TConnectionCheck::Step, this,
            [&](const QString& text, bool ok) { told << (ok ? QLatin1Char('+') : QLatin1Char('-')) + text; });
    QCOMPARE(check.Run([](const EUntrustedServer&) { return false; }), passed);
    qInfo("%s", qPrintable(told.join(QLatin1String(" | "))));
    QCOMPARE(told.size(), steps.size());
    for (qsizetype i = 0; i < steps.size(); ++i) {
        // Each expected step is a prefix, because the probe's name carries a varying part after
        // "-test-".
        const QString step = QString(steps.at(i)).replace(QLatin1String("@/"), web.Url(QStringLiteral("/")));
        QVERIFY2(told.at(i).startsWith(step), qPrintable(told.at(i)));
    }
    // A wrong password maps to Login; any other failure here maps to Transfer; success maps to
    // None.
    QCOMPARE(check.Failure(), passed                ? TConnectionCheck::TFailure::None
                              : password == "wrong" ? TConnectionCheck::TFailure::Login
                                                    : TConnectionCheck::TFailure::Transfer);
    QStringList left;
    // In every row, even the failing ones, no probe file may remain on the FTP server.
    for (QDirIterator it(server.Root(), {QStringLiteral("*velbrook-test-*")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        left << it.next();
    QCOMPARE(left, QStringList());
}

QTEST_GUILESS_MAIN(TestFtpClient)
#include "tst_uFtpClient.moc"
