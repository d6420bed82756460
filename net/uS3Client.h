#pragma once

#include "core/uSigV4.h"
#include "net/uCurlTransfer.h"
#include "net/uS3Error.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// How the bucket appears in an address: https://endpoint/bucket/key, or https://bucket.endpoint/key.
enum class TS3Addressing { Path, Virtual };
// Who may read an object: anyone with its address, or only holders of the key (and of a
// presigned address).
enum class TS3Acl { PublicRead, Private };

// A client of an S3-compatible storage (AWS S3, R2, B2, Wasabi, MinIO, Ceph's RADOS Gateway)
// over the program's libcurl wrapper. Every request is signed with Signature Version 4 by
// TSigV4; a file's body is streamed from the disk unhashed ("UNSIGNED-PAYLOAD"), the small
// bodies of the multipart steps are hashed.
//
//     TS3Client s3;
//     s3.Endpoint = "https://s3.eu-central-1.amazonaws.com"; s3.Region = "eu-central-1";
//     s3.Bucket = "shots"; s3.AccessKey = ...; s3.SecretKey = ...;
//     s3.Put(file, "2026/A.png", "image/png", TS3Acl::PublicRead);   // throws ENetError/ES3Error
//     QString address = s3.ObjectUrl("2026/A.png");
//
// A file above MultipartThreshold goes up as a multipart upload of PartSize pieces; when a
// part fails or Abort() is called, the multipart upload is aborted on the storage, so that no
// part stays stored (and billed). Errors the storage gives in XML become ES3Error in the user's
// words (see TS3ErrorReply); the secret key never appears in a message.
class TS3Client : public QObject
{
    Q_OBJECT
public:
    explicit TS3Client(QObject* parent = nullptr);
    ~TS3Client() override;

    QString Endpoint; // scheme, host, optional port: "http://127.0.0.1:47480"
    QString Region = QStringLiteral("us-east-1");
    QString Bucket;
    QString AccessKey;
    QString SecretKey;
    TS3Addressing Addressing = TS3Addressing::Path;
    // No byte sent or received for this long ends a request.
    int StallSeconds = 60;

    static constexpr qint64 MultipartThreshold = qint64(16) * 1024 * 1024;
    static constexpr qint64 PartSize = qint64(8) * 1024 * 1024;

    // The time requests are signed with; the storage refuses a clock more than 15 minutes off.
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTimeUtc(); };

    // Stores the file under `key` with its Content-Type and access.
    void Put(const QString& localFile, const QString& key, const QString& contentType, TS3Acl acl);
    // Removes the object; removing one that is not there is no error (as S3 says).
    void Delete(const QString& key);

    // The object's address without signature (readable when the object or its bucket is public).
    QString ObjectUrl(const QString& key) const;
    // A GET address that lets anyone read the object for `seconds` (1 to 604800) from now.
    QString PresignedUrl(const QString& key, qint64 seconds) const;
    // The address under a public prefix of the user's (a CDN or custom domain): the prefix, a
    // "/" when it has none at its end, and the key encoded as in an address.
    static QString PublicUrl(const QString& prefix, const QString& key);

    // One signed request on the bucket (`key` empty) or on an object; the reply's body. Throws
    // ES3Error when the storage refuses it. For the connection test and the tests.
    QByteArray Request(const QByteArray& method, const QString& key,
                       const QList<QPair<QString, QString>>& query = {}, const QByteArray& body = {},
                       const QList<QPair<QByteArray, QByteArray>>& headers = {});

    // Stops the running upload; it then throws "Operation aborted" (after aborting a multipart
    // upload on the storage).
    void Abort();

signals:
    // Bytes of the file sent, and its size.
    void Progress(qint64 done, qint64 total);

private:
    // Where a request goes: the scheme and host, and what is signed (the path, the query, the
    // Host header).
    struct TTarget
    {
        QByteArray Origin;
        TSigV4::TRequest Signed;
        QByteArray Url() const;
    };
    TTarget Target(const QString& key, const QList<QPair<QString, QString>>& query) const;
    TSigV4::TCredentials Credentials() const;
    TCurlTransfer& Transfer();
    void Prepare();
    // Signs `headers` with the request, adds the `unsignedLines` ("Expect:"), sends on the
    // transfer set up by Prepare() and the caller, and throws when it fails or is refused.
    void Send(TTarget& target, const QByteArray& method, const QList<QPair<QByteArray, QByteArray>>& headers,
              const QByteArray& payloadHash, const QList<QByteArray>& unsignedLines = {});
    void PutMultipart(const QString& localFile, qint64 size, const QString& key,
                      const QList<QPair<QByteArray, QByteArray>>& headers);
    QString ResponseHeader(const char* name) const;
    // Request() within an operation, which an Abort() ends.
    QByteArray Call(const QByteArray& method, const QString& key,
                    const QList<QPair<QString, QString>>& query = {}, const QByteArray& body = {},
                    const QList<QPair<QByteArray, QByteArray>>& headers = {});

    std::unique_ptr<TCurlTransfer> transfer;
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headerList{nullptr, curl_slist_free_all};
    bool aborted = false;
    qint64 progressBase = 0;
    qint64 progressTotal = 0;
    qint64 progressShown = 0;
};
