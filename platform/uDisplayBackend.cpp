#include "platform/uDisplayBackend.h"

#include <QGuiApplication>

namespace {
// What ChooseDisplayBackend put into the environment, taken out again once the toolkit read it.
bool choiceInEnvironment = false;
} // namespace

QByteArray DisplayPlatformFor(const QByteArray& qtPlatform, const QByteArray& waylandDisplay,
                              const QByteArray& sessionType, const QByteArray& xwayland)
{
    if (!qtPlatform.isEmpty())
        return {};
    const bool wayland = !waylandDisplay.isEmpty() || sessionType == "wayland";
    if (!wayland || (!xwayland.isEmpty() && xwayland != "0"))
        return "xcb";
    return "wayland;xcb";
}

void ChooseDisplayBackend()
{
    const QByteArray platform = DisplayPlatformFor(qgetenv("QT_QPA_PLATFORM"), qgetenv("WAYLAND_DISPLAY"),
                                                   qgetenv("XDG_SESSION_TYPE"), qgetenv("VELBROOK_XWAYLAND"));
    if (platform.isEmpty())
        return;
    qputenv("QT_QPA_PLATFORM", platform);
    choiceInEnvironment = true;
}

TDisplayBackend DisplayBackend()
{
    if (!qGuiApp)
        return TDisplayBackend::None;
    static const TDisplayBackend backend = [] {
        // The toolkit has read the choice: an editor started later makes its own.
        if (choiceInEnvironment)
            qunsetenv("QT_QPA_PLATFORM");
        const QString name = QGuiApplication::platformName();
        if (name == QLatin1String("xcb"))
            return TDisplayBackend::X11;
        if (name.startsWith(QLatin1String("wayland")))
            return TDisplayBackend::Wayland;
        return TDisplayBackend::None;
    }();
    // Tests may ask for the services that do nothing at any time.
    if (qEnvironmentVariable("VELBROOK_PLATFORM") == QLatin1String("null"))
        return TDisplayBackend::None;
    return backend;
}

bool CanPlaceWindows()
{
    return DisplayBackend() != TDisplayBackend::Wayland;
}
