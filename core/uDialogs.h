#pragma once

#include <QString>
#include <QStringList>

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
    // The same for a question whose Yes trusts a server that could not be verified: No is the
    // default button, so that Return never trusts.
    virtual bool ConfirmTrust(const QString& text) { return Confirm(text); }
    // The application-wide error report: a message box holding the error's text.
    virtual void Error(const QString& text) = 0;
    // A question with buttons of its own: the first button is the default and answers Escape.
    // The result is the index of the chosen button, or -1 when the dialog was closed with its
    // own close box.
    virtual int Ask(const QString& text, const QStringList& buttons)
    {
        Q_UNUSED(text);
        Q_UNUSED(buttons);
        return -1;
    }
};

// The installed service; a silent one that answers No until the program installs its own.
IDialogs& Dialogs();
// Installs a service (not owned); nullptr goes back to the silent one.
void SetDialogs(IDialogs* dialogs);
