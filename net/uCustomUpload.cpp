/*
 * Builds and sends the HTTP request a user-defined uploader describes, and deletes an upload
 * through its deletion address. Upload evaluates the uploader's expressions against the context to
 * form the address, query, headers and body, and sets them on a TCurlTransfer through Prepare and
 * TRequestParts. It then runs the transfer and hands the reply (status, body, final address,
 * headers) to ReadUploadLinks through context.Reply for that call only. TRequestParts owns the
 * header list and the mime form, so they are detached from the handle and freed on every exit,
 * thrown errors included.
 */
#include "net/uCustomUpload.h"

#include "settings/uVersion.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

#include <memory>

namespace {
QString Tr(const char* text)
{
    return QCoreApplication::translate("TCustomUploader", text);
}

// A reply larger than this is no upload's answer.
constexpr qint64 ReplyBytes = qint64(16) * 1024 * 1024;

// Percent-encodes the UTF-8 bytes and keeps only unreserved characters, so an & or = in a name or
// value cannot split a pair; "a b&c" becomes "a%20b%26c".
QByteArray FormEncoded(const QString& text)
{
    return QUrl::toPercentEncoding(text);
}

// What a request owns while it runs, let go of (and detached from the transfer, which may be
// used again) whatever way it ends.
struct TRequestParts
{
    explicit TRequestParts(TCurlTransfer& t) : transfer(t) {}
    // The options are cleared before the lists are freed, so a transfer used again never holds
    // pointers into freed memory.
    ~TRequestParts()
    {
        curl_easy_setopt(transfer.Handle(), CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        curl_easy_setopt(transfer.Handle(), CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));
        curl_slist_free_all(headers);
        curl_mime_free(mime);
    }
    void AddHeader(const QByteArray& line)
    {
        // On failure curl_slist_append returns null and leaves the old list intact, so headers is
        // replaced only on success and the destructor still frees every line appended so far.
        curl_slist* more = curl_slist_append(headers, line.constData());
        if (!more)
            throw ENetError(Tr("Out of memory."));
        headers = more;
    }

    TCurlTransfer& transfer;
    curl_slist* headers = nullptr;
    curl_mime* mime = nullptr;
};

// Any mime call that fails becomes an ENetError carrying libcurl's own text.
void CheckMime(CURLcode code)
{
    if (code != CURLE_OK)
        throw ENetError(QString::fromUtf8(curl_easy_strerror(code)));
}

// The common options of an uploader's request and of a deletion.
void Prepare(TCurlTransfer& transfer, const QUrl& url)
{
    // Reset drops whatever a previous request left on the same transfer. The reply limit then
    // replaces the default body limit, so a reply over 16 MiB ends the transfer with an error.
    transfer.Reset();
    transfer.SetBodyLimit(ReplyBytes);
    transfer.SetOpt(CURLOPT_URL, url.toEncoded().constData());
    // Only http and https are ever spoken, whatever scheme a template or redirect produces.
    transfer.SetOpt(CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never takes the request, and the tokens in its headers, from https to http.
    transfer.SetOpt(CURLOPT_REDIR_PROTOCOLS_STR,
                    url.scheme().toLower() == QLatin1String("https") ? "https" : "http,https");
    transfer.SetOpt(CURLOPT_FOLLOWLOCATION, 1L);
    transfer.SetOpt(CURLOPT_MAXREDIRS, 5L);
    transfer.SetOpt(CURLOPT_USERAGENT, VELBROOK_PRODUCT_NAME "/" VELBROOK_PRODUCT_VERSION);
}

QUrl WebAddress(const QString& text, const QString& field)
{
    const QUrl url(text, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        throw EUploaderError(Tr("The %1 \"%2\" is not an http or https address.").arg(field, text));
    return url;
}

// The effective URL is the address after any redirects, and it is empty when libcurl gives none.
// Origin -1 asks for the headers of the last request only.
TUploaderReply ReplyOf(TCurlTransfer& transfer)
{
    TUploaderReply reply;
    reply.Status = transfer.ResponseCode();
    reply.Body = transfer.Body();
    const char* effective = nullptr;
    curl_easy_getinfo(transfer.Handle(), CURLINFO_EFFECTIVE_URL, &effective);
    reply.Url = QString::fromUtf8(effective ? effective : "");
    // The headers of the last response, after any redirect.
    for (curl_header* h = curl_easy_nextheader(transfer.Handle(), CURLH_HEADER, -1, nullptr); h;
         h = curl_easy_nextheader(transfer.Handle(), CURLH_HEADER, -1, h))
        reply.Headers.append({QString::fromLatin1(h->name), QString::fromUtf8(h->value)});
    return reply;
}
} // namespace

TCustomUpload::TCustomUpload(TCustomUploader file) : uploader(std::move(file)) {}

// Decided by the lower-cased suffix alone: "SHOT.JPEG" gives image/jpeg, and anything other than
// the four picture suffixes gives application/octet-stream.
QByteArray TCustomUpload::ContentTypeOf(const QString& fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("png"))
        return "image/png";
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return "image/jpeg";
    if (suffix == QLatin1String("gif"))
        return "image/gif";
    if (suffix == QLatin1String("bmp"))
        return "image/bmp";
    return "application/octet-stream";
}

TUploadLinks TCustomUpload::Upload(const QString& fileName, TUploaderContext& context,
                                   TCurlTransfer& transfer)
{
    const TCustomUploader& u = uploader;
    // An empty context name is filled with the bare file name, so expressions and the multipart
    // filename see "shot.png" for "/tmp/shot.png".
    if (context.FileName.isEmpty())
        context.FileName = QFileInfo(fileName).fileName();
    // Each template text is evaluated together with the place its result goes into.
    auto value = [&](const QString& text, TValuePlace place) {
        return u.Expression(text).Evaluate(context, place);
    };

    // The address, its query with the Parameters after the RequestURL's own, and no fragment
    // (never sent).
    QUrl url = WebAddress(value(u.RequestURL, TValuePlace::Address).trimmed(), QStringLiteral("RequestURL"));
    url.setFragment(QString());
    QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    for (const auto& [name, text] : u.Parameters) {
        if (!query.isEmpty())
            query += '&';
        query += FormEncoded(name) + '=' + FormEncoded(value(text, TValuePlace::Query));
    }
    // In strict mode a broken escape in the query makes the URL invalid. That is checked only when
    // there is a query, since an empty one cannot break it.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    if (!query.isEmpty() && !url.isValid())
        throw EUploaderError(Tr("The %1 \"%2\" is not an http or https address.")
                                 .arg(QStringLiteral("RequestURL"), url.toString()));

    Prepare(transfer, url);
    // Declared right after Prepare, so the header list and the form are released on every exit
    // from here on, throws included.
    TRequestParts parts(transfer);
    bool typed = false;
    for (const auto& [name, text] : u.Headers) {
        const QString v = value(text, TValuePlace::Header).trimmed();
        // The value is trimmed first, so a trailing newline from an expression is removed rather
        // than rejected. Any other control character but tab would split the header into two
        // lines.
        for (QChar c : v)
            if (c.unicode() < 0x20 && c != u'\t')
                throw EUploaderError(Tr("The header %1 holds a line break.").arg(name));
        // Once the uploader sets its own Content-Type, contentType adds none.
        typed = typed || name.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0;
        // "Name;" is how libcurl sends a header with an empty value.
        parts.AddHeader(v.isEmpty() ? name.toLatin1() + ';' : name.toLatin1() + ": " + v.toUtf8());
    }
    auto contentType = [&](const QByteArray& type) {
        if (!typed)
            parts.AddHeader("Content-Type: " + type);
    };
    // The size is set before COPYPOSTFIELDS, so libcurl copies exactly that many bytes (zeros
    // included) and the temporary array may die at once.
    auto postFields = [&](const QByteArray& bytes) {
        transfer.SetOpt(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bytes.size()));
        transfer.SetOpt(CURLOPT_COPYPOSTFIELDS, bytes.constData());
    };
    const QString& method = u.RequestMethod;
    // Only the multipart and binary bodies read the file, so only they need it readable before
    // anything is built.
    if (!QFileInfo(fileName).isReadable() &&
        (u.Body == TUploaderBody::MultipartFormData || u.Body == TUploaderBody::Binary))
        throw ENetError(Tr("Cannot open file \"%1\".").arg(fileName));

    switch (u.Body) {
    case TUploaderBody::MultipartFormData: {
        parts.mime = curl_mime_init(transfer.Handle());
        if (!parts.mime)
            throw ENetError(Tr("Out of memory."));
        for (const auto& [name, text] : u.Arguments) {
            curl_mimepart* part = curl_mime_addpart(parts.mime);
            CheckMime(curl_mime_name(part, name.toUtf8().constData()));
            const QByteArray field = value(text, TValuePlace::FormField).toUtf8();
            // curl_mime_data copies the field, so the local array may go out of scope.
            CheckMime(curl_mime_data(part, field.constData(), size_t(field.size())));
        }
        // The picture last, read from its file while it is sent.
        TUploaderExpression::CheckFileName(context.FileName, TValuePlace::FormField);
        curl_mimepart* file = curl_mime_addpart(parts.mime);
        CheckMime(curl_mime_name(file, u.FileFormName.toUtf8().constData()));
        // The file is only read while the request is sent. The filename is set afterwards,
        // replacing the path's own name, so the server sees context.FileName.
        CheckMime(curl_mime_filedata(file, QFile::encodeName(fileName).constData()));
        CheckMime(curl_mime_filename(file, context.FileName.toUtf8().constData()));
        CheckMime(curl_mime_type(file, ContentTypeOf(context.FileName).constData()));
        transfer.SetOpt(CURLOPT_MIMEPOST, parts.mime);
        break;
    }
    case TUploaderBody::FormURLEncoded: {
        QByteArray form;
        for (const auto& [name, text] : u.Arguments) {
            if (!form.isEmpty())
                form += '&';
            form += FormEncoded(name) + '=' + FormEncoded(value(text, TValuePlace::FormField));
        }
        contentType("application/x-www-form-urlencoded");
        postFields(form);
        break;
    }
    case TUploaderBody::JSON:
    case TUploaderBody::XML: {
        const bool json = u.Body == TUploaderBody::JSON;
        contentType(json ? "application/json" : "application/xml");
        postFields(value(u.Data, json ? TValuePlace::JsonBody : TValuePlace::XmlBody).toUtf8());
        break;
    }
    case TUploaderBody::Binary:
        contentType(ContentTypeOf(context.FileName));
        {
            // SetUploadFile turns on CURLOPT_UPLOAD, which libcurl sends as PUT. Any other method
            // but POST keeps the file body under a custom verb, such as PATCH.
            const qint64 size = transfer.SetUploadFile(fileName); // a PUT unless the method says otherwise
            if (method == QLatin1String("POST")) {
                // A true POST, which a redirect turns into a GET, as it does the other bodies.
                transfer.SetOpt(CURLOPT_UPLOAD, 0L);
                transfer.SetOpt(CURLOPT_POST, 1L);
                transfer.SetOpt(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(size));
            } else if (method != QLatin1String("PUT")) {
                transfer.SetOpt(CURLOPT_CUSTOMREQUEST, method.toLatin1().constData());
            }
            break;
        }
    // A bodiless POST sends an empty body of size 0; GET is set explicitly, and any other method
    // is sent as a custom verb with no body.
    case TUploaderBody::None:
        if (method == QLatin1String("POST"))
            postFields(QByteArray());
        else if (method == QLatin1String("GET"))
            transfer.SetOpt(CURLOPT_HTTPGET, 1L);
        else
            transfer.SetOpt(CURLOPT_CUSTOMREQUEST, method.toLatin1().constData());
        break;
    }
    // A body sent with another method than POST (PUT, PATCH, DELETE, even GET) keeps it.
    if (u.Body != TUploaderBody::Binary && u.Body != TUploaderBody::None && method != QLatin1String("POST"))
        transfer.SetOpt(CURLOPT_CUSTOMREQUEST, method.toLatin1().constData());
    // libcurl's default wait for "100 Continue" only slows the upload down.
    parts.AddHeader("Expect:");
    // "Expect:" with no value removes the header libcurl would add. The list is set last, so it
    // includes the Content-Type line added by the body cases.
    transfer.SetOpt(CURLOPT_HTTPHEADER, parts.headers);

    transfer.Perform();
    const TUploaderReply reply = ReplyOf(transfer);
    // Reply points at a local; TForget clears it whether ReadUploadLinks returns or throws, so the
    // context never keeps a dangling pointer.
    context.Reply = &reply;
    struct TForget
    {
        TUploaderContext& c;
        ~TForget() { c.Reply = nullptr; }
    } forget{context};
    return ReadUploadLinks(u, context);
}

void TCustomUpload::Delete(const QString& deletionUrl, TCurlTransfer& transfer)
{
    const QUrl url = WebAddress(deletionUrl.trimmed(), Tr("deletion address"));
    Prepare(transfer, url);
    transfer.SetOpt(CURLOPT_HTTPGET, 1L);
    transfer.Perform();
    // A status outside 200–299, including 0 when no response came, throws. The message uses the
    // server's status line, or "HTTP 404" when that line is empty.
    const long status = transfer.ResponseCode();
    if (status < 200 || status > 299) {
        const QString line = transfer.StatusLine();
        throw ENetError(Tr("The host did not delete the picture: %1")
                            .arg(line.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : line));
    }
}
