#include "platform/wayland/uSwayIpc.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QtEndian>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace SwayIpc {

namespace {

constexpr quint32 GetTree = 4;
constexpr int AnswerTimeoutMs = 1000;
// A tree of many windows is a few hundred kilobytes; past this the answer is not read.
constexpr quint32 MaxReply = 64u << 20;
const QByteArray Magic("i3-ipc");

// Reads exactly `size` bytes, waiting at most AnswerTimeoutMs for each piece.
bool ReadAll(int fd, char* data, size_t size)
{
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, AnswerTimeoutMs) <= 0)
            return false;
        const ssize_t n = read(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// One message and its answer: the magic, the payload's length and the message type in the
// machine's own byte order, then the payload.
std::optional<QByteArray> Ask(const QByteArray& path, quint32 type)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof(address.sun_path)))
        return std::nullopt;
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    const auto closing = qScopeGuard([fd] { close(fd); });
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return std::nullopt;
    QByteArray message = Magic;
    message.append(QByteArray(8, '\0'));
    qToUnaligned<quint32>(0, message.data() + 6);
    qToUnaligned<quint32>(type, message.data() + 10);
    if (send(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL) != message.size())
        return std::nullopt;
    char head[14];
    if (!ReadAll(fd, head, sizeof(head)) || QByteArray(head, 6) != Magic ||
        qFromUnaligned<quint32>(head + 10) != type)
        return std::nullopt;
    const quint32 length = qFromUnaligned<quint32>(head + 6);
    if (length > MaxReply)
        return std::nullopt;
    QByteArray payload(qsizetype(length), Qt::Uninitialized);
    if (!ReadAll(fd, payload.data(), length))
        return std::nullopt;
    return payload;
}

} // namespace

std::optional<QRect> FocusedWindowOf(const QJsonObject& node)
{
    // Only a window counts, not a focused workspace or output (they have no program behind them).
    if (node.value(QStringLiteral("focused")).toBool() && node.contains(QStringLiteral("pid"))) {
        const QJsonObject r = node.value(QStringLiteral("rect")).toObject();
        const QRect rect(r.value(QStringLiteral("x")).toInt(), r.value(QStringLiteral("y")).toInt(),
                         r.value(QStringLiteral("width")).toInt(), r.value(QStringLiteral("height")).toInt());
        if (!rect.isEmpty())
            return rect;
    }
    for (const char* children : {"nodes", "floating_nodes"})
        for (const QJsonValue child : node.value(QLatin1String(children)).toArray())
            if (const auto found = FocusedWindowOf(child.toObject()))
                return found;
    return std::nullopt;
}

std::optional<QRect> FocusedWindow()
{
    const QByteArray path = qgetenv("SWAYSOCK");
    if (path.isEmpty())
        return std::nullopt;
    const auto tree = Ask(path, GetTree);
    if (!tree)
        return std::nullopt;
    return FocusedWindowOf(QJsonDocument::fromJson(*tree).object());
}

} // namespace SwayIpc
