// The one place where the display backend picks the implementation of each platform service.
#include "platform/uDesktopSnapshot.h"
#include "platform/uDisplayBackend.h"
#include "platform/uGlobalHotkeys.h"

std::unique_ptr<IDesktopSnapshot> CreateDesktopSnapshot(TDesktopTransfer transfer)
{
    switch (DisplayBackend()) {
    case TDisplayBackend::X11:
        // An X server whose snapshot cannot be made falls through to Qt's grab.
        if (auto x11 = CreateX11DesktopSnapshot(transfer))
            return x11;
        break;
    case TDisplayBackend::Wayland:
        // On Wayland the compositor's copy is preferred, otherwise the portal, never Qt's grab.
        if (auto copy = CreateScreenCopyDesktopSnapshot())
            return copy;
        return CreatePortalDesktopSnapshot();
    case TDisplayBackend::None:
        break;
    }
    return CreateQtDesktopSnapshot();
}

std::unique_ptr<IGlobalHotkeys> CreateGlobalHotkeys()
{
    switch (DisplayBackend()) {
    case TDisplayBackend::X11:
        // As for snapshots, X11 without usable grabs ends in the implementation that registers
        // nothing.
        if (auto x11 = CreateX11GlobalHotkeys())
            return x11;
        break;
    case TDisplayBackend::Wayland:
        return CreatePortalGlobalHotkeys();
    case TDisplayBackend::None:
        break;
    }
    return CreateNullGlobalHotkeys();
}
