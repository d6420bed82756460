#pragma once

#include <QWidget>

class TPngImage;

// The editor's picture control: shows a PNG picture pixel for pixel at its own size (so a scroll
// area around it scrolls when the picture is larger) and reports the mouse in picture pixels.
// Only the exposed part is converted for the screen, so a picture far larger than the screen
// costs nothing until it is scrolled into view.
class TImageView : public QWidget
{
    Q_OBJECT
public:
    explicit TImageView(QWidget* parent = nullptr);

    // Shows the picture (not owned; it must stay alive and unchanged until the next call).
    void SetPicture(const TPngImage* picture);
    const TPngImage* Picture() const { return picture; }

signals:
    void MouseDown(Qt::MouseButton button, QPoint pos);
    void MouseMove(QPoint pos);
    void MouseUp(Qt::MouseButton button, QPoint pos);
    void MouseLeave();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    const TPngImage* picture = nullptr;
};
