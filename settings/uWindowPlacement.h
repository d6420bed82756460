#pragma once

#include <QRect>

class QWidget;

// The main window's placement as the settings file keeps it: outer bounds, frame included.
// The window manager tells the frame only once the window is shown, so a placement applied
// before that is completed (the size corrected by the frame) when the frame becomes known.
class TWindowPlacement
{
public:
    TWindowPlacement() = delete;

    // From now on keeps the window's outer bounds in its normal state as the window manager
    // reports them. The toolkit's own record cannot serve: on X11 the window manager's answer to
    // a state change comes later (a maximized window read at once still has its maximized size),
    // and a hidden window has lost its frame.
    static void Track(QWidget* window);
    // The outer bounds of the window in its normal state, also while it is maximized, minimized
    // or hidden: the last ones tracked while the window was shown in its normal state.
    static QRect OuterNormalBounds(const QWidget* window);
    // Moves the window's outer top-left corner to `outer`'s and gives it `outer`'s outer size,
    // then moves it (never resizes it) into the work area of the screen that holds it.
    static void Apply(QWidget* window, const QRect& outer);
};
