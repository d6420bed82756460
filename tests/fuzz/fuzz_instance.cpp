// The running instance's reader of hand-off frames, fed through its real local socket with
// the bytes another process of the user could send: every whole frame before the first one it
// refuses is handled once, in order, the connection is closed after that, and the instance
// goes on answering (the harness reads the replies only after sending everything). The frames are read inside
// TSingleInstance::Receive (no separate parser), so the harness talks to a listening instance.
#include "platform/uSingleInstance.h"
#include "tests/fuzz/uFuzzSupport.h"

#include <QDeadlineTimer>
#include <QEvent>
#include <QTemporaryDir>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct TExpected
{
    int shows = 0;
    QStringList texts;
    QByteArray replies;
};

// What the frames promise: header (message, payload size), little-endian; 1026 asks to be
// seen, 74 hands over UTF-16LE text and 1028 names an action, each answered with a 4-byte reply
// that ends the conversation (a launch hands over one thing); anything else, or a payload
// above 1 MiB, ends it without a reply.
TExpected Expect(const QByteArray& in)
{
    TExpected e;
    qsizetype at = 0;
    while (in.size() - at >= 8) {
        const quint32 message = qFromLittleEndian<quint32>(in.constData() + at);
        const quint32 size = qFromLittleEndian<quint32>(in.constData() + at + 4);
        if (size > (1u << 20) || (message != 74 && message != 1026 && message != 1028) ||
            in.size() - at - 8 < qsizetype(size))
            break;
        if (message == 1026) {
            ++e.shows;
            at += 8 + size;
            continue;
        }
        if (message == 1028) {
            // No action is known to this instance: answered 0.
            e.replies = QByteArray("\0\0\0\0", 4);
            break;
        }
        // Code unit by code unit: a byte order mark is text like any other here.
        QString text;
        for (quint32 i = 0; i + 1 < size; i += 2)
            text += QChar(qFromLittleEndian<quint16>(in.constData() + at + 8 + i));
        e.texts << text;
        e.replies = QByteArray("\1\0\0\0", 4);
        break;
    }
    return e;
}

int Connect(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray name = path.toLocal8Bit();
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        Fuzz::Fail("the instance accepts a connection", QString::fromLocal8Bit(std::strerror(errno)));
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::EnsureApplication(Fuzz::TApp::Core);
    static QTemporaryDir folder;
    static TSingleInstance* instance = nullptr;
    static TExpected got;
    if (!instance) {
        instance = new TSingleInstance(folder.path());
        Fuzz::Check(instance->Start({}) == TSingleInstance::TRole::First, "the instance starts",
                    instance->Error());
        instance->CopyDataHandler = [](const QString& text) {
            got.texts << text;
            return 1;
        };
        QObject::connect(instance, &TSingleInstance::SecondInstance, [] { ++got.shows; });
    }
    // A show asked by the previous input comes from the event loop: let it land before counting.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    got = {};
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const TExpected expected = Expect(bytes);

    const int fd = Connect(instance->SocketPath());
    Fuzz::Check(::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size(),
                "the bytes are sent");
    ::shutdown(fd, SHUT_WR);
    // Until the instance closes the connection, with its one reply where there is one.
    QByteArray replies;
    const QDeadlineTimer deadline(10000);
    for (;;) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 1) > 0) {
            char chunk[256];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            replies.append(chunk, n);
        }
        Fuzz::Check(!deadline.hasExpired(), "the instance ends a connection whose sender has finished");
    }
    ::close(fd);
    // Every frame up to the conversation's end is handled once, in order, and answered.
    Fuzz::Check(got.shows <= expected.shows && got.texts == expected.texts,
                "each handed-over text arrives whole, in order", got.texts.join(u'|'));
    Fuzz::Check(replies == expected.replies, "each text or action is answered, and nothing else",
                QString::fromLatin1(replies.toHex()));
    return 0;
}
