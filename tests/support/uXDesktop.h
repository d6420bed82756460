#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>

// What a user does on the test display, done from outside the program: keys, typing, mouse
// drags and clicks through xdotool, the clipboard through xclip. Needs DISPLAY.
namespace XDesktop {
// xdotool key with the given combinations ("ctrl+super+Print", "Tab"), one after the other.
bool Key(const QStringList& combinations);
bool Key(const QString& combination);
// Types the text into the window that has the keyboard focus.
bool Type(const QString& text);
// Holds or releases a key ("ctrl").
bool KeyDown(const QString& key);
bool KeyUp(const QString& key);
// Raises the window and gives it the focus; waits until the window manager reports it active.
bool Activate(qulonglong window, int timeoutMs = 5000);
qulonglong ActiveWindow();
// The window's position and size on the root window.
QRect Geometry(qulonglong window);
// Presses the left button at `from`, moves in a few steps to `to` and releases it there.
bool Drag(const QPoint& from, const QPoint& to);
bool DoubleClick(const QPoint& at);
// The clipboard's content of the given type (text when empty), as xclip reads it.
QByteArray Clipboard(const QString& type = QString());
// The root window's size.
QSize ScreenSize();
// The window's picture on screen holds a pixel of exactly `colour`.
bool WindowShows(qulonglong window, const QColor& colour);
// Moves the keyboard focus of the active window with Tab to its next empty text field (the
// main window's description): a letter typed there is what Ctrl+A, Ctrl+C copies; elsewhere
// nothing is copied. False when no such field came within ten Tab stops.
bool FocusEmptyTextField();

// Owns the clipboard with the given content until it is destroyed or another client takes it.
class TClipboardOwner
{
public:
    TClipboardOwner(const QByteArray& content, const QString& type);
    ~TClipboardOwner();
    bool Started() const;

private:
    std::unique_ptr<QProcess> process;
};
} // namespace XDesktop
