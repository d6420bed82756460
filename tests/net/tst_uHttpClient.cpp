#include "net/uHttpClient.h"
#include "tests/support/uLocalHttpServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// The HTTP client against a real local server: headers, cookies, failures, limits, TLS.
class TestHttpClient : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void GetsBodyWithFixedHeaders();
    void KeepsCookiesWithinTheRun();
    void IgnoresProxyEnvironment();
    void FailsWithStatusLine_data();
    void FailsWithStatusLine();
    void RefusesOversizedBody_data();
    void RefusesOversizedBody();
    void StallEndsTransferWhileEventsRun();
    void SlowServersEnd_data();
    void SlowServersEnd();
    void RequestDuringADownloadLeavesItWhole();
    void RefusedConnectionFails();
    void HttpsTrustsOnlyTheNamedAuthority();
    void BundleThatIsNoFileIsNotRead_data();
    void BundleThatIsNoFileIsNotRead();

private:
    TLocalHttpServer http{TLocalHttpServer::Http};
    TLocalHttpServer https{TLocalHttpServer::Https};
};

static QString GetError(THttpClient& client, const QString& url, TCurlTransfer* transfer = nullptr)
{
    try {
        if (transfer)
            client.Get(url, *transfer);
        else
            client.Get(url);
    } catch (const ENetError& e) {
        return e.Text();
    }
    return QString();
}

void TestHttpClient::initTestCase()
{
    QVERIFY2(http.Start(), qPrintable(http.ErrorText()));
    QVERIFY2(https.Start(), qPrintable(https.ErrorText()));
    for (const QString& root : {http.Root(), https.Root()}) {
        QFile file(root + "/a.bin");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("\x89PNG\r\n\x1a\n\0\1\2", 11));
    }
}

void TestHttpClient::cleanup()
{
    qunsetenv("CURL_CA_BUNDLE");
    qunsetenv("SSL_CERT_FILE");
    qunsetenv("http_proxy");
    qunsetenv("https_proxy");
    qunsetenv("all_proxy");
}

void TestHttpClient::GetsBodyWithFixedHeaders()
{
    THttpClient client;
    QCOMPARE(client.Get(http.Url("/a.bin")), QByteArray("\x89PNG\r\n\x1a\n\0\1\2", 11));
    const QString headers = QString::fromLatin1(client.Get(http.Url("/headers")));
    QVERIFY2(headers.contains("User-Agent: Mozilla/3.0 (compatible; Indy Library)\n"), qPrintable(headers));
    QVERIFY2(headers.contains("Accept: text/html, */*\n"), qPrintable(headers));
}

void TestHttpClient::KeepsCookiesWithinTheRun()
{
    THttpClient client;
    client.Get(http.Url("/setcookie?session=abc"));
    QCOMPARE(client.Get(http.Url("/cookies")), QByteArray("session=abc"));
    THttpClient other; // a new client starts without cookies: nothing is stored on disk
    QCOMPARE(other.Get(http.Url("/cookies")), QByteArray());
}

void TestHttpClient::IgnoresProxyEnvironment()
{
    qputenv("http_proxy", "http://127.0.0.1:1");
    qputenv("all_proxy", "http://127.0.0.1:1");
    THttpClient client;
    QCOMPARE(client.Get(http.Url("/a.bin")).size(), 11);
}

void TestHttpClient::FailsWithStatusLine_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    QTest::newRow("404") << "/status/404"
                         << "HTTP/1.1 404 Not Found";
    QTest::newRow("500") << "/status/500"
                         << "HTTP/1.1 500 Internal Server Error";
    QTest::newRow("missing file") << "/nothing.png"
                                  << "HTTP/1.1 404 File not found";
    QTest::newRow("redirect not followed") << "/redirect?to=/target.bin"
                                           << "HTTP/1.1 302 Found";
}

void TestHttpClient::FailsWithStatusLine()
{
    QFETCH(QString, path);
    QFETCH(QString, error);
    THttpClient client;
    QCOMPARE(GetError(client, http.Url(path)), error);
    if (path.startsWith("/redirect"))
        QVERIFY(!client.Get(http.Url("/log")).split('\n').contains("/target.bin"));
}

void TestHttpClient::RefusesOversizedBody_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("length announced") << "/big?bytes=3145728";
    QTest::newRow("chunked") << "/big?bytes=3145728&chunked=1";
}

void TestHttpClient::RefusesOversizedBody()
{
    QFETCH(QString, path);
    THttpClient client;
    TCurlTransfer transfer;
    transfer.SetBodyLimit(2 * 1024 * 1024);
    QCOMPARE(GetError(client, http.Url(path), &transfer), QString("The download is larger than 2 MiB."));
    // Exactly at the limit is fine.
    QCOMPARE(client.Get(http.Url(QString(path).replace("3145728", "2097152")), transfer).size(), 2097152);
}

void TestHttpClient::StallEndsTransferWhileEventsRun()
{
    THttpClient client;
    TCurlTransfer transfer;
    transfer.SetStallSeconds(2);
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(100);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(GetError(client, http.Url("/stall?first=100"), &transfer),
             QString("The transfer stalled: nothing was received or sent for 2 seconds."));
    QVERIFY(clock.elapsed() < 10000);
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
}

void TestHttpClient::SlowServersEnd_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    // Bytes keep coming, so the stall limit never fires.
    QTest::newRow("trickle") << "/trickle?every=0.5"
                             << "The transfer was too slow: less than 1000 bytes a second for 2 seconds.";
    QTest::newRow("steady but long") << "/slow?bytes=400000&seconds=20"
                                     << "The transfer took longer than 3 seconds.";
}

void TestHttpClient::SlowServersEnd()
{
    QFETCH(QString, path);
    QFETCH(QString, error);
    THttpClient client;
    TCurlTransfer transfer;
    TTransferLimits limits;
    limits.LowSpeedBytes = 1000;
    limits.LowSpeedSeconds = 2;
    limits.DeadlineSeconds = 3;
    transfer.SetLimits(limits);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(GetError(client, http.Url(path), &transfer), error);
    QVERIFY2(clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
}

// Two requests of one client that overlap (a shortening asked for while a picture downloads)
// each get their whole answer.
void TestHttpClient::RequestDuringADownloadLeavesItWhole()
{
    QFile reply(http.Root() + "/short.txt");
    QVERIFY(reply.open(QIODevice::WriteOnly));
    reply.write("http://127.0.0.1/s/1");
    reply.close();
    THttpClient client;
    client.Get(http.Url("/setcookie?session=abc"));
    const int size = 3 * 1000 * 1000;
    QByteArray shortAnswer, cookies;
    QString shortError;
    bool downloadRunning = false;
    QElapsedTimer clock;
    QTimer::singleShot(400, [&] {
        try {
            shortAnswer = client.Get(http.Url("/short.txt"));
            cookies = client.Get(http.Url("/cookies"));
        } catch (const ENetError& e) {
            shortError = e.Text();
        }
        downloadRunning = clock.elapsed() < 1800;
    });
    clock.start();
    QByteArray body;
    try {
        body = client.Get(http.Url(QString("/slow?bytes=%1&seconds=2").arg(size)));
    } catch (const ENetError& e) {
        QFAIL(qPrintable("the download failed: " + e.Text()));
    }
    QCOMPARE(shortError, QString());
    QCOMPARE(shortAnswer, QByteArray("http://127.0.0.1/s/1"));
    QCOMPARE(cookies, QByteArray("session=abc"));
    QVERIFY(downloadRunning);
    QCOMPARE(body.size(), size);
    for (int i = 0; i < size; ++i)
        if (uchar(body[i]) != i % 251)
            QFAIL(qPrintable(QString("byte %1 differs").arg(i)));
}

void TestHttpClient::RefusedConnectionFails()
{
    // A port that was free a moment ago and that nobody listens on.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0);
    QVERIFY(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    const quint16 port = ntohs(address.sin_port);
    close(fd);
    THttpClient client;
    const QString error = GetError(client, QString("http://127.0.0.1:%1/a.png").arg(port));
    QVERIFY2(
        error.startsWith(QString("Could not connect to 127.0.0.1, port %1: no server answers").arg(port)),
        qPrintable(error));
}

void TestHttpClient::HttpsTrustsOnlyTheNamedAuthority()
{
    THttpClient client;
    // Not in the system's store: refused.
    QVERIFY(GetError(client, https.Url("/a.bin")).contains("certificate", Qt::CaseInsensitive));
    qputenv("SSL_CERT_FILE", https.CaBundle().toLocal8Bit());
    QCOMPARE(client.Get(https.Url("/a.bin")).size(), 11);
    qunsetenv("SSL_CERT_FILE");
    qputenv("CURL_CA_BUNDLE", https.CaBundle().toLocal8Bit());
    QCOMPARE(client.Get(https.Url("/a.bin")).size(), 11);
    // The certificate names 127.0.0.1 only: another host name for the same server is refused.
    const QString error = GetError(client, QString("https://localhost:%1/a.bin").arg(https.Port()));
    QVERIFY2(error.contains("localhost") || error.contains("certificate", Qt::CaseInsensitive),
             qPrintable(error));
}

void TestHttpClient::BundleThatIsNoFileIsNotRead_data()
{
    QTest::addColumn<QString>("bundle");
    QTest::addColumn<QString>("told");
    QTest::newRow("pipe") << "@pipe"
                          << "is not a regular file";
    QTest::newRow("endless device") << "/dev/zero"
                                    << "is not a regular file";
    QTest::newRow("folder") << "/"
                            << "is not a regular file";
}

// A certificate bundle named in the environment that is a pipe or a device kept the TLS library
// waiting or reading for good, beyond the reach of Abort(). It gives no authority instead, and
// says why; plain HTTP needs none and still works.
void TestHttpClient::BundleThatIsNoFileIsNotRead()
{
    QFETCH(QString, bundle);
    QFETCH(QString, told);
    QTemporaryDir folder;
    if (bundle == QLatin1String("@pipe")) {
        bundle = folder.filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(QFile::encodeName(bundle).constData(), 0600), 0);
    }
    qputenv("CURL_CA_BUNDLE", QFile::encodeName(bundle));
    THttpClient client;
    QElapsedTimer clock;
    clock.start();
    const QString error = GetError(client, https.Url("/a.bin"));
    QVERIFY2(error.contains(bundle) && error.contains(told), qPrintable(error));
    QVERIFY(clock.elapsed() < 10000);
    QCOMPARE(client.Get(http.Url("/a.bin")).size(), 11);
}

QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_uHttpClient.moc"
