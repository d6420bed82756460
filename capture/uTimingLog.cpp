/*
 * Appends marks in monotonic milliseconds to the log named by VELBROOK_TIMING; every function
 * returns at once when the variable is unset or the file could not be opened. A mark is written at
 * once, after a sync with the display, or after a widget's next paint. For the last, a one-shot
 * event filter sees the paint, removes itself and leaves the mark to a zero-delay timer, which
 * runs after that paint has finished.
 */
#include "capture/uTimingLog.h"

#include "platform/uDesktopSnapshot.h"

#include <QByteArray>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtGlobal>

#include <cstdio>
#include <ctime>

namespace {
FILE* LogFile()
{
    // Opened once on first use; when fopen fails the pointer stays null and the log is off for the
    // whole run.
    static FILE* file = [] {
        const QByteArray name = qgetenv("VELBROOK_TIMING");
        if (name.isEmpty())
            return static_cast<FILE*>(nullptr);
        return name == "-" ? stderr : std::fopen(name.constData(), "a");
    }();
    return file;
}
} // namespace

bool TimingEnabled()
{
    return LogFile() != nullptr;
}

void TimingMark(const char* event)
{
    FILE* f = LogFile();
    if (!f)
        return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example 5 s and 250000 ns give 5000.250.
    std::fprintf(f, "%.3f %s\n", double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6, event);
    // Flushed at each mark so the line is in the file at once for the script reading it.
    std::fflush(f);
}

void TimingMarkOnScreen(const char* event)
{
    if (!TimingEnabled())
        return;
    SyncWithDisplay();
    TimingMark(event);
}

namespace {
// Waits for one paint of its widget; the paint goes to the server before the next timer runs.
class TPaintWatch : public QObject
{
public:
    TPaintWatch(QObject* widget, const char* what) : QObject(widget), event(what)
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, [what = event] { TimingMarkOnScreen(what); });
            deleteLater();
        }
        return false;
    }

private:
    const char* event;
};
} // namespace

void TimingMarkAfterPaint(QObject* widget, const char* event)
{
    if (TimingEnabled() && widget)
        new TPaintWatch(widget, event);
}
