/*
 * Paints a picture and its annotation marks into a widget sized to the picture, and forwards mouse
 * events as signals in the widget's pixels. paintEvent fills the exposed rectangle, then either
 * draws that part of the picture straight from Region or, when there are marks, brings the cached
 * layer up to date through UpdateLayer, copies the exposed part of it and draws the remaining live
 * marks and the selection handles on top. The layer holds the picture with the first `layered`
 * marks, and `patches` caches each Pixelate mark's image by its index. SetPicture, SetZoom and
 * AnnotationsChanged must be called when their inputs change, because they drop the cached patches
 * or layer that depend on those inputs.
 */
#include "editor/uImageView.h"

#include "imaging/uAnnotations.h"
#include "imaging/uPngImage.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <iterator>

namespace {
// A part of a truecolour picture as an image: the colour plane itself for RGB (valid while the
// picture is), a converted copy for RGB with alpha.
QImage Region(const TPngImage& picture, const QRect& area)
{
    const int x0 = area.left(), w = area.width();
    // The row stride is RowBytes and x0 * 3 skips the columns left of the area, so no pixel is
    // copied.
    if (picture.ColorType() == TPngImage::COLOR_RGB)
        return QImage(picture.Scanline(area.top()) + qsizetype(x0) * 3, w, area.height(), picture.RowBytes(),
                      QImage::Format_RGB888);
    // Any other colour type is converted in full, and then the area is cut out of the result.
    if (picture.ColorType() != TPngImage::COLOR_RGBALPHA)
        return picture.ToImage().copy(area);
    // Colour and alpha lie in separate planes here, so each output pixel joins three colour bytes
    // with the matching alpha byte.
    QImage part(area.size(), QImage::Format_ARGB32);
    for (int y = 0; y < area.height(); ++y) {
        const uint8_t* rgb = picture.Scanline(area.top() + y) + qsizetype(x0) * 3;
        const uint8_t* a = picture.AlphaScanline(area.top() + y) + x0;
        auto* out = reinterpret_cast<QRgb*>(part.scanLine(y));
        for (int x = 0; x < w; ++x)
            out[x] = qRgba(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2], a[x]);
    }
    return part;
}
} // namespace

TImageView::TImageView(QWidget* parent) : QWidget(parent)
{
    // Every paint first fills its whole exposed rectangle with the window colour, so Qt need not
    // erase the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The view takes the keys that act on the selected annotation (Delete, the arrows).
    setFocusPolicy(Qt::ClickFocus);
}

void TImageView::SetPicture(const TPngImage* newPicture)
{
    picture = newPicture;
    // The control takes the picture's exact size so a scroll area around it scrolls; with no
    // picture it is 0 × 0.
    setFixedSize(picture ? QSize(picture->Width(), picture->Height()) : QSize(0, 0));
    // Both the cached patches and the layer show the old picture, so both are dropped.
    patches.clear();
    DropLayer();
    update();
}

void TImageView::SetAnnotations(const TAnnotationModel* model, const TPngImage* sourcePicture)
{
    annotations = model;
    source = sourcePicture;
    AnnotationsChanged(0);
}

void TImageView::SetZoom(double percent)
{
    // A percent of zero or below falls back to 100%, and 150 gives a scale of 1.5. The layer holds
    // marks drawn at the old scale and is dropped, while patches are in working-picture pixels and
    // stay.
    scale = percent > 0 ? percent / 100 : 1;
    DropLayer();
    update();
}

void TImageView::AnnotationsChanged(int from)
{
    // Patches from index `from` on are erased, but the layer is dropped only if it holds a changed
    // mark. With 24 marks layered, a change at 30 keeps the layer and a change at 10 rebuilds it.
    from = std::max(0, from);
    for (auto it = patches.begin(); it != patches.end();)
        it = it.key() >= from ? patches.erase(it) : std::next(it);
    if (from < layered)
        DropLayer();
    update();
}

void TImageView::DropLayer()
{
    layer = QImage();
    layerArea = QRect();
    layered = 0;
}

void TImageView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().window());
    if (!picture || picture->Empty())
        return;
    // The event rectangle is clipped to the picture, and anything outside it keeps the window
    // colour.
    const QRect exposed = event->rect() & QRect(0, 0, picture->Width(), picture->Height());
    if (exposed.isEmpty())
        return;
    if (!annotations || annotations->Count() == 0) {
        PaintPicture(painter, exposed);
        return;
    }
    // UpdateLayer makes layerArea contain `exposed`, so the source rectangle lies inside the
    // layer. That rectangle is in device pixels, hence the scaling by the layer's ratio.
    UpdateLayer(exposed);
    const qreal dpr = layer.devicePixelRatio();
    const QRectF part = exposed.translated(-layerArea.topLeft());
    painter.drawImage(QRectF(exposed), layer, QRectF(part.topLeft() * dpr, part.size() * dpr));
    PaintAnnotations(painter, exposed);
}

void TImageView::UpdateLayer(const QRect& exposed)
{
    const QRect whole = rect();
    // If the layer holds more marks than exist, marks were removed; if the exposed part lies
    // outside the layer, it cannot be served. Either case rebuilds the layer.
    if (layered > annotations->Count() || !layerArea.contains(exposed))
        DropLayer();
    if (layer.isNull()) {
        // The whole control while it is of a common size; else the part in view with a margin,
        // so that a small scroll stays within it. Marks are drawn at the screen's resolution.
        const qreal dpr = devicePixelRatioF();
        constexpr qint64 wholeLimit = 4 * 1024 * 1024; // device pixels
        // A 1500 × 1000 control at ratio 1 is 1.5 M device pixels, so the layer covers all of it.
        // At ratio 2 it is 6 M, which is above the 4 Mi limit, so only the visible part plus 256
        // pixels on each side is kept.
        if (qint64(whole.width()) * whole.height() * dpr * dpr <= wholeLimit) {
            layerArea = whole;
        } else {
            constexpr int margin = 256;
            layerArea =
                (visibleRegion().boundingRect() | exposed).adjusted(-margin, -margin, margin, margin) & whole;
        }
        layer = QImage((QSizeF(layerArea.size()) * dpr).toSize(), QImage::Format_RGB32);
        layer.setDevicePixelRatio(dpr);
        layer.fill(palette().window().color());
        QPainter painter(&layer);
        painter.translate(-layerArea.topLeft());
        PaintPicture(painter, layerArea);
    }
    // The last LiveMarks marks stay out of the layer, and marks go in only in batches of at least
    // LiveMarks. With 40 marks and none layered, target is 24 and marks 0–23 go in; the next batch
    // waits for 56 marks. Fewer than LiveMarks marks give a negative target, and nothing is
    // layered.
    const int target = annotations->Count() - LiveMarks;
    if (target - layered < LiveMarks)
        return;
    QPainter painter(&layer);
    painter.translate(-layerArea.topLeft());
    painter.scale(scale, scale);
    // Every mark, whatever its estimated bounds: the layer clips what lies outside it.
    for (int i = layered; i < target; ++i)
        PaintMark(painter, i);
    // Marks now in the layer are no longer drawn one by one, so their cached patches go.
    for (auto it = patches.begin(); it != patches.end();)
        it = it.key() < target ? patches.erase(it) : std::next(it);
    layered = target;
}

void TImageView::PaintPicture(QPainter& painter, const QRect& area)
{
    painter.drawImage(area.topLeft(), Region(*picture, area));
}

void TImageView::PaintAnnotations(QPainter& painter, const QRect& exposed)
{
    painter.save();
    painter.setClipRect(exposed);
    painter.scale(scale, scale);
    // The exposed part in working-picture pixels, widened by a pixel for anti-aliased edges.
    const QRectF visible =
        QRectF(ToPicture(exposed.topLeft()), ToPicture(exposed.bottomRight() + QPoint(1, 1)))
            .adjusted(-1, -1, 1, 1);
    // Only marks outside the layer are drawn, and of those only the ones whose bounds meet the
    // visible part.
    for (int i = layered; i < annotations->Count(); ++i)
        if (annotations->Items()[i].Bounds().intersects(visible))
            PaintMark(painter, i);
    painter.restore();

    // The handles of the selected annotation, the same size at every zoom; a text or a step
    // (which have none) shows its box.
    const int selected = annotations->Selected();
    if (selected < 0)
        return;
    painter.save();
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    const QList<QPointF> handles = annotations->Handles(selected);
    if (handles.isEmpty()) {
        const QRectF box = annotations->Items()[selected].Bounds();
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
        painter.drawRect(QRectF(ToView(box.topLeft()), ToView(box.bottomRight())));
    }
    // Handles are drawn after restore(), unscaled, at positions mapped through ToView, so their
    // squares keep the same size at every zoom.
    for (const QPointF& h : handles) {
        const QPointF at = ToView(h);
        painter.drawRect(
            QRectF(at.x() - HandleRadius, at.y() - HandleRadius, 2 * HandleRadius, 2 * HandleRadius));
    }
    painter.restore();
}

void TImageView::PaintMark(QPainter& painter, int index)
{
    const TAnnotation& a = annotations->Items()[index];
    if (a.Kind == TAnnotationKind::Redact) {
        // A redaction fills the box PixelBox gives for the working picture's size, and the fill is
        // opaque because rgb() drops the alpha.
        painter.fillRect(TAnnotationModel::PixelBox(a, QSize(source->Width(), source->Height())),
                         a.Colour.rgb());
    } else if (a.Kind == TAnnotationKind::Pixelate) {
        QRect box;
        // The reference points into `patches` and is used at once, before the hash can change.
        const QImage& patch = PixelatedPatch(index, box);
        painter.drawImage(box, patch);
    } else {
        annotations->Paint(painter, index);
    }
}

const QImage& TImageView::PixelatedPatch(int index, QRect& box)
{
    const TAnnotation& a = annotations->Items()[index];
    box = TAnnotationModel::PixelBox(a, QSize(source->Width(), source->Height()));
    auto found = patches.find(index);
    if (found == patches.end()) {
        // An empty box caches a null image. Otherwise the patch starts as the source under the
        // box, and RenderInto gets the box's corner and index + 1. The result stays cached under
        // the index until AnnotationsChanged, SetPicture or layering erases it.
        QImage patch = box.isEmpty() ? QImage() : Region(*source, box).convertToFormat(QImage::Format_ARGB32);
        // The marks drawn before it take part, as they will when the picture is flattened.
        annotations->RenderInto(patch, box.topLeft(), index + 1);
        found = patches.insert(index, patch);
    }
    return *found;
}

void TImageView::mousePressEvent(QMouseEvent* event)
{
    // Positions are in this control's pixels, and ToPicture maps them to the working picture.
    emit MouseDown(event->button(), event->position().toPoint());
}

void TImageView::mouseMoveEvent(QMouseEvent* event)
{
    emit MouseMove(event->position().toPoint());
}

void TImageView::mouseReleaseEvent(QMouseEvent* event)
{
    emit MouseUp(event->button(), event->position().toPoint());
}

void TImageView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Only left-button double-clicks are reported.
    if (event->button() == Qt::LeftButton)
        emit DoubleClick(event->position().toPoint());
}

void TImageView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    emit MouseLeave();
}
