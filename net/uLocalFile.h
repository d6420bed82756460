#pragma once

#include <QString>

// Files that the network library opens and reads by itself: the SSH private key, the known hosts
// file and a certificate bundle. Such a file that is a pipe would block the transfer in its
// opening for good, a device such as /dev/zero or a huge file would keep it reading; neither can
// be stopped from outside. Only regular files of a sensible size are handed on.
class TLocalFile
{
public:
    TLocalFile() = delete;

    enum class TKind { KeyFile, KnownHosts, CertificateBundle };

    // The largest file of each kind that is read.
    static qint64 Limit(TKind kind);
    // Empty when `fileName` (links followed) is a regular file within the kind's limit, or is
    // missing and `mayBeMissing`; else what is wrong, in words for the user.
    static QString Fault(TKind kind, const QString& fileName, bool mayBeMissing = false);
    // Fault() for a private key, which is also refused, as ssh refuses it, when its owner lets
    // the group or others reach it.
    static QString KeyFault(const QString& fileName);
};
