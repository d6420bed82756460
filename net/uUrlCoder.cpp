/*
 * Normalizes addresses and wraps them for a URL-shortening request. Decode() undoes %XX and %uXXXX
 * escapes into text. Encode() splits an address into scheme, host, port, path and query, escapes
 * the path and query as MustEncode() decides, and drops user info, the fragment and a default
 * port. ShortenRequest() decodes, encodes again, re-adds the fragment and escapes what would break
 * the service's own query.
 */
#include "net/uUrlCoder.h"

#include <QList>

#include <stdexcept>

namespace {

int HexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// The value of `count` hexadecimal digits at `from`, or -1 when they are not all there.
int HexAt(const QString& text, qsizetype from, int count)
{
    // Reading past the end, or any character that is not a hex digit, gives -1, as for "%4" at the
    // end of the text or "%zz".
    if (from + count > text.size())
        return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const int digit = HexValue(text.at(from + i));
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

bool MustEncode(char32_t c, bool inQuery)
{
    // Controls, space and everything from 0x7F up are escaped. '%' is in the list, so Encode()
    // expects decoded input, and an existing escape would be escaped again. '+' stays in a query
    // but becomes %2B in a path; '/', '?', '&' and '=' are kept.
    if (c <= 0x20 || c >= 0x7F)
        return true;
    if (c == '+')
        return !inQuery;
    return QStringView(u"*<>#%\"{}|\\^[]`").contains(QChar(c));
}

QString EncodePart(const QString& part, bool inQuery)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(part.size());
    // Working in code points escapes a character outside the BMP as the four UTF-8 bytes of one
    // character. For example, 'é' becomes %C3%A9 and a space becomes %20.
    const auto codePoints = part.toUcs4();
    for (const char32_t c : codePoints) {
        if (!MustEncode(c, inQuery)) {
            out += QChar(char16_t(c));
            continue;
        }
        const QByteArray bytes = QString::fromUcs4(&c, 1).toUtf8();
        for (const char b : bytes) {
            const auto v = static_cast<unsigned char>(b);
            out += QLatin1Char('%');
            out += QLatin1Char(hex[v >> 4]);
            out += QLatin1Char(hex[v & 15]);
        }
    }
    return out;
}

} // namespace

QString TUrlCoder::Decode(const QString& text)
{
    QByteArray bytes;
    // Bytes are collected and decoded as UTF-8 once at the end, so %C3%A9, written as two escapes,
    // becomes one 'é'.
    bytes.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('%')) {
            // A character outside the escapes stands for itself (its UTF-8 bytes), so a raw
            // accented letter in the address survives the round trip.
            const qsizetype n =
                (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ? 2 : 1;
            bytes += text.mid(i, n).toUtf8();
            i += n;
            continue;
        }
        if (i + 1 < text.size() &&
            (text.at(i + 1) == QLatin1Char('u') || text.at(i + 1) == QLatin1Char('U'))) {
            const int unit = HexAt(text, i + 2, 4);
            if (unit < 0) {
                // A %u without four hex digits is dropped together with up to five of the
                // characters after the '%'.
                i = qMin(i + 6, text.size());
                continue;
            }
            i += 6;
            QString chars{QChar(char16_t(unit))};
            // A surrogate pair written as two escapes makes one character.
            if (QChar::isHighSurrogate(char16_t(unit)) && i + 1 < text.size() &&
                text.at(i) == QLatin1Char('%') &&
                (text.at(i + 1) == QLatin1Char('u') || text.at(i + 1) == QLatin1Char('U'))) {
                const int low = HexAt(text, i + 2, 4);
                if (low >= 0 && QChar::isLowSurrogate(char16_t(low))) {
                    chars += QChar(char16_t(low));
                    i += 6;
                }
            }
            bytes += chars.toUtf8();
            continue;
        }
        const int byte = HexAt(text, i + 1, 2);
        if (byte >= 0)
            bytes += char(byte);
        // A bad %XX is dropped together with the two characters after the '%'; a '%' near the end
        // takes whatever remains.
        i = qMin(i + 3, text.size());
    }
    return QString::fromUtf8(bytes);
}

QString TUrlCoder::Encode(const QString& address)
{
    QString rest = address;
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        rest.truncate(hash);
    QString query;
    bool hasQuery = false;
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        query = rest.mid(question + 1);
        hasQuery = true;
        rest.truncate(question);
    }

    const qsizetype schemeEnd = rest.indexOf(QLatin1String("://"));
    // A missing "://", or one at the very start, throws std::runtime_error.
    if (schemeEnd <= 0)
        throw std::runtime_error("The address has no scheme: " + address.toStdString());
    const QString scheme = rest.left(schemeEnd);
    rest = rest.mid(schemeEnd + 3);

    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    QString authority = slash >= 0 ? rest.left(slash) : rest;
    const QString path = slash >= 0 ? rest.mid(slash) : QString();
    // Any user info before the last '@' is left out of the result.
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        authority = authority.mid(at + 1);

    QString host = authority;
    QString port;
    const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
    // A colon separates a port only when it comes after the last ']', so the colons of a bracketed
    // IPv6 host stay in the host.
    if (colon >= 0 && colon > authority.lastIndexOf(QLatin1Char(']'))) {
        host = authority.left(colon);
        port = authority.mid(colon + 1);
    }
    if (host.isEmpty())
        throw std::runtime_error("The address has no host: " + address.toStdString());

    const QString lowerScheme = scheme.toLower();
    const bool usualPort = (lowerScheme == QLatin1String("http") && port == QLatin1String("80")) ||
                           (lowerScheme == QLatin1String("https") && port == QLatin1String("443")) ||
                           (lowerScheme == QLatin1String("ftp") && port == QLatin1String("21"));

    // Path and document follow the same rules, so they are encoded together.
    QString result = scheme + QLatin1String("://") + host;
    if (!port.isEmpty() && !usualPort)
        result += QLatin1Char(':') + port;
    result += EncodePart(path, false);
    // A '?' with nothing after it is dropped.
    if (hasQuery && !query.isEmpty())
        result += QLatin1Char('?') + EncodePart(query, true);
    return result;
}

QString TUrlCoder::ShortenRequest(const QString& base, const QString& address)
{
    const QString decoded = Decode(address);
    QString value = Encode(decoded);
    // The fragment travels too (a colour parameter may follow its "#"), encoded as the query is.
    const qsizetype hash = decoded.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        value += QLatin1Char('#') + EncodePart(decoded.mid(hash + 1), true);
    // Inside the service's own query, "&" would end the parameter, "#" the whole query and "+"
    // would read as a space. Every "%" left is an escape made above, for the service to decode.
    value.replace(QLatin1Char('&'), QLatin1String("%26"))
        .replace(QLatin1Char('+'), QLatin1String("%2B"))
        .replace(QLatin1Char('#'), QLatin1String("%23"));
    return base + QLatin1String("/api-create.php?url=") + value;
}
