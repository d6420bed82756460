/*
 * Holds the conversion from logical to device pixels, the Qt-based fallback snapshot, and helpers
 * for pictures the size of the desktop. ToDevicePixels rounds each edge rather than the size, so
 * rectangles that meet in logical units still meet in device pixels. The fallback grabs through
 * the primary screen, so its area is turned back into that screen's logical coordinates.
 * NewLargePicture backs a big picture with 2 MiB aligned memory marked for huge pages, and
 * PrefaultPicture maps a picture's pages in one call before it is filled.
 */
#include "platform/uDesktopSnapshot.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

QRect ToDevicePixels(const QRectF& r, qreal ratio)
{
    // Left 10.3, width 20.4, ratio 1.5: x0 = lround(15.45) = 15, x1 = lround(46.05) = 46, width
    // 31, where scaling the width alone would give 31 only by chance.
    const int x0 = int(std::lround(r.left() * ratio)), y0 = int(std::lround(r.top() * ratio));
    const int x1 = int(std::lround((r.left() + r.width()) * ratio));
    const int y1 = int(std::lround((r.top() + r.height()) * ratio));
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

namespace {

class TQtDesktopSnapshot : public IDesktopSnapshot
{
public:
    QRect VirtualDesktop() const override
    {
        const QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? ToDevicePixels(screen->virtualGeometry(), screen->devicePixelRatio()) : QRect();
    }

    void Grab(const QRect& area, QImage& picture) override
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen)
            throw std::runtime_error("No screen to capture");
        const qreal r = screen->devicePixelRatio();
        // The device-pixel area is divided by the ratio and made relative to the primary screen's
        // top-left, in its logical units.
        const QRect logical((QPointF(area.topLeft()) / r).toPoint() - screen->geometry().topLeft(),
                            (QSizeF(area.size()) / r).toSize());
        QImage image =
            screen->grabWindow(0, logical.x(), logical.y(), logical.width(), logical.height()).toImage();
        if (image.isNull())
            throw std::runtime_error("The screen cannot be read");
        // The size then counts device pixels. Rounding through logical units can be a pixel off,
        // so the grab is scaled to exactly the requested size.
        image.setDevicePixelRatio(1);
        if (image.size() != area.size())
            image = image.scaled(area.size());
        picture = image.convertToFormat(QImage::Format_RGB32);
    }

    std::optional<TPointerImage> Pointer() override { return std::nullopt; }

    std::optional<QRect> ForegroundWindowRect() override
    {
        const QWindow* w = QGuiApplication::focusWindow();
        if (!w)
            return std::nullopt;
        return ToDevicePixels(w->frameGeometry(), w->devicePixelRatio());
    }
};

} // namespace

QRect IDesktopSnapshot::ScreenArea(const QScreen* screen) const
{
    return ToDevicePixels(screen->geometry(), screen->devicePixelRatio());
}

std::unique_ptr<IDesktopSnapshot> CreateQtDesktopSnapshot()
{
    return std::make_unique<TQtDesktopSnapshot>();
}

QImage NewLargePicture(const QSize& size, QImage::Format format)
{
    constexpr size_t huge = size_t(2) << 20;
    const int depth = QImage(1, 1, format).depth();
    // Rows are padded to 32 bits: width 1920 at depth 32 gives 7680 bytes; 1080 rows give
    // 8,294,400 bytes.
    const qsizetype stride = ((qsizetype(size.width()) * depth + 31) / 32) * 4;
    const size_t bytes = size_t(stride) * size_t(std::max(size.height(), 0));
    if (size.isEmpty() || bytes < huge)
        return QImage(size, format);
    // aligned_alloc wants a multiple of the alignment: 8,294,400 bytes round up to four 2 MiB
    // blocks, 8,388,608.
    const size_t rounded = (bytes + huge - 1) / huge * huge;
    void* data = std::aligned_alloc(huge, rounded);
    if (!data)
        return QImage(size, format);
    madvise(data, rounded, MADV_HUGEPAGE);
    // The picture owns the block; std::free releases it when the last copy is destroyed.
    return QImage(static_cast<uchar*>(data), size.width(), size.height(), stride, format, &std::free, data);
}

void PrefaultPicture(QImage& picture)
{
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<uintptr_t>(picture.bits()) & ~(page - 1);
    const auto end = reinterpret_cast<uintptr_t>(picture.bits()) + uintptr_t(picture.sizeInBytes());
    constexpr uintptr_t huge = uintptr_t(2) << 20;
    // Huge pages only fit 2 MiB aligned ranges that lie inside the buffer, so the start is rounded
    // up and the end down.
    const uintptr_t hugeBegin = (begin + huge - 1) & ~(huge - 1), hugeEnd = end & ~(huge - 1);
    if (hugeEnd > hugeBegin)
        madvise(reinterpret_cast<void*>(hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE);
    // Every page from the first one touched to the end is mapped writable in one call.
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

void DrawPointer(QImage& picture, const QPoint& origin, const TPointerImage& pointer)
{
    QPainter p(&picture);
    p.drawImage(pointer.position - pointer.hotSpot - origin, pointer.image);
}
