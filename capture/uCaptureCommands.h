#pragma once

#include "platform/uDesktopSnapshot.h"

#include <QImage>

#include <optional>

class QWidget;

// The two screen-capture commands. The main window calls them and makes a returned picture its
// current image; they touch nothing else of the main window.
namespace CaptureCommands {

// Runs the region-selection overlay over the whole desktop and returns the chosen rectangle
// of the snapshot, or nothing when the user cancelled or chose an empty rectangle. The two
// settings go to the overlay and are read back from it whatever the outcome, so a guide toggle
// made meanwhile becomes the setting. Nothing happens while another overlay or the desktop's
// window picker is open.
std::optional<QImage> CaptureRegion(QWidget* owner, bool& bShowGuides, bool& bCaptureMouse);

// The foreground window's frame rectangle cut from a snapshot of the desktop, never with the
// pointer. The parts of the rectangle outside the desktop are left out. Where the desktop does
// not tell the foreground window (Wayland), the window the user picks in its own dialog. Throws
// std::runtime_error when there is no foreground window or the screen cannot be read; does
// nothing (returns a null picture) while an overlay or the desktop's picker is open.
QImage CaptureForegroundWindow(IDesktopSnapshot* snapshot = nullptr);

// True while a region overlay is open: capture hotkeys are ignored meanwhile.
bool OverlayOpen();

} // namespace CaptureCommands
