/*
 * Runs one libcurl easy handle through its own multi handle as a single blocking transfer that
 * keeps the Qt event loop running. Reset sets the handle's fixed options and callbacks and
 * reapplies the limits; the setters prepare an upload, a body sink or new limits; Perform or
 * TryPerform then runs Drive on a worker thread while a local QEventLoop serves events until the
 * worker ends. The static callbacks run on that worker and share the object's state: they fill
 * body, statusLine and lastReply, record activity for the stall check, and set stop to record why
 * libcurl was told to end. Abort may come from the owning thread during a run; afterwards
 * errorText and fault describe any failure.
 */
#include "net/uCurlTransfer.h"

#include "net/uLocalFile.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QRegularExpression>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/select.h>

namespace {
qint64 NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString Tr(const char* text)
{
    return QCoreApplication::translate("TCurlTransfer", text);
}
} // namespace

TCurlTransfer::TCurlTransfer(QObject* parent) : QObject(parent)
{
    // curl_global_init must run before any other libcurl call and is not thread-safe; the once
    // flag runs it a single time for all objects, before the first handle is made.
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    handle = curl_easy_init();
    multi = curl_multi_init();
    // Either handle may be null here; both cleanups accept a null handle.
    if (!handle || !multi) {
        curl_multi_cleanup(multi);
        curl_easy_cleanup(handle);
        throw ENetError(Tr("The network library could not be initialised."));
    }
    Reset();
}

TCurlTransfer::~TCurlTransfer()
{
    // The multi handle keeps the open connections: it goes first.
    curl_multi_cleanup(multi);
    curl_easy_cleanup(handle);
}

// The option's number is added because libcurl's text alone does not say which of the many options
// was refused.
void TCurlTransfer::CheckSetOpt(CURLoption option, CURLcode code)
{
    if (code != CURLE_OK)
        throw ENetError(QStringLiteral("%1 (option %2)")
                            .arg(QString::fromUtf8(curl_easy_strerror(code)))
                            .arg(int(option)));
}

// Puts every option back to libcurl's defaults and sets the ones each transfer needs, and drops
// any upload file and body sink left from a previous transfer.
void TCurlTransfer::Reset()
{
    curl_easy_reset(handle);
    upload.reset();
    bodySink = nullptr;
    // libcurl writes its detailed message into errorBuffer during a transfer; the buffer is a
    // member, so it lasts as long as the handle, and TryPerform and ConnectionFailure read it.
    SetOpt(CURLOPT_ERRORBUFFER, errorBuffer);
    // Transfers run on a worker thread, and without this libcurl may use signals for its
    // name-lookup time-outs, which cannot be used safely from threads.
    SetOpt(CURLOPT_NOSIGNAL, 1L);
    // An empty proxy together with NOPROXY "*" sends every connection directly, whatever proxy the
    // environment names.
    SetOpt(CURLOPT_PROXY, "");
    SetOpt(CURLOPT_NOPROXY, "*");
    SetOpt(CURLOPT_SSL_VERIFYPEER, 1L);
    SetOpt(CURLOPT_SSL_VERIFYHOST, 2L);
    // The conventions of curl and OpenSSL: a bundle named in the environment replaces the system's store.
    QByteArray bundle = qgetenv("CURL_CA_BUNDLE");
    if (bundle.isEmpty())
        bundle = qgetenv("SSL_CERT_FILE");
    bundleFault.clear();
    if (!bundle.isEmpty()) {
        // The directory of authorities is cleared, so only the named bundle can give trust.
        SetOpt(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        // The TLS library would read a pipe or a device there without end: such a bundle gives
        // no authority at all, and a connection that needs one fails with bundleFault.
        bundleFault = TLocalFile::Fault(TLocalFile::TKind::CertificateBundle, QFile::decodeName(bundle));
        if (bundleFault.isEmpty()) {
            SetOpt(CURLOPT_CAINFO, bundle.constData());
        } else {
            // With CAINFO cleared and an empty blob, no authority is trusted at all, so a
            // certificate check fails, and when it fails as CURLE_SSL_CACERT_BADFILE, TryPerform
            // reports bundleFault.
            curl_blob none{const_cast<char*>(""), 0, CURL_BLOB_COPY};
            SetOpt(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
            SetOpt(CURLOPT_CAINFO_BLOB, &none);
        }
    }
    // All four callbacks get this as their data, so the object must stay alive and in place while
    // a transfer runs; NOPROGRESS 0 is needed before the progress callback, which carries aborts
    // and the stall check, is called at all.
    SetOpt(CURLOPT_WRITEFUNCTION, &TCurlTransfer::WriteCallback);
    SetOpt(CURLOPT_WRITEDATA, this);
    SetOpt(CURLOPT_HEADERFUNCTION, &TCurlTransfer::HeaderCallback);
    SetOpt(CURLOPT_HEADERDATA, this);
    SetOpt(CURLOPT_READFUNCTION, &TCurlTransfer::ReadCallback);
    SetOpt(CURLOPT_READDATA, this);
    SetOpt(CURLOPT_XFERINFOFUNCTION, &TCurlTransfer::ProgressCallback);
    SetOpt(CURLOPT_XFERINFODATA, this);
    SetOpt(CURLOPT_NOPROGRESS, 0L);
    // curl_easy_reset cleared the options of the limits too, so the stored limits are applied
    // again.
    SetLimits(limits);
}

// Normalises before applying: a StallSeconds of 0 becomes 1, a negative BodyBytes or
// DeadlineSeconds becomes 0 (a CURLOPT_TIMEOUT of 0 means no deadline), and a low-speed rule with
// either part at 0 or below is switched off entirely.
void TCurlTransfer::SetLimits(const TTransferLimits& value)
{
    limits = value;
    limits.StallSeconds = qMax(1, limits.StallSeconds);
    limits.BodyBytes = qMax<qint64>(0, limits.BodyBytes);
    if (limits.LowSpeedBytes <= 0 || limits.LowSpeedSeconds <= 0)
        limits.LowSpeedBytes = limits.LowSpeedSeconds = 0;
    limits.DeadlineSeconds = qMax(0, limits.DeadlineSeconds);
    // StallSeconds serves twice: as libcurl's connect time-out here and as the idle limit that
    // ProgressCallback checks.
    SetOpt(CURLOPT_CONNECTTIMEOUT, long(limits.StallSeconds));
    SetOpt(CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits.BodyBytes));
    SetOpt(CURLOPT_LOW_SPEED_LIMIT, long(limits.LowSpeedBytes));
    SetOpt(CURLOPT_LOW_SPEED_TIME, long(limits.LowSpeedSeconds));
    SetOpt(CURLOPT_TIMEOUT, long(limits.DeadlineSeconds));
}

void TCurlTransfer::SetStallSeconds(int seconds)
{
    TTransferLimits changed = limits;
    changed.StallSeconds = seconds;
    SetLimits(changed);
}

void TCurlTransfer::SetBodyLimit(qint64 bytes)
{
    TTransferLimits changed = limits;
    changed.BodyBytes = bytes;
    SetLimits(changed);
}

// Returns the file's size; the whole file is sent from its start unless the ranged overload
// narrows it.
qint64 TCurlTransfer::SetUploadFile(const QString& fileName)
{
    // Unbuffered: libcurl's own upload buffer is the only copy of the bytes on their way.
    auto file = std::make_unique<QFile>(fileName);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw ENetError(Tr("Cannot open file \"%1\". %2").arg(fileName, file->errorString()));
    const qint64 size = file->size();
    // The previous upload is replaced only after the new file has opened, so a failed open throws
    // and leaves it in place.
    upload = std::move(file);
    uploadOffset = 0;
    uploadLength = size;
    SetOpt(CURLOPT_UPLOAD, 1L);
    SetOpt(CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
    // Larger pieces than libcurl's 64 KiB let SFTP keep several writes in flight (a third
    // faster on loopback) and cost one megabyte while a file goes up.
    SetOpt(CURLOPT_UPLOAD_BUFFERSIZE, 1024L * 1024);
    return size;
}

// For example a 10 000-byte file with offset 4 000 and length 6 000 passes (4 000 + 6 000 = 10
// 000), while length 6 001 is refused; TryPerform seeks to the offset before each run.
void TCurlTransfer::SetUploadFile(const QString& fileName, qint64 offset, qint64 length)
{
    const qint64 size = SetUploadFile(fileName);
    if (offset < 0 || length < 0 || offset + length > size)
        throw ENetError(
            Tr("Cannot read file \"%1\". %2").arg(fileName, Tr("The file is shorter than expected.")));
    uploadOffset = offset;
    uploadLength = length;
    SetOpt(CURLOPT_INFILESIZE_LARGE, curl_off_t(length));
}

void TCurlTransfer::SetBodySink(TBodySink sink)
{
    bodySink = std::move(sink);
}

// Meant for use while Perform runs; the request takes effect at the next progress callback, which
// turns it into TStop::Aborted, and TryPerform clears it at the start of each run, so an Abort
// made before that run has no effect on it.
void TCurlTransfer::Abort()
{
    abortRequested = true;
    // The worker may be waiting for a socket: it then sees the request at once.
    curl_multi_wakeup(multi);
}

// 0 when no response arrived or the library is missing, since code then keeps its initial value.
long TCurlTransfer::ResponseCode() const
{
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

void TCurlTransfer::Perform()
{
    if (TryPerform() != CURLE_OK)
        throw ENetError(errorText, fault);
}

// Returns libcurl's code instead of throwing, with errorText and fault set on failure. busy
// refuses a second call, for instance one made from an event handler that the local loop runs
// during this transfer.
CURLcode TCurlTransfer::TryPerform()
{
    if (busy) {
        errorText = Tr("Another transfer is still running.");
        return CURLE_FAILED_INIT;
    }
    busy = true;
    body.clear();
    bodyBytes = 0;
    statusLine.clear();
    lastReply.clear();
    errorBuffer[0] = '\0';
    errorText.clear();
    fault = TNetFault::Other;
    uploadLeft = uploadLength;
    // Each run starts the upload again at its offset, so the same object can send the same range
    // more than once.
    if (upload && !upload->seek(uploadOffset)) {
        busy = false;
        errorText = Tr("Cannot read file \"%1\". %2").arg(upload->fileName(), upload->errorString());
        return CURLE_READ_ERROR;
    }
    abortRequested = false;
    stop = TStop::None;
    lastDone = -1;
    lastReportMs = 0;
    // The stall clock starts at the beginning of the run, not at the last activity of a previous
    // one.
    Touch();
    const qint64 startMs = NowMs();

    // The transfer blocks a worker thread; this thread keeps serving events until it ends.
    CURLcode result = CURLE_OK;
    std::atomic<bool> finished{false};
    QEventLoop loop;
    // The worker writes result and finished; the quit is queued to the loop, so it runs on this
    // thread once exec has started, even if the worker ends before that.
    std::thread worker([&] {
        result = Drive();
        finished = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // The loop also ends when the application quits: the transfer must not outlive its owner.
    if (!finished)
        Abort();
    // join waits for Drive to return, which after an Abort happens at the next progress callback
    // or wake-up.
    worker.join();
    busy = false;

    if (result == CURLE_OK)
        return result;
    // A stop set by a callback takes precedence over the fault and text that libcurl's code alone
    // gives, since that code is then only CURLE_ABORTED_BY_CALLBACK or CURLE_WRITE_ERROR.
    fault = FaultOf(result);
    switch (stop.load()) {
    case TStop::TooLarge:
        // Rounded down to whole MiB: a BodyBytes of 52 428 800 reads 50.
        errorText = Tr("The download is larger than %1 MiB.").arg(limits.BodyBytes / (1024 * 1024));
        break;
    case TStop::Stalled:
        fault = TNetFault::Cut;
        errorText =
            Tr("The transfer stalled: nothing was received or sent for %1 seconds.").arg(limits.StallSeconds);
        break;
    case TStop::Aborted:
        fault = TNetFault::Aborted;
        errorText = Tr("Operation aborted");
        break;
    case TStop::ReadFailed:
        errorText = Tr("Cannot read file \"%1\". %2").arg(upload->fileName(), upload->errorString());
        break;
    case TStop::None:
        if (result == CURLE_SSL_CACERT_BADFILE && !bundleFault.isEmpty())
            errorText = bundleFault;
        else if (result == CURLE_FILESIZE_EXCEEDED)
            errorText = Tr("The download is larger than %1 MiB.").arg(limits.BodyBytes / (1024 * 1024));
        else if (result == CURLE_OPERATION_TIMEDOUT && limits.DeadlineSeconds > 0 &&
                 NowMs() - startMs >= qint64(limits.DeadlineSeconds) * 1000)
            errorText = Tr("The transfer took longer than %1 seconds.").arg(limits.DeadlineSeconds);
        // libcurl's own words tell its low-speed rule from a connect time-out.
        else if (result == CURLE_OPERATION_TIMEDOUT && limits.LowSpeedBytes > 0 &&
                 std::strncmp(errorBuffer, "Operation too slow", 18) == 0)
            errorText = Tr("The transfer was too slow: less than %1 bytes a second for %2 seconds.")
                            .arg(limits.LowSpeedBytes)
                            .arg(limits.LowSpeedSeconds);
        else if (const QString failed = ConnectionFailure(result); !failed.isEmpty()) {
            fault = TNetFault::Connect;
            errorText = failed;
        } else if (errorBuffer[0] != '\0')
            errorText = QString::fromUtf8(errorBuffer).trimmed();
        else
            errorText = QString::fromUtf8(curl_easy_strerror(result));
        break;
    }
    return result;
}

// Sorts a libcurl code into the program's few kinds of fault; TryPerform then replaces the kind
// for stops and for recognised connection failures.
TNetFault TCurlTransfer::FaultOf(CURLcode result)
{
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return TNetFault::Connect;
    case CURLE_LOGIN_DENIED:
        return TNetFault::Login;
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_UPLOAD_FAILED:
    case CURLE_REMOTE_DISK_FULL:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_QUOTE_ERROR:
        return TNetFault::Refused;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
        return TNetFault::Cut;
    case CURLE_HTTP_RETURNED_ERROR:
        return TNetFault::Status;
    case CURLE_ABORTED_BY_CALLBACK:
        return TNetFault::Aborted;
    default:
        return TNetFault::Other;
    }
}

// Returns an empty string when the code or libcurl's message does not match, so the caller falls
// back to libcurl's own text. For example "Failed to connect to HOST port 21 …" with
// CURLE_COULDNT_CONNECT gives HOST and 21.
QString TCurlTransfer::ConnectionFailure(CURLcode result) const
{
    // libcurl names the host and the port it tried (a data connection's own port too).
    const QString said = QString::fromUtf8(errorBuffer);
    if (result == CURLE_COULDNT_RESOLVE_HOST) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^Could not resolve host: (\\S+)")).match(said);
        return m.hasMatch() ? Tr("The server %1 could not be found: check its name.").arg(m.captured(1))
                            : QString();
    }
    if (result != CURLE_COULDNT_CONNECT && result != CURLE_OPERATION_TIMEDOUT)
        return QString();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Failed to connect to (\\S+) port (\\d+)")).match(said);
    if (!m.hasMatch())
        return QString();
    // A refused or unanswered connection; the same message with a time-out means no answer came in
    // time.
    if (result == CURLE_COULDNT_CONNECT)
        return Tr("Could not connect to %1, port %2: no server answers on that port, or a firewall "
                  "refuses the connection.")
            .arg(m.captured(1), m.captured(2));
    return Tr("Could not connect to %1, port %2: the server did not answer in time.")
        .arg(m.captured(1), m.captured(2));
}

// Runs on the worker thread: adds the easy handle to the multi handle, calls perform until nothing
// runs any more, and takes the result from the finished message. A multi error is copied into
// errorBuffer as text and returned as CURLE_FAILED_INIT.
CURLcode TCurlTransfer::Drive()
{
    CURLMcode added = curl_multi_add_handle(multi, handle);
    if (added != CURLM_OK) {
        std::strncpy(errorBuffer, curl_multi_strerror(added), CURL_ERROR_SIZE - 1);
        return CURLE_FAILED_INIT;
    }
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        const CURLMcode code = curl_multi_perform(multi, &running);
        if (code != CURLM_OK) {
            std::strncpy(errorBuffer, curl_multi_strerror(code), CURL_ERROR_SIZE - 1);
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            const CURLMsg* message = curl_multi_info_read(multi, &left);
            // A finished transfer leaves a CURLMSG_DONE message that carries its own code; a
            // missing message counts as a failure.
            result = message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_FAILED_INIT;
            break;
        }
        // When libcurl has set up a connection but not yet started it (FTP's data connection,
        // right after a quick 229 reply), it has no socket to wait on and sets no timer; waiting
        // for a socket would then last the whole time-out (curl_easy_perform waits a second).
        // Run it again almost at once instead.
        fd_set readable, writable, failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        int highest = -1;
        curl_multi_fdset(multi, &readable, &writable, &failed, &highest);
        // libcurl shortens the wait to its own time-out; Abort() wakes it.
        curl_multi_poll(multi, nullptr, 0, highest < 0 ? 1 : 1000, nullptr);
    }
    // Removed so the easy handle can be added again for the next run, while the multi handle keeps
    // its connections.
    curl_multi_remove_handle(multi, handle);
    return result;
}

void TCurlTransfer::Touch()
{
    lastActivityMs = NowMs();
}

// Handing back fewer bytes than given makes libcurl end the transfer; both the size limit and a
// failing sink stop it this way. For example with BodyBytes 1 000 and 900 bytes received, a
// 200-byte piece gives 1 100 > 1 000, so it stops and nothing of that piece is kept.
size_t TCurlTransfer::WriteCallback(char* data, size_t size, size_t count, void* self)
{
    auto* t = static_cast<TCurlTransfer*>(self);
    const size_t n = size * count;
    t->Touch();
    if (t->bodyBytes + qint64(n) > t->limits.BodyBytes) {
        t->stop = TStop::TooLarge;
        return 0;
    }
    t->bodyBytes += qint64(n);
    if (t->bodySink) {
        // Nothing may be thrown through libcurl: a sink that throws has failed.
        try {
            return t->bodySink(data, qsizetype(n)) ? n : 0;
        } catch (...) {
            return 0;
        }
    }
    t->body.append(data, qsizetype(n));
    return n;
}

size_t TCurlTransfer::ReadCallback(char* data, size_t size, size_t count, void* self)
{
    auto* t = static_cast<TCurlTransfer*>(self);
    if (!t->upload)
        return 0;
    // At most uploadLeft bytes are read, so a ranged upload ends at its length: with 6 000 left
    // and a 1 MiB buffer it reads 6 000, then 0, which tells libcurl the upload is complete.
    const qint64 n = t->upload->read(data, qMin(qint64(size * count), t->uploadLeft));
    if (n < 0) {
        t->stop = TStop::ReadFailed;
        return CURL_READFUNC_ABORT;
    }
    t->uploadLeft -= n;
    return size_t(n);
}

size_t TCurlTransfer::HeaderCallback(char* data, size_t size, size_t count, void* self)
{
    auto* t = static_cast<TCurlTransfer*>(self);
    const size_t n = size * count;
    t->Touch();
    // Each response (an interim 100 Continue included) starts with its status line.
    if (n > 5 && std::memcmp(data, "HTTP/", 5) == 0)
        t->statusLine = QString::fromLatin1(data, qsizetype(n)).trimmed();
    // An FTP server's replies come here too, one line at a time.
    else if (n > 3 && data[0] >= '1' && data[0] <= '5' && t->statusLine.isEmpty())
        t->lastReply = QString::fromUtf8(data, qsizetype(n)).trimmed();
    return n;
}

// libcurl calls this often, also when nothing moves, and ends the transfer when it returns
// non-zero, after stop has recorded why. Activity is the sum of bytes down and up; when that sum
// has not changed for more than StallSeconds, the run stops as stalled.
int TCurlTransfer::ProgressCallback(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                                    curl_off_t ulnow)
{
    auto* t = static_cast<TCurlTransfer*>(self);
    if (t->abortRequested) {
        t->stop = TStop::Aborted;
        return 1;
    }
    const qint64 now = NowMs();
    const qint64 done = qint64(dlnow) + qint64(ulnow);
    if (done != t->lastDone) {
        t->lastDone = done;
        t->lastActivityMs = now;
    } else if (now - t->lastActivityMs > qint64(t->limits.StallSeconds) * 1000) {
        t->stop = TStop::Stalled;
        return 1;
    }
    // Progress is emitted at most every 100 ms and from the worker thread, so receivers that live
    // in the owner's thread get it queued.
    if (now - t->lastReportMs >= 100) {
        t->lastReportMs = now;
        // Upload figures are reported as soon as any are known, otherwise the download's; dltotal
        // stays 0 while the download's size is unknown.
        const bool uploading = ultotal > 0 || ulnow > 0;
        emit t->Progress(uploading ? qint64(ulnow) : qint64(dlnow),
                         uploading ? qint64(ultotal) : qint64(dltotal));
    }
    return 0;
}
