#include "settings/uWindowPlacement.h"

#include "settings/uKvPlatform.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {
QMargins FrameMargins(const QWidget* window)
{
    // The frame as the window manager has it now; the widget's own record may be older. While
    // the window manager is still framing the window the toolkit may read a frame smaller than
    // the window (negative margins): not known yet.
    if (const QWindow* handle = window->windowHandle()) {
        const QMargins margins = handle->frameMargins();
        if (margins.left() < 0 || margins.top() < 0 || margins.right() < 0 || margins.bottom() < 0)
            return {};
        return margins;
    }
    const QRect frame = window->frameGeometry(), client = window->geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

void Place(QWidget* window, const QRect& outer)
{
    const QMargins frame = FrameMargins(window);
    const QScreen* screen = QGuiApplication::screenAt(outer.center());
    if (!screen)
        screen = window->screen();
    // The size first, no larger than the work area (a placement stored on a larger screen, or
    // at a smaller scale): the window's minimum size may still make it larger than asked.
    QSize size = outer.size();
    if (screen)
        size = size.boundedTo(screen->availableGeometry().size());
    window->resize(size.shrunkBy(frame));
    QRect bounds(outer.topLeft(), window->size().grownBy(frame));
    // Moved into the work area of the monitor that holds it (MakeFullyVisible's rule, worked out
    // here on the frame as the window manager has it).
    if (screen)
        bounds.moveTopLeft(TMisc::FullyVisiblePosition(bounds, screen->availableGeometry()));
    // The client's own position: the toolkit's record of the frame may still be the unframed one.
    window->setGeometry(bounds.marginsRemoved(frame));
}

// Waits, after the window is first shown, until the window manager has framed it, then places
// the window again with the frame taken into account. The frame may come without any move or
// resize of the window (the window manager keeps the client where it was asked), so it is
// looked for a few times a second. Gives up after a few seconds (no window manager, or a
// frameless window: the first placement was right).
class TFramePlacement final : public QObject
{
public:
    TFramePlacement(QWidget* target, const QRect& bounds) : QObject(target), window(target), outer(bounds)
    {
        target->installEventFilter(this);
        poll.setInterval(50);
        connect(&poll, &QTimer::timeout, this, &TFramePlacement::Check);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
            QTimer::singleShot(5000, this, [this] { deleteLater(); });
            poll.start();
            [[fallthrough]];
        case QEvent::Move:
        case QEvent::Resize:
            // Outside the event being delivered, which reports the old geometry.
            QTimer::singleShot(0, this, &TFramePlacement::Check);
            break;
        default:
            break;
        }
        return false;
    }

private:
    void Check()
    {
        if (!window || !window->isVisible() || FrameMargins(window).isNull())
            return;
        window->removeEventFilter(this);
        poll.stop();
        deleteLater();
        Place(window, outer);
    }

    QPointer<QWidget> window;
    QRect outer;
    QTimer poll;
};

class TNormalBounds final : public QObject
{
public:
    explicit TNormalBounds(QWidget* target) : QObject(target), window(target)
    {
        setObjectName(QStringLiteral("normalBounds"));
        target->installEventFilter(this);
    }

    // Null until the window has been shown in its normal state.
    QRect Outer()
    {
        if (window->isVisible())
            Update();
        return client.isValid() ? client.marginsAdded(frame) : QRect();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
            if (window->isVisible())
                Update();
            break;
        case QEvent::Hide:
            // Still framed: the window manager takes the frame away once it sees the window hidden.
            Update();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void Update()
    {
        if ((window->windowState() & ~Qt::WindowActive) != Qt::WindowNoState)
            return;
        const QMargins margins = FrameMargins(window);
        const QRect geometry = window->geometry();
        // The window manager may report the maximized bounds before the maximized state (or
        // after the state has been set back to normal): bounds that cover the whole work area
        // are taken for those.
        const QRect outer = geometry.marginsAdded(margins.isNull() ? frame : margins);
        if (const QScreen* screen = window->screen(); screen &&
                                                      outer.width() >= screen->availableGeometry().width() &&
                                                      outer.height() >= screen->availableGeometry().height())
            return;
        client = geometry;
        if (!margins.isNull())
            frame = margins;
    }

    QWidget* window;
    QRect client;
    QMargins frame;
};
} // namespace

void TWindowPlacement::Track(QWidget* window)
{
    new TNormalBounds(window);
}

QRect TWindowPlacement::OuterNormalBounds(const QWidget* window)
{
    auto* tracked =
        window->findChild<TNormalBounds*>(QStringLiteral("normalBounds"), Qt::FindDirectChildrenOnly);
    if (const QRect outer = tracked ? tracked->Outer() : QRect(); outer.isValid())
        return outer;
    return window->normalGeometry().marginsAdded(FrameMargins(window));
}

void TWindowPlacement::Apply(QWidget* window, const QRect& outer)
{
    Place(window, outer);
    if (!window->isVisible())
        new TFramePlacement(window, outer);
}
