#pragma once

#include "net/uCurlTransfer.h"

#include <QByteArray>
#include <QString>

#include <memory>

// The program's HTTP client, used for remote images and for the shortening request.
// Fixed behaviour: the User-Agent "Mozilla/3.0 (compatible; Indy Library)" and the Accept
// header "text/html, */*"; cookies accepted and sent back within the run (kept in memory
// only); no proxy, whatever the environment says; no authentication; http and https only;
// redirects are not followed and count as failures; https certificates are verified (chain
// and host name, see TCurlTransfer::Reset for the trusted store); the body is kept in memory
// up to a size limit, and a server that sends nothing for the stall limit ends the request.
//
//     THttpClient http;
//     QByteArray bytes = http.Get(QStringLiteral("https://example.org/a.png"));  // throws ENetError
//
// A reply whose status is not 2xx throws ENetError with the status line as its text
// ("HTTP/1.1 404 Not Found"). While Get waits, the event loop keeps running (TCurlTransfer).
class THttpClient
{
public:
    static constexpr const char* UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
    static constexpr const char* Accept = "text/html, */*";

    THttpClient();

    // The address is sent as given, except that characters an address may not hold (spaces,
    // letters beyond ASCII) are percent-encoded.
    QByteArray Get(const QString& url);

    // The transfer underneath, for its limits and its Progress signal.
    TCurlTransfer& Transfer() { return transfer; }

private:
    TCurlTransfer transfer;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers;
};
