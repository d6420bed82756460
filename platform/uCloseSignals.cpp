/*
 * Turns termination signals into Qt signals through a socket pair: the handler writes one byte per
 * signal into one end, a notifier on the other end wakes the event loop, and Read drains the bytes
 * and emits CloseRequested for each. The pair and the handlers are process-wide, so only the first
 * living object installs them; destroying it restores the default handling and frees the pair for
 * another.
 */
#include "platform/uCloseSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int fds[2] = {-1, -1};
const int Signals[] = {SIGTERM, SIGHUP, SIGINT};

void OnSignal(int signal)
{
    // write may change errno, and the interrupted code may be about to read it.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // Nothing else is safe in a signal handler; a full pipe just drops a repeated request.
    [[maybe_unused]] const ssize_t written = ::write(fds[0], &number, 1);
    errno = saved;
}
} // namespace

TCloseSignals::TCloseSignals(QObject* parent) : QObject(parent)
{
    if (fds[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    notifier = new QSocketNotifier(fds[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TCloseSignals::Read);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int s : Signals)
        ::sigaction(s, &action, nullptr);
}

TCloseSignals::~TCloseSignals()
{
    if (!notifier)
        return;
    for (const int s : Signals)
        ::signal(s, SIG_DFL);
    delete notifier;
    ::close(fds[0]);
    ::close(fds[1]);
    fds[0] = fds[1] = -1;
}

void TCloseSignals::Read()
{
    unsigned char number = 0;
    while (::read(fds[1], &number, 1) == 1)
        emit CloseRequested(number);
}
