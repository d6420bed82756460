#pragma once

// What every harness shares: the application object the units expect, made once, and a way to
// fail loudly when a checked property does not hold (libFuzzer keeps the input then).

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace Fuzz {

enum class TApp { Core, Gui, Widgets };

// Makes the application object once. Gui and widget harnesses draw nowhere (offscreen).
inline void EnsureApplication(TApp kind)
{
    // Never destroyed: the toolkit's own globals are gone by the time static objects end.
    static QCoreApplication* app = nullptr;
    if (app)
        return;
    static int argc = 1;
    static char name[] = "velbrook-fuzz";
    static char* argv[] = {name, nullptr};
    if (kind != TApp::Core)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    switch (kind) {
    case TApp::Core:
        app = new QCoreApplication(argc, argv);
        break;
    case TApp::Gui:
        app = new QGuiApplication(argc, argv);
        break;
    case TApp::Widgets:
        app = new QApplication(argc, argv);
        break;
    }
}

// A property the unit promises does not hold for this input: report it and abort, so that
// libFuzzer keeps the input as a crash.
[[noreturn]] inline void Fail(const char* what, const QString& detail = QString())
{
    std::fprintf(stderr, "property failed: %s\n%s\n", what, qPrintable(detail));
    std::abort();
}

inline void Check(bool holds, const char* what, const QString& detail = QString())
{
    if (!holds)
        Fail(what, detail);
}

// Reads fixed-size values off the front of the input; past its end everything is zero.
class TReader
{
public:
    TReader(const uint8_t* data, size_t size) : p(data), left(size) {}
    uint8_t Byte()
    {
        if (!left)
            return 0;
        --left;
        return *p++;
    }
    uint16_t Word()
    {
        const uint16_t low = Byte();
        return uint16_t(low | (Byte() << 8));
    }
    // A value in [low, high].
    int Range(int low, int high) { return low + int(Word() % unsigned(high - low + 1)); }
    QByteArray Rest()
    {
        QByteArray bytes(reinterpret_cast<const char*>(p), qsizetype(left));
        p += left;
        left = 0;
        return bytes;
    }

private:
    const uint8_t* p;
    size_t left;
};

} // namespace Fuzz
