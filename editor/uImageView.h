#pragma once

#include <QHash>
#include <QImage>
#include <QWidget>

class TAnnotationModel;
class TPngImage;

// The editor's picture control: shows a PNG picture pixel for pixel at its own size (so a scroll
// area around it scrolls when the picture is larger) and reports the mouse in its own pixels.
// Only the exposed part is converted for the screen, so a picture far larger than the screen
// costs nothing until it is scrolled into view.
// Over the picture it draws the annotations of the working picture at the zoom it is told, with
// the handles of the selected one; only those that reach into the exposed part are drawn.
class TImageView : public QWidget
{
    Q_OBJECT
public:
    explicit TImageView(QWidget* parent = nullptr);

    // Shows the picture (not owned; it must stay alive and unchanged until the next call).
    void SetPicture(const TPngImage* picture);
    const TPngImage* Picture() const { return picture; }

    // The annotations to draw over the picture and the working picture they lie on (Pixelate
    // shows its blocks of it); neither owned. Zoom is the scale in percent from the working
    // picture to the shown one.
    void SetAnnotations(const TAnnotationModel* model, const TPngImage* source);
    void SetZoom(double percent);
    double Zoom() const { return 100 * scale; }
    // The annotations changed: drawn again (Pixelate's blocks computed again).
    void AnnotationsChanged();

    // Between this control's pixels and the working picture's.
    QPointF ToPicture(QPointF viewPos) const { return viewPos / scale; }
    QPointF ToView(QPointF picturePos) const { return picturePos * scale; }
    // Half the side of a handle square, in this control's pixels.
    static constexpr int HandleRadius = 4;

signals:
    void MouseDown(Qt::MouseButton button, QPoint pos);
    void MouseMove(QPoint pos);
    void MouseUp(Qt::MouseButton button, QPoint pos);
    void MouseLeave();
    void DoubleClick(QPoint pos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void PaintPicture(QPainter& painter, const QRect& exposed);
    void PaintAnnotations(QPainter& painter, const QRect& exposed);
    // Pixelate's blocks over the picture beneath (and the marks drawn before it), kept until
    // the annotations or the picture change.
    const QImage& PixelatedPatch(int index, QRect& box);

    const TPngImage* picture = nullptr;
    const TAnnotationModel* annotations = nullptr;
    const TPngImage* source = nullptr;
    qreal scale = 1;
    QHash<int, QImage> patches;
};
