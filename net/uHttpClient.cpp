#include "net/uHttpClient.h"

#include <QCoreApplication>
#include <QUrl>

THttpClient::THttpClient()
    : headers(curl_slist_append(nullptr, (QByteArray("Accept: ") + Accept).constData()), &curl_slist_free_all)
{
}

QByteArray THttpClient::Get(const QString& url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw ENetError(QCoreApplication::translate("THttpClient", "Invalid address: %1").arg(url));

    transfer.Reset();
    transfer.SetOpt(CURLOPT_URL, parsed.toEncoded().constData());
    transfer.SetOpt(CURLOPT_PROTOCOLS_STR, "http,https");
    transfer.SetOpt(CURLOPT_HTTPGET, 1L);
    transfer.SetOpt(CURLOPT_FOLLOWLOCATION, 0L);
    transfer.SetOpt(CURLOPT_USERAGENT, UserAgent);
    // An empty cookie file turns the cookie engine on without reading or writing any file.
    transfer.SetOpt(CURLOPT_COOKIEFILE, "");
    transfer.SetOpt(CURLOPT_HTTPHEADER, headers.get());
    transfer.Perform();

    const long status = transfer.ResponseCode();
    if (status < 200 || status > 299) {
        const QString line = transfer.StatusLine();
        throw ENetError(line.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : line);
    }
    return transfer.Body();
}
