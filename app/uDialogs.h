#pragma once

#include <QString>

// The program's messages go through this small service: the program installs one built on
// message boxes, tests install a recorder and assert the exact texts without a modal window.
// Texts are passed as the program's English resource strings; the service translates them
// when they are shown.
class IDialogs
{
public:
    virtual ~IDialogs() = default;
    // Information icon, one OK button (results and errors of guarded commands).
    virtual void Information(const QString& text) = 0;
    // Confirmation icon with Yes and No; true for Yes.
    virtual bool Confirm(const QString& text) = 0;
    // The application-wide error report: a message box holding the error's text.
    virtual void Error(const QString& text) = 0;
};

// The installed service; a silent one that answers No until the program installs its own.
IDialogs& Dialogs();
// Installs a service (not owned); nullptr goes back to the silent one.
void SetDialogs(IDialogs* dialogs);
