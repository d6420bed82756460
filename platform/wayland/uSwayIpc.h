#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QRect>

#include <optional>

// sway's own control socket ($SWAYSOCK): what the compositor knows of its windows.
namespace SwayIpc {

// The rectangle of the focused window, border included, in the layout's logical coordinates;
// nothing when the program does not run under sway, the socket does not answer, or no window
// has the focus (an empty workspace).
std::optional<QRect> FocusedWindow();

// The focused window of a tree as sway's get_tree gives it (split out for the tests).
std::optional<QRect> FocusedWindowOf(const QJsonObject& tree);

} // namespace SwayIpc
