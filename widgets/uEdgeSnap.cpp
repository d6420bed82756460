/*
 * Snaps a top-level window to the work-area edges after moves. The event filter tracks how long
 * the window has been shown and calls Snap on each Move. Snap skips moves in the first second,
 * hidden windows and any non-normal state, then asks SnapToEdges for the position.
 */
#include "widgets/uEdgeSnap.h"

#include "core/uScreenSnap.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

TEdgeSnap::TEdgeSnap(QWidget* w) : QObject(w), window(w)
{
    window->installEventFilter(this);
}

bool TEdgeSnap::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window) {
        if (event->type() == QEvent::Show)
            shownSince.start();
        else if (event->type() == QEvent::Hide)
            shownSince.invalidate();
        else if (event->type() == QEvent::Move)
            Snap();
    }
    return QObject::eventFilter(watched, event);
}

void TEdgeSnap::Snap()
{
    // Masking off WindowActive leaves only the size state, so an active normal window still snaps.
    if (!window->isVisible() || !shownSince.isValid() || shownSince.elapsed() < 1000 ||
        (window->windowState() & ~Qt::WindowActive) != Qt::WindowNoState)
        return;
    const QRect frame = window->frameGeometry();
    const QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = window->screen();
    if (!screen)
        return;
    const QPoint snapped = SnapToEdges(frame, screen->availableGeometry());
    // The move raises another Move event, and a snapped frame returns its own top-left, so this
    // check ends the chain.
    if (snapped != frame.topLeft())
        window->move(snapped);
}
