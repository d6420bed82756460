#pragma once

#include "net/uCurlTransfer.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// How the share reaches the server.
enum class TFtpProtocol {
    Ftp,  // plain FTP
    Ftps, // FTP with explicit TLS (AUTH TLS) on the control and data connections
    Sftp  // SFTP over SSH
};

// A server whose certificate or host key could not be verified and that the user may choose
// to trust: the text is the question to ask, Pin what to keep when the answer is Yes
// ("sha256//<base64>" for FTPS, "SHA256:<base64>" for SFTP).
class EUntrustedServer : public ENetError
{
public:
    EUntrustedServer(const QString& question, const QString& pin)
        : ENetError(question, TNetFault::Trust), Pin(pin)
    {
    }
    QString Pin;
};

// The client of the Share command, over one libcurl handle: FTP, FTPS or SFTP, passive data
// connections, binary transfers, IPv4, login when connecting, a read time-out. It keeps its
// connection from Connect() to Disconnect(), so the image and its side files go through one
// login.
//
// The server is verified every time: FTPS against the system's certificate store (or
// CURL_CA_BUNDLE/SSL_CERT_FILE), else the pinned key of Fingerprint; SFTP against the
// known_hosts file, else the pinned HostKey. An unknown server throws EUntrustedServer, a
// changed one ENetError with a warning; nothing of the account is sent to either.
//
// Errors throw ENetError: when the server refused something, its own reply text (never the
// command that was sent, so the password cannot appear); otherwise the network library's text.
class TFtpClient : public QObject
{
    Q_OBJECT
public:
    explicit TFtpClient(QObject* parent = nullptr);
    ~TFtpClient() override;

    TFtpProtocol Protocol = TFtpProtocol::Ftp;
    QString Host;
    quint16 Port = 21;
    QString Username;
    // The password, or with KeyFile the passphrase of the key.
    QString Password;
    // SFTP: an OpenSSH private key file to log in with instead of the password.
    QString KeyFile;
    // FTPS: the trusted public key, "sha256//<base64>"; empty for the certificate store.
    QString Fingerprint;
    // SFTP: the trusted host key, "SHA256:<base64>"; empty when only known_hosts counts.
    QString HostKey;
    // SFTP: the OpenSSH known_hosts file; empty for ~/.ssh/known_hosts.
    QString KnownHostsFile;

    // A transfer or a reply that waits longer than this ends with an error. 60 seconds; the
    // environment variable VELBROOK_TEST_FTP_READ_TIMEOUT (seconds) shortens it for the tests.
    int ReadTimeoutSeconds = 60;

    // "ftp", "ftps" or "sftp"; any other name is plain FTP.
    static TFtpProtocol ProtocolNamed(const QString& name);

    bool Connected() const { return connected; }
    // Connects and logs in. A server name, user name or password holding a line break or a
    // null character is refused before anything is sent (see TRemoteName), and so is an SFTP
    // key or known hosts file that is no regular file of a sensible size (see TLocalFile), or a
    // key that others may read.
    void Connect();
    // Uploads a local file under `remoteName` (taken as it stands, "../" included, relative to
    // the login folder unless it begins with "/"), replacing a file of that name. Every remote
    // name is refused, before it is sent, when it holds a line break or a null character.
    void Put(const QString& localFile, const QString& remoteName);

    struct TUpload
    {
        QString Local;
        QString Remote;
    };
    // Uploads the files each under its remote name + ".part", and renames them all to their
    // remote names once the last one is complete (the first file last), so that no reader of
    // the server sees half a file or a file without its companions. On failure or Abort()
    // the temporary files are removed where the server allows it, and the error is thrown.
    void Publish(const QList<TUpload>& files);
    // Removes remote files, ignoring those that cannot be removed (and never sending a name that
    // holds a line break or a null character).
    void RemoveQuietly(const QStringList& remoteNames);
    // Stops a running transfer; it then throws "Operation aborted".
    void Abort();
    void Disconnect();

signals:
    // Bytes of the current file sent, and its size.
    void Progress(qint64 done, qint64 total);

private:
    TCurlTransfer& Transfer();
    QString KnownHosts() const;
    void Prepare(const QString& path);
    void Run();
    QByteArray Url(const QString& path) const;
    QString QuotedPath(const QString& path) const;
    void SetCommands(CURLoption option, const QStringList& commands);
    [[noreturn]] void ThrowCertificateFault(const QString& reason, CURLcode result);
    static int HostKeyCallback(CURL*, const curl_khkey* known, const curl_khkey* found, curl_khmatch match,
                               void* self);

    // The command list outlives the handle that refers to it.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> commands{nullptr, curl_slist_free_all};
    std::unique_ptr<TCurlTransfer> transfer;
    bool connected = false;
    bool aborted = false;
    // Set by the host-key check on the transfer's thread, read after it.
    enum class TKeyFault { None, Unknown, Changed } keyFault = TKeyFault::None;
    QString keyExpected, keySeen;
};
