/*
 * Runs the FTP test script as a child process and learns its port from the first line the script
 * prints. The destructor stops the server by closing its input, and kills it if it has not ended
 * after three seconds. ShareSettings uses the port that Start read, so Start must succeed before
 * it is called.
 */
#include "tests/support/uFtpTestServer.h"

#include "tests/support/uTestSupport.h"

#include <QDebug>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TFtpTestServer::TFtpTestServer() = default;

TFtpTestServer::~TFtpTestServer()
{
    if (process.state() != QProcess::NotRunning) {
        process.closeWriteChannel(); // the server ends when its input closes
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
}

bool TFtpTestServer::Start()
{
    // Only standard error goes to the test's output, so standard output stays free to read the
    // port line.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("/usr/bin/python3"),
                  {TestSupport::SourceDir() + QStringLiteral("/tests/support/ftp_server.py"),
                   QStringLiteral("--root"), root.path()});
    if (!process.waitForStarted(10000)) {
        qWarning() << "FTP test server did not start:" << process.errorString();
        return false;
    }
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(10000)) {
            qWarning() << "FTP test server gave no port";
            return false;
        }
    }
    // The first line is the port as text; anything that is not a number becomes 0, and Start then
    // fails.
    port = quint16(process.readLine().trimmed().toUInt());
    return port != 0;
}

quint16 TFtpTestServer::UnusedPort()
{
    // Bound and released at once: nothing listens there afterwards.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // A zeroed address has port 0, so the system picks a free port at bind and getsockname reads
    // which one it chose; if either call fails, the result is 0.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 result = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        result = ntohs(address.sin_port);
    ::close(fd);
    return result;
}

TSettingsFields TFtpTestServer::ShareSettings(const QString& folder) const
{
    TSettingsFields fields;
    fields.sFTPServer = QStringLiteral("127.0.0.1");
    fields.iFTPPort = port;
    fields.sFTPUsername = QStringLiteral("velbrook");
    fields.sFTPPassword = QStringLiteral("secret");
    fields.sFTPFolder = folder;
    fields.sHTTPPath = QStringLiteral("http://127.0.0.1:9/i/");
    return fields;
}
