/*
 * Checks that TKey turns a value and a key into stored Base64 text and back, against answers
 * recorded from the openssl command line and against openssl run live. OpensslStoredText rebuilds
 * the scheme outside TKey. It takes the SHA-1 of the key's UTF-16LE bytes as a Triple DES key,
 * encrypts one zero block to get the IV, and CFB8-encrypts the value's UTF-16LE bytes. The
 * remaining tests cover how malformed stored text decodes, that a wrong key goes unnoticed, and
 * how VELBROOK_DEFAULT_KEY replaces the default key.
 */
#include "settings/uKey.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

namespace {
const QString kSecondKey = QStringLiteral("second key");

// Writes each UTF-16 code unit as its low byte then its high byte, so 'a' (0x61) gives 61 00 and a
// character outside the BMP gives four bytes from its two surrogates; nothing is validated, so
// lone surrogates pass through too.
QByteArray Utf16LE(const QString& s)
{
    QByteArray b;
    for (const QChar c : s)
        b.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return b;
}

// The stored text as the openssl command line computes it, independently of TKey.
QString OpensslStoredText(const QString& key, const QString& value)
{
    // SHA-1 gives 20 bytes, 40 hex digits; the eight added digits make 48, the 24 bytes a
    // three-key Triple DES key needs.
    const QByteArray keyHex =
        QCryptographicHash::hash(Utf16LE(key), QCryptographicHash::Sha1).toHex() + QByteArray("00000000");
    // Feeds the input on stdin, closes it so openssl sees the end, and returns whatever reached
    // stdout within ten seconds, possibly nothing.
    auto run = [](const QStringList& args, const QByteArray& input) {
        QProcess p;
        p.start(QStringLiteral("openssl"), args);
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(10000);
        return p.readAllStandardOutput();
    };
    // One block encrypted in ECB mode with padding off, so exactly eight bytes come out; that
    // block becomes the CFB8 IV.
    const QByteArray iv = run({"enc", "-des-ede3", "-K", keyHex, "-nopad", "-nosalt"}, QByteArray(8, '\0'));
    // The marker text holds '<', which no Base64 answer contains, so a failed run makes the
    // comparison fail.
    if (iv.size() != 8)
        return QStringLiteral("<openssl failed>");
    const QByteArray cipher =
        run({"enc", "-des-ede3-cfb8", "-K", keyHex, "-iv", iv.toHex(), "-nosalt"}, Utf16LE(value));
    return QString::fromLatin1(cipher.toBase64());
}
} // namespace

class TestKey : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each test; installationKeyFromEnvironment sets the variable, and a leftover
    // value would change the default key that the other tests rely on.
    void init() { qunsetenv("VELBROOK_DEFAULT_KEY"); }

    void knownAnswers_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("stored");
        // Recorded from `openssl enc -des-ede3` (vector) and `-des-ede3-cfb8` (text).
        QTest::newRow("empty") << QString() << QString() << QString();
        // CFB8 adds no padding, so stored length follows the value: "a" is two bytes and four
        // Base64 characters, "ab" four bytes with "==", "abc" six bytes with none; equal leading
        // bytes give the shared leading characters.
        QTest::newRow("one char") << QString() << "a"
                                  << "DT4=";
        QTest::newRow("two chars") << QString() << "ab"
                                   << "DT4dTQ==";
        QTest::newRow("three chars") << QString() << "abc"
                                     << "DT4dTdii";
        QTest::newRow("host") << QString() << "ftp.example.org"
                              << "CoW+mvyDDOUO9ca39uM4h8jgvEQ17UOe9oB9zXGi";
        QTest::newRow("accents") << QString() << QStringLiteral("Hélène") << "JOmG1icrnkdKIMGf";
        QTest::newRow("euro sign") << QString() << QStringLiteral("€uro") << "wA+wJEElnCs=";
        // One emoji is two UTF-16 units, so four bytes and eight Base64 characters, as for "ab".
        QTest::newRow("outside BMP") << QString() << QStringLiteral("😀") << "UVwicg==";
        QTest::newRow("outside BMP inside") << QString() << QStringLiteral("pa😀ss") << "HONwho9CvW2H5b13";
        QTest::newRow("second key, one char") << kSecondKey << "a"
                                              << "UD4=";
        QTest::newRow("second key, host") << kSecondKey << "ftp.example.org"
                                          << "Vwzn6GnDcGBoQrFiKypzQP7qB54yhEOfqLidfSH6";
    }
    void knownAnswers()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, stored);
        QCOMPARE(TKey::Encrypt(value, key), stored);
        QCOMPARE(TKey::Decrypt(stored, key), value);
        if (key.isEmpty()) // the stock key given explicitly is the same key
            QCOMPARE(TKey::Encrypt(value, TKey::StockKey()), stored);
    }

    // The recorded answers still match what openssl computes on this machine.
    void opensslAgrees_data() { knownAnswers_data(); }
    void opensslAgrees()
    {
        // Skipped rather than failed without openssl, since knownAnswers still checks the recorded
        // answers.
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("the openssl command line is not installed");
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, stored);
        // OpensslStoredText hashes whatever text it gets, so the empty key column must be spelled
        // out as the stock key here.
        QCOMPARE(OpensslStoredText(key.isEmpty() ? TKey::StockKey() : key, value), stored);
    }

    void decodingRules_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("length");
        // Stored text decodes in four-character groups with two bytes per character, so fewer than
        // four characters give an empty value.
        QTest::newRow("one character") << "D" << 0;
        QTest::newRow("three characters") << "DT4" << 0;
        // "DT==" is a single byte, and an odd byte forms no UTF-16 unit, so it is dropped.
        QTest::newRow("one byte") << "DT==" << 0;
        // The first eight characters give four bytes, two characters; the three left over form no
        // group.
        QTest::newRow("short tail ignored") << "DT4dTQ==DT4" << 2;
        QTest::newRow("odd byte dropped") << "DT4dTQ==DT==" << 2;
        // The '=' in third place cuts its group to one byte, yet the value still comes out two
        // characters long, so decoding does not stop there.
        QTest::newRow("'=' third ends after one byte") << "DT=dTdii" << 2;
        // Characters outside the Base64 alphabet are decoded rather than rejected: eight of them
        // form two groups, six bytes, three characters.
        QTest::newRow("not Base64 at all") << "!!!!????" << 3;
    }
    void decodingRules()
    {
        QFETCH(QString, stored);
        QFETCH(int, length);
        QCOMPARE(TKey::Decrypt(stored).size(), length);
    }

    void trailingBytesDoNotDisturbTheValue()
    {
        // The leading characters decode to the same "ab" as without the tail, so bytes after a
        // value leave it intact.
        QCOMPARE(TKey::Decrypt(QStringLiteral("DT4dTQ==DT==")), QStringLiteral("ab"));
        QCOMPARE(TKey::Decrypt(QStringLiteral("DT4dTQ==DT4")), QStringLiteral("ab"));
    }

    void otherKeyGivesSameLengthNotValue()
    {
        const QString stored = TKey::Encrypt(QStringLiteral("secret password"), kSecondKey);
        QVERIFY(stored != TKey::Encrypt(QStringLiteral("secret password")));
        // Decrypting with the default key raises nothing; the stored text carries no check of the
        // key, so the result is different text of the same 15-character length.
        const QString wrong = TKey::Decrypt(stored);
        QCOMPARE(wrong.size(), QStringLiteral("secret password").size());
        QVERIFY(wrong != QStringLiteral("secret password"));
    }

    void anyUtf16RoundTrips()
    {
        QString s = QStringLiteral("x");
        s.append(QChar(char16_t(0xD800))); // a lone surrogate is still UTF-16 content
        s.append(QChar(char16_t(0)));
        s.append(QStringLiteral("日本語 / \t end"));
        // The lone surrogate and the NUL survive both ways because the conversion works on raw
        // code units.
        QCOMPARE(TKey::Decrypt(TKey::Encrypt(s)), s);
        QCOMPARE(TKey::Decrypt(TKey::Encrypt(s, kSecondKey), kSecondKey), s);
    }

    void installationKeyFromEnvironment()
    {
        // With the variable cleared by init, the default key is the stock key.
        QCOMPARE(TKey::DefaultKey(), TKey::StockKey());
        qputenv("VELBROOK_DEFAULT_KEY", "second key");
        QCOMPARE(TKey::DefaultKey(), kSecondKey);
        // Encrypt without a key now uses the environment's key, giving the same text as the
        // "second key, one char" row.
        QCOMPARE(TKey::Encrypt(QStringLiteral("a")), QStringLiteral("UD4="));
        // An empty value counts as unset.
        qputenv("VELBROOK_DEFAULT_KEY", "");
        QCOMPARE(TKey::DefaultKey(), TKey::StockKey());
    }
};

QTEST_GUILESS_MAIN(TestKey)
#include "tst_uKey.moc"
