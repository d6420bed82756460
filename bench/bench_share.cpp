// The share of a 51.8 MB picture with its description and colour files, three files over one
// connection, by Velbrook's client and by `curl -T` of the same three files, side by side against
// the same local server: FTP (pyftpdlib), FTPS (vsftpd) and SFTP (sshd); the last two need root.
// Each round runs both, in turn, so that a busy machine slows both alike; the counters give the
// median throughput of each and their ratio (Velbrook / curl, above 1: faster than curl).
//
// Then 200 small uploads through one FTP login, counting those that took over half a second:
// the data connections that waited.
#include "net/uFtpClient.h"
#include "tests/support/uFtpTestServer.h"
#include "tests/support/uSecureServers.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <vector>

namespace {
// This is in decimal bytes, so the MB/s counters below are decimal megabytes too.
constexpr qint64 PictureBytes = 51'800'000;

struct TTarget
{
    TFtpProtocol Protocol;
    quint16 Port = 0;
    QString User, Password, Root;
    QString HostKey; // SFTP: "SHA256:<base64>"
};

QTemporaryDir& Local()
{
    // This is static, so the picture and known_hosts file stay for the whole run, shared by every
    // benchmark, and are removed at exit.
    static QTemporaryDir folder;
    return folder;
}

// The picture (incompressible bytes) and its two side files.
QStringList Files()
{
    // The list is filled on the first call and then reused, so the 51.8 MB file is written only
    // once.
    static QStringList files;
    if (files.isEmpty()) {
        const QString picture = Local().filePath(QStringLiteral("picture.png"));
        QFile file(picture);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the picture");
        // Blocks of 2^18 words are 1 MiB each. The total is 49 full blocks (51,380,224 bytes), and
        // qMin cuts the last write to the remaining 419,776 bytes.
        std::vector<quint32> block(1 << 18);
        for (qint64 written = 0; written < PictureBytes;) {
            QRandomGenerator::global()->fillRange(block.data(), block.size());
            const qint64 n = qMin<qint64>(PictureBytes - written, qint64(block.size() * 4));
            file.write(reinterpret_cast<const char*>(block.data()), n);
            written += n;
        }
        file.close();
        for (const auto& [suffix, text] : {std::pair{".desc", "A description, été"}, {".color", "#FFFFFF"}}) {
            QFile side(picture + QLatin1String(suffix));
            if (!side.open(QIODevice::WriteOnly))
                qFatal("cannot write a side file");
            side.write(text);
        }
        files << picture << picture + QStringLiteral(".desc") << picture + QStringLiteral(".color");
    }
    return files;
}

QString Output(const QString& command)
{
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    // After at most 30 s the command's trimmed standard output is returned. Standard error is
    // never read.
    shell.waitForFinished(30000);
    return QString::fromLatin1(shell.readAllStandardOutput()).trimmed();
}

// The servers, started once; a protocol whose server cannot start is skipped with the reason.
bool Target(TFtpProtocol protocol, TTarget& target, QString& why)
{
    // The servers are static, so they start on first use and serve every later benchmark and
    // round.
    static TFtpTestServer ftp;
    static std::unique_ptr<TSecureServer> secure[2];
    target.Protocol = protocol;
    if (protocol == TFtpProtocol::Ftp) {
        // A port of 0 means the FTP server has not started yet; after one success the Start call
        // is skipped.
        if (ftp.Port() == 0 && !ftp.Start()) {
            why = QStringLiteral("the FTP server did not start");
            return false;
        }
        target.Port = ftp.Port();
        target.User = QStringLiteral("velbrook");
        target.Password = QStringLiteral("secret");
        target.Root = ftp.Root();
        return true;
    }
    const bool sftp = protocol == TFtpProtocol::Sftp;
    // Slot 0 holds FTPS and slot 1 holds SFTP.
    auto& server = secure[sftp ? 1 : 0];
    if (!server) {
        server = std::make_unique<TSecureServer>(sftp ? TSecureServer::Sftp
                                                      : TSecureServer::FtpsSignedByTestAuthority);
        if (!server->Start()) {
            why = server->ErrorText();
            // The failed server is dropped, so a later call tries to start it again.
            server.reset();
            return false;
        }
        if (!sftp)
            qputenv("CURL_CA_BUNDLE", QFile::encodeName(server->CaBundle()));
    }
    target.Port = server->Port();
    target.User = server->Account().Name;
    target.Password = server->Account().Password;
    target.Root = server->Root();
    if (sftp)
        target.HostKey =
            Output(QStringLiteral("ssh-keygen -lf '%1'").arg(server->HostKeyPub())).section(' ', 1, 1);
    return true;
}

void ShareByVelbrook(const TTarget& target, int round)
{
    // Each round builds a new client and login. The round number in the remote names keeps each
    // round's files apart.
    TFtpClient client;
    client.Protocol = target.Protocol;
    client.Host = QStringLiteral("127.0.0.1");
    client.Port = target.Port;
    client.Username = target.User;
    client.Password = target.Password;
    client.HostKey = target.HostKey;
    client.KnownHostsFile = Local().filePath(QStringLiteral("known_hosts"));
    const QString name = QStringLiteral("G%1.png").arg(round);
    const QStringList files = Files();
    client.Connect();
    // An ENetError thrown by Connect or Publish is not caught here; BM_Share catches it and skips
    // the benchmark.
    client.Publish({{files.at(0), name}, {files.at(1), name + ".desc"}, {files.at(2), name + ".color"}});
    client.Disconnect();
}

bool ShareByCurl(const TTarget& target)
{
    QStringList arguments{"-sS", "--fail",
                          "-u",  target.User + ':' + target.Password,
                          "-T",  QLatin1Char('{') + Files().join(QLatin1Char(',')) + QLatin1Char('}')};
    QString url = QStringLiteral("ftp://127.0.0.1:%1/").arg(target.Port);
    if (target.Protocol == TFtpProtocol::Ftps)
        arguments << "--ssl-reqd"
                  << "--tlsv1.2"
                  << "--tls-max"
                  << "1.2";
    if (target.Protocol == TFtpProtocol::Sftp) {
        // mid(7) drops the "SHA256:" prefix, because curl takes the bare base64 digest.
        arguments << "--hostpubsha256" << target.HostKey.mid(7);
        url = QStringLiteral("sftp://127.0.0.1:%1/~/").arg(target.Port);
    }
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    curl.start(QStringLiteral("curl"), arguments << url);
    // The call succeeds only on a normal exit with code 0 within 120 s. --fail turns server errors
    // into a non-zero code.
    return curl.waitForFinished(120000) && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
}

void EmptyRoot(const QString& root)
{
    QDir folder(root);
    // Only files are removed, not folders, so every upload starts from an empty root.
    for (const QString& name : folder.entryList(QDir::Files))
        folder.remove(name);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // The values are taken by copy and sorted, and the upper middle one is picked. With the nine
    // iterations below that is the true median, index 4. An empty list gives 0.
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_Share(benchmark::State& state)
{
    const auto protocol = TFtpProtocol(state.range(0));
    TTarget target;
    QString why;
    if (!Target(protocol, target, why)) {
        state.SkipWithError(why.toUtf8().constData());
        return;
    }
    // The picture is made before the loop, so its generation is never timed.
    Files();
    std::vector<double> ours, theirs;
    int round = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        // Alternating the order, so that neither always finds the server's disk cache warm.
        for (int turn = 0; turn < 2; ++turn) {
            // In even rounds this client goes first, and in odd rounds curl does.
            const bool velbrook = (turn == 0) == (round % 2 == 0);
            clock.start();
            if (velbrook) {
                try {
                    ShareByVelbrook(target, round);
                } catch (const ENetError& e) {
                    state.SkipWithError(e.what());
                    return;
                }
                // The clock is read before EmptyRoot, so the clean-up counts in neither figure.
                ours.push_back(clock.nsecsElapsed() / 1e9);
            } else {
                if (!ShareByCurl(target)) {
                    state.SkipWithError("curl failed");
                    return;
                }
                theirs.push_back(clock.nsecsElapsed() / 1e9);
            }
            EmptyRoot(target.Root);
        }
        // Only this client's time drives the reported iteration time; curl's times appear only in
        // the counters.
        state.SetIterationTime(ours.back());
        ++round;
    }
    double bytes = 0;
    // The real sizes of all three files are summed: the picture plus both side files.
    for (const QString& file : Files())
        bytes += double(QFileInfo(file).size());
    state.counters["velbrook_MBps"] = bytes / Median(ours) / 1e6;
    state.counters["curl_MBps"] = bytes / Median(theirs) / 1e6;
    // Example: curl taking 2 s and this client 1.6 s gives 1.25.
    state.counters["ratio"] = Median(theirs) / Median(ours);
    state.SetLabel(protocol == TFtpProtocol::Ftp    ? "ftp, pyftpdlib"
                   : protocol == TFtpProtocol::Ftps ? "ftps, vsftpd"
                                                    : "sftp, sshd");
}
BENCHMARK(BM_Share)
    ->Arg(int(TFtpProtocol::Ftp))
    ->Arg(int(TFtpProtocol::Ftps))
    ->Arg(int(TFtpProtocol::Sftp))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

void BM_FtpDataConnections(benchmark::State& state)
{
    TTarget target;
    QString why;
    if (!Target(TFtpProtocol::Ftp, target, why)) {
        state.SkipWithError(why.toUtf8().constData());
        return;
    }
    const QString small = Local().filePath(QStringLiteral("small.txt"));
    QFile file(small);
    // The file is written once. Each Put below sends it again under the same remote name,
    // overwriting the copy on the server.
    if (!file.open(QIODevice::WriteOnly) || file.write("a small file") < 0)
        qFatal("cannot write the small file");
    file.close();
    TFtpClient client;
    client.Host = QStringLiteral("127.0.0.1");
    client.Port = target.Port;
    client.Username = target.User;
    client.Password = target.Password;
    // waited counts Puts over 500 ms; slowest is in nanoseconds and becomes milliseconds at the
    // end.
    int waited = 0;
    qint64 slowest = 0;
    for (auto _ : state) {
        client.Connect();
        for (int i = 0; i < 200; ++i) {
            QElapsedTimer clock;
            clock.start();
            client.Put(small, QStringLiteral("small.txt"));
            slowest = qMax(slowest, clock.nsecsElapsed());
            if (clock.elapsed() > 500)
                ++waited;
        }
        client.Disconnect();
    }
    // With Iterations(1), these counters describe one login's 200 uploads.
    state.counters["uploads"] = 200.0 * double(state.iterations());
    state.counters["over_500ms"] = waited;
    state.counters["slowest_ms"] = double(slowest) / 1e6;
}
BENCHMARK(BM_FtpDataConnections)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace

int main(int argc, char** argv)
{
    // Qt's application object exists for the whole run, before any benchmark starts servers,
    // processes or clients.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
