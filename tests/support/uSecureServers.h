#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// The real FTPS and SFTP servers of the tests, on 127.0.0.1 and free ports: vsftpd and
// OpenSSH's sshd, each in the foreground with a configuration of its own, logging in a local
// account made for the tests. Starting them needs root (they switch to the account); without it,
// or without the programs, Start() fails with ErrorText() and the test skips.
//
// The account (TSecureAccount) is a system user whose home is the folder the servers serve;
// its password is made new at every run.
class TSecureAccount
{
public:
    // Creates the user `name` when missing and gives it a new password; false when that fails.
    bool Make(const QString& name, const QString& home);
    QString Name, Password, Error;
};

// Runs a program and tells whether it succeeded; its error output goes to `error`.
bool RunTool(const QString& program, const QStringList& arguments, QString* error,
             const QByteArray& input = QByteArray(), const QString& folder = QString());

class TSecureServer
{
public:
    enum TKind {
        FtpsSignedByTestAuthority, // vsftpd with a certificate of the test authority (CaBundle())
        FtpsSelfSigned,            // vsftpd with a self-signed certificate
        Sftp                       // sshd with its own ed25519 host key, password and key login
    };
    explicit TSecureServer(TKind kind);
    ~TSecureServer();
    TSecureServer(const TSecureServer&) = delete;
    TSecureServer& operator=(const TSecureServer&) = delete;

    // Makes the account, the keys and the certificates, starts the server and waits until it
    // accepts connections.
    bool Start();
    QString ErrorText() const { return error; }
    quint16 Port() const { return port; }
    const TSecureAccount& Account() const { return account; }
    // The folder the account logs in to (owned by the account).
    QString Root() const { return File(QStringLiteral("root")); }
    QString File(const QString& name) const { return work ? work->filePath(name) : QString(); }
    // FTPS: the test authority; the server's certificate (PEM).
    QString CaBundle() const { return File(QStringLiteral("ca.pem")); }
    QString Certificate() const { return File(QStringLiteral("server.pem")); }
    // SFTP: the host key's public half, and a client key whose public half is authorized,
    // with the passphrase "phrase".
    QString HostKeyPub() const { return File(QStringLiteral("hostkey.pub")); }
    QString ClientKey() const { return File(QStringLiteral("clientkey")); }
    // The listening server; each session runs in processes below it.
    qint64 Pid() const { return process.processId(); }
    // Stops the server at once (its sessions end with it).
    void Stop();

private:
    bool MakeCertificates();
    bool StartVsftpd();
    bool StartSshd();
    bool WaitForPort();

    TKind kind;
    std::unique_ptr<QTemporaryDir> work; // in a folder the test account can reach
    QProcess process;
    TSecureAccount account;
    quint16 port = 0;
    QString error;
};
