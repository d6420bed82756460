/*
 * A global hotkey service that accepts nothing: every registration reports failure and
 * unregistering does nothing.
 */
#include "platform/uGlobalHotkeys.h"

namespace {
class TNullHotkeys final : public IGlobalHotkeys
{
public:
    bool RegisterHotkey(int, Qt::KeyboardModifiers, Qt::Key, const QString&) override { return false; }
    void UnregisterHotkey(int) override {}
};
} // namespace

std::unique_ptr<IGlobalHotkeys> CreateNullGlobalHotkeys()
{
    return std::make_unique<TNullHotkeys>();
}
