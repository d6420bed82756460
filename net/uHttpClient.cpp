/*
 * Runs HTTP GET requests on TCurlTransfer objects that all share one cookie store and one fixed
 * Accept header. All three Get overloads go through Request, which checks the scheme, resets and
 * sets up the transfer, performs it, and turns a status outside 200–299 into ENetError. TShared
 * owns the libcurl share handle, one mutex per lock-data kind, and the header list. TDetach takes
 * both off the transfer when Request ends, even by a throw, so the transfer may outlive the
 * request.
 */
#include "net/uHttpClient.h"

#include <QCoreApplication>
#include <QUrl>

#include <mutex>

// What the requests of one client share: the cookies (behind locks, since two requests may
// run at once on two worker threads) and the fixed request headers (read only).
struct THttpClient::TShared
{
    TShared()
        : handle(curl_share_init()),
          headers(curl_slist_append(nullptr, (QByteArray("Accept: ") + Accept).constData()),
                  &curl_slist_free_all)
    {
        // The header list is already built; if this throws, its unique_ptr frees it, and the
        // destructor never runs with a null handle.
        if (!handle)
            throw ENetError(QCoreApplication::translate("TCurlTransfer",
                                                        "The network library could not be initialised."));
        curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &TShared::Lock);
        curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &TShared::Unlock);
        // The Lock and Unlock callbacks get this pointer back as `self`, so TShared must stay at
        // one address; it lives on the heap behind `shared`.
        curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
    ~TShared() { curl_share_cleanup(handle); }

    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self)
    {
        static_cast<TShared*>(self)->locks[data].lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* self)
    {
        static_cast<TShared*>(self)->locks[data].unlock();
    }

    CURLSH* handle;
    // Indexed by the curl_lock_data value. The access kind is ignored, so even a shared lock is
    // exclusive.
    std::mutex locks[CURL_LOCK_DATA_LAST];
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers;
};

THttpClient::THttpClient() : shared(std::make_unique<TShared>()) {}

THttpClient::~THttpClient() = default;

QByteArray THttpClient::Get(const QString& url, QString* contentType)
{
    TCurlTransfer transfer;
    // A transfer local to this call: default limits, and no Progress anyone listens to.
    return Get(url, transfer, contentType);
}

QByteArray THttpClient::Get(const QString& url, TCurlTransfer& transfer, QString* contentType)
{
    Request(url, transfer, nullptr, contentType);
    return transfer.Body();
}

void THttpClient::Get(const QString& url, TCurlTransfer& transfer, const TCurlTransfer::TBodySink& sink)
{
    Request(url, transfer, sink, nullptr);
}

void THttpClient::Request(const QString& url, TCurlTransfer& transfer, const TCurlTransfer::TBodySink& sink,
                          QString* contentType)
{
    // TolerantMode accepts spaces and non-ASCII letters; toEncoded below percent-encodes them.
    const QUrl parsed(url, QUrl::TolerantMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw ENetError(QCoreApplication::translate("THttpClient", "Invalid address: %1").arg(url));

    transfer.Reset();
    transfer.SetOpt(CURLOPT_URL, parsed.toEncoded().constData());
    transfer.SetOpt(CURLOPT_PROTOCOLS_STR, "http,https");
    transfer.SetOpt(CURLOPT_HTTPGET, 1L);
    // A 3xx reply is not followed, so the status check below throws on it, for example on 301.
    transfer.SetOpt(CURLOPT_FOLLOWLOCATION, 0L);
    transfer.SetOpt(CURLOPT_USERAGENT, UserAgent);
    // An empty cookie file turns the cookie engine on without reading or writing any file.
    transfer.SetOpt(CURLOPT_COOKIEFILE, "");
    transfer.SetOpt(CURLOPT_SHARE, shared->handle);
    transfer.SetOpt(CURLOPT_HTTPHEADER, shared->headers.get());
    transfer.SetBodySink(sink);
    // The transfer may outlive this request: it lets go of the client's cookies and headers.
    struct TDetach
    {
        TCurlTransfer& t;
        ~TDetach()
        {
            curl_easy_setopt(t.Handle(), CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
            curl_easy_setopt(t.Handle(), CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        }
    } detach{transfer};
    transfer.Perform();

    const long status = transfer.ResponseCode();
    // 200 and 204 pass; 199, 304 and 404 throw, with the status line when libcurl gave one.
    if (status < 200 || status > 299) {
        const QString line = transfer.StatusLine();
        throw ENetError(line.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : line, TNetFault::Status);
    }
    if (contentType) {
        const char* type = nullptr;
        curl_easy_getinfo(transfer.Handle(), CURLINFO_CONTENT_TYPE, &type);
        *contentType = QString::fromLatin1(type ? type : "");
    }
}
