#include "settings/uWindowPlacement.h"

#include "settings/uKvPlatform.h"

#include <QEvent>
#include <QMargins>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {
QMargins FrameMargins(const QWidget* window)
{
    const QRect frame = window->frameGeometry(), client = window->geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

void Place(QWidget* window, const QRect& outer)
{
    const QMargins frame = FrameMargins(window);
    window->move(outer.topLeft()); // a window's position is its frame's
    window->resize(outer.size().shrunkBy(frame));
    TMisc::MakeFullyVisible(window);
}

// Waits, after the window is first shown, until the window manager has framed it, then places
// the window again with the frame taken into account. Gives up after a few seconds (no window
// manager, or a frameless window: the first placement was right).
class TFramePlacement final : public QObject
{
public:
    TFramePlacement(QWidget* target, const QRect& bounds) : QObject(target), window(target), outer(bounds)
    {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
            QTimer::singleShot(5000, this, [this] { deleteLater(); });
            [[fallthrough]];
        case QEvent::Move:
        case QEvent::Resize:
            if (window->isVisible() && !FrameMargins(window).isNull()) {
                window->removeEventFilter(this);
                deleteLater();
                // Outside the event being delivered, which reports the old geometry.
                QTimer::singleShot(0, window, [w = window, r = outer] { Place(w, r); });
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    QPointer<QWidget> window;
    QRect outer;
};

class TNormalBounds final : public QObject
{
public:
    explicit TNormalBounds(QWidget* target) : QObject(target), window(target)
    {
        setObjectName(QStringLiteral("normalBounds"));
        target->installEventFilter(this);
    }
    QRect bounds;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        const bool normal = (window->windowState() & ~Qt::WindowActive) == Qt::WindowNoState;
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
            if (normal && window->isVisible())
                Record(window->frameGeometry());
            break;
        case QEvent::Hide:
            // Still framed as it was shown: the frame goes only once the window manager sees it hidden.
            if (normal)
                Record(window->frameGeometry());
            break;
        case QEvent::WindowStateChange:
            // The window manager may report the maximized bounds just before the maximized state:
            // they were never the normal ones.
            if ((window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) &&
                bounds == window->frameGeometry() && before.isValid())
                bounds = before;
            break;
        default:
            break;
        }
        return false;
    }

private:
    void Record(const QRect& frame)
    {
        if (frame == bounds)
            return;
        before = bounds;
        bounds = frame;
    }

    QWidget* window;
    QRect before;
};
} // namespace

void TWindowPlacement::Track(QWidget* window)
{
    new TNormalBounds(window);
}

QRect TWindowPlacement::OuterNormalBounds(const QWidget* window)
{
    const auto* tracked = window->findChild<TNormalBounds*>(QStringLiteral("normalBounds"), Qt::FindDirectChildrenOnly);
    if (tracked && tracked->bounds.isValid())
        return tracked->bounds;
    return window->normalGeometry().marginsAdded(FrameMargins(window));
}

void TWindowPlacement::Apply(QWidget* window, const QRect& outer)
{
    Place(window, outer);
    if (!window->isVisible())
        new TFramePlacement(window, outer);
}
