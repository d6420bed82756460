#include "net/uS3Error.h"

#include <QTest>

// The replies the test gateway does not give: AWS's clock refusal, which tells the server's time
// in its body, a code without words of ours, and a reply that is not S3's (a proxy's page).
class TestS3Error : public QObject
{
    Q_OBJECT
private slots:
    void Reads_data();
    void Reads();
};

void TestS3Error::Reads_data()
{
    QTest::addColumn<long>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("clock from the body's ServerTime")
        << 403L
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>RequestTimeTooSkewed</Code>"
                      "<Message>The difference between the request time and the current time is too large."
                      "</Message><RequestTime>20261215T060000Z</RequestTime>"
                      "<ServerTime>2026-12-15T04:30:00Z</ServerTime><MaxAllowedSkewMilliseconds>900000"
                      "</MaxAllowedSkewMilliseconds></Error>")
        << QString() << "RequestTimeTooSkewed"
        << "This computer's clock is 90 minutes ahead of the storage's clock, and the storage refuses "
           "requests "
           "more than 15 minutes off. Set the clock right, then share again.";
    QTest::newRow("clock from the Date header")
        << 403L << QByteArray("<Error><Code>RequestTimeTooSkewed</Code></Error>")
        << "Tue, 15 Dec 2026 06:40:00 GMT"
        << "RequestTimeTooSkewed"
        << "This computer's clock is 40 minutes behind the storage's clock, and the storage refuses requests "
           "more than 15 minutes off. Set the clock right, then share again.";
    QTest::newRow("another code") << 400L
                                  << QByteArray("<Error><Code>InvalidArgument</Code><Message>Bad part size"
                                                "</Message></Error>")
                                  << QString() << "InvalidArgument"
                                  << "The storage refused the request: Bad part size (InvalidArgument).";
    QTest::newRow("not an S3 reply") << 502L << QByteArray("<html><body>Bad Gateway</body></html>")
                                     << QString() << QString()
                                     << "The storage refused the request: HTTP/1.1 502 Bad Gateway";
}

void TestS3Error::Reads()
{
    QFETCH(long, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, date);
    QFETCH(QString, code);
    QFETCH(QString, text);
    const QDateTime now(QDate(2026, 12, 15), QTime(6, 0), Qt::UTC);
    const ES3Error e = TS3ErrorReply::Error(status, body, QStringLiteral("HTTP/1.1 502 Bad Gateway"),
                                            QStringLiteral("shots"), QStringLiteral("http://127.0.0.1:9"),
                                            QStringLiteral("AK"), date, now);
    QCOMPARE(e.Code, code);
    QCOMPARE(e.Status, status);
    QCOMPARE(e.Text(), text);
}

QTEST_GUILESS_MAIN(TestS3Error)
#include "tst_uS3Error.moc"
