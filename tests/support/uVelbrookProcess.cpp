/*
 * Drives the real program as a child process with private HOME, config, runtime and temp folders
 * and a fixed English locale. It finds the program's X windows through xdotool and xwininfo,
 * presses keys on them through XDesktop, and reads message boxes through the clipboard. Setenv()
 * must come before Start(), because the environment is applied at start. Output is gathered into
 * one buffer by WaitForExit() and Output(), since reading from the process consumes what it has
 * printed.
 */
#include "tests/support/uVelbrookProcess.h"

#include "tests/support/uXDesktop.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <signal.h>
#include <sys/types.h>

namespace {
void MakePrivateDir(const QString& path)
{
    QDir().mkpath(path);
    // Mode 0700, so only this user can enter the folders.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
} // namespace

// Begins from this process's environment and overrides only what would tie the program to the
// user's own folders, session or language.
TVelbrookProcess::TVelbrookProcess() : env(QProcessEnvironment::systemEnvironment())
{
    for (const QString& dir : {Home(), ConfigHome(), RuntimeDir(), TempDir()})
        MakePrivateDir(dir);
    env.insert(QStringLiteral("HOME"), Home());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), ConfigHome());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), RuntimeDir());
    env.insert(QStringLiteral("TMPDIR"), TempDir());
    env.remove(QStringLiteral("SESSION_MANAGER"));
    // The English interface, whatever the machine's locale.
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    // LC_ALL, LC_MESSAGES and LANGUAGE take precedence over LANG when a locale is chosen, so each
    // must be removed for LANG to decide.
    env.remove(QStringLiteral("LANGUAGE"));
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LC_MESSAGES"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Standard error is merged into standard output so Output() returns both streams in the order
    // they were printed.
    process.setProcessChannelMode(QProcess::MergedChannels);
}

TVelbrookProcess::~TVelbrookProcess()
{
    if (IsRunning())
        Stop(SIGKILL, 5000);
}

QString TVelbrookProcess::Program()
{
    return QStringLiteral(VELBROOK_BINARY_DIR "/velbrook");
}

bool TVelbrookProcess::Start(const QStringList& arguments)
{
    // Output from any earlier run is discarded, so Output() only covers this launch.
    output.clear();
    process.setProcessEnvironment(env);
    process.start(Program(), arguments);
    return process.waitForStarted(10000);
}

qulonglong TVelbrookProcess::WaitForWindow(const QString& title, int timeoutMs, bool onlyVisible)
{
    QDeadlineTimer deadline(timeoutMs);
    // A do-while loop, so at least one search is made even when the timeout is 0.
    do {
        QStringList args{QStringLiteral("search"), QStringLiteral("--all"),  QStringLiteral("--pid"),
                         QString::number(Pid()),   QStringLiteral("--name"), title};
        if (onlyVisible)
            args.insert(1, QStringLiteral("--onlyvisible"));
        const QString found = Xdotool(args);
        if (!found.isEmpty())
            return found.split(QLatin1Char('\n')).first().toULongLong();
        if (!IsRunning())
            return 0;
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return 0;
}

qulonglong TVelbrookProcess::AskToClose(qulonglong window, const QString& question)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        // If activation fails, no key is sent and the next attempt begins.
        if (!XDesktop::Activate(window))
            continue;
        XDesktop::Key(QStringLiteral("alt+F4"));
        if (const qulonglong found = WaitForWindow(question, 5000))
            return found;
        // If the program has ended, or the window closed without showing a question, pressing the
        // key again would do nothing, so it stops there.
        if (!IsRunning() || !IsViewable(window))
            return 0;
    }
    return 0;
}

qulonglong TVelbrookProcess::WaitForTrayIcon(int timeoutMs)
{
    // The icon's window carries the product name as its only (UTF-8) name.
    QDeadlineTimer deadline(timeoutMs);
    do {
        const QString found =
            Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                     QString::number(Pid()), QStringLiteral("--class"), QStringLiteral("velbrook")});
        // Matching by class alone can find several windows of the program. The exact name
        // "Velbrook" picks out the icon. SkipEmptyParts turns empty output into no candidates.
        for (const QString& id : found.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (Xdotool({QStringLiteral("getwindowname"), id}) == QLatin1String("Velbrook"))
                return id.toULongLong();
        if (!IsRunning())
            return 0;
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return 0;
}

bool TVelbrookProcess::IsViewable(qulonglong window)
{
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    info.waitForFinished(5000);
    // When xwininfo fails, for example because the window no longer exists, its output is empty
    // and the window counts as not viewable. WaitViewable(window, false) therefore also succeeds
    // once the window is destroyed.
    return QString::fromUtf8(info.readAllStandardOutput()).contains(QLatin1String("IsViewable"));
}

bool TVelbrookProcess::WaitViewable(qulonglong window, bool viewable, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Checked before the deadline, so a window already in the wanted state returns true at once.
    while (IsViewable(window) != viewable) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

int TVelbrookProcess::RunAnotherLaunch(const QStringList& arguments, int timeoutMs)
{
    QProcess other;
    // The same HOME and runtime folder as the main launch, so the second instance sees the first
    // one's files.
    other.setProcessEnvironment(env);
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.start(Program(), arguments);
    if (!other.waitForFinished(timeoutMs)) {
        other.kill();
        other.waitForFinished(5000);
        return -1;
    }
    // A crash also gives -1, the same value as a time-out.
    return other.exitStatus() == QProcess::NormalExit ? other.exitCode() : -1;
}

qint64 TVelbrookProcess::Pid() const
{
    return process.processId();
}

bool TVelbrookProcess::IsRunning() const
{
    return process.state() != QProcess::NotRunning;
}

bool TVelbrookProcess::Stop(int signal, int timeoutMs)
{
    if (!IsRunning())
        return true;
    ::kill(static_cast<pid_t>(Pid()), signal);
    if (WaitForExit(timeoutMs))
        return signal != SIGKILL;
    process.kill();
    process.waitForFinished(5000);
    return false;
}

bool TVelbrookProcess::WaitForExit(int timeoutMs)
{
    // The state is checked first because QProcess::waitForFinished returns false for a process
    // that is not running. Whatever is still unread goes into the buffer, so Output() keeps it
    // after the end.
    const bool ended = process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
    output += process.readAll();
    return ended;
}

QString TVelbrookProcess::Output()
{
    // readAll consumes the data, so it is appended to the buffer to keep everything printed since
    // Start().
    output += process.readAll();
    return QString::fromUtf8(output);
}

QString TVelbrookProcess::Xdotool(const QStringList& arguments, bool* ok, int timeoutMs)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    const bool finished = xdotool.waitForFinished(timeoutMs);
    if (!finished)
        xdotool.kill();
    if (ok)
        *ok = finished && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
    return QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed();
}

QString TVelbrookProcess::ReadAndCloseBox(int timeoutMs, const QString& title)
{
    const qulonglong box = WaitForWindow(title, timeoutMs);
    if (!box)
        return QString();
    XDesktop::Activate(box);
    // The clipboard is set to the marker "-" first. Once it holds anything else, the box's copy
    // has arrived. If nothing arrives within 3 s, the returned text is the marker itself.
    XDesktop::TClipboardOwner marker("-", QStringLiteral("UTF8_STRING"));
    XDesktop::Key(QStringLiteral("ctrl+c"));
    QDeadlineTimer deadline(3000);
    while (!deadline.hasExpired() && XDesktop::Clipboard() == "-")
        QThread::msleep(30);
    const QString text = QString::fromUtf8(XDesktop::Clipboard());
    // Return closes the box. The wait for it to unmap means the next step does not find the same
    // box again.
    XDesktop::Key(QStringLiteral("Return"));
    WaitViewable(box, false);
    return text;
}
