#include "platform/uSingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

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

bool WriteAll(QLocalSocket& socket, const QByteArray& data)
{
    socket.write(data);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(5000))
            return false;
    return true;
}
} // namespace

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
    // We hold the lock, so a socket file left behind belongs to an instance that has ended.
    QLocalServer::removeServer(SocketPath());
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(SocketPath())) {
        error = server->errorString();
        delete server;
        server = nullptr;
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, &TSingleInstance::Accept);
    return true;
}

void TSingleInstance::Release()
{
    if (server) {
        server->close();
        delete server;
        server = nullptr;
    }
    if (lock)
        lock->unlock();
}

void TSingleInstance::Accept()
{
    while (server && server->hasPendingConnections()) {
        QLocalSocket* socket = server->nextPendingConnection();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadFrames(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        ReadFrames(socket);
    }
}

void TSingleInstance::ReadFrames(QLocalSocket* socket)
{
    while (socket->bytesAvailable() >= HeaderSize) {
        char header[HeaderSize];
        socket->peek(header, HeaderSize);
        const quint32 message = qFromLittleEndian<quint32>(header);
        const quint32 size = qFromLittleEndian<quint32>(header + 4);
        if (size > MaxPayload || (message != WM_SECOND_INSTANCE && message != WM_COPYDATA)) {
            socket->abort();
            return;
        }
        if (socket->bytesAvailable() < HeaderSize + qint64(size))
            return;
        socket->skip(HeaderSize);
        const QByteArray payload = socket->read(size);
        if (message == WM_SECOND_INSTANCE) {
            emit SecondInstance();
            continue;
        }
        // The sender waits for this reply, as a sent message waits for its handler.
        const int result = CopyDataHandler ? CopyDataHandler(FromUtf16LE(payload)) : 0;
        QByteArray reply(4, Qt::Uninitialized);
        qToLittleEndian<quint32>(static_cast<quint32>(result), reply.data());
        if (socket->state() == QLocalSocket::ConnectedState) {
            socket->write(reply);
            socket->flush();
        }
    }
}

bool TSingleInstance::HandOff(const QString& socketPath, const QStringList& arguments, int connectTimeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(connectTimeoutMs))
        return false;
    if (!WriteAll(socket, Frame(WM_SECOND_INSTANCE, {})))
        return false;
    if (!arguments.isEmpty()) {
        if (!WriteAll(socket, Frame(WM_COPYDATA, Utf16LE(arguments.first()))))
            return true;
        // Waits while the running instance handles the text (an error box it shows included).
        while (socket.bytesAvailable() < 4 && socket.state() == QLocalSocket::ConnectedState)
            socket.waitForReadyRead(1000);
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(1000);
    return true;
}
