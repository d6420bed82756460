/*
 * Runs the HTTP server script on the root subfolder of a temporary work folder and reads the port
 * that the script prints first. For HTTPS, Start first has openssl make a test authority and a
 * server certificate in that folder and passes their files to the script, so CaBundle names an
 * existing file only after a successful HTTPS Start.
 */
#include "tests/support/uLocalHttpServer.h"

#include "tests/support/uTestSupport.h"

#include <QDir>
#include <QFile>

TLocalHttpServer::TLocalHttpServer(TScheme scheme) : scheme(scheme)
{
    // The root folder exists before Start runs, so files can be put into Root() before the server
    // starts.
    QDir(work.path()).mkdir("root");
}

TLocalHttpServer::~TLocalHttpServer()
{
    if (process.state() != QProcess::NotRunning) {
        // The server gets no chance to end on its own: it is killed at once.
        process.kill();
        process.waitForFinished(5000);
    }
}

QString TLocalHttpServer::Root() const
{
    return work.filePath("root");
}
QString TLocalHttpServer::CaBundle() const
{
    return work.filePath("ca.pem");
}

QString TLocalHttpServer::Url(const QString& path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(scheme == Https ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port)
        .arg(path);
}

bool TLocalHttpServer::RunOpenssl(const QStringList& arguments)
{
    QProcess openssl;
    openssl.setWorkingDirectory(work.path());
    // openssl runs in the work folder, so the relative file names in its arguments are read and
    // written there.
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        // The first argument is the openssl subcommand, so the message names the failing step
        // along with its error output.
        error = QStringLiteral("openssl %1 failed: %2")
                    .arg(arguments.first(), QString::fromLocal8Bit(openssl.readAllStandardError()));
        return false;
    }
    return true;
}

bool TLocalHttpServer::MakeCertificates()
{
    QFile ext(work.filePath("server.ext"));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
              "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
    ext.close();
    const QStringList ecKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    return RunOpenssl(QStringList{"req", "-x509"} + ecKey +
                      QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                                  "/CN=Velbrook test authority", "-addext",
                                  "basicConstraints=critical,CA:TRUE", "-addext",
                                  "keyUsage=critical,keyCertSign,cRLSign"}) &&
           RunOpenssl(QStringList{"req"} + ecKey +
                      QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}) &&
           RunOpenssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                       "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});
}

bool TLocalHttpServer::Start()
{
    if (!work.isValid()) {
        error = QStringLiteral("no temporary folder");
        return false;
    }
    QStringList arguments{TestSupport::SourceDir() + QStringLiteral("/tests/support/httpserver.py"),
                          QStringLiteral("--root"), Root()};
    if (scheme == Https) {
        if (!MakeCertificates())
            return false;
        arguments << "--cert" << work.filePath("server.pem") << "--key" << work.filePath("server.key");
    }
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The system interpreter: another python3 earlier on PATH may lack what the scripts use.
    process.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!process.waitForStarted(10000)) {
        error = process.errorString();
        return false;
    }
    // The port can arrive over several reads, so this waits for a whole line, allowing up to 15
    // seconds for each wait.
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(15000)) {
            error = QStringLiteral("the HTTP server printed no port");
            return false;
        }
    }
    port = quint16(process.readLine().trimmed().toUInt());
    if (port == 0)
        error = QStringLiteral("the HTTP server printed no port");
    return port != 0;
}
