/*
 * Checks a local file before the network library is given its name. One stat() call, which follows
 * links, tells whether the file exists, is a regular file and stays within the size limit of its
 * kind. The result is either a message for the user or an empty string. KeyFault() runs Fault()
 * first, then a second stat() to read the permission bits of a key owned by the running user.
 */
#include "net/uLocalFile.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {
QString Tr(const char* text)
{
    return QCoreApplication::translate("TLocalFile", text);
}

// CertificateBundle, and any value the switch does not name, falls through to the bundle wording.
QString Subject(TLocalFile::TKind kind, const QString& fileName)
{
    switch (kind) {
    case TLocalFile::TKind::KeyFile:
        return Tr("The SSH key file %1").arg(fileName);
    case TLocalFile::TKind::KnownHosts:
        return Tr("The known hosts file %1").arg(fileName);
    case TLocalFile::TKind::CertificateBundle:
        break;
    }
    return Tr("The certificate bundle %1").arg(fileName);
}
} // namespace

// Fault() shifts the limit right by 20 for its message, so the user sees 1 or 64 MiB; a file
// exactly at the limit still passes.
qint64 TLocalFile::Limit(TKind kind)
{
    // An OpenSSH key of the largest kind takes a few KiB; known_hosts files and certificate
    // bundles of thousands of entries a few MiB.
    return kind == TKind::KeyFile ? qint64(1) << 20 : qint64(64) << 20;
}

QString TLocalFile::Fault(TKind kind, const QString& fileName, bool mayBeMissing)
{
    // stat() opens nothing, so a pipe cannot block it.
    struct stat st = {};
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0) {
        // Only ENOENT counts as absent. Any other stat() failure, such as a folder that may not be
        // searched, is reported even when mayBeMissing is set.
        if (errno == ENOENT && mayBeMissing)
            return QString();
        return Tr("%1 cannot be read: %2")
            .arg(Subject(kind, fileName), QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!S_ISREG(st.st_mode))
        return Tr("%1 is not a regular file (it is a folder, a device or a pipe): it was not read, and "
                  "nothing was sent.")
            .arg(Subject(kind, fileName));
    if (qint64(st.st_size) > Limit(kind))
        return Tr("%1 is larger than %2 MiB: it is not what it should be, it was not read, and nothing was "
                  "sent.")
            .arg(Subject(kind, fileName), QString::number(Limit(kind) >> 20));
    return QString();
}

QString TLocalFile::KeyFault(const QString& fileName)
{
    const QString fault = Fault(TKind::KeyFile, fileName);
    if (!fault.isEmpty())
        return fault;
    struct stat st = {};
    // Only a key owned by the running user is judged by its mode. The 077 mask keeps the group and
    // other bits, so mode 0644 gives 044 and is refused, while 0600 gives 0 and passes. The mode
    // is shown in octal, padded to four digits.
    if (::stat(QFile::encodeName(fileName).constData(), &st) == 0 && st.st_uid == ::getuid() &&
        (st.st_mode & 077) != 0)
        return Tr("The SSH key file %1 can be reached by other users (permissions %2): ssh refuses such a "
                  "key, and so does Velbrook. Make it private with the command: chmod 600 %1")
            .arg(fileName, QString::number(st.st_mode & 0777, 8).rightJustified(4, QLatin1Char('0')));
    return QString();
}
