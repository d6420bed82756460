#pragma once

#include "net/uCurlTransfer.h"

#include <QByteArray>
#include <QString>

#include <memory>

// The program's HTTP client, used for remote images and for the shortening request.
// Fixed behaviour: the User-Agent "Mozilla/3.0 (compatible; Indy Library)" and the Accept
// header "text/html, */*"; cookies accepted and sent back within the run (kept in memory
// only, shared by every request of this client); no proxy, whatever the environment says; no
// authentication; http and https only; redirects are not followed and count as failures;
// https certificates are verified (chain and host name, see TCurlTransfer::Reset for the
// trusted store); the body is kept in memory up to a size limit, and the transfer's limits
// (stall, low speed, deadline) end a request that does not move.
//
//     THttpClient http;
//     QByteArray bytes = http.Get(QStringLiteral("https://example.org/a.png"));  // throws ENetError
//
// Every request runs on a transfer of its own, so requests may overlap: a shortening asked
// for while a download waits leaves the download alone. A caller that shows the progress,
// sets limits or may cancel passes its own transfer (one per request):
//
//     TCurlTransfer download;
//     download.SetDeadlineSeconds(600);
//     connect(&download, &TCurlTransfer::Progress, ...);   // Abort() from a key press cancels
//     http.Get(url, download);
//
// A reply whose status is not 2xx throws ENetError with the status line as its text
// ("HTTP/1.1 404 Not Found"). While Get waits, the event loop keeps running (TCurlTransfer).
class THttpClient
{
public:
    static constexpr const char* UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
    static constexpr const char* Accept = "text/html, */*";

    THttpClient();
    ~THttpClient();

    // The address is sent as given, except that characters an address may not hold (spaces,
    // letters beyond ASCII) are percent-encoded. `contentType`, when given, receives the
    // reply's Content-Type header.
    QByteArray Get(const QString& url, QString* contentType = nullptr);
    // The same on the caller's transfer, with its limits and its Progress signal.
    QByteArray Get(const QString& url, TCurlTransfer& transfer, QString* contentType = nullptr);
    // The same with the body handed to `sink` while it arrives (see TCurlTransfer::SetBodySink),
    // error replies included: the status is judged once the transfer has ended.
    void Get(const QString& url, TCurlTransfer& transfer, const TCurlTransfer::TBodySink& sink);

private:
    void Request(const QString& url, TCurlTransfer& transfer, const TCurlTransfer::TBodySink& sink,
                 QString* contentType);

    struct TShared;
    std::unique_ptr<TShared> shared;
};
