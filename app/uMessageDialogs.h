#pragma once

#include "core/uDialogs.h"

// The program's message service: message boxes over the main window, texts translated as
// they are shown.
class TMessageBoxDialogs final : public IDialogs
{
public:
    void Information(const QString& text) override;
    bool Confirm(const QString& text) override;
    bool ConfirmTrust(const QString& text) override;
    void Error(const QString& text) override;
    int Ask(const QString& text, const QStringList& buttons) override;

private:
    // A question with Yes and No; `defaultButton` (a QMessageBox::StandardButton) answers Return.
    static bool AskYesNo(const QString& text, int defaultButton);
};
