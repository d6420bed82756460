#include "core/uSigV4.h"

#include <QTest>

using THeaders = QList<QPair<QByteArray, QByteArray>>;
using TQuery = QList<QPair<QString, QString>>;
Q_DECLARE_METATYPE(THeaders)
Q_DECLARE_METATYPE(TQuery)

// The signer against the published examples of Signature Version 4: the AWS test suite (service
// "service", the unnormalised cases, which follow S3's rules for paths) and the examples of the
// S3 API reference.
class TestSigV4 : public QObject
{
    Q_OBJECT
private slots:
    void Signs_data();
    void Signs();
    void CanonicalSteps();
    void PresignsTheReferenceExample();
    void EncodesKeys_data();
    void EncodesKeys();

private:
    static TSigV4::TCredentials Suite();
    static TSigV4::TCredentials S3Reference();
    static QDateTime SuiteTime() { return QDateTime(QDate(2015, 8, 30), QTime(12, 36), Qt::UTC); }
    static QDateTime S3Time() { return QDateTime(QDate(2013, 5, 24), QTime(0, 0), Qt::UTC); }
};

TSigV4::TCredentials TestSigV4::Suite()
{
    TSigV4::TCredentials c;
    c.AccessKey = QStringLiteral("AKIDEXAMPLE");
    c.SecretKey = QStringLiteral("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY");
    c.Region = QStringLiteral("us-east-1");
    c.Service = QStringLiteral("service");
    return c;
}

TSigV4::TCredentials TestSigV4::S3Reference()
{
    TSigV4::TCredentials c;
    c.AccessKey = QStringLiteral("AKIAIOSFODNN7EXAMPLE");
    c.SecretKey = QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
    c.Region = QStringLiteral("us-east-1");
    c.Service = QStringLiteral("s3");
    return c;
}

void TestSigV4::Signs_data()
{
    QTest::addColumn<bool>("s3");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<TQuery>("query");
    QTest::addColumn<THeaders>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("signature");

    const THeaders none;
    QTest::newRow("get-vanilla") << false << QByteArray("GET") << "/" << TQuery() << none << QByteArray()
                                 << QByteArray(
                                        "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
    QTest::newRow("post-vanilla") << false << QByteArray("POST") << "/" << TQuery() << none << QByteArray()
                                  << QByteArray(
                                         "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b");
    QTest::newRow("get-vanilla-query-order-key-case")
        << false << QByteArray("GET") << "/" << TQuery{{"Param2", "value2"}, {"Param1", "value1"}} << none
        << QByteArray() << QByteArray("b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500");
    // Sorted by the encoded name: "%E1%88%B4" before "Param".
    QTest::newRow("get-vanilla-query-order-encoded")
        << false << QByteArray("GET") << "/"
        << TQuery{{"Param-3", "Value3"}, {"Param", "Value2"}, {QString(QChar(0x1234)), "Value1"}} << none
        << QByteArray() << QByteArray("371d3713e185cc334048618a97f809c9ffe339c62934c032af5a0e595648fcac");
    QTest::newRow("get-vanilla-utf8-query")
        << false << QByteArray("GET") << "/" << TQuery{{QString(QChar(0x1234)), "bar"}} << none
        << QByteArray() << QByteArray("2cdec8eed098649ff3a119c94853b13c643bcf08f8b0a1d91e12c9027818dd04");
    QTest::newRow("get-utf8") << false << QByteArray("GET") << QString("/") + QChar(0x1234) << TQuery()
                              << none << QByteArray()
                              << QByteArray(
                                     "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85");
    QTest::newRow("get-space-unnormalized")
        << false << QByteArray("GET") << "/example space/" << TQuery() << none << QByteArray()
        << QByteArray("652487583200325589f1fba4c7e578f72c47cb61beeca81406b39ddec1366741");
    QTest::newRow("get-slashes-unnormalized")
        << false << QByteArray("GET") << "//example//" << TQuery() << none << QByteArray()
        << QByteArray("87cca117541a147f6df867677d98a7d80dff226d2bfca9e4ffa899665623c7e5");
    QTest::newRow("get-unreserved")
        << false << QByteArray("GET") << "/-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
        << TQuery() << none << QByteArray()
        << QByteArray("07ef7494c76fa4850883e2b006601f940f8a34d404d0cfa977f52a65bbf5f24f");
    QTest::newRow("get-header-value-trim")
        << false << QByteArray("GET") << "/" << TQuery()
        << THeaders{{"My-Header1", " value1"}, {"My-Header2", " \"a   b   c\""}} << QByteArray()
        << QByteArray("acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736");
    QTest::newRow("post-x-www-form-urlencoded")
        << false << QByteArray("POST") << "/" << TQuery()
        << THeaders{{"Content-Type", "application/x-www-form-urlencoded"}} << QByteArray("Param1=value1")
        << QByteArray("ff11897932ad3f4e8b18135d722051e5ac45fc38421b1da7b9d196a0fe09473a");

    // The S3 API reference: GET Object, PUT Object (a "$" in the key), a sub-resource, a listing.
    QTest::newRow("S3 GET Object") << true << QByteArray("GET") << "/test.txt" << TQuery()
                                   << THeaders{{"Range", "bytes=0-9"}} << QByteArray()
                                   << QByteArray(
                                          "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
    QTest::newRow("S3 PUT Object") << true << QByteArray("PUT") << "/test$file.text" << TQuery()
                                   << THeaders{{"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                                               {"x-amz-storage-class", "REDUCED_REDUNDANCY"}}
                                   << QByteArray("Welcome to Amazon S3.")
                                   << QByteArray(
                                          "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
    QTest::newRow("S3 GET Bucket Lifecycle")
        << true << QByteArray("GET") << "/" << TQuery{{"lifecycle", ""}} << THeaders() << QByteArray()
        << QByteArray("fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543");
    QTest::newRow("S3 GET Bucket (List Objects)")
        << true << QByteArray("GET") << "/" << TQuery{{"prefix", "J"}, {"max-keys", "2"}} << THeaders()
        << QByteArray() << QByteArray("34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
}

void TestSigV4::Signs()
{
    QFETCH(bool, s3);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(TQuery, query);
    QFETCH(THeaders, headers);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, signature);

    const TSigV4::TCredentials c = s3 ? S3Reference() : Suite();
    const QDateTime at = s3 ? S3Time() : SuiteTime();
    TSigV4::TRequest r;
    r.Method = method;
    r.Path = path;
    r.Query = query;
    r.PayloadHash = TSigV4::Sha256Hex(body);
    r.Headers = headers;
    const QByteArray host = s3 ? "examplebucket.s3.amazonaws.com" : "example.amazonaws.com";
    r.Headers.append(qMakePair(QByteArray("Host"), host));
    r.Headers.append(qMakePair(QByteArray("X-Amz-Date"), TSigV4::AmzDate(at)));
    if (s3)
        r.Headers.append(qMakePair(QByteArray("x-amz-content-sha256"), r.PayloadHash));

    const QByteArray authorization = TSigV4::Authorization(c, at, r);
    QCOMPARE(authorization, "AWS4-HMAC-SHA256 Credential=" + c.AccessKey.toUtf8() + '/' +
                                TSigV4::AmzDate(at).left(8) + "/us-east-1/" + c.Service.toUtf8() +
                                "/aws4_request, SignedHeaders=" + TSigV4::SignedHeaders(r) +
                                ", Signature=" + signature);
}

// The intermediate texts of two examples, so that a fault shows the step it is in.
void TestSigV4::CanonicalSteps()
{
    TSigV4::TRequest r;
    r.Headers = {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}};
    QCOMPARE(TSigV4::CanonicalRequest(r), QByteArray("GET\n/\n\nhost:example.amazonaws.com\n"
                                                     "x-amz-date:20150830T123600Z\n\nhost;x-amz-date\n") +
                                              TSigV4::EmptyHash());
    QCOMPARE(TSigV4::StringToSign(Suite(), SuiteTime(), TSigV4::CanonicalRequest(r)),
             QByteArray("AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
                        "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63"));

    TSigV4::TRequest get;
    get.Path = QStringLiteral("/test.txt");
    get.Headers = {{"Host", "examplebucket.s3.amazonaws.com"},
                   {"Range", "bytes=0-9"},
                   {"x-amz-content-sha256", TSigV4::EmptyHash()},
                   {"x-amz-date", "20130524T000000Z"}};
    QCOMPARE(TSigV4::StringToSign(S3Reference(), S3Time(), TSigV4::CanonicalRequest(get)),
             QByteArray("AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
                        "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972"));
}

void TestSigV4::PresignsTheReferenceExample()
{
    TSigV4::TRequest r;
    r.Path = QStringLiteral("/test.txt");
    r.Headers = {{"Host", "examplebucket.s3.amazonaws.com"}};
    QCOMPARE(TSigV4::PresignedQuery(S3Reference(), S3Time(), 86400, r),
             QByteArray("X-Amz-Algorithm=AWS4-HMAC-SHA256"
                        "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
                        "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
                        "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404"));
}

void TestSigV4::EncodesKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("space, plus, percent") << "/b/a b+c%d.png" << QByteArray("/b/a%20b%2Bc%25d.png");
    QTest::newRow("letters beyond ASCII")
        << QString::fromUtf8("/b/été/日本.jpg") << QByteArray("/b/%C3%A9t%C3%A9/%E6%97%A5%E6%9C%AC.jpg");
    QTest::newRow("doubled slash and dots kept") << "/b//x/../y" << QByteArray("/b//x/../y");
    QTest::newRow("reserved characters")
        << "/b/a?#&=;:@$,'!*()" << QByteArray("/b/a%3F%23%26%3D%3B%3A%40%24%2C%27%21%2A%28%29");
}

void TestSigV4::EncodesKeys()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, path);
    TSigV4::TRequest r;
    r.Path = key;
    QCOMPARE(TSigV4::Path(r), path);
    // In a query value a slash is encoded too.
    QCOMPARE(TSigV4::UriEncode(QStringLiteral("a/b c"), false), QByteArray("a%2Fb%20c"));
}

QTEST_GUILESS_MAIN(TestSigV4)
#include "tst_uSigV4.moc"
