/*
 * Sends S3 requests over one TCurlTransfer that is made on first use and reset for every request.
 * Target() turns the endpoint, bucket and key into an origin plus the signed path, query and Host
 * header. Prepare() resets the transfer, then Call() or Put() set the body or the upload file.
 * Send() adds the date, payload hash and caller headers to what is signed, signs, performs and
 * throws on any refusal. The aborted flag is cleared by each public operation and read after each
 * perform; progressBase, progressTotal and progressShown turn per-part counts into counts over the
 * whole file.
 */
#include "net/uS3Client.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>

#include <curl/header.h>

#include <algorithm>

namespace {
QString Tr(const char* text)
{
    return QCoreApplication::translate("TS3Client", text);
}

// Any value other than PublicRead sends the private canned ACL.
QByteArray AclName(TS3Acl acl)
{
    return acl == TS3Acl::PublicRead ? QByteArrayLiteral("public-read") : QByteArrayLiteral("private");
}

// The text of the first element `name` in an XML reply.
QString XmlText(const QByteArray& body, QLatin1String name)
{
    // Stops at the first matching start element, at the end of the reply or at a parse error. An
    // empty result means no such element, which PutMultipart() treats as a failure.
    QXmlStreamReader xml(body);
    while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd())
        if (xml.isStartElement() && xml.name() == name)
            return xml.readElementText().trimmed();
    return QString();
}
} // namespace

TS3Client::TS3Client(QObject* parent) : QObject(parent) {}

TS3Client::~TS3Client() = default;

TCurlTransfer& TS3Client::Transfer()
{
    // The transfer and its one Progress connection are made only here, on first use, so the lambda
    // is never connected twice.
    if (!transfer) {
        transfer = std::make_unique<TCurlTransfer>();
        connect(transfer.get(), &TCurlTransfer::Progress, this, [this](qint64 done, qint64) {
            // Reports of a part may arrive after the next part began: never go back.
            if (progressTotal > 0 && progressBase + done > progressShown) {
                // Transfer counts are per part; adding progressBase, the part's offset, gives
                // bytes of the whole file. For example, 1 MiB into the part at 8 MiB shows 9 MiB.
                // The sum is capped at progressTotal, and a progressTotal of 0, as Prepare()
                // leaves it, keeps the requests of Call() silent.
                progressShown = qMin(progressBase + done, progressTotal);
                emit Progress(progressShown, progressTotal);
            }
        });
    }
    return *transfer;
}

TSigV4::TCredentials TS3Client::Credentials() const
{
    // The key travels in a header: a line break would end it.
    static const QRegularExpression keyText(QStringLiteral("^[\\x21-\\x7e]+$"));
    // Only printable ASCII from 0x21 to 0x7E is admitted, so an empty access key or one with a
    // space fails here, before anything is sent.
    if (!keyText.match(AccessKey).hasMatch())
        throw ENetError(Tr("The access key holds spaces or characters that cannot be sent. Correct it in the "
                           "Parameters."));
    static const QRegularExpression regionName(QStringLiteral("^[A-Za-z0-9_-]*$"));
    // An empty region passes this pattern and is signed as us-east-1 below.
    if (!regionName.match(Region).hasMatch())
        throw ENetError(Tr("The region \"%1\" cannot be used. Correct it in the Parameters.").arg(Region));
    TSigV4::TCredentials c;
    c.AccessKey = AccessKey;
    c.SecretKey = SecretKey;
    c.Region = Region.isEmpty() ? QStringLiteral("us-east-1") : Region;
    c.Service = QStringLiteral("s3");
    return c;
}

TS3Client::TTarget TS3Client::Target(const QString& key, const QList<QPair<QString, QString>>& query) const
{
    const QUrl endpoint(Endpoint.trimmed());
    const QString scheme = endpoint.scheme().toLower();
    if (!endpoint.isValid() || endpoint.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw ENetError(Tr("The storage endpoint \"%1\" is not an http or https address. Correct it in the "
                           "Parameters.")
                            .arg(Endpoint));
    // Bucket names are letters, digits, dots, hyphens (and underscores in old buckets); anything
    // else could not be a host name, and a line break would end the header that carries it.
    static const QRegularExpression bucketName(QStringLiteral("^[A-Za-z0-9._-]+$"));
    if (!bucketName.match(Bucket).hasMatch())
        throw ENetError(
            Tr("The bucket name \"%1\" cannot be used. Correct it in the Parameters.").arg(Bucket));

    QString host = QString::fromLatin1(QUrl::toAce(endpoint.host()));
    QString path = endpoint.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // Given an endpoint path /base, bucket shots and key a.png, path addressing gives
    // /base/shots/a.png. Virtual addressing instead prefixes the host with "shots." and gives
    // /base/a.png.
    if (Addressing == TS3Addressing::Virtual)
        host = Bucket + QLatin1Char('.') + host;
    else
        path += QLatin1Char('/') + Bucket;
    if (!key.isEmpty())
        path += QLatin1Char('/') + key;
    // The port is added after the bucket prefix, so it appears both in the origin and in the
    // signed Host header.
    if (endpoint.port() != -1)
        host += QLatin1Char(':') + QString::number(endpoint.port());

    TTarget t;
    t.Origin = scheme.toLatin1() + "://" + host.toLatin1();
    t.Signed.Path = path.isEmpty() ? QStringLiteral("/") : path;
    t.Signed.Query = query;
    t.Signed.Headers.append({"Host", host.toLatin1()});
    return t;
}

QByteArray TS3Client::TTarget::Url() const
{
    const QByteArray query = TSigV4::Query(Signed);
    // The address is built by TSigV4 from the same data that is signed, so it matches the
    // signature; a '?' is added only when there is a query.
    return Origin + TSigV4::Path(Signed) + (query.isEmpty() ? QByteArray() : '?' + query);
}

void TS3Client::Prepare()
{
    TCurlTransfer& t = Transfer();
    // Reset() runs before the old header list is freed, so the transfer no longer refers to it.
    t.Reset();
    headerList.reset();
    t.SetStallSeconds(StallSeconds);
    t.SetOpt(CURLOPT_PROTOCOLS_STR, "http,https");
    progressTotal = 0;
}

void TS3Client::Send(TTarget& target, const QByteArray& method,
                     const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& payloadHash,
                     const QList<QByteArray>& unsignedLines)
{
    TCurlTransfer& t = Transfer();
    const QDateTime at = Now().toUTC();
    target.Signed.Method = method;
    target.Signed.PayloadHash = payloadHash;
    target.Signed.Headers.append({"x-amz-date", TSigV4::AmzDate(at)});
    target.Signed.Headers.append({"x-amz-content-sha256", payloadHash});
    // Every header appended to Signed.Headers is covered by the signature. Since Send() appends to
    // the target it is given, each target is sent only once.
    target.Signed.Headers.append(headers);

    curl_slist* list = nullptr;
    for (const auto& [name, value] : target.Signed.Headers)
        list = curl_slist_append(list, (name + ": " + value).constData());
    // These lines only tell libcurl to drop a header of its own, such as "Expect:", so they stay
    // outside the signature.
    for (const QByteArray& line : unsignedLines)
        list = curl_slist_append(list, line.constData());
    // Authorization is computed last, over all the signed headers. Credentials() may throw here,
    // before the request is performed.
    list = curl_slist_append(
        list,
        QByteArray("Authorization: " + TSigV4::Authorization(Credentials(), at, target.Signed)).constData());
    headerList.reset(list);
    t.SetOpt(CURLOPT_HTTPHEADER, list);
    t.SetOpt(CURLOPT_URL, target.Url().constData());

    const CURLcode result = t.TryPerform();
    // The flag is read first, so an aborted request always ends as "Operation aborted", whatever
    // libcurl returned.
    if (aborted)
        throw ENetError(Tr("Operation aborted"));
    const long status = t.ResponseCode();
    const TS3ErrorReply reply = TS3ErrorReply::Parse(t.Body());
    // A refusal may come while the body is still on its way (the connection is then cut), and a
    // multipart upload may be refused in the body of a 200 reply.
    if (status >= 300 || !reply.Code.isEmpty())
        throw TS3ErrorReply::Error(status, t.Body(), t.StatusLine(), Bucket, Endpoint, AccessKey,
                                   ResponseHeader("Date"), at);
    if (result != CURLE_OK)
        throw ENetError(t.ErrorText());
}

QString TS3Client::ResponseHeader(const char* name) const
{
    curl_header* header = nullptr;
    // Index 0 with request -1 takes the first header of that name in the last reply. With no
    // transfer yet, or no such header, the result is empty.
    if (!transfer || curl_easy_header(transfer->Handle(), name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK)
        return QString();
    return QString::fromLatin1(header->value);
}

QByteArray TS3Client::Request(const QByteArray& method, const QString& key,
                              const QList<QPair<QString, QString>>& query, const QByteArray& body,
                              const QList<QPair<QByteArray, QByteArray>>& headers)
{
    // Request() starts a fresh operation by clearing the flag. Call() does not clear it, so an
    // Abort() during a multipart upload is still seen by the later steps.
    aborted = false;
    return Call(method, key, query, body, headers);
}

QByteArray TS3Client::Call(const QByteArray& method, const QString& key,
                           const QList<QPair<QString, QString>>& query, const QByteArray& body,
                           const QList<QPair<QByteArray, QByteArray>>& headers)
{
    TTarget target = Target(key, query);
    Prepare();
    TCurlTransfer& t = Transfer();
    // No wait for "100 Continue" before a small body.
    QList<QByteArray> unsignedLines{"Expect:"};
    if (method == "HEAD") {
        t.SetOpt(CURLOPT_NOBODY, 1L);
    } else if (method == "POST" || method == "PUT" || !body.isEmpty()) {
        t.SetOpt(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        // The size is set first so that libcurl copies exactly body.size() bytes; the copy means
        // the body need not outlive this call.
        t.SetOpt(CURLOPT_COPYPOSTFIELDS, body.constData());
        if (method != "POST")
            t.SetOpt(CURLOPT_CUSTOMREQUEST, method.constData());
        // Not libcurl's form type for a body sent this way.
        const bool typed = std::any_of(headers.begin(), headers.end(), [](const auto& header) {
            // The name is compared without regard to case, so the "Content-Type" of the multipart
            // completion counts as a type.
            return header.first.compare("content-type", Qt::CaseInsensitive) == 0;
        });
        if (!typed)
            unsignedLines << "Content-Type:";
    } else if (method != "GET") {
        t.SetOpt(CURLOPT_CUSTOMREQUEST, method.constData());
    }
    Send(target, method, headers, TSigV4::Sha256Hex(body), unsignedLines);
    return t.Body();
}

void TS3Client::Put(const QString& localFile, const QString& key, const QString& contentType, TS3Acl acl)
{
    aborted = false;
    const QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", contentType.toUtf8()},
                                                       {"x-amz-acl", AclName(acl)}};
    TTarget target = Target(key, {});
    Prepare();
    TCurlTransfer& t = Transfer();
    const qint64 size = t.SetUploadFile(localFile);
    // A file of exactly 16 MiB still goes up in one PUT; only larger files are split.
    if (size > MultipartThreshold) {
        PutMultipart(localFile, size, key, headers);
        return;
    }
    progressBase = progressShown = 0;
    progressTotal = size;
    emit Progress(0, size);
    Send(target, "PUT", headers, "UNSIGNED-PAYLOAD");
    emit Progress(size, size);
}

void TS3Client::PutMultipart(const QString& localFile, qint64 size, const QString& key,
                             const QList<QPair<QByteArray, QByteArray>>& headers)
{
    // The upload is started with the Content-Type and ACL headers, and the parts carry none. The
    // UploadId in the reply names the upload in every later request.
    const QString uploadId = XmlText(Call("POST", key, {{QStringLiteral("uploads"), QString()}}, {}, headers),
                                     QLatin1String("UploadId"));
    if (uploadId.isEmpty())
        throw ENetError(Tr("The storage did not start the multipart upload (no upload id in its reply)."));
    // S3 takes at most 10000 parts.
    const qint64 partSize = qMax(PartSize, (size + 9999) / 10000);
    QByteArray complete = "<CompleteMultipartUpload>";
    try {
        emit Progress(0, size);
        progressShown = 0;
        int number = 1;
        for (qint64 offset = 0; offset < size; offset += partSize, ++number) {
            if (aborted)
                throw ENetError(Tr("Operation aborted"));
            TTarget target = Target(key, {{QStringLiteral("partNumber"), QString::number(number)},
                                          {QStringLiteral("uploadId"), uploadId}});
            Prepare();
            Transfer().SetUploadFile(localFile, offset, qMin(partSize, size - offset));
            progressBase = offset;
            progressTotal = size;
            Send(target, "PUT", {}, "UNSIGNED-PAYLOAD");
            const QString etag = ResponseHeader("ETag");
            if (etag.isEmpty())
                throw ENetError(Tr("The storage did not confirm a part of the multipart upload (no ETag)."));
            // Each ETag is kept as the storage gave it and escaped for XML, and the parts are
            // listed in number order.
            complete += "<Part><PartNumber>" + QByteArray::number(number) + "</PartNumber><ETag>" +
                        etag.toHtmlEscaped().toUtf8() + "</ETag></Part>";
        }
        complete += "</CompleteMultipartUpload>";
        Call("POST", key, {{QStringLiteral("uploadId"), uploadId}}, complete,
             {{"Content-Type", "application/xml"}});
        emit Progress(size, size);
    } catch (const ENetError&) {
        // The parts sent so far would stay stored (and billed) without this.
        const bool wasAborted = aborted;
        aborted = false;
        try {
            Call("DELETE", key, {{QStringLiteral("uploadId"), uploadId}});
        } catch (const ENetError&) {
        }
        aborted = wasAborted;
        throw;
    }
}

void TS3Client::Delete(const QString& key)
{
    aborted = false;
    Call("DELETE", key);
}

QString TS3Client::ObjectUrl(const QString& key) const
{
    return QString::fromLatin1(Target(key, {}).Url());
}

QString TS3Client::PresignedUrl(const QString& key, qint64 seconds) const
{
    TTarget target = Target(key, {});
    const QByteArray query = TSigV4::PresignedQuery(Credentials(), Now().toUTC(),
                                                    std::clamp<qint64>(seconds, 1, 604800), target.Signed);
    return QString::fromLatin1(target.Origin + TSigV4::Path(target.Signed) + '?' + query);
}

QString TS3Client::PublicUrl(const QString& prefix, const QString& key)
{
    const QString base = prefix.trimmed();
    // The prefix is trimmed, and one already ending in '/' gets no second slash.
    return base + (base.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) +
           QString::fromLatin1(TSigV4::UriEncode(key, true));
}

void TS3Client::Abort()
{
    aborted = true;
    if (transfer)
        transfer->Abort();
}
