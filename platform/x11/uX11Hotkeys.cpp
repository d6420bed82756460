#include "platform/uGlobalHotkeys.h"

std::unique_ptr<IGlobalHotkeys> CreateGlobalHotkeys()
{
    return CreateNullGlobalHotkeys();
}
