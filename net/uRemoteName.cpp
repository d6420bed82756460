/*
 * Screens values bound for server commands. CanBeSent() looks for carriage returns, line feeds and
 * null characters, FolderFault() turns a failure into the FTP folder message, and Check() throws
 * that message as ENetError.
 */
#include "net/uRemoteName.h"

#include "net/uCurlTransfer.h"

#include <QCoreApplication>

bool TRemoteName::CanBeSent(const QString& value)
{
    return !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n')) &&
           !value.contains(QChar(0));
}

QString TRemoteName::FolderFault(const QString& folder)
{
    if (CanBeSent(folder))
        return QString();
    return QCoreApplication::translate(
        "TFtpClient", "The FTP folder holds a line break or a null character. Correct it in the Parameters.");
}

void TRemoteName::Check(const QString& remoteName)
{
    const QString fault = FolderFault(remoteName);
    if (!fault.isEmpty())
        throw ENetError(fault);
}
