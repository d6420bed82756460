#pragma once

#include <QByteArray>

// The display system the program runs on. It is chosen once, before the application object
// exists (ChooseDisplayBackend), and read once from the application object it made; every
// platform service is made for that one backend.
enum class TDisplayBackend {
    X11,     // an X server (an X11 session, or XWayland on request)
    Wayland, // a Wayland compositor, natively
    None     // no display system the program knows (offscreen, or VELBROOK_PLATFORM=null)
};

// The toolkit's platform for the session described by these environment values: Wayland
// natively when the session is Wayland (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland"),
// with X11 as the fallback when the Wayland plugin is missing; X11 otherwise, or when
// VELBROOK_XWAYLAND is set to anything but "0" (XWayland on request). Empty when the user or
// a test named one already (QT_QPA_PLATFORM): that choice stands.
QByteArray DisplayPlatformFor(const QByteArray& qtPlatform, const QByteArray& waylandDisplay,
                              const QByteArray& sessionType, const QByteArray& xwayland);

// Applies DisplayPlatformFor to this process's environment. Call before the QApplication
// exists; the choice is not passed on to the programs Velbrook starts.
void ChooseDisplayBackend();
// The backend the application object runs on (read once, then kept).
TDisplayBackend DisplayBackend();

// False where the display system places windows itself (Wayland): the program then neither
// moves its windows (placement, edge snapping, the shake) nor covers the desktop by size and
// position, but asks for full-screen instead.
bool CanPlaceWindows();
