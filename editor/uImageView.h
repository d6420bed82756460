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
// the handles of the selected one. The marks lie in a layer drawn once over the picture, all but
// the last few, which are drawn at each paint (those the mouse is working on); a new mark goes
// into the layer when enough have gathered above it. So a repaint costs the same whether there
// are ten marks or ten thousand; a change to a mark deep in the layer draws the layer again.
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
    // The annotations changed from that index on (0: all of them): those are drawn again
    // (Pixelate's blocks computed again).
    void AnnotationsChanged(int from = 0);
    // How many marks the layer holds (the others are drawn at each paint).
    int LayeredMarks() const { return layered; }
    // Marks drawn at each paint at most, before the older ones go into the layer.
    static constexpr int LiveMarks = 16;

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
    // Draws one mark with a painter scaled to the zoom.
    void PaintMark(QPainter& painter, int index);
    // Makes the layer cover the exposed part and hold all but the last LiveMarks marks.
    void UpdateLayer(const QRect& exposed);
    void DropLayer();
    // Pixelate's blocks over the picture beneath (and the marks drawn before it), kept until
    // the annotations or the picture change.
    const QImage& PixelatedPatch(int index, QRect& box);

    const TPngImage* picture = nullptr;
    const TAnnotationModel* annotations = nullptr;
    const TPngImage* source = nullptr;
    qreal scale = 1;
    QHash<int, QImage> patches;
    QImage layer;    // the picture with the first `layered` marks, over layerArea
    QRect layerArea; // in this control's pixels
    int layered = 0;
};
