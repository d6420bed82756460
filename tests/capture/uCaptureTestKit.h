#pragma once

#include <QImage>
#include <QPoint>
#include <QStringList>
#include <QWidget>

// Pieces shared by the capture tests on a real X display.
namespace CaptureTestKit {

// A picture in which every pixel of a 1024 x 1024 area differs from the others.
QImage KnownPicture(int width, int height);

// A frameless window showing a picture 1:1 in device pixels.
class TPictureWindow : public QWidget
{
public:
    explicit TPictureWindow(const QImage& picture);
    // The screen position of the picture's top-left pixel, in device pixels.
    QPoint DeviceOrigin() const;
    QImage picture;

protected:
    void paintEvent(QPaintEvent*) override;
};

// Runs xdotool and waits for it while the event loop keeps running; false when it failed.
bool Xdo(const QStringList& args);
// Moves the pointer to a device position and waits until the program has seen it.
bool MoveTo(QPoint device);

// The first pixel where `a` and `b` differ, as text; empty when they are equal.
QString FirstDifference(const QImage& a, const QImage& b);

} // namespace CaptureTestKit
