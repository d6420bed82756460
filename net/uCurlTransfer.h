#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

#include <curl/curl.h>

// What kind of failure a network call met: the message the user reads is chosen by it.
enum class TNetFault {
    Other,
    NoServer, // no server name was given
    Connect,  // the server could not be found or reached
    Login,    // the server refused the account
    Refused,  // the server refused a command or a file (a full disk, a missing folder, no right)
    Cut,      // the connection broke, stalled or took too long
    Status,   // an HTTP server answered with an error status
    Trust,    // the server's certificate or key has changed, or the user did not trust it: the text
              // says so in full
    Aborted   // the user stopped it
};

// A failed network call. what() holds the text shown to the user (UTF-8): when the server
// refused something, its own words.
class ENetError : public std::runtime_error
{
public:
    explicit ENetError(const QString& text, TNetFault fault = TNetFault::Other)
        : std::runtime_error(text.toStdString()), Fault(fault)
    {
    }
    QString Text() const { return QString::fromUtf8(what()); }
    TNetFault Fault;
};

// How long and how much a transfer may take; each rule ends the transfer with its own error.
struct TTransferLimits
{
    // The largest body kept in memory.
    qint64 BodyBytes = qint64(256) * 1024 * 1024;
    // No byte received or sent for this long (also the connect time-out).
    int StallSeconds = 60;
    // Fewer than LowSpeedBytes a second over LowSpeedSeconds in a row, so that a server that
    // trickles a byte now and then cannot hold a transfer for ever (0: no such rule).
    int LowSpeedBytes = 0;
    int LowSpeedSeconds = 0;
    // The longest the whole transfer may take, connection included (0: no limit).
    int DeadlineSeconds = 0;
};

// One libcurl easy handle and everything around it: the error text (CURLOPT_ERRORBUFFER), the
// response body in memory with a size limit, the upload streamed from a file,
// progress reports, the limits, and running the transfer while the caller's event loop keeps
// serving the windows.
//
// Perform() drives the handle through a multi handle of its own on a worker thread and waits for
// it in a local QEventLoop, so the program stays responsive during a transfer (other commands and
// hotkeys run meanwhile: disable what must not run twice). The callbacks run on the worker
// thread; they touch only this object's own buffers, so do not read Body() or change options
// until Perform() has returned.
//
// The handles live as long as this object, so connections and TLS sessions are kept from one
// transfer to the next. An object runs one transfer at a time and is never shared between two
// requests that may overlap: each request of the HTTP client has its own.
//
// A transfer, for instance an FTP upload of a file:
//
//     TCurlTransfer t;
//     t.Reset();                                    // the common options, see Reset()
//     t.SetOpt(CURLOPT_URL, "ftp://host:21/folder/NAME.jpg");
//     t.SetOpt(CURLOPT_USERNAME, user.toUtf8().constData());
//     t.SetOpt(CURLOPT_PASSWORD, password.toUtf8().constData());
//     t.SetOpt(CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR));
//     t.SetOpt(CURLOPT_IPRESOLVE, long(CURL_IPRESOLVE_V4));
//     t.SetUploadFile(fileName);                    // sets CURLOPT_UPLOAD and the size
//     connect(&t, &TCurlTransfer::Progress, ...);   // optional, queued to the UI thread
//     t.Perform();                                  // throws ENetError with the error's text
//
// Strings given to SetOpt are copied by libcurl (CURLOPT_POSTFIELDS excepted, as libcurl says).
// FTP passive mode and binary transfers are libcurl's defaults.
class TCurlTransfer : public QObject
{
    Q_OBJECT
public:
    explicit TCurlTransfer(QObject* parent = nullptr);
    ~TCurlTransfer() override;

    // Back to the common options: no proxy, no signals, TLS peer and host verification against
    // the system's store or the bundle named by CURL_CA_BUNDLE or SSL_CERT_FILE (only a regular
    // file: see TLocalFile), connect time-out,
    // stall, low-speed and deadline limits, body into memory, no upload. Open connections stay.
    void Reset();

    template <typename T> void SetOpt(CURLoption option, T value)
    {
        CheckSetOpt(option, curl_easy_setopt(handle, option, value));
    }
    CURL* Handle() const { return handle; }

    // The limits of the transfers to come (see TTransferLimits), or one of them.
    void SetLimits(const TTransferLimits& limits);
    void SetStallSeconds(int seconds);
    void SetBodyLimit(qint64 bytes);
    // The file to upload, read piece by piece while it is sent, never whole into memory (sets
    // CURLOPT_UPLOAD and the upload size). Throws ENetError when it cannot be opened; returns
    // its size.
    qint64 SetUploadFile(const QString& fileName);
    // The same for `length` bytes of the file from `offset` on (one part of a multipart
    // upload); throws ENetError when the file is shorter.
    void SetUploadFile(const QString& fileName, qint64 offset, qint64 length);
    // Where the body's bytes go, piece by piece as they arrive, in place of Body() (which stays
    // empty); called on the worker thread. A sink that returns false ends the transfer with a
    // write error. The body limit still counts every byte. Reset() removes it.
    using TBodySink = std::function<bool(const char* data, qsizetype n)>;
    void SetBodySink(TBodySink sink);

    // Runs the transfer; throws ENetError with a readable text on failure. The body received
    // is in Body() afterwards (also after a failure, as far as it came).
    void Perform();
    // The same without throwing: the libcurl result; ErrorText() tells what went wrong.
    CURLcode TryPerform();
    QString ErrorText() const { return errorText; }
    // The kind of the last failure.
    TNetFault Fault() const { return fault; }

    const QByteArray& Body() const { return body; }
    // The status of the last response (HTTP status or FTP reply code), 0 when there was none.
    long ResponseCode() const;
    // The status line of the last HTTP response ("HTTP/1.1 404 Not Found"), empty for other protocols.
    QString StatusLine() const { return statusLine; }
    // The last reply line of an FTP server ("550 Permission denied."), empty for HTTP.
    QString LastReply() const { return lastReply; }

    // Asks a running transfer to stop; Perform() then fails with "Operation aborted".
    void Abort();
    bool IsBusy() const { return busy; }

signals:
    // Bytes done and expected (0 when unknown), for the download or the upload. Queued to the
    // object's thread; at most about ten reports a second.
    void Progress(qint64 done, qint64 total);

private:
    void CheckSetOpt(CURLoption option, CURLcode code);
    static size_t WriteCallback(char* data, size_t size, size_t count, void* self);
    static size_t ReadCallback(char* data, size_t size, size_t count, void* self);
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* self);
    static int ProgressCallback(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                                curl_off_t ulnow);
    void Touch();
    CURLcode Drive();
    static TNetFault FaultOf(CURLcode result);
    // A failed connection told plainly, from libcurl's own words; empty for other failures.
    QString ConnectionFailure(CURLcode result) const;

    CURL* handle = nullptr;
    CURLM* multi = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    QString errorText;
    TNetFault fault = TNetFault::Other;
    // Why the certificate bundle named in the environment is not used; empty when it is.
    QString bundleFault;
    QByteArray body;
    TBodySink bodySink;
    qint64 bodyBytes = 0; // received, kept or handed to the sink
    std::unique_ptr<QFile> upload;
    qint64 uploadOffset = 0;
    qint64 uploadLength = 0;
    qint64 uploadLeft = 0; // read on the worker thread
    QString statusLine;
    QString lastReply;
    TTransferLimits limits;
    bool busy = false;

    // Shared with the worker thread.
    enum class TStop { None, Aborted, TooLarge, Stalled, ReadFailed };
    std::atomic<bool> abortRequested{false};
    std::atomic<TStop> stop{TStop::None};
    std::atomic<qint64> lastActivityMs{0};
    qint64 lastDone = -1;
    qint64 lastReportMs = 0;
};
