/*
 * Starts the one-node S3 cluster through its shell script with two free ports and fresh random
 * keys, then requires the script's first line to be "ready". The destructor closes the script's
 * input to stop the daemons, and Admin runs radosgw-admin against the cluster configuration kept
 * in the same work folder.
 */
#include "tests/support/uRgwTestServer.h"

#include "tests/support/uFtpTestServer.h"
#include "tests/support/uTestSupport.h"

#include <QRandomGenerator>

namespace {
// Each character is drawn uniformly from `alphabet` with the system generator; the alphabet must
// not be empty.
QString RandomText(int length, const char* alphabet)
{
    const int size = int(qstrlen(alphabet));
    QString text;
    for (int i = 0; i < length; ++i)
        text += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(size)]);
    return text;
}
} // namespace

TRgwTestServer::TRgwTestServer() = default;

TRgwTestServer::~TRgwTestServer()
{
    if (process.state() == QProcess::NotRunning)
        return;
    // The script stops its daemons when its input closes.
    process.closeWriteChannel();
    // Stopping the daemons can take a while, so the script gets 30 seconds before it is killed.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool TRgwTestServer::Start()
{
    if (!work.isValid()) {
        error = QStringLiteral("no temporary folder");
        return false;
    }
    // Both ports come from the same free-port search, so another port is drawn until the gateway's
    // port differs from the monitor's.
    const quint16 monitorPort = TFtpTestServer::UnusedPort();
    port = TFtpTestServer::UnusedPort();
    while (port == monitorPort)
        port = TFtpTestServer::UnusedPort();
    // The access key is 20 characters long and begins with VB; the secret key is 40 characters
    // long.
    accessKey = QStringLiteral("VB") + RandomText(18, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    secretKey = RandomText(40, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/+");
    // Standard error is kept separate so that a failed start can report what the script wrote
    // there.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral("bash"),
                  {TestSupport::SourceDir() + QStringLiteral("/tests/support/rgw_server.sh"), work.path(),
                   QString::number(monitorPort), QString::number(port), accessKey, secretKey});
    if (!process.waitForStarted(10000)) {
        error = process.errorString();
        return false;
    }
    while (!process.canReadLine()) {
        // Starting the cluster is slow, so each wait allows two minutes.
        if (!process.waitForReadyRead(120000)) {
            error = QStringLiteral("the S3 test server did not start: ") +
                    QString::fromLocal8Bit(process.readAllStandardError());
            return false;
        }
    }
    if (process.readLine().trimmed() != "ready") {
        error = QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    return true;
}

bool TRgwTestServer::Admin(const QStringList& arguments, QString* failure, QByteArray* output) const
{
    QProcess tool;
    tool.start(QStringLiteral("radosgw-admin"),
               QStringList{QStringLiteral("-c"), work.filePath(QStringLiteral("ceph.conf")),
                           QStringLiteral("-n"), QStringLiteral("client.admin")} +
                   arguments);
    // If the command fails to start, runs past 60 seconds or exits with a nonzero code, `failure`
    // gets the command line and its error output. `output` is written only on success and may be
    // null.
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        *failure = QStringLiteral("radosgw-admin ") + arguments.join(QLatin1Char(' ')) +
                   QStringLiteral(": ") + QString::fromLocal8Bit(tool.readAllStandardError());
        return false;
    }
    if (output)
        *output = tool.readAllStandardOutput();
    return true;
}
