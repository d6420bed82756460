/*
 * Keeps the installed dialog service. Until SetDialogs installs one, a silent service shows
 * nothing and answers false to each Confirm.
 */
#include "core/uDialogs.h"

namespace {
class TSilentDialogs final : public IDialogs
{
public:
    void Information(const QString&) override {}
    bool Confirm(const QString&) override { return false; }
    void Error(const QString&) override {}
};
TSilentDialogs silent;
IDialogs* installed = &silent;
} // namespace

IDialogs& Dialogs()
{
    return *installed;
}
void SetDialogs(IDialogs* dialogs)
{
    installed = dialogs ? dialogs : &silent;
}
