#include "editor/uImageView.h"

#include "imaging/uPngImage.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

TImageView::TImageView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TImageView::SetPicture(const TPngImage* newPicture)
{
    picture = newPicture;
    setFixedSize(picture ? QSize(picture->Width(), picture->Height()) : QSize(0, 0));
    update();
}

void TImageView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().window());
    if (!picture || picture->Empty())
        return;
    const QRect area = event->rect() & QRect(0, 0, picture->Width(), picture->Height());
    if (area.isEmpty())
        return;
    const int x0 = area.left(), w = area.width();
    if (picture->ColorType() == TPngImage::COLOR_RGB) {
        // The colour plane already is RGB888: draw straight from it.
        const QImage rows(picture->Scanline(area.top()) + qsizetype(x0) * 3, w, area.height(),
                          picture->RowBytes(), QImage::Format_RGB888);
        painter.drawImage(area.topLeft(), rows);
    } else if (picture->ColorType() == TPngImage::COLOR_RGBALPHA) {
        QImage part(area.size(), QImage::Format_ARGB32);
        for (int y = 0; y < area.height(); ++y) {
            const uint8_t* rgb = picture->Scanline(area.top() + y) + qsizetype(x0) * 3;
            const uint8_t* a = picture->AlphaScanline(area.top() + y) + x0;
            auto* out = reinterpret_cast<QRgb*>(part.scanLine(y));
            for (int x = 0; x < w; ++x)
                out[x] = qRgba(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2], a[x]);
        }
        painter.drawImage(area.topLeft(), part);
    } else {
        painter.drawImage(area.topLeft(), picture->ToImage(), area);
    }
}

void TImageView::mousePressEvent(QMouseEvent* event)
{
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

void TImageView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    emit MouseLeave();
}
