/*
 * Implements the SigV4 chain in steps. The headers, path and query are put into canonical form,
 * and the canonical request is hashed into the string to sign. A key derived from the secret
 * through date, region and service HMACs signs that string. The hex signature then goes into an
 * Authorization value or into a presigned query. Each step is a public static function of its
 * arguments alone, so the texts in between can be checked one by one.
 */
#include "core/uSigV4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <map>

namespace {
const char* const Algorithm = "AWS4-HMAC-SHA256";

bool Unreserved(char c)
{
    // The unreserved set. UriEncode percent-encodes every other byte, including each byte of a
    // multi-byte UTF-8 character.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// A header value as signed: no white space around it, and each run inside it one space.
QByteArray CanonicalValue(const QByteArray& value)
{
    return value.simplified();
}

// Names lower-cased and sorted; a name given twice signs its values joined by commas.
std::map<QByteArray, QByteArray> CanonicalHeaders(const TSigV4::TRequest& request)
{
    std::map<QByteArray, QByteArray> headers;
    for (const auto& [name, value] : request.Headers) {
        // std::map keeps the names sorted by bytes, which both the canonical header block and the
        // signed-header list need. "Host" and " host" fall into the same slot.
        QByteArray& slot = headers[name.trimmed().toLower()];
        // A second value for a name is joined after a comma, in the order given: X-A: 1 and x-a: 2
        // sign as "x-a:1,2".
        if (!slot.isEmpty())
            slot += ',';
        slot += CanonicalValue(value);
    }
    return headers;
}
} // namespace

QByteArray TSigV4::EmptyHash()
{
    return QByteArrayLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

QByteArray TSigV4::Sha256Hex(const QByteArray& data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), digest);
    return QByteArray(reinterpret_cast<const char*>(digest), SHA256_DIGEST_LENGTH).toHex();
}

QByteArray TSigV4::HmacSha256(const QByteArray& key, const QByteArray& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.constData(), int(key.size()),
         reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), digest, &length);
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

QByteArray TSigV4::UriEncode(const QString& text, bool keepSlash)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray encoded;
    encoded.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        if (Unreserved(c) || (keepSlash && c == '/')) {
            encoded += c;
        } else {
            // The byte is taken as unsigned before it is split into two hex digits. For example,
            // "é" is UTF-8 C3 A9 and becomes "%C3%A9", and a space becomes "%20".
            const auto b = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += hex[b >> 4];
            encoded += hex[b & 15];
        }
    }
    return encoded;
}

QByteArray TSigV4::Path(const TRequest& request)
{
    const QByteArray path = UriEncode(request.Path, true);
    // For example, "bucket/key" becomes "/bucket/key".
    return path.startsWith('/') ? path : '/' + path;
}

QByteArray TSigV4::Query(const TRequest& request)
{
    QList<QPair<QByteArray, QByteArray>> pairs;
    pairs.reserve(request.Query.size());
    for (const auto& [name, value] : request.Query)
        pairs.append({UriEncode(name, false), UriEncode(value, false)});
    // Pairs are sorted after encoding, by encoded name and then by value. So "a=1" comes before
    // "a=2", which comes before "b=1".
    std::sort(pairs.begin(), pairs.end());
    QByteArray query;
    for (const auto& [name, value] : pairs) {
        if (!query.isEmpty())
            query += '&';
        query += name + '=' + value;
    }
    return query;
}

QByteArray TSigV4::AmzDate(const QDateTime& at)
{
    return at.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
}

QByteArray TSigV4::SignedHeaders(const TRequest& request)
{
    QByteArray names;
    for (const auto& header : CanonicalHeaders(request)) {
        if (!names.isEmpty())
            names += ';';
        names += header.first;
    }
    return names;
}

QByteArray TSigV4::CanonicalRequest(const TRequest& request)
{
    QByteArray headers;
    for (const auto& [name, value] : CanonicalHeaders(request))
        headers += name + ':' + value + '\n';
    return request.Method + '\n' + Path(request) + '\n' + Query(request) + '\n' + headers + '\n' +
           SignedHeaders(request) + '\n' + request.PayloadHash;
}

QByteArray TSigV4::Scope(const TCredentials& c, const QDateTime& at)
{
    // The first eight characters of AmzDate are its yyyyMMdd day, so the scope changes at midnight
    // UTC.
    return AmzDate(at).left(8) + '/' + c.Region.toUtf8() + '/' + c.Service.toUtf8() + "/aws4_request";
}

QByteArray TSigV4::StringToSign(const TCredentials& c, const QDateTime& at, const QByteArray& canonical)
{
    return QByteArray(Algorithm) + '\n' + AmzDate(at) + '\n' + Scope(c, at) + '\n' + Sha256Hex(canonical);
}

QByteArray TSigV4::SigningKey(const TCredentials& c, const QDateTime& at)
{
    // Each HMAC result keys the next. The secret with the "AWS4" prefix signs the day, that result
    // signs the region, then the service, then "aws4_request".
    const QByteArray date = HmacSha256("AWS4" + c.SecretKey.toUtf8(), AmzDate(at).left(8));
    const QByteArray region = HmacSha256(date, c.Region.toUtf8());
    const QByteArray service = HmacSha256(region, c.Service.toUtf8());
    return HmacSha256(service, "aws4_request");
}

QByteArray TSigV4::Signature(const TCredentials& c, const QDateTime& at, const TRequest& request)
{
    return HmacSha256(SigningKey(c, at), StringToSign(c, at, CanonicalRequest(request))).toHex();
}

QByteArray TSigV4::Authorization(const TCredentials& c, const QDateTime& at, const TRequest& request)
{
    return QByteArray(Algorithm) + " Credential=" + c.AccessKey.toUtf8() + '/' + Scope(c, at) +
           ", SignedHeaders=" + SignedHeaders(request) + ", Signature=" + Signature(c, at, request);
}

QByteArray TSigV4::PresignedQuery(const TCredentials& c, const QDateTime& at, qint64 expiresSeconds,
                                  TRequest request)
{
    // request is a copy, so the caller's query is left as it was. These fields are added before
    // signing and so are part of what is signed.
    request.Query.append({QStringLiteral("X-Amz-Algorithm"), QString::fromLatin1(Algorithm)});
    request.Query.append(
        {QStringLiteral("X-Amz-Credential"), c.AccessKey + '/' + QString::fromUtf8(Scope(c, at))});
    request.Query.append({QStringLiteral("X-Amz-Date"), QString::fromLatin1(AmzDate(at))});
    request.Query.append({QStringLiteral("X-Amz-Expires"), QString::number(expiresSeconds)});
    // SignedHeaders reads only the request's headers, which this function does not change.
    request.Query.append(
        {QStringLiteral("X-Amz-SignedHeaders"), QString::fromLatin1(SignedHeaders(request))});
    // The body of a presigned GET is not known when the address is made.
    request.PayloadHash = "UNSIGNED-PAYLOAD";
    const QByteArray signature = Signature(c, at, request);
    // The signature is appended after the sorted query and is not itself signed.
    return Query(request) + "&X-Amz-Signature=" + signature;
}
