// Chooses the null implementations where no other platform is built in.
#include "platform/uGlobalHotkeys.h"

std::unique_ptr<IGlobalHotkeys> CreateGlobalHotkeys()
{
    return CreateNullGlobalHotkeys();
}

#include "platform/uDesktopSnapshot.h"

std::unique_ptr<IDesktopSnapshot> CreateDesktopSnapshot(TDesktopTransfer)
{
    return CreateQtDesktopSnapshot();
}

void SyncWithDisplay() {}

#include "platform/uClipboardSize.h"

std::optional<qint64> ClipboardOfferSize(const QString&, qint64)
{
    return std::nullopt;
}
