#pragma once

#include "net/uCurlTransfer.h"

#include <QObject>
#include <QString>

#include <memory>

// The FTP client of the Share command: plain FTP, passive data connections, binary transfers,
// IPv4, login when connecting, a read time-out. It keeps its control connection from Connect()
// to Disconnect(), so the image and its side files go through one login.
//
// Errors throw ENetError: when the server refused something, its own reply text (never the
// command that was sent, so the password cannot appear); otherwise the network library's text.
class TFtpClient : public QObject
{
    Q_OBJECT
public:
    explicit TFtpClient(QObject* parent = nullptr);
    ~TFtpClient() override;

    QString Host;
    quint16 Port = 21;
    QString Username;
    QString Password;

    // A transfer or a reply that waits longer than this ends with an error. 60 seconds; the
    // environment variable VELBROOK_TEST_FTP_READ_TIMEOUT (seconds) shortens it for the tests.
    int ReadTimeoutSeconds = 60;

    bool Connected() const { return connected; }
    // Connects and logs in. A server name, user name or password holding a line break or a
    // null character is refused before anything is sent.
    void Connect();
    // Uploads a local file under `remoteName` (taken as it stands, relative to the login folder
    // unless it begins with "/"), replacing a file of that name.
    void Put(const QString& localFile, const QString& remoteName);
    void Disconnect();

signals:
    // Bytes of the current file sent, and its size.
    void Progress(qint64 done, qint64 total);

private:
    TCurlTransfer& Transfer();
    void Prepare(const QString& path);
    void Run();

    std::unique_ptr<TCurlTransfer> transfer;
    bool connected = false;
};
