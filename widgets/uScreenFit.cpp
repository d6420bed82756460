#include "widgets/uScreenFit.h"

#include "settings/uKvPlatform.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {
// The frame the window manager puts around the window; before it has framed the window, room
// for a title bar and thin borders is kept.
QMargins Frame(const QWidget* window)
{
    if (window->windowFlags() & Qt::FramelessWindowHint)
        return {};
    if (const QWindow* handle = window->windowHandle()) {
        const QMargins m = handle->frameMargins();
        if (!m.isNull() && m.left() >= 0 && m.top() >= 0 && m.right() >= 0 && m.bottom() >= 0)
            return m;
    }
    return {4, 32, 4, 4};
}
} // namespace

void FitToScreen(QWidget* window)
{
    if (!window || (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const QScreen* screen = QGuiApplication::screenAt(window->frameGeometry().center());
    if (!screen)
        screen = window->screen();
    if (!screen)
        return;
    const QSize room = screen->availableGeometry().size().shrunkBy(Frame(window));
    // A work area being changed (a panel starting) may be read empty for a moment.
    if (room.width() < 100 || room.height() < 100)
        return;
    const QSize size = window->size();
    // The layout's smallest size counts before the layout has first set the window's minimum.
    if (size.width() > room.width() || size.height() > room.height())
        window->resize(
            size.boundedTo(room).expandedTo(window->minimumSize()).expandedTo(window->minimumSizeHint()));
    TMisc::MakeFullyVisible(window);
}
