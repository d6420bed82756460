#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

// AWS Signature Version 4 (AWS4-HMAC-SHA256) on OpenSSL's SHA-256 and HMAC: the signed
// Authorization header of a request and the presigned query address of a GET.
//
// Paths and query texts are given decoded ("/bucket/a b+c.png") and encoded here once, as S3
// wants them: every byte of the UTF-8 text but the unreserved A-Z a-z 0-9 - . _ ~ becomes %XX
// (and "/" stays in a path). The path is not normalised: "//" and ".." stay, since they are
// part of an S3 key. The same encoded path and query go on the wire (Path(), Query()), so what
// is sent is what was signed.
class TSigV4
{
public:
    struct TCredentials
    {
        QString AccessKey;
        QString SecretKey;
        QString Region = QStringLiteral("us-east-1");
        QString Service = QStringLiteral("s3");
    };

    struct TRequest
    {
        QByteArray Method = "GET";
        QString Path = QStringLiteral("/");
        // Names and values decoded; a name without value is ("uploads", "").
        QList<QPair<QString, QString>> Query;
        // Names in any case; "host" must be among them. Every header given is signed.
        QList<QPair<QByteArray, QByteArray>> Headers;
        // Hex SHA-256 of the body, or "UNSIGNED-PAYLOAD" for a body streamed unhashed.
        QByteArray PayloadHash = EmptyHash();
    };

    static QByteArray EmptyHash();
    static QByteArray Sha256Hex(const QByteArray& data);
    static QByteArray HmacSha256(const QByteArray& key, const QByteArray& data);

    // The URI encoding of SigV4 on the UTF-8 of `text`.
    static QByteArray UriEncode(const QString& text, bool keepSlash);
    // The path and the query string as signed and as sent ("a=1&b=" sorted by name, then value).
    static QByteArray Path(const TRequest& request);
    static QByteArray Query(const TRequest& request);

    // "20130524T000000Z" of a moment (taken in UTC).
    static QByteArray AmzDate(const QDateTime& at);

    // The steps, each as the AWS documents show it.
    static QByteArray CanonicalRequest(const TRequest& request);
    static QByteArray SignedHeaders(const TRequest& request);
    static QByteArray Scope(const TCredentials& c, const QDateTime& at);
    static QByteArray StringToSign(const TCredentials& c, const QDateTime& at, const QByteArray& canonical);
    static QByteArray SigningKey(const TCredentials& c, const QDateTime& at);
    static QByteArray Signature(const TCredentials& c, const QDateTime& at, const TRequest& request);

    // The value of the Authorization header. The request must already carry its x-amz-date
    // header (AmzDate(at)), and for S3 its x-amz-content-sha256.
    static QByteArray Authorization(const TCredentials& c, const QDateTime& at, const TRequest& request);

    // The query string of a presigned address for `request` (its Query and Headers are signed
    // with it; usually only "host"), valid `expiresSeconds` from `at` (S3 allows 1 to 604800):
    // the request's own query with the X-Amz-* fields and the signature added.
    static QByteArray PresignedQuery(const TCredentials& c, const QDateTime& at, qint64 expiresSeconds,
                                     TRequest request);
};
