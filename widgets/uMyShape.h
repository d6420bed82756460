#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>

class QPainter;

// The selection frame: a rectangle drawn over its parent with a pen for the outline and an
// optional brush for the inside, used by the capture overlay and by the image editor.
//
// Coordinates. Every position of this class is in device pixels of the parent: the parent's
// logical coordinates times its device pixel ratio (the same numbers when Qt's scale factor
// is 1). `SetBounds`/`Bounds` place the frame in the parent; the mouse signals give positions
// inside the frame, (0, 0) being its top-left pixel. The widget itself covers the smallest
// logical rectangle that holds the bounds and paints the outline at the exact device pixels,
// so a frame drawn on a picture shown 1:1 in device pixels lands on the pixels it names.
//
// Outline: `SetPen(color, style, mode)`. With `pmNotXor` the outline is combined with what the
// parent painted below by the inverted exclusive-or of colours, so it stays visible on any
// picture. Width 1. The outline runs along the frame's outermost pixels.
// Fill: `SetBrush(color, style)`. An invalid colour (no colour) or Qt::NoBrush leaves the
// inside untouched, so the picture shows through.
//
// Events: besides the mouse signals (which also fire while the frame holds the implicit grab
// of a press, so a drag keeps reporting when the pointer leaves it), `Click` fires on a left
// release over the frame after a left press on it, and `DblClick` on a double-click of any
// button; the second press of a double-click is also reported as `MouseDown`. Mouse moves
// are reported with no button held too (mouse tracking is on).
//
// Visibility, cursor (`setCursor`) and hint (`setToolTip`) are the widget's own. A new frame
// starts hidden with a solid black outline (pmCopy) and no fill.
class TMyShape : public QWidget
{
    Q_OBJECT
public:
    enum TPenMode { pmCopy, pmNotXor };

    explicit TMyShape(QWidget* parent);

    void SetBounds(int left, int top, int width, int height);
    void SetBounds(const QRect& r) { SetBounds(r.left(), r.top(), r.width(), r.height()); }
    QRect Bounds() const { return FBounds; }
    int Left() const { return FBounds.left(); }
    int Top() const { return FBounds.top(); }
    int Width() const { return FBounds.width(); }
    int Height() const { return FBounds.height(); }

    void SetPen(const QColor& color, Qt::PenStyle style, TPenMode mode = pmCopy);
    void SetBrush(const QColor& color, Qt::BrushStyle style);
    QColor PenColor() const { return FPenColor; }
    Qt::PenStyle PenStyle() const { return FPenStyle; }
    TPenMode PenMode() const { return FPenMode; }

    // Draws the frame as it shows on its parent onto `p`, whose coordinates are the parent's
    // device pixels; for a parent that paints its children itself.
    void Draw(QPainter& p) const;

    // The parent's device pixels per logical pixel.
    qreal PixelRatio() const;

signals:
    void Click();
    void DblClick();
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint pos);
    void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, QPoint pos);
    void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint pos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QPoint DevicePos(const QMouseEvent* event) const;
    QPoint DeviceOrigin() const;
    void Place();

    QRect FBounds;
    QColor FPenColor = Qt::black;
    Qt::PenStyle FPenStyle = Qt::SolidLine;
    TPenMode FPenMode = pmCopy;
    QColor FBrushColor;
    Qt::BrushStyle FBrushStyle = Qt::NoBrush;
    bool bClicked = false;
};
