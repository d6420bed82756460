#include "capture/uTimingLog.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>
#include <ctime>

namespace {
FILE* LogFile()
{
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
    std::fprintf(f, "%.3f %s\n", double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6, event);
    std::fflush(f);
}
