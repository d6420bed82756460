/*
 * Tests the client's FTPS and SFTP uploads against three local servers: FTPS with a certificate
 * from a test authority, FTPS with a self-signed certificate, and SFTP. initTestCase starts the
 * servers and derives the pins, fingerprints and known_hosts lines with the openssl and ssh-keygen
 * tools. Each test builds a client for one server with Client(), tries an upload, then checks the
 * error text and, through Left(), that nothing was left in the server's folder. init() runs before
 * each data row: it empties the upload folder and deletes the known_hosts file, so no trust or
 * file carries over between rows. Client(), Server() and Left() rely on the servers that
 * initTestCase created.
 */
#include "core/uShareSequence.h"
#include "net/uFtpClient.h"
#include "tests/support/uSecureServers.h"
#include "tests/support/uTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>
#include <sys/stat.h>

// FTPS against vsftpd and SFTP against OpenSSH's sshd: the uploads, the verification of the
// server, and what each fault leaves behind.
class TestSecureTransports : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void Publishes_data();
    void Publishes();
    void Faults_data();
    void Faults();
    void LocalFilesThatWouldHangAreRefused_data();
    void LocalFilesThatWouldHangAreRefused();
    void TrustedServerIsAccepted_data();
    void TrustedServerIsAccepted();
    void FailureRemovesTemporaryFiles_data();
    void FailureRemovesTemporaryFiles();
    void ServerFailsMidUpload_data();
    void ServerFailsMidUpload();

private:
    // Indexes into `servers` and the int value carried in the data columns; only Ssh selects SFTP.
    enum TServer { Signed, SelfSigned, Ssh };
    // Valid only after initTestCase has filled the matching slot of `servers`.
    TSecureServer& Server(int which);
    // A fresh client for each call, owned by the caller, set up to log in and to trust the real
    // SFTP host key.
    std::unique_ptr<TFtpClient> Client(int which);
    QString LocalFile(const QByteArray& bytes);
    // Sorted names of the plain files in a folder under the server's root; a folder that does not
    // exist gives an empty list.
    QStringList Left(int which, const QString& folder = QStringLiteral("shots")) const;
    // Runs a shell pipeline and gives its trimmed standard output; standard error is not returned.
    QString Tool(const QString& command);

    // One server per TServer value, started once for the whole test case.
    std::unique_ptr<TSecureServer> servers[3];
    // Holds the files to upload, the known_hosts file and the generated keys.
    QTemporaryDir local;
    // The 300 KiB picture uploaded by the tests that compare bytes.
    QByteArray image;
    QString knownHosts;
    QString hostFingerprint, hostLine, otherKeyLine;
    // The pins are "sha256//" plus the base64 SHA-256 of the certificate's DER public key, the
    // form libcurl takes for a pinned public key; selfSignedCertificate is the certificate's
    // colon-separated fingerprint.
    QString selfSignedPin, selfSignedCertificate, signedPin;
};

QString TestSecureTransports::Tool(const QString& command)
{
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    // Waits up to 30 seconds; whatever output has been gathered by then is returned.
    shell.waitForFinished(30000);
    return QString::fromLatin1(shell.readAllStandardOutput()).trimmed();
}

void TestSecureTransports::initTestCase()
{
    // The servers log in a real local account and the tests chown and mount, so without root the
    // whole case is skipped.
    if (::geteuid() != 0)
        QSKIP("vsftpd and sshd log in a test account: this needs root");
    // A server that fails to start ends the test case with that server's own error text.
    for (int which : {Signed, SelfSigned, Ssh}) {
        servers[which] =
            std::make_unique<TSecureServer>(which == Signed       ? TSecureServer::FtpsSignedByTestAuthority
                                            : which == SelfSigned ? TSecureServer::FtpsSelfSigned
                                                                  : TSecureServer::Sftp);
        QVERIFY2(servers[which]->Start(), qPrintable(servers[which]->ErrorText()));
    }
    // The test authority is the only one the client knows.
    qputenv("CURL_CA_BUNDLE", QFile::encodeName(Server(Signed).CaBundle()));
    // A repeatable, non-constant byte pattern, so a truncated or shifted upload fails the byte
    // comparison in Publishes.
    image.resize(300 * 1024);
    for (qsizetype i = 0; i < image.size(); ++i)
        image[i] = char((i * 7919) >> 3);

    // What the tools of the trade say about the keys.
    const QString sha =
        QStringLiteral("openssl x509 -in '%1' -pubkey -noout | openssl pkey -pubin -outform der | "
                       "openssl dgst -sha256 -binary | base64");
    // The pipeline extracts the certificate's public key, converts it to DER, hashes it with
    // SHA-256 and encodes the digest in base64.
    selfSignedPin = QStringLiteral("sha256//") + Tool(sha.arg(Server(SelfSigned).Certificate()));
    signedPin = QStringLiteral("sha256//") + Tool(sha.arg(Server(Signed).Certificate()));
    // Keeps everything after the first "=" of the tool's output line, which is the colon-separated
    // digest.
    selfSignedCertificate = Tool(QStringLiteral("openssl x509 -in '%1' -noout -fingerprint -sha256")
                                     .arg(Server(SelfSigned).Certificate()))
                                .section(QLatin1Char('='), 1);
    // The second space-separated field of the tool's line, e.g. "256 SHA256:abc comment (ED25519)"
    // gives "SHA256:abc"; the check below catches any other output format.
    hostFingerprint =
        Tool(QStringLiteral("ssh-keygen -lf '%1'").arg(Server(Ssh).HostKeyPub())).section(' ', 1, 1);
    QVERIFY(hostFingerprint.startsWith(QLatin1String("SHA256:")));
    // The bracketed host with its port, as known_hosts writes a host on a port other than 22; the
    // trailing space separates it from the key.
    const QString host = QStringLiteral("[127.0.0.1]:%1 ").arg(Server(Ssh).Port());
    // Fields one and two of the .pub file are the key type and the key; the comment is dropped.
    hostLine = host + Tool(QStringLiteral("cut -d' ' -f1,2 '%1'").arg(Server(Ssh).HostKeyPub()));
    // The client's public key filed under the server's host: a known_hosts entry that names this
    // host with the wrong key.
    otherKeyLine = host + Tool(QStringLiteral("cut -d' ' -f1,2 '%1.pub'").arg(Server(Ssh).ClientKey()));
    // Only the path is set here; the file exists only when a test writes it.
    knownHosts = local.filePath(QStringLiteral("known_hosts"));
}

void TestSecureTransports::init()
{
    // A host accepted in an earlier row would otherwise still be trusted.
    QFile::remove(knownHosts);
    for (const auto& server : servers) {
        QDir root(server->Root());
        // Removed and recreated so each row starts with an empty upload folder.
        QDir(root.filePath(QStringLiteral("shots"))).removeRecursively();
        QVERIFY(root.mkdir(QStringLiteral("shots")));
        QString error;
        // The account must own "shots" to write there; "locked" stays with the running user, and
        // its mkdir result is ignored because the folder may remain from an earlier row.
        QVERIFY(RunTool(QStringLiteral("chown"), {server->Account().Name, root.filePath("shots")}, &error));
        // A folder the account may not write to.
        root.mkdir(QStringLiteral("locked"));
    }
}

TSecureServer& TestSecureTransports::Server(int which)
{
    return *servers[which];
}

std::unique_ptr<TFtpClient> TestSecureTransports::Client(int which)
{
    auto ftp = std::make_unique<TFtpClient>();
    // Only the Ssh server is reached over SFTP; both other servers use FTPS.
    ftp->Protocol = which == Ssh ? TFtpProtocol::Sftp : TFtpProtocol::Ftps;
    ftp->Host = QStringLiteral("127.0.0.1");
    ftp->Port = Server(which).Port();
    ftp->Username = Server(which).Account().Name;
    ftp->Password = Server(which).Account().Password;
    // The SFTP client is pinned to the real host fingerprint, so it is accepted by default. FTPS
    // clients get no pin and trust the signed server only through CURL_CA_BUNDLE.
    ftp->KnownHostsFile = knownHosts;
    if (which == Ssh)
        ftp->HostKey = hostFingerprint;
    // Ten seconds without progress ends a transfer.
    ftp->ReadTimeoutSeconds = 10;
    return ftp;
}

QString TestSecureTransports::LocalFile(const QByteArray& bytes)
{
    // The returned name becomes the local source of an upload pair.
    return TestSupport::WriteNewFile(local.path(), bytes);
}

QStringList TestSecureTransports::Left(int which, const QString& folder) const
{
    // The path is built from the server's root, not from the account's login folder.
    return QDir(servers[which]->Root() + QLatin1Char('/') + folder).entryList(QDir::Files, QDir::Name);
}

void TestSecureTransports::Publishes_data()
{
    // Each row names the server, whether to log in with the client key file, and the remote
    // folder.
    QTest::addColumn<int>("server");
    QTest::addColumn<bool>("key");
    QTest::addColumn<QString>("folder");
    QTest::newRow("ftps, relative folder") << int(Signed) << false << "shots/";
    QTest::newRow("sftp, password, relative folder") << int(Ssh) << false << "shots/";
    // An empty folder is replaced at run time by the absolute path of the server's "shots" folder.
    QTest::newRow("sftp, key with passphrase, absolute folder") << int(Ssh) << true << "";
    // "../" is the server's to resolve: collapsed with the folder before it, the path would
    // become "root/shots/" below the login folder (FTPS) or "/root/shots/" (SFTP).
    QTest::newRow("ftps, folder through ../") << int(Signed) << false << "../root/shots/";
    QTest::newRow("sftp, folder through ../") << int(Ssh) << false << "../root/shots/";
}

void TestSecureTransports::Publishes()
{
    QFETCH(int, server);
    QFETCH(bool, key);
    QFETCH(QString, folder);
    // Gives an absolute remote path such as "<root>/shots/".
    if (folder.isEmpty())
        folder = Server(server).Root() + QStringLiteral("/shots/");
    auto ftp = Client(server);
    // With a key file, the Password field carries the key's passphrase instead of the account's
    // password.
    if (key) {
        ftp->KeyFile = Server(server).ClientKey();
        ftp->Password = QStringLiteral("phrase");
    }
    // Keeps the largest values reported, whatever order the progress signals arrive in.
    qint64 lastDone = 0, lastTotal = 0;
    connect(ftp.get(), &TFtpClient::Progress, this, [&](qint64 done, qint64 total) {
        lastDone = qMax(lastDone, done);
        lastTotal = qMax(lastTotal, total);
    });
    try {
        ftp->Connect();
        QVERIFY(ftp->Connected());
        // A picture, a description of two bytes in UTF-8 and an empty colour file, all with a
        // space in the name.
        ftp->Publish({{LocalFile(image), folder + QStringLiteral("G 1.png")},
                      {LocalFile("é"), folder + QStringLiteral("G 1.png.desc")},
                      {LocalFile(QByteArray()), folder + QStringLiteral("G 1.png.color")}});
        ftp->Disconnect();
    } catch (const ENetError& e) {
        QFAIL(e.what());
    }
    // Sorted by name, as Left() lists them.
    QCOMPARE(Left(server), QStringList({"G 1.png", "G 1.png.color", "G 1.png.desc"}));
    QFile published(Server(server).Root() + QStringLiteral("/shots/G 1.png"));
    QVERIFY(published.open(QIODevice::ReadOnly));
    QCOMPARE(published.readAll(), image);
    // A total summed over all three files would come out larger than the picture's size.
    QCOMPARE(lastTotal, image.size());
}

void TestSecureTransports::Faults_data()
{
    // A password or pin that is empty keeps the client's default; `known` is a line for
    // known_hosts, and `told` holds the parts the message must contain, with @ names replaced by
    // values from initTestCase.
    QTest::addColumn<int>("server");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("known");
    QTest::addColumn<bool>("otherKey");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("question");
    QTest::addColumn<QStringList>("told");
    // An empty text, so the client keeps the account's real password.
    const QString own; // the account's own password
    QTest::newRow("ftps wrong password")
        << int(Signed) << "wrong"
        << ""
        << "" << false << "shots/" << false << QStringList{"Login incorrect"};
    QTest::newRow("ftps permission denied")
        << int(Signed) << own << ""
        << "" << false << "locked/" << false << QStringList{"Could not create file"};
    // Only unknown servers raise the question; the message must show the certificate's
    // fingerprint.
    QTest::newRow("ftps unknown certificate")
        << int(SelfSigned) << own << ""
        << "" << false << "shots/" << true
        << QStringList{"could not be verified", "self-signed certificate", "@certificate"};
    // The self-signed server is reached while the other server's key is pinned, so both pins must
    // appear.
    QTest::newRow("ftps changed certificate")
        << int(SelfSigned) << own << "@signed"
        << "" << false << "shots/" << false << QStringList{"has changed", "@signed", "@selfpin"};
    QTest::newRow("sftp wrong password")
        << int(Ssh) << "wrong"
        << "@host"
        << "" << false << "shots/" << false << QStringList{"refused the login"};
    // The empty password keeps the account's password, but otherKey then replaces it with the
    // stranger key's passphrase.
    QTest::newRow("sftp refused key") << int(Ssh) << ""
                                      << "@host"
                                      << "" << true << "shots/" << false << QStringList{"refused the login"};
    QTest::newRow("sftp permission denied")
        << int(Ssh) << own << "@host"
        << "" << false << "locked/" << false << QStringList{"ermission denied"};
    // With no pin and no known_hosts entry, the SFTP host is unknown.
    QTest::newRow("sftp unknown host key")
        << int(Ssh) << own << ""
        << "" << false << "shots/" << true << QStringList{"not known", "@host"};
    // A pin that matches no key; the message must quote it and the real fingerprint.
    QTest::newRow("sftp changed host key, pinned")
        << int(Ssh) << own << "SHA256:bm90IHRoZSBrZXk"
        << "" << false << "shots/" << false << QStringList{"has changed", "SHA256:bm90IHRoZSBrZXk", "@host"};
    // The pin is the real fingerprint, but known_hosts files the host under another key, which
    // counts as a change.
    QTest::newRow("sftp changed host key, known_hosts")
        << int(Ssh) << own << "@host"
        << "@otherline" << false << "shots/" << false << QStringList{"has changed", "@host"};
}

void TestSecureTransports::Faults()
{
    QFETCH(int, server);
    QFETCH(QString, password);
    QFETCH(QString, pin);
    QFETCH(QString, known);
    QFETCH(bool, otherKey);
    QFETCH(QString, folder);
    QFETCH(bool, question);
    QFETCH(QStringList, told);
    // The text is taken by value so the chained replaces change only this copy.
    auto expand = [&](QString text) {
        return text.replace(QLatin1String("@certificate"), selfSignedCertificate)
            .replace(QLatin1String("@signed"), signedPin)
            .replace(QLatin1String("@selfpin"), selfSignedPin)
            .replace(QLatin1String("@host"), hostFingerprint)
            .replace(QLatin1String("@otherline"), otherKeyLine);
    };
    auto ftp = Client(server);
    if (!password.isEmpty())
        ftp->Password = password;
    // An empty pin also clears the host fingerprint that Client() set for SFTP.
    if (server == Ssh)
        ftp->HostKey = expand(pin);
    else
        ftp->Fingerprint = expand(pin);
    if (otherKey) {
        // A key the server does not know, with its passphrase.
        QString error;
        // Removed first because ssh-keygen asks before overwriting an existing key file and would
        // wait for an answer.
        const QString key = local.filePath(QStringLiteral("stranger"));
        QFile::remove(key);
        QVERIFY(RunTool(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "phrase", "-f", key},
                        &error));
        ftp->KeyFile = key;
        ftp->Password = QStringLiteral("phrase");
    }
    // The file holds just the one expanded line.
    if (!known.isEmpty()) {
        QFile file(knownHosts);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(expand(known).toUtf8() + '\n');
    }

    QString message;
    bool asked = false;
    // An untrusted server is the only outcome that counts as the question, and its Pin must be the
    // key the user would be asked to accept.
    try {
        ftp->Connect();
        ftp->Publish({{LocalFile(image), folder + QStringLiteral("G.png")},
                      {LocalFile("d"), folder + QStringLiteral("G.png.desc")}});
        // Reached only when both files were published.
        QFAIL("the share went through");
    } catch (const EUntrustedServer& e) {
        asked = true;
        message = e.Text();
        QCOMPARE(e.Pin, server == Ssh ? hostFingerprint : selfSignedPin);
    } catch (const ENetError& e) {
        message = e.Text();
    }
    // Logged on one line, with each CRLF shown as " | ".
    qInfo("%s", qPrintable(QString(message).replace(QLatin1String("\r\n"), QLatin1String(" | "))));
    QCOMPARE(asked, question);
    for (const QString& part : told)
        QVERIFY2(message.contains(expand(part)), qPrintable(expand(part)));
    // The message must not reveal the account's password.
    QVERIFY(!message.contains(Server(server).Account().Password));
    // Both the target folder and "shots" must be empty, so a partial or temporary file also fails
    // the check.
    QCOMPARE(Left(server, folder), QStringList());
    QCOMPARE(Left(server, QStringLiteral("shots")), QStringList());
}

void TestSecureTransports::LocalFilesThatWouldHangAreRefused_data()
{
    // @pipe, @huge and @open are replaced by files created in a folder for the row.
    QTest::addColumn<bool>("key"); // else the known hosts file
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("told");
    const QString notRegular = QStringLiteral("is not a regular file");
    QTest::newRow("key file, a pipe") << true << "@pipe" << notRegular;
    QTest::newRow("key file, /dev/zero") << true << "/dev/zero" << notRegular;
    QTest::newRow("key file, huge") << true << "@huge"
                                    << "is larger than 1 MiB";
    // A working key made readable by group and others; only its permissions differ from the key
    // that logs in.
    QTest::newRow("key file others may read") << true << "@open"
                                              << "(permissions 0644): ssh refuses such a key";
    QTest::newRow("known hosts, a pipe") << false << "@pipe" << notRegular;
    QTest::newRow("known hosts, /dev/zero") << false << "/dev/zero" << notRegular;
}

// The SSH library opens and reads these files itself, where no Abort() reaches it: a pipe kept
// it waiting and /dev/zero reading for good. They are refused before connecting, with the reason.
void TestSecureTransports::LocalFilesThatWouldHangAreRefused()
{
    QFETCH(bool, key);
    QFETCH(QString, file);
    QFETCH(QString, told);
    // Removed with everything in it when the row ends.
    QTemporaryDir folder;
    if (file == QLatin1String("@pipe")) {
        file = folder.filePath(QStringLiteral("pipe"));
        // A FIFO that no process writes, which would block a reader that opens it.
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    } else if (file == QLatin1String("@huge")) {
        file = folder.filePath(QStringLiteral("huge"));
        QFile huge(file);
        // 4 GiB, far beyond the 1 MiB limit; the owner-only permissions leave size as the only
        // reason to refuse it.
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(4) << 30));
        huge.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    } else if (file == QLatin1String("@open")) {
        // The client's own key, which logs in when kept private.
        file = folder.filePath(QStringLiteral("key"));
        // The client's real key, so only its permissions can cause the refusal.
        QVERIFY(QFile::copy(Server(Ssh).ClientKey(), file));
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther));
    }
    auto ftp = Client(Ssh);
    if (key) {
        ftp->KeyFile = file;
        ftp->Password = QStringLiteral("phrase");
    } else {
        // The key stays unset and the login uses the password.
        ftp->KnownHostsFile = file;
    }
    // The refusal must come before the client's 10-second read timeout could end a hang.
    QElapsedTimer clock;
    clock.start();
    QString message;
    try {
        ftp->Connect();
        ftp->Publish({{LocalFile("x"), QStringLiteral("shots/H.png")}});
    } catch (const ENetError& e) {
        message = e.Text();
    }
    // The message must name both the file and the reason.
    QVERIFY2(message.contains(file) && message.contains(told), qPrintable(message));
    QVERIFY(clock.elapsed() < 10000);
    QCOMPARE(Left(Ssh), QStringList());
}

void TestSecureTransports::TrustedServerIsAccepted_data()
{
    QTest::addColumn<int>("server");
    QTest::addColumn<bool>("knownHost");
    // Each row first connects with no trust, except the known_hosts row.
    QTest::newRow("ftps, the certificate's key pinned") << int(SelfSigned) << false;
    QTest::newRow("sftp, the host key pinned") << int(Ssh) << false;
    QTest::newRow("sftp, the host in known_hosts") << int(Ssh) << true;
}

void TestSecureTransports::TrustedServerIsAccepted()
{
    QFETCH(int, server);
    QFETCH(bool, knownHost);
    auto ftp = Client(server);
    // Clears the SFTP pin that Client() sets, so trust must come from the answer or from
    // known_hosts.
    ftp->HostKey.clear();
    if (knownHost) {
        QFile file(knownHosts);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A comment, an entry for another host whose key differs, then the right line: the entry
        // must be matched by host and port.
        file.write("# other hosts\n" + otherKeyLine.toUtf8().replace("[127.0.0.1]", "[10.0.0.1]") + '\n' +
                   hostLine.toUtf8() + '\n');
    } else {
        // The user answered Yes to the question: its key is kept.
        try {
            // The first connection must raise the question; its Pin is then stored the way an
            // accepted answer would keep it.
            ftp->Connect();
            QFAIL("an unknown server was accepted");
        } catch (const EUntrustedServer& e) {
            (server == Ssh ? ftp->HostKey : ftp->Fingerprint) = e.Pin;
        }
    }
    try {
        // The second connection, with the kept key, must log in and upload.
        ftp->Connect();
        ftp->Publish({{LocalFile("x"), QStringLiteral("shots/T.png")}});
        ftp->Disconnect();
    } catch (const ENetError& e) {
        QFAIL(e.what());
    }
    QCOMPARE(Left(server), QStringList({"T.png"}));
}

void TestSecureTransports::FailureRemovesTemporaryFiles_data()
{
    QTest::addColumn<int>("server");
    QTest::addColumn<bool>("abort");
    // The second pair's local file is never created, so the failure comes after the picture may
    // already be on the server.
    QTest::newRow("ftps, missing side file") << int(Signed) << false;
    QTest::newRow("sftp, missing side file") << int(Ssh) << false;
    QTest::newRow("ftps, aborted") << int(Signed) << true;
    QTest::newRow("sftp, aborted") << int(Ssh) << true;
}

void TestSecureTransports::FailureRemovesTemporaryFiles()
{
    QFETCH(int, server);
    QFETCH(bool, abort);
    // Connecting is done apart, so a login failure is reported as such, not as the fault under
    // test.
    auto ftp = Client(server);
    try {
        ftp->Connect();
    } catch (const ENetError& e) {
        QFAIL(e.what());
    }
    QByteArray big;
    if (abort) {
        // 200 MiB of zero bytes, large enough that the transfer is still running when more than 1
        // MiB has been reported and Abort() is called.
        big.resize(200 * 1024 * 1024);
        // Stops once the image is partly on the server.
        connect(ftp.get(), &TFtpClient::Progress, this, [&](qint64 done, qint64) {
            if (done > 1024 * 1024)
                ftp->Abort();
        });
    }
    // The picture is large only in the aborted rows.
    const QString picture = LocalFile(abort ? big : QByteArray("image"));
    try {
        ftp->Publish({{picture, QStringLiteral("shots/G.png")},
                      {local.filePath(QStringLiteral("missing")), QStringLiteral("shots/G.png.desc")}});
        QFAIL("the share went through");
    } catch (const ENetError& e) {
        // The error must name its cause: the abort or the missing local file.
        QVERIFY2(e.Text().contains(abort ? QLatin1String("aborted") : QLatin1String("missing")),
                 qPrintable(e.Text()));
    }
    // Neither the partly sent picture nor any temporary file may remain.
    QCOMPARE(Left(server), QStringList());
}

// The processes below `pid`: the sessions of a server we started.
static QList<int> Descendants(qint64 pid)
{
    // Maps each parent process number to the numbers of its children, read from /proc.
    QHash<qint64, QList<int>> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // Skips entries that are not process numbers and processes that ended before their stat
        // file could be opened.
        if (entry.toInt() <= 0 || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, the text after its ")" does not.
        const QByteArray line = stat.readAll();
        // For "123 (a b) S 1 ...", the text from two characters past the last ")" is "S 1 ...", so
        // field one is the parent, 1, and 123 is filed under it.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        children[fields.value(1).toLongLong()].append(entry.toInt());
    }
    QList<int> found;
    // Breadth-first walk from `pid`; processes started after the scan are not found.
    QList<qint64> parents{pid};
    while (!parents.isEmpty())
        for (int child : children.value(parents.takeFirst())) {
            found.append(child);
            parents.append(child);
        }
    return found;
}

void TestSecureTransports::ServerFailsMidUpload_data()
{
    QTest::addColumn<int>("server");
    // `told` is a regular expression, so the "|" in a row separates alternatives.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("told");
    QTest::newRow("ftps, connection cut") << int(Signed) << "cut"
                                          << "The server closed the connection";
    // Where the cut lands decides whether libcurl reports a failed send or an SSH-layer error.
    QTest::newRow("sftp, connection cut") << int(Ssh) << "cut"
                                          << "The server closed the connection|the connection was cut";
    // Each session process is stopped, not killed, so the connection stays open but silent.
    QTest::newRow("ftps, stalled server") << int(Signed) << "stall"
                                          << "The transfer stalled";
    QTest::newRow("sftp, stalled server") << int(Ssh) << "stall"
                                          << "The transfer stalled";
    // vsftpd closes the data connection before its reply, which the client then never reads.
    QTest::newRow("ftps, full disk") << int(Signed) << "full"
                                     << "The server closed the connection";
    // The folder is a 1 MiB file system, so writing fails long before the 256 MiB are sent.
    QTest::newRow("sftp, full disk") << int(Ssh) << "full"
                                     << "its disk may be full";
}

// The server's session dies, stops answering or runs out of room while the picture goes up:
// one clear error, the address is never given, and nothing is left on the server. The picture
// is never held whole in memory on its way.
void TestSecureTransports::ServerFailsMidUpload()
{
    QFETCH(int, server);
    QFETCH(QString, fault);
    QFETCH(QString, told);
    // The disk-full fault writes into its own folder, on which a small file system is mounted.
    const QString folder = fault == QLatin1String("full") ? QStringLiteral("full") : QStringLiteral("shots");
    const QString mountPoint = Server(server).Root() + QLatin1Char('/') + folder;
    if (fault == QLatin1String("full")) {
        QDir().mkpath(mountPoint);
        QString error;
        // The mount is owned by the account's numeric uid, so the login can write into it.
        const QString uid = Tool(QStringLiteral("id -u %1").arg(Server(server).Account().Name));
        // Mounting needs root and tmpfs; if that fails, the row is skipped with the tool's error.
        if (!RunTool(QStringLiteral("mount"),
                     {"-t", "tmpfs", "-o", "size=1m,mode=0755,uid=" + uid, "tmpfs", mountPoint}, &error))
            QSKIP(qPrintable(QStringLiteral("a small file system cannot be mounted here: ") + error));
    }
    // Only stopped processes are kept: they cannot end, so their numbers stay theirs.
    QList<int> stopped;
    // The fault strikes only once, at the first progress report past 1 MiB.
    bool struck = false;
    // Runs on every way out, including a failed check: stopped processes are killed, which SIGKILL
    // does even while they are stopped, and the mount is detached lazily, even while still in use.
    const auto cleanup = qScopeGuard([&] {
        for (int pid : stopped)
            ::kill(pid, SIGKILL);
        if (fault == QLatin1String("full")) {
            QString ignored;
            RunTool(QStringLiteral("umount"), {"-l", mountPoint}, &ignored);
        }
    });

    // Large on the wire, nothing on the disk: the fault comes long before its end.
    const QString picture = local.filePath(QStringLiteral("large.png"));
    QFile file(picture);
    // 256 MiB, written as a size only.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64(256) << 20));
    file.close();

    QElapsedTimer clock;
    clock.start();
    auto ftp = Client(server);
    // The stall rule then ends a transfer that nothing moves after two seconds.
    ftp->ReadTimeoutSeconds = 2;
    // The server process itself is not signalled, only its descendants, the sessions serving this
    // upload. A cut kills them; a stall stops them and records their numbers for the cleanup.
    connect(ftp.get(), &TFtpClient::Progress, this, [&](qint64 done, qint64) {
        if (fault == QLatin1String("full") || struck || done < 1024 * 1024)
            return;
        struck = true;
        const bool cut = fault == QLatin1String("cut");
        // Processes found again after a stall are signalled, but only a successful SIGSTOP adds a
        // number to `stopped`.
        for (int pid : Descendants(Server(server).Pid()))
            if (::kill(pid, cut ? SIGKILL : SIGSTOP) == 0 && !cut)
                stopped.append(pid);
    });
    // Settings with the same connection values as the client, and the folder given with a trailing
    // slash.
    TSettingsFields s;
    s.sFTPProtocol = server == Ssh ? QStringLiteral("sftp") : QStringLiteral("ftps");
    s.sFTPServer = ftp->Host;
    s.iFTPPort = ftp->Port;
    s.sFTPUsername = ftp->Username;
    s.sFTPPassword = ftp->Password;
    s.sFTPHostKey = ftp->HostKey;
    s.sFTPFolder = folder + QLatin1Char('/');
    // The callback that receives the shared address must not be reached.
    s.sHTTPPath = QStringLiteral("https://example.org/");
    // When the peak cannot be reset, the memory check at the end is skipped.
    const bool measured = TestSupport::ResetPeakResident();
    const qint64 before = TestSupport::PeakResidentKiB();
    QString shared, message;
    try {
        TShareSequence::Upload(*ftp, s, picture, QStringLiteral("G.png"), QStringLiteral("d"),
                               QStringLiteral("#FFFFFF"), local.path() + QLatin1Char('/'),
                               [&](const QString& address) { shared = address; });
        QFAIL("the share went through");
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    }
    qInfo("%s after %lld ms", qPrintable(message), clock.elapsed());
    // The text must match the row's expression.
    QVERIFY2(message.contains(QRegularExpression(told)), qPrintable(message));
    QCOMPARE(shared, QString());
    QCOMPARE(Left(server, folder), QStringList());
    // Well above the two-second stall rule, but short of any wait for the whole file.
    QVERIFY(clock.elapsed() < 15000);
    // Measured in KiB; 64 * 1024 KiB is 64 MiB, a quarter of the picture.
    const qint64 grown = TestSupport::PeakResidentKiB() - before;
    // Held whole, the picture would add its 256 MiB.
    if (measured)
        QVERIFY2(grown < 64 * 1024, qPrintable(QStringLiteral("peak grew by %1 MiB").arg(grown / 1024)));
}

// Runs the tests without a graphical application object.
QTEST_GUILESS_MAIN(TestSecureTransports)
#include "tst_SecureTransports.moc"
