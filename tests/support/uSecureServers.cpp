/*
 * Runs real SFTP or FTPS servers (sshd or vsftpd) as root for the tests, serving a root folder as
 * a system account made for the test program. The constructor picks a temporary folder the account
 * can reach and makes the child die with the test. Start then sets up the account and its
 * password, gives it the root folder, picks a free port, writes keys or certificates and a
 * configuration into the work folder, starts the server and polls until the port accepts
 * connections.
 */
#include "tests/support/uSecureServers.h"

#include "tests/support/uFtpTestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Writes `input` and then closes standard input, so a program that reads to the end, such as
// chpasswd, can go on. `error` gets the start error or the program's error output, and a non-empty
// `folder` becomes the working folder.
bool RunTool(const QString& program, const QStringList& arguments, QString* error, const QByteArray& input,
             const QString& folder)
{
    QProcess tool;
    if (!folder.isEmpty())
        tool.setWorkingDirectory(folder);
    tool.start(program, arguments);
    if (!tool.waitForStarted(10000)) {
        *error = program + QStringLiteral(": ") + tool.errorString();
        return false;
    }
    tool.write(input);
    tool.closeWriteChannel();
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        *error = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(tool.readAllStandardError());
        return false;
    }
    return true;
}

bool TSecureAccount::Make(const QString& name, const QString& home)
{
    Name = name;
    // useradd, usermod and chpasswd change system accounts, which only root may do.
    if (::geteuid() != 0) {
        Error = QStringLiteral("the secure servers need root to switch to their test account");
        return false;
    }
    // One password per account and run: the servers of one test share it.
    static QHash<QString, QString> made;
    if (made.contains(name)) {
        Password = made.value(name);
        return true;
    }
    // The home is the folder served: the SFTP server starts there.
    QString ignored;
    // An existing account (id succeeds) only has its home moved to `home`; a new account is made
    // without creating a home, because Start makes the root folder itself.
    if (RunTool(QStringLiteral("id"), {name}, &ignored)
            ? !RunTool(QStringLiteral("usermod"), {"-d", home, name}, &Error)
            : !RunTool(QStringLiteral("useradd"), {"-M", "-d", home, "-s", "/bin/sh", name}, &Error))
        return false;
    // The password is "Vb-" followed by a random 64-bit number written in base 36, which takes at
    // most 13 digits.
    Password = QStringLiteral("Vb-%1").arg(QRandomGenerator::system()->generate64(), 0, 36);
    // chpasswd reads "name:password" lines from its input; the password is stored in `made` only
    // after it has been set.
    if (!RunTool(QStringLiteral("chpasswd"), {}, &Error,
                 (name + QLatin1Char(':') + Password + '\n').toUtf8()))
        return false;
    made.insert(name, Password);
    return true;
}

namespace {
// The servers read their files as the test account, which must be able to enter every folder
// on the way: a build under a private home (or a folder that mktemp made, 0700) is out of its
// reach, and so may be the temporary folder a test runner gives the tests. The first temporary
// folder that others may enter holds the work folder; empty when none does (`why` says so).
QString ReachableTemporaryFolder(QString* why)
{
    QStringList candidates{QDir::tempPath(), QStringLiteral("/tmp"), QStringLiteral("/var/tmp"),
                           QStringLiteral("/dev/shm")};
    candidates.removeDuplicates();
    QStringList closed;
    for (const QString& candidate : std::as_const(candidates)) {
        // Links are resolved so that the real path is the one checked; a folder that does not
        // exist gives an empty path and is skipped.
        const QString folder = QFileInfo(candidate).canonicalFilePath();
        if (folder.isEmpty() || !QFileInfo(folder).isWritable())
            continue;
        QString blocking;
        // Walks up to "/". For /var/tmp it checks /var/tmp, then /var, then /, and stops at the
        // first folder that others may not enter.
        for (QString path = folder; !path.isEmpty();
             path = path == QLatin1String("/") ? QString() : QFileInfo(path).path()) {
            struct stat st = {};
            if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !(st.st_mode & S_IXOTH)) {
                blocking = path;
                break;
            }
        }
        if (blocking.isEmpty())
            return folder;
        closed << QStringLiteral("%1 (other users cannot enter %2)").arg(candidate, blocking);
    }
    *why = QStringLiteral("no temporary folder is open to the servers' test account: ") +
           closed.join(QStringLiteral(", "));
    return {};
}
} // namespace

TSecureServer::TSecureServer(TKind kind) : kind(kind)
{
    const QString folder = ReachableTemporaryFolder(&error);
    if (!folder.isEmpty())
        work = std::make_unique<QTemporaryDir>(folder + QStringLiteral("/velbrook-secure-XXXXXX"));
    // A test that dies takes its server with it.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

TSecureServer::~TSecureServer()
{
    Stop();
}

void TSecureServer::Stop()
{
    if (process.state() != QProcess::NotRunning) {
        // Sends SIGTERM first, then SIGKILL if the server has not ended within three seconds.
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
}

bool TSecureServer::MakeCertificates()
{
    QFile ext(File(QStringLiteral("server.ext")));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
              "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
    ext.close();
    const QString openssl = QStringLiteral("openssl");
    const QStringList ecKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    // FtpsSelfSigned gets a single self-signed server certificate. Every other kind gets a test
    // authority and a server certificate signed by it, all valid for two days.
    if (kind == FtpsSelfSigned)
        return RunTool(openssl,
                       QStringList{"req", "-x509"} + ecKey +
                           QStringList{"-keyout", "server.key", "-out", "server.pem", "-days", "2", "-subj",
                                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                       &error, {}, work->path());
    return RunTool(openssl,
                   QStringList{"req", "-x509"} + ecKey +
                       QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                                   "/CN=Velbrook test authority", "-addext",
                                   "basicConstraints=critical,CA:TRUE", "-addext",
                                   "keyUsage=critical,keyCertSign,cRLSign"},
                   &error, {}, work->path()) &&
           RunTool(openssl,
                   QStringList{"req"} + ecKey +
                       QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
                   &error, {}, work->path()) &&
           RunTool(openssl,
                   {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                    "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
                   &error, {}, work->path());
}

bool TSecureServer::Start()
{
    // A null work folder already has its reason in `error` from the constructor; a folder that
    // exists but is invalid reports its own error here.
    if (!work || !work->isValid()) {
        if (work)
            error = QStringLiteral("the servers' work folder cannot be made: ") + work->errorString();
        return false;
    }
    // The servers reach the folder as the account: the work folder is open to read, the root
    // belongs to the account.
    QFile::setPermissions(work->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::ExeOther);
    QDir(work->path()).mkdir(QStringLiteral("root"));
    const QString program =
        kind == Sftp ? QStringLiteral("/usr/sbin/sshd") : QStringLiteral("/usr/sbin/vsftpd");
    if (!QFile::exists(program)) {
        error = program + QStringLiteral(" is not installed (scripts/setup installs it)");
        return false;
    }
    // An account per test program and protocol, so that tests running side by side keep theirs.
    const QString tester = QCoreApplication::applicationName().toLower().left(20);
    if (!account.Make(QStringLiteral("vb-%1-%2").arg(tester, kind == Sftp ? "sftp" : "ftps"), Root())) {
        error = account.Error;
        return false;
    }
    // The root folder belongs to the account so that the account can write uploads into it.
    if (!RunTool(QStringLiteral("chown"), {account.Name, Root()}, &error))
        return false;
    port = TFtpTestServer::UnusedPort();
    const bool started = kind == Sftp ? StartSshd() : (MakeCertificates() && StartVsftpd());
    return started && WaitForPort();
}

bool TSecureServer::StartVsftpd()
{
    // Passive data connections use ten ports, from this free port up to passive + 9.
    const quint16 passive = TFtpTestServer::UnusedPort();
    QFile config(File(QStringLiteral("vsftpd.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    // The placeholders fill in order: %1 is the control port, %2 to %4 are the root, the
    // certificate and the key, and %5 and %6 are the passive range. background=NO keeps vsftpd in
    // the foreground so the QProcess tracks it, and TLS is required for both logins and data.
    config.write(
        QStringLiteral("listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%1\n"
                       "background=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\n"
                       "local_umask=022\nlocal_root=%2\nssl_enable=YES\nforce_local_logins_ssl=YES\n"
                       "force_local_data_ssl=YES\nrequire_ssl_reuse=YES\nrsa_cert_file=%3\n"
                       "rsa_private_key_file=%4\npasv_enable=YES\npasv_min_port=%5\npasv_max_port=%6\n"
                       "seccomp_sandbox=NO\npam_service_name=vsftpd\nssl_ciphers=HIGH\n")
            .arg(port)
            .arg(Root(), Certificate(), File(QStringLiteral("server.key")))
            .arg(passive)
            .arg(passive + 9)
            .toUtf8());
    config.close();
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("/usr/sbin/vsftpd"), {config.fileName()});
    return process.waitForStarted(10000);
}

bool TSecureServer::StartSshd()
{
    QDir().mkpath(QStringLiteral("/run/sshd")); // sshd's privilege-separation folder
    // The host key has no passphrase so that sshd can read it unattended. The client key is
    // protected by a passphrase, and its public half becomes the content of authorized_keys.
    if (!RunTool(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", File("hostkey")},
                 &error) ||
        !RunTool(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "phrase", "-f", ClientKey()},
                 &error) ||
        !QFile::copy(ClientKey() + QStringLiteral(".pub"), File(QStringLiteral("authorized_keys"))))
        return false;
    // Others may read the file, so the account can read it even though it does not own it;
    // StrictModes no lets sshd accept these modes.
    QFile::setPermissions(File(QStringLiteral("authorized_keys")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    QFile config(File(QStringLiteral("sshd.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    // Only the test account may log in, by password or by key, and every session is forced into
    // the built-in SFTP server, starting at the root folder.
    config.write(
        QStringLiteral("ListenAddress 127.0.0.1\nHostKey %1\nPidFile none\nUsePAM no\n"
                       "PasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                       "PubkeyAuthentication yes\nAuthorizedKeysFile %2\nStrictModes no\nAllowUsers %3\n"
                       "Subsystem sftp internal-sftp\nForceCommand internal-sftp -d %4\n")
            .arg(File(QStringLiteral("hostkey")), File(QStringLiteral("authorized_keys")), account.Name,
                 Root())
            .toUtf8());
    config.close();
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // -D keeps sshd in the foreground, and -e sends its log to standard error, which is forwarded
    // to the test's output.
    process.start(QStringLiteral("/usr/sbin/sshd"),
                  {"-D", "-e", "-f", config.fileName(), "-p", QString::number(port)});
    return process.waitForStarted(10000);
}

bool TSecureServer::WaitForPort()
{
    // Makes up to 100 tries 100 ms apart, about ten seconds in all; a server that has exited fails
    // at once instead of waiting out the time.
    for (int i = 0; i < 100; ++i) {
        if (process.state() == QProcess::NotRunning) {
            error = QStringLiteral("the server ended at once");
            return false;
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        // A completed connection shows that the server listens; a refused one means it has not
        // bound the port yet.
        const bool listening = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (listening)
            return true;
        QThread::msleep(100);
    }
    error = QStringLiteral("the server did not listen");
    return false;
}
