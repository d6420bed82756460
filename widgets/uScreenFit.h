#pragma once

class QWidget;

// Keeps a top-level window within reach on a small or scaled screen: no larger than the work
// area of the screen that holds it (down to its minimum size), and inside it with its top-left
// corner, the title bar, always on the screen. Call it as the window shows and when it is
// activated (the window manager's frame is known by then).
void FitToScreen(QWidget* window);
