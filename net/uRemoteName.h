#pragma once

#include <QString>

// What may travel inside a command to a server. A line break would end the command that carries
// the value and start another one of the value's choosing; a null character cuts it. Every
// destination puts its account values and remote names through here before it connects, so
// such a value is refused and never sent.
class TRemoteName
{
public:
    TRemoteName() = delete;

    // False when `value` holds a carriage return, a line feed or a null character.
    static bool CanBeSent(const QString& value);
    // The error told for a folder (or a remote name built on it) that cannot be sent; empty
    // when it can.
    static QString FolderFault(const QString& folder);
    // Throws ENetError with FolderFault() when `remoteName` cannot be sent.
    static void Check(const QString& remoteName);
};
