/*
 * Writes and removes a product's XDG autostart desktop entry. EntryPath picks the file and
 * ExecLine builds its quoted Exec value. Write saves the whole entry through a save file, so a
 * failed write leaves any earlier entry in place. Every failure is thrown as std::runtime_error
 * carrying the path and the reason.
 */
#include "platform/uAutostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

namespace {
std::runtime_error Failure(const QString& text)
{
    return std::runtime_error(text.toStdString());
}
} // namespace

QString TAutostart::EntryPath(const QString& productName)
{
    // A relative XDG_CONFIG_HOME is invalid and is ignored, as the XDG rules say.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QLatin1String("/.config");
    return config + QLatin1String("/autostart/") + productName + QLatin1String(".desktop");
}

QString TAutostart::ExecLine(const QString& executable)
{
    // Inside the quotes of an Exec argument, " ` $ and \ are escaped with a backslash; the value
    // itself then doubles every backslash, and "%" is written "%%" (no field codes here).
    QString quoted;
    for (const QChar c : executable) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // Doubling must come after the quoting escapes. Example: /opt/a"b becomes /opt/a\"b in the
    // loop and /opt/a\\"b here, so the value reads "/opt/a\\"b" /minimized.
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
    return QLatin1Char('"') + quoted + QLatin1String("\" /minimized");
}

void TAutostart::Write(const QString& productName, const QString& executable)
{
    const QString path = EntryPath(productName);
    // mkpath also succeeds when the autostart folder already exists.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw Failure(QStringLiteral("Cannot create the folder of %1").arg(path));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Failure(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    const QString text = QLatin1String("[Desktop Entry]\nType=Application\nName=") + productName +
                         QLatin1String("\nExec=") + ExecLine(executable) +
                         QLatin1String("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    file.write(text.toUtf8());
    // Only a successful commit replaces the entry on disk; until then the previous file stays
    // untouched.
    if (!file.commit())
        throw Failure(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
}

void TAutostart::Remove(const QString& productName)
{
    QFile file(EntryPath(productName));
    // An absent entry is no error, since there is nothing to remove.
    if (file.exists() && !file.remove())
        throw Failure(QStringLiteral("Cannot remove %1: %2").arg(file.fileName(), file.errorString()));
}
