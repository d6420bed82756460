/*
 * Turns a settings string into UTF-16LE bytes, runs them through Triple-DES in CFB-8 mode via
 * libcrypto, and wraps the result in Base64; Decrypt undoes these steps in reverse order. Cfb8
 * derives the key and the initial vector afresh on every call. RunCipher holds one libcrypto
 * context per call, so no cipher state is shared between calls. An empty key argument resolves
 * through DefaultKey, which looks at the environment and the key file again each time it is asked.
 */
#include "settings/uKey.h"

#include <QByteArray>
#include <QFile>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <memory>
#include <optional>

#ifndef VELBROOK_BUILT_IN_KEY
#define VELBROOK_BUILT_IN_KEY ""
#endif

namespace {

using TCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Low byte first for each UTF-16 code unit, so "A" (U+0041) gives 0x41 0x00 and a surrogate pair
// gives four bytes.
QByteArray Utf16LE(const QString& s)
{
    QByteArray bytes;
    bytes.reserve(s.size() * 2);
    for (const QChar c : s) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

QString FromUtf16LE(const QByteArray& bytes)
{
    QString s;
    s.reserve(bytes.size() / 2);
    // Stops before an unpaired last byte: three bytes give one character.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        s.append(QChar(char16_t(quint8(bytes[i]) | (quint8(bytes[i + 1]) << 8))));
    return s;
}

// Makes one update pass with padding off and no final step; false when the context or its
// initialisation fails. The callers check the output length against what they expect.
bool RunCipher(const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv, bool encrypt,
               const QByteArray& in, QByteArray& out)
{
    TCipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1)
        return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // Leaves one block of headroom beyond the input, trimmed below to the bytes the update
    // actually produced.
    out.resize(in.size() + 16);
    int written = 0;
    // An empty input skips the update, leaving written at 0 and the output empty.
    if (!in.isEmpty() &&
        EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                         reinterpret_cast<const unsigned char*>(in.constData()), int(in.size())) != 1)
        return false;
    out.resize(written);
    return true;
}

// CFB-8 over Triple-DES with the key and vector derived from the key text; nothing when the
// library cannot run it.
std::optional<QByteArray> Cfb8(const QString& keyText, const QByteArray& in, bool encrypt)
{
    std::array<unsigned char, 24> key{}; // digest bytes, then four zero bytes
    const QByteArray keyBytes = Utf16LE(keyText);
    if (!SHA1(reinterpret_cast<const unsigned char*>(keyBytes.constData()), size_t(keyBytes.size()),
              key.data()))
        return std::nullopt;

    QByteArray iv;
    // The vector is the ECB encryption of eight zero bytes under the same 24-byte key, so one key
    // text always yields the same vector.
    if (!RunCipher(EVP_des_ede3_ecb(), key.data(), nullptr, true, QByteArray(8, '\0'), iv) || iv.size() != 8)
        return std::nullopt;
    QByteArray out;
    // CFB-8 works one byte at a time, so any output length other than the input's counts as
    // failure.
    if (!RunCipher(EVP_des_ede3_cfb8(), key.data(), reinterpret_cast<const unsigned char*>(iv.constData()),
                   encrypt, in, out) ||
        out.size() != in.size())
        return std::nullopt;
    return out;
}

int Base64Value(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= 'A' && u <= 'Z')
        return u - 'A';
    if (u >= 'a' && u <= 'z')
        return u - 'a' + 26;
    if (u >= '0' && u <= '9')
        return u - '0' + 52;
    if (u == '+')
        return 62;
    if (u == '/')
        return 63;
    return 0; // outside the alphabet: an arbitrary but harmless value
}

// Whole groups of four from the start; a shorter tail is ignored. "=" as third character ends a
// group after one byte, "=" as fourth after two.
QByteArray DecodeBase64Groups(const QString& s)
{
    QByteArray bytes;
    bytes.reserve(s.size() / 4 * 3);
    for (qsizetype i = 0; i + 4 <= s.size(); i += 4) {
        // Example: "QQ==" gives 16 for each Q and 0 for each "=", so group is 0x410000; only the
        // byte 0x41 is kept, because the third character is "=".
        const quint32 group = (Base64Value(s[i]) << 18) | (Base64Value(s[i + 1]) << 12) |
                              (Base64Value(s[i + 2]) << 6) | Base64Value(s[i + 3]);
        bytes.append(char(group >> 16));
        if (s[i + 2] == QLatin1Char('='))
            continue;
        bytes.append(char(group >> 8));
        if (s[i + 3] == QLatin1Char('='))
            continue;
        bytes.append(char(group));
    }
    return bytes;
}

QString KeyOrDefault(const QString& sKey)
{
    return sKey.isEmpty() ? TKey::DefaultKey() : sKey;
}

} // namespace

QString TKey::Encrypt(const QString& S, const QString& sKey)
{
    if (S.isEmpty())
        return QString();
    // A cipher failure becomes empty bytes, whose Base64 is the empty text.
    return QString::fromLatin1(Cfb8(KeyOrDefault(sKey), Utf16LE(S), true).value_or(QByteArray()).toBase64());
}

QString TKey::Decrypt(const QString& S, const QString& sKey)
{
    QByteArray bytes = DecodeBase64Groups(S);
    // UTF-16 needs byte pairs: five decoded bytes become four, then two characters.
    if (bytes.size() % 2)
        bytes.chop(1);
    if (bytes.isEmpty())
        return QString();
    return FromUtf16LE(Cfb8(KeyOrDefault(sKey), bytes, false).value_or(QByteArray()));
}

bool TKey::CanRun()
{
    // Two zero bytes under the stock key exercise the hashing, the block cipher and CFB-8; only
    // success matters, not the output.
    return Cfb8(StockKey(), QByteArray(2, '\0'), true).has_value();
}

QString TKey::StockKey()
{
    return QStringLiteral("{7C05E91A-3D6F-4B27-8E1C-D5A90F64B2E7}");
}

QString TKey::DefaultKey()
{
    const QString fromEnvironment = qEnvironmentVariable("VELBROOK_DEFAULT_KEY");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    QFile file(QStringLiteral("/etc/velbrook/default-key"));
    if (file.open(QIODevice::ReadOnly)) {
        // The first line without its line end; spaces inside the key text are kept.
        QByteArray line = file.readLine(4096);
        // Strips any run of CR and LF, so a Windows line end leaves no stray CR in the key.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            return QString::fromUtf8(line);
    }
    const QString builtIn = QStringLiteral(VELBROOK_BUILT_IN_KEY);
    return builtIn.isEmpty() ? StockKey() : builtIn;
}
