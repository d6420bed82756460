#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>

// The real program (build/velbrook) on the test display, with a fresh HOME, XDG_CONFIG_HOME,
// XDG_RUNTIME_DIR and TMPDIR of its own, so that settings, the instance lock and temporary
// files never touch the user's. Windows are found by title with xdotool; the program is
// stopped by its PID. Needs DISPLAY (tests labelled x11 or e2e).
class TVelbrookProcess
{
public:
    TVelbrookProcess();
    ~TVelbrookProcess(); // stops the program if it still runs
    TVelbrookProcess(const TVelbrookProcess&) = delete;
    TVelbrookProcess& operator=(const TVelbrookProcess&) = delete;

    static QString Program(); // build/velbrook

    QString Home() const { return root.path() + QStringLiteral("/home"); }
    QString ConfigHome() const { return root.path() + QStringLiteral("/config"); }
    QString RuntimeDir() const { return root.path() + QStringLiteral("/runtime"); }
    QString TempDir() const { return root.path() + QStringLiteral("/tmp"); }
    // The settings folder the program uses with this environment.
    QString SettingsDir() const { return ConfigHome() + QStringLiteral("/Korvath/Velbrook"); }
    // The environment the program runs with; change it before Start() with Setenv().
    QProcessEnvironment Environment() const { return env; }
    void Setenv(const QString& name, const QString& value) { env.insert(name, value); }

    // Starts the program with `arguments`; false when it could not be started.
    bool Start(const QStringList& arguments = {});
    // Waits for a window of this process whose title matches the regular expression `title`
    // (xdotool's --name). `onlyVisible`: mapped windows only. The X window id, or 0 on time-out.
    qulonglong WaitForWindow(const QString& title = QStringLiteral("^Velbrook v"), int timeoutMs = 10000,
                             bool onlyVisible = true);
    // Asks the window manager to close `window` (Alt+F4 on it) and waits for the question whose
    // title matches `question`; on a busy machine a key pressed while the window is only being
    // activated can be lost, so it is pressed again. The question's window id, or 0.
    qulonglong AskToClose(qulonglong window, const QString& question = QStringLiteral("^Confirm$"));
    // Waits for the program's tray icon, embedded in the tray host. Its X window id, or 0.
    qulonglong WaitForTrayIcon(int timeoutMs = 10000);
    // True while the window is mapped and viewable.
    static bool IsViewable(qulonglong window);
    // Waits until IsViewable(window) equals `viewable`.
    static bool WaitViewable(qulonglong window, bool viewable, int timeoutMs = 5000);
    // The text of the program's message box whose title matches `title`, copied with Ctrl+C,
    // then the box closed with Return; empty when no such box came up in time.
    QString ReadAndCloseBox(int timeoutMs = 5000, const QString& title = QStringLiteral("^Velbrook$"));

    // Another launch with the same environment (a second instance); waits for its end and
    // returns its exit code, or -1 when it did not end in time (it is then killed).
    int RunAnotherLaunch(const QStringList& arguments, int timeoutMs = 10000);

    qint64 Pid() const;
    bool IsRunning() const;
    // Sends `signal` to the program's PID and waits for its end; kills it after the time-out.
    // True when it ended by itself.
    bool Stop(int signal = SIGTERM, int timeoutMs = 10000);
    // Waits for the program's end.
    bool WaitForExit(int timeoutMs = 10000);
    int ExitCode() const { return process.exitCode(); }
    QProcess::ExitStatus ExitStatus() const { return process.exitStatus(); }
    // What the program printed so far (standard output and error, merged).
    QString Output();

    // Runs xdotool with `arguments`; its standard output, trimmed. `ok`: it exited with 0.
    static QString Xdotool(const QStringList& arguments, bool* ok = nullptr, int timeoutMs = 10000);

private:
    QTemporaryDir root;
    QProcessEnvironment env;
    QProcess process;
    QByteArray output;
};
