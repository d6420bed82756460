/*
 * Runs a headless sway session for tests. As root, it runs under a dedicated account and inside
 * its own /tmp; otherwise it runs as the current user. Start() launches the session script and
 * collects the KEY=VALUE lines the script prints into the environment given to later commands
 * until "READY". It then starts a virtual pointer helper that is driven by one-line commands, each
 * answered with "ok". Window queries go through swaymsg get_tree, and screenshots through grim,
 * both launched with AsAccount(). Stop() ends the pointer and then the session's whole process
 * group, and it can be called more than once.
 */
#include "tests/support/uWaylandSession.h"

#include "tests/support/uSecureServers.h"
#include "tests/support/uTestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <utility>

namespace {
// The system account used for the session when the tests run as root. Start() creates it when it
// is missing.
const QString Account = QStringLiteral("velbrook-wl");

// The views of the tree, floating ones included.
void FindNodes(const QJsonObject& node, const QRegularExpression& title, QList<QJsonObject>& found)
{
    // Only nodes with a pid greater than 0 count. Outputs, workspaces and containers have no pid,
    // read as 0, so they are skipped even when their name matches. The search is depth-first: a
    // node comes before its children, and tiled children before floating ones.
    if (node.value(QStringLiteral("pid")).toInt() > 0 &&
        title.match(node.value(QStringLiteral("name")).toString()).hasMatch())
        found.append(node);
    for (const QString key : {QStringLiteral("nodes"), QStringLiteral("floating_nodes")})
        for (const QJsonValue child : node.value(key).toArray())
            FindNodes(child.toObject(), title, found);
}

QRect RectOf(const QJsonObject& node)
{
    // Missing keys read as 0, so a node without a rect gives an empty rectangle.
    const QJsonObject r = node.value(QStringLiteral("rect")).toObject();
    return QRect(r.value(QStringLiteral("x")).toInt(), r.value(QStringLiteral("y")).toInt(),
                 r.value(QStringLiteral("width")).toInt(), r.value(QStringLiteral("height")).toInt());
}
// An invisible pointer for the compositor and every program: the headless output draws the
// pointer into its pictures, also into those the desktop takes where the user just released a
// button (the corner of a picked rectangle), while grim's picture of the same place at another
// moment would not show it. One transparent pixel in the Xcursor format, under every name the
// compositor, the picker and the toolkit ask for.
bool WriteBlankCursors(const QString& folder)
{
    QByteArray cursor("Xcur");
    // Appends each 32-bit word with its least significant byte first.
    const auto put = [&cursor](std::initializer_list<quint32> words) {
        for (quint32 w : words)
            for (int i = 0; i < 4; ++i)
                cursor.append(char((w >> (8 * i)) & 0xFF));
    };
    const quint32 image = 0xfffd0002, size = 24;
    put({16, 0x10000, 1});                         // header size, version, one table entry
    // The offset 28 is where the image header begins: 4 bytes of magic plus the two three-word
    // groups before it.
    put({image, size, 28});                        // the image's entry and where it starts
    put({36, image, size, 1, 1, 1, 0, 0, 0, 0x0}); // image header (1 x 1, hot spot 0 0), the pixel
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/default"));
    if (!file.open(QIODevice::WriteOnly) || file.write(cursor) != cursor.size())
        return false;
    file.close();
    for (const char* name : {"left_ptr", "crosshair", "text", "xterm", "pointer", "hand2"})
        QFile::link(QStringLiteral("default"), folder + u'/' + QLatin1String(name));
    return true;
}
} // namespace

TWaylandSession::TWaylandSession()
    // In the build tree, as the secure servers' folders: the account reaches it there, while a
    // test runner may give the tests a temporary folder that only its own user enters.
    : work(QStringLiteral(VELBROOK_BINARY_DIR) + QStringLiteral("/wayland-XXXXXX"))
{
    // The session and everything it starts (the bus starts the portal's services) form one
    // process group, ended as a whole: the account's processes outlive a killed parent.
    session.setChildProcessModifier([] { ::setsid(); });
    // The pointer helper receives SIGKILL when its parent dies, so it does not outlive a test that
    // crashes.
    pointer.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

TWaylandSession::~TWaylandSession()
{
    Stop();
}

void TWaylandSession::Stop()
{
    // Closing its input first lets the helper end by itself. It is killed only if it is still
    // running after 3 s.
    if (pointer.state() != QProcess::NotRunning) {
        pointer.closeWriteChannel();
        if (!pointer.waitForFinished(3000))
            pointer.kill();
    }
    // No session was started, or Stop() has already run.
    if (group <= 0)
        return;
    session.closeWriteChannel(); // the script ends its programs when its input closes
    session.waitForFinished(3000);
    ::kill(pid_t(-group), SIGTERM);
    QThread::msleep(100);
    ::kill(pid_t(-group), SIGKILL);
    session.waitForFinished(3000);
    // Reset so that a second Stop(), such as the one in the destructor, does nothing.
    group = 0;
}

QStringList TWaylandSession::AsAccount(const QStringList& command) const
{
    // Without root, commands run unchanged as the current user.
    if (!root)
        return command;
    QStringList full;
    // Inside the running session's own /tmp (see Start).
    if (group > 0)
        full << QStringLiteral("nsenter") << QStringLiteral("--mount=/proc/%1/ns/mnt").arg(group)
             << QStringLiteral("--");
    // Example: {"grim", "-"} becomes nsenter --mount=/proc/G/ns/mnt -- setpriv --reuid=U --regid=G
    // --clear-groups -- grim -. The command runs with the account's ids and no supplementary
    // groups.
    return full +
           QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(uid),
                       QStringLiteral("--regid=%1").arg(gid), QStringLiteral("--clear-groups"),
                       QStringLiteral("--")} +
           command;
}

bool TWaylandSession::GiveToAccount(const QString& path)
{
    // Without root there is nothing to change, and the call returns true. A chown failure leaves
    // its message in error.
    return !root || RunTool(QStringLiteral("chown"),
                            {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(uid).arg(gid), path}, &error);
}

QString TWaylandSession::ForAccount(const QString& file)
{
    // The probe runs as the account itself, so it shows whether the account, not the test process,
    // can read the file.
    const QStringList test = AsAccount({QStringLiteral("test"), QStringLiteral("-r"), file});
    QProcess probe;
    probe.start(test.first(), test.mid(1));
    if (probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
        return file;
    const QString copy = Work() + u'/' + QFileInfo(file).fileName();
    // A failed copy is not detected here. The copy's path is returned either way.
    QFile::copy(file, copy);
    GiveToAccount(copy);
    return copy;
}

bool TWaylandSession::Start(QSize output, int scale, const QString& config)
{
    // Every required tool is checked before anything is created, so a missing one only sets error
    // and the test can skip.
    for (const char* tool : {"sway", "swaymsg", "grim", "dbus-run-session", "pipewire", "gdbus"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            error =
                QStringLiteral("%1 is not installed (scripts/setup installs it)").arg(QLatin1String(tool));
            return false;
        }
    for (const char* tool : {"/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-wlr"})
        if (!QFile::exists(QString::fromLatin1(tool))) {
            error =
                QStringLiteral("%1 is not installed (scripts/setup installs it)").arg(QLatin1String(tool));
            return false;
        }
    if (!work.isValid()) {
        error = QStringLiteral("no work folder in the build tree");
        return false;
    }
    // Running as root decides whether the session runs under the dedicated account or under this
    // user's own ids.
    root = ::geteuid() == 0;
    if (root) {
        QString ignored;
        // id succeeds when the account exists. The account is created only when id fails, with no
        // home folder and with /bin/sh as its shell.
        if (!RunTool(QStringLiteral("id"), {Account}, &ignored) &&
            !RunTool(QStringLiteral("useradd"), {"-M", "-d", "/nonexistent", "-s", "/bin/sh", Account},
                     &error))
            return false;
        const passwd* account = ::getpwnam(Account.toLocal8Bit().constData());
        if (!account) {
            error = QStringLiteral("the account %1 cannot be read").arg(Account);
            return false;
        }
        uid = account->pw_uid;
        gid = account->pw_gid;
    } else {
        uid = ::getuid();
        gid = ::getgid();
    }
    const QString runtime = Work() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    // The runtime folder gets mode 0700, readable only by its owner, as XDG_RUNTIME_DIR requires.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile conf(Work() + QStringLiteral("/sway.conf"));
    if (!conf.open(QIODevice::WriteOnly)) {
        error = conf.errorString();
        return false;
    }
    // The caller's config text is appended after the fixed lines. Xwayland is disabled, and the
    // cursor theme is the blank one written below.
    conf.write(QStringLiteral("output HEADLESS-1 resolution %1x%2 position 0 0 scale %3\n"
                              "xwayland disable\ndefault_border none\ndefault_floating_border none\n"
                              "focus_follows_mouse no\nseat * xcursor_theme blank 24\n%4\n")
                   .arg(output.width())
                   .arg(output.height())
                   .arg(scale)
                   .arg(config)
                   .toUtf8());
    conf.close();
    if (!WriteBlankCursors(Work() + QStringLiteral("/icons/blank/cursors"))) {
        error = QStringLiteral("the blank cursor theme cannot be written");
        return false;
    }
    // Mode 0755, so the account can traverse the build-tree folder. The chown that follows then
    // hands the whole tree, runtime folder and config included, to the account.
    QFile::setPermissions(Work(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                      QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                      QFileDevice::ReadOther | QFileDevice::ExeOther);
    if (!GiveToAccount(Work()))
        return false;

    // The program and the script from the build and source trees when the account may run them
    // there, else copies in the work folder.
    program = ForAccount(QStringLiteral(VELBROOK_BINARY_DIR "/velbrook"));
    const QString script =
        ForAccount(TestSupport::SourceDir() + QStringLiteral("/tests/support/wayland_session.sh"));
    const QString pointerProgram =
        ForAccount(QStringLiteral(VELBROOK_BINARY_DIR "/tests/wayland/wayland_pointer"));

    // A fresh environment, with nothing inherited from the test process apart from the variables
    // set here.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"));
    env.insert(QStringLiteral("HOME"), Work());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("XCURSOR_PATH"), Work() + QStringLiteral("/icons"));
    env.insert(QStringLiteral("XCURSOR_THEME"), QStringLiteral("blank"));
    env.insert(QStringLiteral("XCURSOR_SIZE"), QStringLiteral("24"));
    // The base for every later command. The READY loop adds the variables the script reports.
    sessionEnv = env;
    session.setProcessEnvironment(env);
    session.setProcessChannelMode(QProcess::SeparateChannels);
    // Standard error goes to a log file, while standard output carries the protocol lines read
    // below.
    session.setStandardErrorFile(Work() + QStringLiteral("/session-errors.log"));
    QStringList command =
        AsAccount({QStringLiteral("dbus-run-session"), QStringLiteral("--"), QStringLiteral("/bin/sh"),
                   script, Work() + QStringLiteral("/sway.conf")});
    // The portal's wlr backend writes every screenshot to /tmp/out.png: as root, the session and
    // every command in it get a /tmp of their own, so that sessions of other test runs at the
    // same time do not hand each other their pictures.
    const QString tmp = Work() + QStringLiteral("/tmp");
    // The folder gets mode 1777, world-writable with the sticky bit, like /tmp. If this setup
    // fails, the session runs without its own /tmp.
    if (root && QDir().mkpath(tmp) && ::chmod(QFile::encodeName(tmp).constData(), 01777) == 0)
        command = QStringList{QStringLiteral("unshare"),
                              QStringLiteral("--mount"),
                              QStringLiteral("--propagation"),
                              QStringLiteral("private"),
                              QStringLiteral("--"),
                              QStringLiteral("/bin/sh"),
                              QStringLiteral("-c"),
                              QStringLiteral("mount --bind \"$0\" /tmp && exec \"$@\""),
                              tmp} +
                  command;
    session.start(command.first(), command.mid(1));
    // If the start times out, the group stays 0 and the loop below fails when the process is found
    // not running.
    if (session.waitForStarted(10000))
        group = session.processId();
    // Some seconds on a busy machine: the portal starts several services.
    QDeadlineTimer deadline(45000);
    QByteArray said;
    while (!deadline.hasExpired()) {
        // Polls in 200 ms steps so that a session which exits is noticed without waiting out the
        // 45 s.
        if (!session.canReadLine() && !session.waitForReadyRead(200)) {
            if (session.state() == QProcess::NotRunning)
                break;
            continue;
        }
        const QByteArray line = session.readLine().trimmed();
        // Every line is kept for the error message in case READY never comes.
        said += line + '\n';
        if (line == "READY") {
            // The pointer works in the logical layout. For example, a 1920x1080 output at scale 2
            // gives 960x540.
            layout = output / scale;
            const QStringList command = AsAccount(
                {pointerProgram, QString::number(layout.width()), QString::number(layout.height())});
            pointer.setProcessEnvironment(sessionEnv);
            pointer.start(command.first(), command.mid(1));
            // The helper's first line must be "ok". Anything else means it could not create the
            // virtual pointer.
            pointer.waitForReadyRead(5000);
            if (pointer.readLine().trimmed() == "ok")
                return true;
            error = QStringLiteral("no virtual pointer: ") +
                    QString::fromLocal8Bit(pointer.readAllStandardError());
            Stop();
            return false;
        }
        // Splits at the first '=', so "A=b=c" sets A to "b=c". Lines without '=', or that start
        // with it, are only logged.
        const int eq = line.indexOf('=');
        if (eq > 0)
            sessionEnv.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    error = QStringLiteral("the Wayland session did not start: ") + QString::fromUtf8(said);
    Stop();
    return false;
}

QProcessEnvironment TWaylandSession::Environment(const QProcessEnvironment& extra) const
{
    QProcessEnvironment env = sessionEnv;
    // Entries in extra replace session variables of the same name.
    env.insert(extra);
    return env;
}

void TWaylandSession::Launch(QProcess& process, const QStringList& command,
                             const QProcessEnvironment& extra) const
{
    const QStringList full = AsAccount(command);
    process.setProcessEnvironment(Environment(extra));
    // Returns right after starting. The caller waits on the process itself.
    process.start(full.first(), full.mid(1));
}

QByteArray TWaylandSession::Run(const QStringList& command, bool* ok, int timeoutMs,
                                const QProcessEnvironment& extra) const
{
    QProcess process;
    Launch(process, command, extra);
    const bool ended = process.waitForFinished(timeoutMs);
    if (!ended)
        process.kill();
    if (ok)
        *ok = ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return process.readAllStandardOutput();
}

bool TWaylandSession::Sway(const QStringList& arguments) const
{
    bool ok = false;
    // The reply is discarded; only the exit status matters.
    Run(QStringList{QStringLiteral("swaymsg")} + arguments, &ok);
    return ok;
}

QList<QJsonObject> TWaylandSession::FindWindows(const QString& title) const
{
    bool ok = false;
    const QByteArray tree = Run(
        {QStringLiteral("swaymsg"), QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree")},
        &ok);
    QList<QJsonObject> found;
    if (ok)
        FindNodes(QJsonDocument::fromJson(tree).object(), QRegularExpression(title), found);
    return found;
}

std::optional<QJsonObject> TWaylandSession::FindWindow(const QString& title) const
{
    const QList<QJsonObject> found = FindWindows(title);
    // The first match in the tree's depth-first order.
    return found.isEmpty() ? std::nullopt : std::optional<QJsonObject>(found.first());
}

QRect TWaylandSession::WaitForWindow(const QString& title, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    // Polls every 30 ms and searches at least once. A timeout gives a null QRect.
    do {
        if (const auto node = FindWindow(title))
            return RectOf(*node);
        QThread::msleep(30);
    } while (!deadline.hasExpired());
    return QRect();
}

QList<QRect> TWaylandSession::WaitForWindows(const QString& title, int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    QList<QRect> rects;
    do {
        rects.clear();
        for (const QJsonObject& node : FindWindows(title))
            rects.append(RectOf(node));
        // At the deadline, whatever was found is returned, even if it is fewer than count.
        if (rects.size() >= count)
            break;
        QThread::msleep(30);
    } while (!deadline.hasExpired());
    // Sorted by x and then y. For example, windows at (500,0) and (0,300) come back with (0,300)
    // first.
    std::sort(rects.begin(), rects.end(),
              [](QRect a, QRect b) { return std::pair(a.x(), a.y()) < std::pair(b.x(), b.y()); });
    return rects;
}

bool TWaylandSession::WaitGone(const QString& title, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    do {
        // True as soon as a search finds no matching window.
        if (!FindWindow(title))
            return true;
        QThread::msleep(30);
    } while (!deadline.hasExpired());
    return false;
}

QImage TWaylandSession::Grab() const
{
    bool ok = false;
    // grim writes the PNG to standard output. A failure or a 20 s timeout gives a null image.
    const QByteArray png = Run({QStringLiteral("grim"), QStringLiteral("-")}, &ok, 20000);
    return ok ? QImage::fromData(png, "PNG") : QImage();
}

bool TWaylandSession::Pointer(const QByteArray& line)
{
    pointer.write(line + '\n');
    QDeadlineTimer deadline(5000);
    // The 5 s budget covers all partial reads together, because each wait only gets the time left.
    while (!pointer.canReadLine())
        if (deadline.hasExpired() || !pointer.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    return pointer.readLine().trimmed() == "ok";
}

bool TWaylandSession::PointerTo(QPoint p)
{
    // The layout size travels with every move, together with the point.
    return Pointer(QStringLiteral("move %1 %2 %3 %4")
                       .arg(p.x())
                       .arg(p.y())
                       .arg(layout.width())
                       .arg(layout.height())
                       .toLatin1());
}

bool TWaylandSession::Press(TButton button)
{
    // The button is sent as its integer value.
    return Pointer("down " + QByteArray::number(int(button)));
}

bool TWaylandSession::Release(TButton button)
{
    return Pointer("up " + QByteArray::number(int(button)));
}

bool TWaylandSession::Click(QPoint p, TButton button)
{
    // Stops at the first step that fails, so a failed move never presses the button.
    return PointerTo(p) && Press(button) && Release(button);
}

bool TWaylandSession::DoubleClick(QPoint p)
{
    // A second press and release at the same place, with the default button for both clicks.
    return Click(p) && Press() && Release();
}
