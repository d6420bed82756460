#include "net/uHttpClient.h"
#include "net/uS3Client.h"
#include "tests/support/uRgwTestServer.h"
#include "tests/support/uTestSupport.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The S3 client against a real S3 service (Ceph's RADOS Gateway, started once for all cases):
// what it stores is what plain HTTP, presigned and public addresses give back, large files go up
// in parts and a cancel leaves no part behind, and refusals are told in the user's words.
class TestS3Client : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void PublicObjectReadsBack_data();
    void PublicObjectReadsBack();
    void PrivateObjectNeedsASignedAddress();
    void KeysRoundTrip_data();
    void KeysRoundTrip();
    void LargeFileGoesUpInParts();
    void CancelLeavesNoUpload_data();
    void CancelLeavesNoUpload();
    void RefusalsInTheUsersWords_data();
    void RefusalsInTheUsersWords();

private:
    void Configure(TS3Client& s3, const QString& bucket = QStringLiteral("shots")) const;
    QString File(qint64 size);
    // The multipart uploads the storage still holds for the bucket.
    QStringList OpenUploads(const QString& bucket);
    static QString Failure(const std::function<void()>& action);

    TRgwTestServer server;
    QTemporaryDir local;
    THttpClient http;
    QString otherAccess, otherSecret;
};

void TestS3Client::initTestCase()
{
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    TS3Client s3;
    for (const QString& bucket : {QStringLiteral("shots"), QStringLiteral("full")}) {
        Configure(s3, bucket);
        s3.Request("PUT", QString());
    }
    QString error;
    // A bucket of 1 KiB: any picture overflows it.
    QVERIFY2(
        server.Admin({"quota", "set", "--quota-scope=bucket", "--bucket=full", "--max-size=1024"}, &error),
        qPrintable(error));
    QVERIFY2(server.Admin({"quota", "enable", "--quota-scope=bucket", "--bucket=full"}, &error),
             qPrintable(error));
    // A second user, who has no right on the first one's buckets.
    otherAccess = QStringLiteral("VBOTHER0000000000001");
    otherSecret = QStringLiteral("other-secret-0000000000000000000000000000");
    QVERIFY2(server.Admin({"user", "create", "--uid=other", "--display-name=Other",
                           "--access-key=" + otherAccess, "--secret-key=" + otherSecret},
                          &error),
             qPrintable(error));
}

void TestS3Client::Configure(TS3Client& s3, const QString& bucket) const
{
    s3.Endpoint = server.Endpoint();
    s3.Bucket = bucket;
    s3.AccessKey = server.AccessKey();
    s3.SecretKey = server.SecretKey();
}

QString TestS3Client::File(qint64 size)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator random{quint32(size)};
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return TestSupport::WriteNewFile(local.path(), bytes);
}

static QByteArray Read(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString TestS3Client::Failure(const std::function<void()>& action)
{
    try {
        action();
    } catch (const ENetError& e) {
        return e.Text();
    }
    return QString();
}

QStringList TestS3Client::OpenUploads(const QString& bucket)
{
    TS3Client s3;
    Configure(s3, bucket);
    const QString listing =
        QString::fromUtf8(s3.Request("GET", QString(), {{QStringLiteral("uploads"), QString()}}));
    QStringList keys;
    auto matches = QRegularExpression(QStringLiteral("<Upload>.*?<Key>(.*?)</Key>")).globalMatch(listing);
    while (matches.hasNext())
        keys << matches.next().captured(1);
    return keys;
}

void TestS3Client::PublicObjectReadsBack_data()
{
    QTest::addColumn<bool>("virtualHost");
    QTest::addColumn<bool>("publicPrefix");
    QTest::newRow("path addressing") << false << false;
    QTest::newRow("virtual-host addressing") << true << false;
    QTest::newRow("public address prefix") << false << true;
}

void TestS3Client::PublicObjectReadsBack()
{
    QFETCH(bool, virtualHost);
    QFETCH(bool, publicPrefix);
    TS3Client s3;
    Configure(s3);
    if (virtualHost) {
        // libcurl takes any name under "localhost" for this computer.
        s3.Endpoint = QStringLiteral("http://localhost:%1").arg(server.Port());
        s3.Addressing = TS3Addressing::Virtual;
    }
    const QString file = File(300 * 1024 + 3);
    qint64 lastDone = -1, lastTotal = -1;
    connect(&s3, &TS3Client::Progress, this, [&](qint64 done, qint64 total) {
        lastDone = done;
        lastTotal = total;
    });
    const QString key = QStringLiteral("pub/%1.png").arg(QTest::currentDataTag()).replace(' ', '-');
    s3.Put(file, key, QStringLiteral("image/png"), TS3Acl::PublicRead);
    QCOMPARE(lastDone, QFileInfo(file).size());
    QCOMPARE(lastTotal, QFileInfo(file).size());

    const QString address = publicPrefix
                                ? TS3Client::PublicUrl(server.Endpoint() + QStringLiteral("/shots"), key)
                                : s3.ObjectUrl(key);
    if (virtualHost)
        QVERIFY2(address.startsWith(QStringLiteral("http://shots.localhost:")), qPrintable(address));
    QString type;
    QCOMPARE(http.Get(address, &type), Read(file));
    QCOMPARE(type, QStringLiteral("image/png"));
}

void TestS3Client::PrivateObjectNeedsASignedAddress()
{
    TS3Client s3;
    Configure(s3);
    const QString file = File(70000);
    const QString key = QStringLiteral("private/a.jpg");
    s3.Put(file, key, QStringLiteral("image/jpeg"), TS3Acl::Private);

    QCOMPARE(Failure([&] { http.Get(s3.ObjectUrl(key)); }), QStringLiteral("HTTP/1.1 403 Forbidden"));
    const QString presigned = s3.PresignedUrl(key, 7 * 86400);
    QVERIFY(presigned.contains(QStringLiteral("X-Amz-Expires=604800")));
    QCOMPARE(http.Get(presigned), Read(file));

    // One character of the signature changed.
    QString tampered = presigned;
    const qsizetype last = tampered.size() - 1;
    tampered[last] = tampered.at(last) == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    QCOMPARE(Failure([&] { http.Get(tampered); }), QStringLiteral("HTTP/1.1 403 Forbidden"));
    // Another key under the same signature.
    QString moved = presigned;
    moved.replace(QStringLiteral("/a.jpg?"), QStringLiteral("/b.jpg?"));
    QCOMPARE(Failure([&] { http.Get(moved); }), QStringLiteral("HTTP/1.1 403 Forbidden"));
    // Made two hours ago for one minute.
    s3.Now = [] { return QDateTime::currentDateTimeUtc().addSecs(-7200); };
    QCOMPARE(Failure([&] { http.Get(s3.PresignedUrl(key, 60)); }), QStringLiteral("HTTP/1.1 403 Forbidden"));
}

void TestS3Client::KeysRoundTrip_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("space, plus, percent") << QStringLiteral("odd/a b+c%41.png");
    QTest::newRow("letters beyond ASCII") << QString::fromUtf8("odd/été 日本.png");
    QTest::newRow("doubled slash") << QStringLiteral("odd//x.png");
    QTest::newRow("characters of an address") << QStringLiteral("odd/q?x=1&y#z;@$.png");
}

void TestS3Client::KeysRoundTrip()
{
    QFETCH(QString, key);
    TS3Client s3;
    Configure(s3);
    const QString file = File(1000);
    s3.Put(file, key, QStringLiteral("image/png"), TS3Acl::PublicRead);
    // Stored under exactly that name, and read back at its address.
    const QByteArray listing = s3.Request("GET", QString(), {{QStringLiteral("prefix"), key}});
    QVERIFY2(listing.contains("<Key>" + key.toHtmlEscaped().toUtf8() + "</Key>"), listing.constData());
    QCOMPARE(http.Get(s3.ObjectUrl(key)), Read(file));

    s3.Delete(key);
    QVERIFY(!s3.Request("GET", QString(), {{QStringLiteral("prefix"), key}}).contains("<Key>"));
    s3.Delete(key); // already gone: no error
}

void TestS3Client::LargeFileGoesUpInParts()
{
    TS3Client s3;
    Configure(s3);
    const QString file = File(40 * 1000 * 1000);
    QList<qint64> reports;
    connect(&s3, &TS3Client::Progress, this, [&](qint64 done, qint64 total) {
        QCOMPARE(total, qint64(40 * 1000 * 1000));
        reports << done;
    });
    s3.Put(file, QStringLiteral("large/40MB.png"), QStringLiteral("image/png"), TS3Acl::PublicRead);
    QVERIFY(std::is_sorted(reports.begin(), reports.end()));
    QCOMPARE(reports.last(), qint64(40 * 1000 * 1000));

    QCOMPARE(http.Get(s3.ObjectUrl(QStringLiteral("large/40MB.png"))), Read(file));
    // Stored as parts: S3's ETag of a multipart object ends with the count of its parts.
    const QByteArray head =
        s3.Request("GET", QString(), {{QStringLiteral("prefix"), QStringLiteral("large/")}});
    QVERIFY2(head.contains("-5&quot;</ETag>") || head.contains("-5\"</ETag>"), head.constData());
    QVERIFY(OpenUploads(QStringLiteral("shots")).isEmpty());
}

void TestS3Client::CancelLeavesNoUpload_data()
{
    QTest::addColumn<qint64>("cancelAt");
    QTest::newRow("in the first part") << qint64(1);
    QTest::newRow("after two parts") << qint64(17 * 1024 * 1024);
}

void TestS3Client::CancelLeavesNoUpload()
{
    QFETCH(qint64, cancelAt);
    TS3Client s3;
    Configure(s3);
    const QString file = File(40 * 1000 * 1000 + 4);
    qint64 cancelledAt = 0;
    connect(&s3, &TS3Client::Progress, this, [&](qint64 done, qint64) {
        if (done >= cancelAt && cancelledAt == 0) {
            cancelledAt = done;
            s3.Abort();
        }
    });
    const QString key = QStringLiteral("cancel/%1.png").arg(cancelAt);
    QCOMPARE(Failure([&] { s3.Put(file, key, QStringLiteral("image/png"), TS3Acl::PublicRead); }),
             QStringLiteral("Operation aborted"));
    QVERIFY(cancelledAt > 0);
    QCOMPARE(OpenUploads(QStringLiteral("shots")), QStringList());
    QVERIFY(Failure([&] { s3.Request("HEAD", key); }).startsWith(QStringLiteral("The storage refused")));
}

void TestS3Client::RefusalsInTheUsersWords_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("text");
    QTest::newRow("wrong secret") << "secret"
                                  << "The storage refused the request's signature: the secret key is wrong. "
                                     "Check the secret key in the Parameters.";
    QTest::newRow("unknown key")
        << "key"
        << "The storage does not know the access key \"VBNOSUCHKEY000000000\". Check the "
           "access key in the Parameters.";
    QTest::newRow("no such bucket")
        << "bucket"
        << "The bucket \"nothere\" does not exist at %1. Check the bucket and the "
           "endpoint in the Parameters.";
    QTest::newRow("another user's bucket")
        << "denied"
        << "The storage denied access to the bucket \"shots\": the key may not write there, or may not set "
           "who can "
           "read the picture. Check the key's rights and the access setting in the Parameters.";
    QTest::newRow("clock 62 minutes ahead")
        << "ahead"
        << "This computer's clock is 62 minutes ahead of the storage's clock, and the storage refuses "
           "requests "
           "more than 15 minutes off. Set the clock right, then share again.";
    QTest::newRow("clock 3 hours behind")
        << "behind"
        << "This computer's clock is 3 hours behind the storage's clock, and the storage refuses requests "
           "more than 15 minutes off. Set the clock right, then share again.";
    QTest::newRow("full bucket")
        << "full"
        << "The storage refused to keep the picture: the bucket is full (its quota is used "
           "up) or read-only.";
}

void TestS3Client::RefusalsInTheUsersWords()
{
    QFETCH(QString, fault);
    QFETCH(QString, text);
    TS3Client s3;
    Configure(s3);
    if (fault == QLatin1String("secret"))
        s3.SecretKey = QStringLiteral("not-the-secret-00000000000000000000000000");
    else if (fault == QLatin1String("key"))
        s3.AccessKey = QStringLiteral("VBNOSUCHKEY000000000");
    else if (fault == QLatin1String("bucket"))
        s3.Bucket = QStringLiteral("nothere");
    else if (fault == QLatin1String("denied")) {
        s3.AccessKey = otherAccess;
        s3.SecretKey = otherSecret;
    } else if (fault == QLatin1String("ahead")) {
        s3.Now = [] { return QDateTime::currentDateTimeUtc().addSecs(62 * 60); };
    } else if (fault == QLatin1String("behind")) {
        s3.Now = [] { return QDateTime::currentDateTimeUtc().addSecs(-3 * 3600); };
    } else if (fault == QLatin1String("full"))
        s3.Bucket = QStringLiteral("full");
    const QString file = File(4096);
    const QString said = Failure(
        [&] { s3.Put(file, QStringLiteral("f.png"), QStringLiteral("image/png"), TS3Acl::PublicRead); });
    QCOMPARE(said, text.replace(QStringLiteral("%1"), server.Endpoint()));
    QVERIFY(!said.contains(s3.SecretKey));
}

QTEST_GUILESS_MAIN(TestS3Client)
#include "tst_uS3Client.moc"
