#pragma once

#include <QObject>
#include <Qt>

#include <memory>

// System-wide key combinations, received whatever window has the focus.
class IGlobalHotkeys : public QObject
{
    Q_OBJECT
public:
    // False when the combination is taken by another program or the platform has no global
    // keys; the caller carries on without it.
    virtual bool RegisterHotkey(int id, Qt::KeyboardModifiers modifiers, Qt::Key key) = 0;
    virtual void UnregisterHotkey(int id) = 0;

signals:
    void HotkeyPressed(int id);
};

// The X11 implementation when the program runs on X11 and VELBROOK_PLATFORM is not "null",
// else one whose registrations all fail.
std::unique_ptr<IGlobalHotkeys> CreateGlobalHotkeys();
// The implementation that registers nothing.
std::unique_ptr<IGlobalHotkeys> CreateNullGlobalHotkeys();
