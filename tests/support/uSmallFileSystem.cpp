/*
 * Mounts a tmpfs of the given size on a folder for the object's lifetime, and lets a test remount
 * it read-only or read-write, fill it with one file until no room is left, and delete that file
 * again; each step runs mount or umount and reports only success or failure.
 */
#include "tests/support/uSmallFileSystem.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Success needs all of these: the tool started, ended by itself within 10 s, and exited with 0. A
// crash, a time-out or a failed start all give false.
bool Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}
} // namespace

TSmallFileSystem::TSmallFileSystem(const QString& folder, const QString& size) : dir(folder)
{
    QDir().mkpath(dir);
    mounted =
        Run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                      QStringLiteral("size=") + size, QStringLiteral("tmpfs"), dir});
}

TSmallFileSystem::~TSmallFileSystem()
{
    // Only a mount that succeeded is undone. The -l option detaches it even while files on it are
    // still open.
    if (mounted)
        Run(QStringLiteral("umount"), {QStringLiteral("-l"), dir});
}

bool TSmallFileSystem::Remount(const QString& mode)
{
    return Run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,") + mode, dir});
}

bool TSmallFileSystem::Fill()
{
    const int fd = ::open(QFile::encodeName(dir + QStringLiteral("/filler")).constData(),
                          O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'x');
    // Writes 4 KiB blocks until a write returns 0 or fails.
    while (::write(fd, block.constData(), size_t(block.size())) > 0) {
    }
    // Only a failure with ENOSPC counts as full, so any other error makes Fill() return false even
    // though the file stays behind.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

bool TSmallFileSystem::Free()
{
    return QFile::remove(dir + QStringLiteral("/filler"));
}
