#pragma once

#include <QObject>
#include <QString>
#include <Qt>

#include <memory>

// System-wide key combinations, received whatever window has the focus.
class IGlobalHotkeys : public QObject
{
    Q_OBJECT
public:
    // False when the combination is taken by another program or the platform has no global
    // keys; the caller carries on without it.
    // `description` names the command where the desktop lists the program's keys.
    virtual bool RegisterHotkey(int id, Qt::KeyboardModifiers modifiers, Qt::Key key,
                                const QString& description = QString()) = 0;
    virtual void UnregisterHotkey(int id) = 0;
    // True where the session could have global keys but the desktop gives the program none (a
    // Wayland desktop without the global shortcuts portal): the user binds the commands to keys
    // in the desktop's own settings instead.
    virtual bool KeysLeftToDesktop() const { return false; }

signals:
    void HotkeyPressed(int id);
};

// The implementation for the running display backend: key grabs on X11, the desktop's global
// shortcuts portal on Wayland where it has one; else one whose registrations all fail.
std::unique_ptr<IGlobalHotkeys> CreateGlobalHotkeys();
// The X11 one; nothing without an X server.
std::unique_ptr<IGlobalHotkeys> CreateX11GlobalHotkeys();
// The desktop portal's (Wayland); one whose registrations fail and that leaves the keys to the
// desktop when the portal has no global shortcuts.
std::unique_ptr<IGlobalHotkeys> CreatePortalGlobalHotkeys();
// The implementation that registers nothing.
std::unique_ptr<IGlobalHotkeys> CreateNullGlobalHotkeys();
