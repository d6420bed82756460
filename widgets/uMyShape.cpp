/*
 * Draws a frame over its parent in the parent's device pixels, from a widget placed in whole
 * logical pixels. SetBounds stores FBounds, and Place sizes the widget to cover it. paintEvent
 * scales and shifts the painter back to the parent's device pixels before Draw. Mouse handlers map
 * each position through DevicePos to frame-relative device pixels, and bClicked links a left press
 * to the release that may emit Click.
 */
#include "widgets/uMyShape.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

TMyShape::TMyShape(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    // No background is filled before painting, so the parent stays visible where Draw lays nothing
    // down.
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
}

qreal TMyShape::PixelRatio() const
{
    // Taken from the parent because FBounds is in the parent's device pixels.
    return parentWidget() ? parentWidget()->devicePixelRatioF() : devicePixelRatioF();
}

void TMyShape::SetBounds(int left, int top, int width, int height)
{
    // Negative sizes become 0, making FBounds empty, so nothing is painted.
    FBounds = QRect(left, top, std::max(width, 0), std::max(height, 0));
    Place();
}

// The widget covers whole logical pixels; the frame's own pixels may start inside the first one.
void TMyShape::Place()
{
    const qreal r = PixelRatio();
    // Example with ratio 1.5 and bounds (3, 3, 10, 10): x0 = floor(2) = 2 and x1 = ceil(8.67) = 9,
    // so the widget is 7 logical pixels wide, covering device pixels 3 to 13.5.
    const int x0 = int(std::floor(FBounds.left() / r));
    const int y0 = int(std::floor(FBounds.top() / r));
    const int x1 = int(std::ceil((FBounds.left() + FBounds.width()) / r));
    const int y1 = int(std::ceil((FBounds.top() + FBounds.height()) / r));
    setGeometry(x0, y0, x1 - x0, y1 - y0);
    update();
}

QPoint TMyShape::DeviceOrigin() const
{
    const qreal r = PixelRatio();
    // In the example above, x 2 times 1.5 gives device origin 3.
    return QPoint(int(std::lround(x() * r)), int(std::lround(y() * r)));
}

// From the global position: Qt may round the local one to whole logical pixels.
QPoint TMyShape::DevicePos(const QMouseEvent* event) const
{
    const qreal r = PixelRatio();
    const QPointF global = event->globalPosition() * r;
    const QPointF parentOrigin =
        (parentWidget() ? parentWidget()->mapToGlobal(QPointF(0, 0)) : QPointF(0, 0)) * r;
    // Made relative to FBounds, not the widget, because the widget may start before the frame's
    // first pixel.
    return QPoint(int(std::lround(global.x() - parentOrigin.x())),
                  int(std::lround(global.y() - parentOrigin.y()))) -
           FBounds.topLeft();
}

void TMyShape::SetPen(const QColor& color, Qt::PenStyle style, TPenMode mode)
{
    FPenColor = color;
    FPenStyle = style;
    FPenMode = mode;
    update();
}

void TMyShape::SetBrush(const QColor& color, Qt::BrushStyle style)
{
    FBrushColor = color;
    FBrushStyle = style;
    update();
}

void TMyShape::paintEvent(QPaintEvent*)
{
    if (FBounds.isEmpty())
        return;
    QPainter p(this);
    const qreal r = PixelRatio();
    // One painter unit becomes one device pixel, and the shift lets Draw use the parent's
    // coordinates.
    p.scale(1 / r, 1 / r);
    p.translate(-DeviceOrigin());
    Draw(p);
}

void TMyShape::Draw(QPainter& p) const
{
    if (FBounds.isEmpty())
        return;
    p.save();
    if (FPenMode == pmNotXor)
        p.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
    if (FBrushColor.isValid() && FBrushStyle != Qt::NoBrush)
        p.fillRect(FBounds.adjusted(1, 1, -1, -1), QBrush(FBrushColor, FBrushStyle));
    if (FPenStyle != Qt::NoPen) {
        QPen pen(FPenColor, 0, FPenStyle);
        // Cosmetic keeps the outline one device pixel wide despite the painter's scale.
        pen.setCosmetic(true);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // A stroked QRect covers its size plus the pen width: the outline lands on the outermost pixels.
        p.drawRect(FBounds.adjusted(0, 0, -1, -1));
    }
    // Keeps the composition mode and pen from leaking into a caller's painter.
    p.restore();
}

void TMyShape::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        bClicked = true;
    emit MouseDown(event->button(), event->modifiers(), DevicePos(event));
}

void TMyShape::mouseMoveEvent(QMouseEvent* event)
{
    emit MouseMove(event->buttons(), event->modifiers(), DevicePos(event));
}

void TMyShape::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint pos = DevicePos(event);
    const bool click =
        event->button() == Qt::LeftButton && bClicked && rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton)
        bClicked = false;
    emit MouseUp(event->button(), event->modifiers(), pos);
    // MouseUp goes out first, so listeners see the release before Click.
    if (click)
        emit Click();
}

void TMyShape::mouseDoubleClickEvent(QMouseEvent* event)
{
    emit MouseDown(event->button(), event->modifiers(), DevicePos(event));
    // bClicked is not set here, and the first click's release cleared it, so the release after a
    // double-click emits no Click.
    emit DblClick();
}
