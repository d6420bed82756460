#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <stdexcept>

#include <curl/curl.h>

// A failed network call. what() holds the text shown to the user (UTF-8).
class ENetError : public std::runtime_error
{
public:
    explicit ENetError(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString Text() const { return QString::fromUtf8(what()); }
};

// One libcurl easy handle and everything around it: the error text (CURLOPT_ERRORBUFFER), the
// response body in memory with a size limit, the upload body, progress reports, the stall limit,
// and running the transfer while the caller's event loop keeps serving the windows.
//
// Perform() runs curl_easy_perform on a worker thread and waits for it in a local QEventLoop, so
// the program stays responsive during a transfer (other commands and hotkeys run meanwhile:
// disable what must not run twice). The callbacks run on the worker thread; they touch only this
// object's own buffers, so do not read Body() or change options until Perform() has returned.
//
// The handle lives as long as this object, so connections, TLS sessions and cookies are kept
// from one transfer to the next. Use one object per client and one transfer at a time.
//
// A transfer, for instance an FTP upload of a file held in memory:
//
//     TCurlTransfer t;
//     t.Reset();                                    // the common options, see Reset()
//     t.SetOpt(CURLOPT_URL, "ftp://host:21/folder/NAME.jpg");
//     t.SetOpt(CURLOPT_USERNAME, user.toUtf8().constData());
//     t.SetOpt(CURLOPT_PASSWORD, password.toUtf8().constData());
//     t.SetOpt(CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR));
//     t.SetOpt(CURLOPT_IPRESOLVE, long(CURL_IPRESOLVE_V4));
//     t.SetUploadBody(bytes);                       // sets CURLOPT_UPLOAD and the sizes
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
    // the system's store or the bundle named by CURL_CA_BUNDLE or SSL_CERT_FILE, connect time-out
    // and stall limit, body into memory, no upload. Cookies and open connections stay.
    void Reset();

    template <typename T> void SetOpt(CURLoption option, T value)
    {
        CheckSetOpt(option, curl_easy_setopt(handle, option, value));
    }
    CURL* Handle() const { return handle; }

    // A transfer that receives no byte and sends no byte for this long ends with an error
    // (default 60 seconds). Also the connect time-out.
    void SetStallSeconds(int seconds);
    int StallSeconds() const { return stallSeconds; }
    // The largest body kept in memory (default 256 MiB); a larger one ends the transfer with an error.
    void SetBodyLimit(qint64 bytes);
    qint64 BodyLimit() const { return bodyLimit; }
    // The bytes to upload (sets CURLOPT_UPLOAD and the upload size).
    void SetUploadBody(const QByteArray& bytes);

    // Runs the transfer; throws ENetError with a readable text on failure. The body received
    // is in Body() afterwards (also after a failure, as far as it came).
    void Perform();
    // The same without throwing: the libcurl result; ErrorText() tells what went wrong.
    CURLcode TryPerform();
    QString ErrorText() const { return errorText; }

    const QByteArray& Body() const { return body; }
    // The status of the last response (HTTP status or FTP reply code), 0 when there was none.
    long ResponseCode() const;
    // The status line of the last HTTP response ("HTTP/1.1 404 Not Found"), empty for other protocols.
    QString StatusLine() const { return statusLine; }
    // The last reply line of an FTP server ("550 Permission denied."), empty for HTTP.
    QString LastReply() const { return lastReply; }

    // Asks a running transfer to stop; Perform() then fails with "Operation aborted".
    void Abort() { abortRequested = true; }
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

    CURL* handle = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    QString errorText;
    QByteArray body;
    QByteArray upload;
    qint64 uploadPos = 0;
    QString statusLine;
    QString lastReply;
    qint64 bodyLimit = qint64(256) * 1024 * 1024;
    int stallSeconds = 60;
    bool busy = false;

    // Shared with the worker thread.
    enum class TStop { None, Aborted, TooLarge, Stalled };
    std::atomic<bool> abortRequested{false};
    std::atomic<TStop> stop{TStop::None};
    std::atomic<qint64> lastActivityMs{0};
    qint64 lastDone = -1;
    qint64 lastReportMs = 0;
};
