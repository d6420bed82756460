#pragma once

#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QTemporaryDir>

#include <optional>

// A headless sway (wlroots, pixman renderer) with the desktop portal (xdg-desktop-portal and its
// wlr backend, pipewire) on a private session bus, from tests/support/wayland_session.sh. sway
// refuses root: run as root, the session and every command in it run as the test account
// "velbrook-wl", made on first use, with a /tmp of their own (the portal's backend writes its
// pictures to one fixed file there). grim reads the screen; swaymsg drives the pointer and
// finds windows. The pointer is invisible (a blank cursor theme): no picture holds it. The
// programs of tests/support are built beside the tests.
class TWaylandSession
{
public:
    TWaylandSession();
    ~TWaylandSession(); // ends the session
    TWaylandSession(const TWaylandSession&) = delete;
    TWaylandSession& operator=(const TWaylandSession&) = delete;

    // Starts it with one output of `output` pixels at `scale`; `config` goes to the end of
    // sway's configuration. False, with ErrorText(), when it cannot start (the caller skips).
    bool Start(QSize output = QSize(1280, 720), int scale = 1, const QString& config = QString());
    QString ErrorText() const { return error; }

    // A folder the session's account owns (its HOME).
    QString Work() const { return work.path(); }
    // The program as the account can run it: the build tree's, or a copy in Work().
    QString Program() const { return program; }
    // `file` where the account can run or read it: itself, or a copy in Work().
    QString ForAccount(const QString& file);
    // Gives a file or folder (recursively) to the session's account.
    bool GiveToAccount(const QString& path);

    // The environment of a program in the session, on top of `extra`.
    QProcessEnvironment Environment(const QProcessEnvironment& extra = QProcessEnvironment()) const;
    // Starts `command` in the session as the account (the caller waits or stops it).
    void Launch(QProcess& process, const QStringList& command,
                const QProcessEnvironment& extra = QProcessEnvironment()) const;
    // Runs it to its end; its standard output. `ok`: ended by itself with 0.
    QByteArray Run(const QStringList& command, bool* ok = nullptr, int timeoutMs = 10000,
                   const QProcessEnvironment& extra = QProcessEnvironment()) const;

    // swaymsg with these arguments; true when it succeeded.
    bool Sway(const QStringList& arguments) const;
    // The window (a view of sway's tree) whose title matches `title`, as its JSON node; nothing
    // when there is none.
    std::optional<QJsonObject> FindWindow(const QString& title) const;
    // Waits for such a window; its rectangle in layout coordinates, or an empty one.
    QRect WaitForWindow(const QString& title, int timeoutMs = 10000) const;
    // Waits for `count` such windows; the rectangles of those there are then, left to right.
    QList<QRect> WaitForWindows(const QString& title, int count, int timeoutMs = 10000) const;
    bool WaitGone(const QString& title, int timeoutMs = 10000) const;
    // The whole layout as grim reads it (wlr-screencopy).
    QImage Grab() const;

    // The pointer, in layout coordinates: a virtual pointer (tests/support/wayland_pointer.cpp),
    // as the headless compositor has no input device. Buttons as the kernel numbers them.
    enum TButton { Left = 272, Right = 273, Middle = 274 };
    bool PointerTo(QPoint p);
    bool Press(TButton button = Left);
    bool Release(TButton button = Left);
    bool Click(QPoint p, TButton button = Left);
    bool DoubleClick(QPoint p);
    // The layout's size in logical pixels, which the pointer's positions are in: to be told when
    // outputs change.
    void SetLayoutSize(QSize size) { layout = size; }

private:
    QStringList AsAccount(const QStringList& command) const;
    QList<QJsonObject> FindWindows(const QString& title) const;
    void Stop();
    bool Pointer(const QByteArray& line);

    QTemporaryDir work;
    QProcess session;
    QProcess pointer;
    qint64 group = 0; // the session's process group
    QProcessEnvironment sessionEnv;
    QString program;
    QSize layout;
    QString error;
    bool root = false;
    uint uid = 0, gid = 0;
};
