// Where the program is built without X11: no X server to read or to grab keys on.
#include "platform/uDesktopSnapshot.h"
#include "platform/uGlobalHotkeys.h"

std::unique_ptr<IGlobalHotkeys> CreateX11GlobalHotkeys()
{
    return nullptr;
}

std::unique_ptr<IDesktopSnapshot> CreateX11DesktopSnapshot(TDesktopTransfer)
{
    return nullptr;
}

void SyncWithDisplay() {}

#include "platform/uClipboardSize.h"

std::optional<qint64> ClipboardOfferSize(const QString&, qint64)
{
    return std::nullopt;
}
