#pragma once

#include <QString>

// The run-at-startup entry: an XDG autostart file "<config>/autostart/<product>.desktop" (config
// is $XDG_CONFIG_HOME, else ~/.config) that starts the program hidden in the tray.
class TAutostart
{
public:
    static QString EntryPath(const QString& productName);
    // Writes the entry starting `executable` with the switch "/minimized". Throws
    // std::runtime_error when the file cannot be written.
    static void Write(const QString& productName, const QString& executable);
    // Removes the entry when there is one. Throws std::runtime_error when it cannot be removed.
    static void Remove(const QString& productName);
    // The Exec value: the quoted executable path, a blank and "/minimized".
    static QString ExecLine(const QString& executable);
};
