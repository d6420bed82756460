#include "platform/uSingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// The local socket is a plain Unix-domain socket watched by the event loop: the toolkit's
// network module (and the libraries it loads) would cost every start for this one socket.

namespace {
// A path handed over is short; anything larger than this is not a second launch of ours.
constexpr quint32 MaxPayload = 1u << 20;
constexpr int HeaderSize = 8;
// A second launch says all it has at once, right after it connects: a connection that has not
// finished its request within this time is closed (unless its request is being handled). At
// most this many connections are kept; beyond it the oldest idle one makes room, so a crowd of
// idle connections can never keep a launch waiting. Each turn of the event loop takes in a
// bounded number of connections. When the process runs out of descriptors, accepting pauses.
constexpr int MaxConnections = 128;
constexpr int MaxAcceptPerTurn = 64;
constexpr int ConnectionTimeMs = 1500;
constexpr int AcceptPauseMs = 500;
// Read from one connection in one turn of the event loop, so a flood cannot hold the loop.
constexpr qsizetype MaxReadPerTurn = 64 * 1024;

QByteArray Frame(quint32 message, const QByteArray& payload)
{
    QByteArray frame(HeaderSize, Qt::Uninitialized);
    qToLittleEndian<quint32>(message, frame.data());
    qToLittleEndian<quint32>(static_cast<quint32>(payload.size()), frame.data() + 4);
    return frame + payload;
}

QByteArray Utf16LE(const QString& text)
{
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<quint16>(text[i].unicode(), bytes.data() + 2 * i);
    return bytes;
}

QString FromUtf16LE(const QByteArray& bytes)
{
    // cbData / 2 code units, rounded down; no terminator is looked for.
    QString text(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(qFromLittleEndian<quint16>(bytes.constData() + 2 * i));
    return text;
}

// False when the path does not fit a socket address.
bool SocketAddress(const QString& path, sockaddr_un& address)
{
    const QByteArray name = QFile::encodeName(path);
    address = {};
    address.sun_family = AF_UNIX;
    if (name.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), name.size());
    return true;
}

// Waits until the socket is ready for `events`; false on time-out or error.
bool WaitFor(int fd, short events, int timeoutMs)
{
    pollfd p = {fd, events, 0};
    int n;
    while ((n = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    return n > 0 && (p.revents & (events | POLLHUP));
}

bool SendAll(int fd, const QByteArray& data)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && errno == EAGAIN && WaitFor(fd, POLLOUT, 5000))
            continue;
        else
            return false;
    }
    return true;
}
} // namespace

// One connection of a later launch to the running instance, with the bytes received so far.
class TInstancePeer : public QObject
{
public:
    TInstancePeer(int socket, QObject* parent)
        : QObject(parent), fd(socket), notifier(fd, QSocketNotifier::Read, this)
    {
        deadline.setSingleShot(true);
        deadline.start(ConnectionTimeMs);
    }
    ~TInstancePeer() override
    {
        notifier.setEnabled(false); // no longer watched when the descriptor closes
        ::close(fd);
    }
    const int fd;
    QSocketNotifier notifier;
    QTimer deadline;
    QByteArray received;
    bool handling = false; // its request is being handled (an error box may be open)
    bool heard = false;    // what it sent has been read at least once
    bool closing = false;
};

TSingleInstance::TSingleInstance(const QString& directory, QObject* parent) : QObject(parent), dir(directory)
{
    if (dir.isEmpty())
        dir = RuntimeDirectory(&error);
}

TSingleInstance::~TSingleInstance()
{
    Release();
}

bool TSingleInstance::IsPrivateDirectory(const QString& path, QString* why)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        if (why)
            *why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    QString problem;
    if (!S_ISDIR(st.st_mode))
        problem = QStringLiteral("%1 is not a folder (or is a link)").arg(path);
    else if (st.st_uid != ::geteuid())
        problem = QStringLiteral("%1 belongs to another user").arg(path);
    else if (st.st_mode & (S_IRWXG | S_IRWXO))
        problem = QStringLiteral("%1 is open to other users").arg(path);
    if (why)
        *why = problem;
    return problem.isEmpty();
}

QString TSingleInstance::RuntimeDirectory(QString* why)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString path;
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && IsPrivateDirectory(runtime))
        path = runtime + QStringLiteral("/Velbrook");
    else
        path = QDir::tempPath() + QStringLiteral("/Velbrook-run-") + QString::number(::geteuid());
    // Created private; an existing one must already be private and ours.
    ::mkdir(QFile::encodeName(path).constData(), S_IRWXU);
    if (!IsPrivateDirectory(path, why))
        return {};
    return path;
}

QString TSingleInstance::SocketPath() const
{
    return dir + QStringLiteral("/Velbrook.socket");
}

TSingleInstance::TRole TSingleInstance::Start(const QStringList& arguments, int timeoutMs,
                                              const QString& action)
{
    if (dir.isEmpty())
        return TRole::Failed;
    lock = std::make_unique<QLockFile>(dir + QStringLiteral("/Velbrook.lock"));
    // Only a lock whose process has ended is stale, however old it is.
    lock->setStaleLockTime(0);
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (lock->tryLock(0)) {
            if (Listen())
                return TRole::First;
            lock->unlock();
            return TRole::Failed;
        }
        if (lock->error() != QLockFile::LockFailedError) {
            error = QStringLiteral("The instance lock in %1 cannot be used").arg(dir);
            return TRole::Failed;
        }
        // Someone holds the lock: hand over to them. When they do not answer yet (still
        // starting, or ending), try the lock again shortly.
        if (!action.isEmpty()) {
            if (HandOffAction(SocketPath(), action, &actionTaken))
                return TRole::Second;
        } else {
            quint32 reply = 1;
            const THandOff result = HandOff(SocketPath(), arguments, 1000, &reply);
            if (result == THandOff::Answered) {
                argumentRefused = !arguments.isEmpty() && reply == 0;
                return TRole::Second;
            }
            // Sent but not answered: sending it again could hand the same text over twice.
            if (result == THandOff::Unanswered)
                return TRole::Unanswered;
        }
        if (deadline.hasExpired())
            return TRole::Unanswered;
        QThread::msleep(50);
    }
}

bool TSingleInstance::Listen()
{
    sockaddr_un address;
    if (!SocketAddress(SocketPath(), address)) {
        error = QStringLiteral("The path %1 is too long for a local socket").arg(SocketPath());
        return false;
    }
    // We hold the lock, so a socket file left behind belongs to an instance that has ended.
    ::unlink(address.sun_path);
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(address.sun_path, S_IRUSR | S_IWUSR) != 0 || ::listen(listener, 64) != 0) {
        error = QStringLiteral("The local socket %1 cannot be opened: %2")
                    .arg(SocketPath(), QString::fromLocal8Bit(std::strerror(errno)));
        if (listener >= 0)
            ::close(listener);
        listener = -1;
        return false;
    }
    acceptor = new QSocketNotifier(listener, QSocketNotifier::Read, this);
    connect(acceptor, &QSocketNotifier::activated, this, &TSingleInstance::Accept);
    return true;
}

void TSingleInstance::Release()
{
    if (listener >= 0) {
        delete acceptor;
        acceptor = nullptr;
        ::close(listener);
        listener = -1;
        ::unlink(QFile::encodeName(SocketPath()).constData());
    }
    if (lock)
        lock->unlock();
}

void TSingleInstance::Accept()
{
    for (int taken = 0; taken < MaxAcceptPerTurn; ++taken) {
        // A full table makes room by closing its oldest idle connection; when every one is busy
        // (their requests are being handled), the rest wait in the listen queue.
        if (connections >= MaxConnections && !DropOldestIdle()) {
            acceptor->setEnabled(false);
            return;
        }
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Out of descriptors: the waiting connection keeps the listener readable, so
            // accepting again at once would spin. Try again shortly.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                PauseAccepting(AcceptPauseMs);
            return;
        }
        // Only launches of this user are listened to.
        ucred peer = {};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        ++connections;
        auto* connection = new TInstancePeer(fd, this);
        peers << connection;
        connect(&connection->notifier, &QSocketNotifier::activated, this,
                [this, connection] { Receive(connection); });
        connect(&connection->deadline, &QTimer::timeout, this, [this, connection] {
            if (!connection->handling)
                Drop(connection);
        });
        // A launch has sent its request before it was taken in: read it in the next turn, before
        // the connection may be chosen to make room.
        QMetaObject::invokeMethod(
            connection, [this, connection] { Receive(connection); }, Qt::QueuedConnection);
    }
    // More wait in the queue: the listener stays readable, and the next turn takes them.
}

bool TSingleInstance::DropOldestIdle()
{
    for (TInstancePeer* peer : std::as_const(peers))
        if (peer->heard && !peer->handling && !peer->closing) {
            Drop(peer);
            return true;
        }
    return false;
}

void TSingleInstance::PauseAccepting(int ms)
{
    acceptor->setEnabled(false);
    paused = true;
    QTimer::singleShot(ms, this, [this] {
        paused = false;
        ResumeAccepting();
    });
}

void TSingleInstance::ResumeAccepting()
{
    // Accept() stops again at once when there is still no room.
    if (acceptor && !paused)
        acceptor->setEnabled(true);
}

void TSingleInstance::Drop(TInstancePeer* peer)
{
    if (peer->closing)
        return;
    peer->closing = true;
    peer->notifier.setEnabled(false);
    peer->deadline.stop();
    peer->deleteLater();
    peers.removeOne(peer);
    --connections;
    ResumeAccepting();
}

void TSingleInstance::RequestShow()
{
    // Any number of requests before the window has been asked are one request.
    if (showPending)
        return;
    showPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            showPending = false;
            emit SecondInstance();
        },
        Qt::QueuedConnection);
}

void TSingleInstance::Receive(TInstancePeer* peer)
{
    if (peer->closing)
        return;
    if (!peer->heard) {
        peer->heard = true;
        // It may now make room for a connection waiting in the queue.
        if (connections >= MaxConnections)
            ResumeAccepting();
    }
    bool ended = false;
    qsizetype taken = 0;
    char chunk[4096];
    QByteArray& in = peer->received;
    // The handler may run an event loop of its own (a message box): no second read meanwhile.
    peer->notifier.setEnabled(false);
    while (!ended) {
        // The rest is read in a later turn: the notifier fires again while bytes wait.
        if (taken >= MaxReadPerTurn)
            break;
        const ssize_t n = ::recv(peer->fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ended = n == 0 || errno != EAGAIN;
            break;
        }
        taken += n;
        in.append(chunk, n);
        // Whole messages are taken as they come, so no more than one is ever kept.
        while (!ended && in.size() >= HeaderSize) {
            const quint32 message = qFromLittleEndian<quint32>(in.constData());
            const quint32 size = qFromLittleEndian<quint32>(in.constData() + 4);
            if (size > MaxPayload ||
                (message != WM_SECOND_INSTANCE && message != WM_COPYDATA && message != WM_ACTION)) {
                ended = true;
                break;
            }
            if (in.size() < HeaderSize + qsizetype(size))
                break;
            const QByteArray payload = in.mid(HeaderSize, size);
            in.remove(0, HeaderSize + size);
            if (message == WM_SECOND_INSTANCE) {
                RequestShow();
                continue;
            }
            if (message == WM_ACTION) {
                // Answered at once: the command (a capture waits for the user) runs from the
                // event loop after this launch has gone.
                const QString action = FromUtf16LE(payload);
                const bool known = ActionKnown && ActionKnown(action);
                if (known)
                    QMetaObject::invokeMethod(
                        this, [this, action] { emit ActionRequested(action); }, Qt::QueuedConnection);
                QByteArray reply(4, Qt::Uninitialized);
                qToLittleEndian<quint32>(known ? 1u : 0u, reply.data());
                SendAll(peer->fd, reply);
                ended = true;
                break;
            }
            // The sender waits for this reply, as a sent message waits for its handler. A
            // launch hands over one text; its conversation ends with the reply.
            peer->handling = true;
            const int result = CopyDataHandler ? CopyDataHandler(FromUtf16LE(payload)) : 0;
            peer->handling = false;
            QByteArray reply(4, Qt::Uninitialized);
            qToLittleEndian<quint32>(static_cast<quint32>(result), reply.data());
            SendAll(peer->fd, reply);
            ended = true;
        }
    }
    if (ended || peer->closing) {
        Drop(peer);
        return;
    }
    peer->notifier.setEnabled(true);
}

namespace {
// A connected socket to the instance at `socketPath`, or -1 when nobody answers there.
int ConnectTo(const QString& socketPath, int connectTimeoutMs)
{
    sockaddr_un address;
    if (!SocketAddress(socketPath, address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A full backlog (many launches at once) refuses for now: try again until the time-out.
    QDeadlineTimer deadline(connectTimeoutMs);
    while (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN || deadline.hasExpired()) {
            ::close(fd);
            return -1;
        }
        QThread::msleep(5);
    }
    return fd;
}

// Waits up to `timeoutMs` for the 4-byte reply; false when the connection ends first or the
// time is up (`late`).
bool ReadReply(int fd, quint32& value, int timeoutMs, bool* late = nullptr)
{
    char reply[4];
    qsizetype got = 0;
    QDeadlineTimer deadline(timeoutMs);
    while (got < 4) {
        const ssize_t n = ::recv(fd, reply + got, 4 - got, 0);
        if (n > 0)
            got += n;
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            return false;
        else if (errno == EAGAIN && !WaitFor(fd, POLLIN, int(qMin<qint64>(deadline.remainingTime(), 1000))) &&
                 deadline.hasExpired()) {
            if (late)
                *late = true;
            return false;
        }
    }
    value = qFromLittleEndian<quint32>(reply);
    return true;
}
} // namespace

bool TSingleInstance::HandOffAction(const QString& socketPath, const QString& action, bool* taken,
                                    int connectTimeoutMs)
{
    *taken = false;
    const int fd = ConnectTo(socketPath, connectTimeoutMs);
    if (fd < 0)
        return false;
    const bool answered = SendAll(fd, Frame(WM_ACTION, Utf16LE(action)));
    // An instance that does not know the message closes the connection without a reply.
    quint32 reply = 0;
    if (answered && ReadReply(fd, reply, 10000))
        *taken = reply == 1;
    ::close(fd);
    return answered;
}

TSingleInstance::THandOff TSingleInstance::HandOff(const QString& socketPath, const QStringList& arguments,
                                                   int connectTimeoutMs, quint32* reply, int replyTimeoutMs)
{
    const int fd = ConnectTo(socketPath, connectTimeoutMs);
    if (fd < 0)
        return THandOff::Unserved;
    THandOff result = SendAll(fd, Frame(WM_SECOND_INSTANCE, {})) ? THandOff::Answered : THandOff::Unserved;
    // A relative file name means the folder this launch was started in, which the running
    // instance does not know: an existing file goes over by its full path.
    QString first = arguments.value(0);
    if (!first.isEmpty() && QDir::isRelativePath(first) && QFileInfo::exists(first))
        first = QFileInfo(first).absoluteFilePath();
    if (result == THandOff::Answered && !arguments.isEmpty()) {
        // A connection that ends before the reply was not served (the instance was ending, or
        // closed it to make room): nothing was taken.
        quint32 value = 0;
        bool late = false;
        if (SendAll(fd, Frame(WM_COPYDATA, Utf16LE(first))) && ReadReply(fd, value, replyTimeoutMs, &late)) {
            if (reply)
                *reply = value;
        } else {
            result = late ? THandOff::Unanswered : THandOff::Unserved;
        }
    }
    ::close(fd);
    return result;
}
