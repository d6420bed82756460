/*
 * Drives the X11 test display from outside the program by running xdotool, xclip and import as
 * child processes and waiting for each one. Xdotool is the single runner for xdotool: it kills a
 * command that takes more than ten seconds and reports through ok whether the command ended
 * normally with code zero, and Run keeps only that verdict. Several helpers poll instead of
 * trusting one command: Activate asks again for the active window, and FocusEmptyTextField and
 * TClipboardOwner read the clipboard again until it holds what they expect. FocusEmptyTextField
 * uses a TClipboardOwner to put a known marker on the clipboard before each try.
 */
#include "tests/support/uXDesktop.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QThread>

namespace XDesktop {
namespace {
QString Xdotool(const QStringList& arguments, bool* ok = nullptr)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    const bool finished = xdotool.waitForFinished(10000);
    if (!finished) {
        xdotool.kill();
        xdotool.waitForFinished(2000);
    }
    if (ok)
        *ok = finished && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
    // The output is read even after a kill, so a command that timed out can still return partial
    // text while ok is false.
    return QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed();
}

bool Run(const QStringList& arguments)
{
    bool ok = false;
    Xdotool(arguments, &ok);
    return ok;
}
} // namespace

bool Key(const QStringList& combinations)
{
    return Run(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40")} +
               combinations);
}

bool Key(const QString& combination)
{
    return Key(QStringList{combination});
}

bool Type(const QString& text)
{
    return Run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

bool KeyDown(const QString& key)
{
    return Run({QStringLiteral("keydown"), key});
}

bool KeyUp(const QString& key)
{
    return Run({QStringLiteral("keyup"), key});
}

qulonglong ActiveWindow()
{
    // toULongLong gives 0 for output that is not a number, such as the empty text of a failed
    // call, so 0 means no known window.
    return Xdotool({QStringLiteral("getactivewindow")}).toULongLong();
}

bool Activate(qulonglong window, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Each round sends windowactivate once and then checks up to ten times, 30 ms apart (about 300
    // ms). The deadline is checked only after a round, so even a timeout of 0 runs one round.
    do {
        Run({QStringLiteral("windowactivate"), QString::number(window)});
        for (int i = 0; i < 10; ++i) {
            if (ActiveWindow() == window)
                return true;
            QThread::msleep(30);
        }
    } while (!deadline.hasExpired());
    return false;
}

QRect Geometry(qulonglong window)
{
    // "WINDOW=...\nX=..\nY=..\nWIDTH=..\nHEIGHT=..\nSCREEN=.."
    const QString text =
        Xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(window)});
    QRect rect;
    // Each line is split at its first '='. Names such as WINDOW and SCREEN are ignored, and a
    // field that is missing keeps QRect's default.
    for (const QString& line : text.split(u'\n')) {
        const QString name = line.section(u'=', 0, 0);
        const int value = line.section(u'=', 1).toInt();
        if (name == QLatin1String("X"))
            rect.moveLeft(value);
        else if (name == QLatin1String("Y"))
            rect.moveTop(value);
        else if (name == QLatin1String("WIDTH"))
            rect.setWidth(value);
        else if (name == QLatin1String("HEIGHT"))
            rect.setHeight(value);
    }
    return rect;
}

bool Drag(const QPoint& from, const QPoint& to)
{
    auto move = [](const QPoint& p) {
        return Run({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
    };
    // The button is pressed only if the first move succeeded.
    bool ok = move(from) && Run({QStringLiteral("mousedown"), QStringLiteral("1")});
    const int steps = 5;
    for (int i = 1; ok && i <= steps; ++i)
        ok = move(from + (to - from) * i / steps);
    // mouseup is sent even when a step failed, so the button is not left held, and the result is
    // false if either part failed.
    return Run({QStringLiteral("mouseup"), QStringLiteral("1")}) && ok;
}

bool DoubleClick(const QPoint& at)
{
    return Run({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}) &&
           Run({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
}

QByteArray Clipboard(const QString& type)
{
    QStringList arguments{QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")};
    if (!type.isEmpty())
        arguments << QStringLiteral("-t") << type;
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), arguments);
    // On a timeout the result is empty, so callers that compare contents just see no match.
    if (!xclip.waitForFinished(5000)) {
        xclip.kill();
        xclip.waitForFinished(2000);
        return {};
    }
    return xclip.readAllStandardOutput();
}

QSize ScreenSize()
{
    const QStringList parts = Xdotool({QStringLiteral("getdisplaygeometry")}).split(u' ');
    // xdotool prints "WIDTH HEIGHT", and any other shape gives an invalid QSize.
    return parts.size() == 2 ? QSize(parts[0].toInt(), parts[1].toInt()) : QSize();
}

bool WindowShows(qulonglong window, const QColor& colour)
{
    QProcess grab;
    grab.start(QStringLiteral("/usr/bin/import"),
               {QStringLiteral("-window"), QString::number(window), QStringLiteral("png:-")});
    if (!grab.waitForFinished(10000))
        return false;
    // A failed read gives a null image, the loops run zero times, and the result is false.
    const QImage picture =
        QImage::fromData(grab.readAllStandardOutput()).convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            if (line[x] == colour.rgb())
                return true;
    }
    return false;
}

bool FocusEmptyTextField()
{
    for (int stop = 0; stop < 10; ++stop) {
        // A new owner on each try puts "-" on the clipboard, so a "q" read afterwards can only
        // come from this try's copy.
        TClipboardOwner marker("-", QStringLiteral("UTF8_STRING"));
        Type(QStringLiteral("q"));
        Key({QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});
        QDeadlineTimer deadline(500);
        while (!deadline.hasExpired() && Clipboard() != "q")
            QThread::msleep(30);
        // Read once more, because the wait above may have ended at its deadline.
        if (Clipboard() == "q") {
            Key(QStringLiteral("BackSpace"));
            return true;
        }
        // Nothing was copied here, so the focus moves to the next stop, for at most ten stops.
        Key(QStringLiteral("Tab"));
    }
    return false;
}

TClipboardOwner::TClipboardOwner(const QByteArray& content, const QString& type) : process(new QProcess)
{
    // In the foreground (-quiet), so that the process stays ours and ends with this object.
    process->start(QStringLiteral("xclip"),
                   {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                    QStringLiteral("-t"), type, QStringLiteral("-i")});
    if (process->waitForStarted(5000)) {
        process->write(content);
        // Written now: nothing else runs this process's event loop meanwhile.
        process->waitForBytesWritten(5000);
        // Closing standard input ends xclip's input, and only then does it take the selection.
        process->closeWriteChannel();
        process->waitForBytesWritten(1000);
    }
    // xclip takes the selection once its input has ended.
    QDeadlineTimer deadline(5000);
    // The constructor returns after at most five seconds either way, and Started() tells whether
    // xclip is still running.
    while (!deadline.hasExpired() && Clipboard(type) != content)
        QThread::msleep(30);
}

TClipboardOwner::~TClipboardOwner()
{
    // terminate is tried first, with kill only if the process is still running after three
    // seconds.
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
}

bool TClipboardOwner::Started() const
{
    // Starting does not count, so this is false while xclip is still being launched.
    return process->state() == QProcess::Running;
}
} // namespace XDesktop
