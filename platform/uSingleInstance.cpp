#include "platform/uSingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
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
    }
    ~TInstancePeer() override
    {
        notifier.setEnabled(false); // no longer watched when the descriptor closes
        ::close(fd);
    }
    const int fd;
    QSocketNotifier notifier;
    QByteArray received;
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

TSingleInstance::TRole TSingleInstance::Start(const QStringList& arguments, int timeoutMs)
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
        if (HandOff(SocketPath(), arguments))
            return TRole::Second;
        if (deadline.hasExpired())
            return TRole::Second;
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
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        // Only launches of this user are listened to.
        ucred peer = {};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        auto* connection = new TInstancePeer(fd, this);
        connect(&connection->notifier, &QSocketNotifier::activated, this,
                [this, connection] { Receive(connection); });
        Receive(connection);
    }
}

void TSingleInstance::Receive(TInstancePeer* peer)
{
    bool ended = false;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(peer->fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            peer->received.append(chunk, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        ended = n == 0 || errno != EAGAIN;
        break;
    }
    // The handler may run an event loop of its own (a message box): no second read meanwhile.
    peer->notifier.setEnabled(false);
    QByteArray& in = peer->received;
    while (in.size() >= HeaderSize) {
        const quint32 message = qFromLittleEndian<quint32>(in.constData());
        const quint32 size = qFromLittleEndian<quint32>(in.constData() + 4);
        if (size > MaxPayload || (message != WM_SECOND_INSTANCE && message != WM_COPYDATA)) {
            ended = true;
            break;
        }
        if (in.size() < HeaderSize + qsizetype(size))
            break;
        const QByteArray payload = in.mid(HeaderSize, size);
        in.remove(0, HeaderSize + size);
        if (message == WM_SECOND_INSTANCE) {
            emit SecondInstance();
            continue;
        }
        // The sender waits for this reply, as a sent message waits for its handler.
        const int result = CopyDataHandler ? CopyDataHandler(FromUtf16LE(payload)) : 0;
        QByteArray reply(4, Qt::Uninitialized);
        qToLittleEndian<quint32>(static_cast<quint32>(result), reply.data());
        // A launch of ours reads each reply; a sender that lets them pile up until the socket is
        // full would hold this instance in a wait: it is dropped instead.
        if (::send(peer->fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL) != reply.size()) {
            ended = true;
            break;
        }
    }
    if (ended)
        peer->deleteLater();
    else
        peer->notifier.setEnabled(true);
}

bool TSingleInstance::HandOff(const QString& socketPath, const QStringList& arguments, int connectTimeoutMs)
{
    sockaddr_un address;
    if (!SocketAddress(socketPath, address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A full backlog (many launches at once) refuses for now: try again until the time-out.
    QDeadlineTimer deadline(connectTimeoutMs);
    while (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN || deadline.hasExpired()) {
            ::close(fd);
            return false;
        }
        QThread::msleep(5);
    }
    bool answered = SendAll(fd, Frame(WM_SECOND_INSTANCE, {}));
    // A relative file name means the folder this launch was started in, which the running
    // instance does not know: an existing file goes over by its full path.
    QString first = arguments.value(0);
    if (!first.isEmpty() && !first.startsWith(QLatin1Char('-')) && QDir::isRelativePath(first) &&
        QFileInfo::exists(first))
        first = QFileInfo(first).absoluteFilePath();
    if (answered && !arguments.isEmpty() && SendAll(fd, Frame(WM_COPYDATA, Utf16LE(first)))) {
        // Waits while the running instance handles the text (an error box it shows included),
        // until its reply comes or it closes the connection.
        char reply[4];
        qsizetype got = 0;
        while (got < 4) {
            const ssize_t n = ::recv(fd, reply + got, 4 - got, 0);
            if (n > 0)
                got += n;
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                break;
            else if (errno == EAGAIN)
                WaitFor(fd, POLLIN, 1000);
        }
    }
    ::close(fd);
    return answered;
}
