#pragma once

#include <QElapsedTimer>
#include <QObject>

class QWidget;

// Makes a top-level window snap to the screen edges: moved (by the user, or by another
// program) to within 16 pixels of an edge of the work area of its screen, its frame lands on
// that edge (SnapToEdges). The moves that place the window in the first second after it shows
// (its own placement, the window manager's) stay as they are, and so does a maximized or
// full-screen window.
class TEdgeSnap : public QObject
{
public:
    explicit TEdgeSnap(QWidget* w);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Snap();

    QWidget* window;
    QElapsedTimer shownSince;
};
