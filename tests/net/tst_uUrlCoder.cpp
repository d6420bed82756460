#include "net/uUrlCoder.h"

#include <QTest>

#include <stdexcept>

class TestUrlCoder : public QObject
{
    Q_OBJECT
private slots:
    void Decode_data();
    void Decode();
    void ShortenRequest_data();
    void ShortenRequest();
    void UnparsableAddress();
};

void TestUrlCoder::Decode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("decoded");
    QTest::newRow("plain") << "http://h/a.png"
                           << "http://h/a.png";
    QTest::newRow("byte escapes, either case") << "a%20b%2fc%2F"
                                               << "a b/c/";
    QTest::newRow("UTF-8 bytes") << "caf%C3%A9" << QString::fromUtf8("café");
    QTest::newRow("%u escape") << "x%u00E9y%U20ACz" << QString::fromUtf8("xéy€z");
    QTest::newRow("%u surrogate pair") << "%uD83D%uDE00" << QString::fromUtf8("\xF0\x9F\x98\x80");
    QTest::newRow("plus stays") << "a+b"
                                << "a+b";
    QTest::newRow("malformed byte escape dropped") << "a%zzb"
                                                   << "ab";
    QTest::newRow("malformed %u escape dropped") << "a%u12G4b"
                                                 << "ab";
    QTest::newRow("escape cut at the end") << "ab%4"
                                           << "ab";
    QTest::newRow("lone percent at the end") << "ab%"
                                             << "ab";
    QTest::newRow("raw accented letter kept")
        << QString::fromUtf8("/imágenes/") << QString::fromUtf8("/imágenes/");
}

void TestUrlCoder::Decode()
{
    QFETCH(QString, text);
    QFETCH(QString, decoded);
    QCOMPARE(TUrlCoder::Decode(text), decoded);
}

void TestUrlCoder::ShortenRequest_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("request");
    const QString base = QStringLiteral("https://s.example/api-create.php?url=");
    QTest::newRow("space") << "http://h.example/my shot.png" << base + "http://h.example/my%20shot.png";
    QTest::newRow("existing %20 not doubled")
        << "http://h.example/my%20shot.png" << base + "http://h.example/my%20shot.png";
    // The service's parameter carries the whole address: "&", "#" and "+" are escaped in it.
    QTest::newRow("& and fragment escaped") << "http://h.example/g.php?img=A.png&color=#FF0000"
                                            << base + "http://h.example/g.php?img=A.png%26color=%23FF0000";
    QTest::newRow("colour parameter without query")
        << "http://h.example/A.png?color=#204080" << base + "http://h.example/A.png?color=%23204080";
    QTest::newRow("usual http port dropped")
        << "http://h.example:80/a.png" << base + "http://h.example/a.png";
    QTest::newRow("usual https port dropped")
        << "https://h.example:443/a.png" << base + "https://h.example/a.png";
    QTest::newRow("other port kept") << "http://h.example:8080/a.png" << base + "http://h.example:8080/a.png";
    QTest::newRow("https port on http kept")
        << "http://h.example:443/a.png" << base + "http://h.example:443/a.png";
    QTest::newRow("user information left out")
        << "ftp://bob:secret@h.example:21/a.png" << base + "ftp://h.example/a.png";
    QTest::newRow("special characters in the path")
        << "http://h/a*<>\"{}|\\^[]`+.png" << base + "http://h/a%2A%3C%3E%22%7B%7D%7C%5C%5E%5B%5D%60%2B.png";
    QTest::newRow("plus escaped in the query and the path")
        << "http://h/a+b.png?x=a+b c" << base + "http://h/a%2Bb.png?x=a%2Bb%20c";
    QTest::newRow("fragment encoded as the query")
        << "http://h/a.png#x y&z" << base + "http://h/a.png%23x%20y%26z";
    QTest::newRow("decoded percent encoded again") << "http://h/100%25.png" << base + "http://h/100%25.png";
    QTest::newRow("non-ASCII as UTF-8 bytes")
        << QString::fromUtf8("http://h/é€.png") << base + "http://h/%C3%A9%E2%82%AC.png";
    QTest::newRow("control character") << "http://h/a%09b.png" << base + "http://h/a%09b.png";
    QTest::newRow("no path") << "http://h.example" << base + "http://h.example";
    QTest::newRow("empty query dropped") << "http://h/a.png?" << base + "http://h/a.png";
    QTest::newRow("IPv6 host with port") << "http://[::1]:8080/a.png" << base + "http://[::1]:8080/a.png";
}

void TestUrlCoder::ShortenRequest()
{
    QFETCH(QString, address);
    QFETCH(QString, request);
    QCOMPARE(TUrlCoder::ShortenRequest(QStringLiteral("https://s.example"), address), request);
}

void TestUrlCoder::UnparsableAddress()
{
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, TUrlCoder::ShortenRequest("https://s.example", "just text"));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             TUrlCoder::ShortenRequest("https://s.example", "http:///a.png"));
}

QTEST_GUILESS_MAIN(TestUrlCoder)
#include "tst_uUrlCoder.moc"
