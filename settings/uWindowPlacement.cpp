#include "settings/uWindowPlacement.h"

#include "settings/uKvPlatform.h"

#include <QEvent>
#include <QMargins>
#include <QPointer>
#include <QScreen>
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
        const QEvent::Type type = event->type();
        if ((type != QEvent::Show && type != QEvent::Move && type != QEvent::Resize) || !window->isVisible() ||
            (window->windowState() & ~Qt::WindowActive) != Qt::WindowNoState)
            return false;
        // The window manager may report the maximized bounds before the maximized state: a
        // frame that covers the whole work area is taken for those.
        const QRect frame = window->frameGeometry();
        const QScreen* screen = window->screen();
        const QRect area = screen ? screen->availableGeometry() : QRect();
        if (!screen || frame.width() < area.width() || frame.height() < area.height())
            bounds = frame;
        return false;
    }

private:
    QWidget* window;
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
