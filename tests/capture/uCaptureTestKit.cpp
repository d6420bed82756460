/*
 * Helpers for capture tests on a real X display. KnownPicture builds an image whose pixels encode
 * their own coordinates, and TPictureWindow shows it at one image pixel per device pixel and
 * reports where it lands on screen. Xdo and MoveTo drive the pointer through the xdotool program,
 * and FirstDifference reports where a captured image departs from the expected one.
 */
#include "tests/capture/uCaptureTestKit.h"

#include <QPainter>
#include <QProcess>
#include <QTest>

namespace CaptureTestKit {

QImage KnownPicture(int width, int height)
{
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.setPixel(x, y, qRgb(x & 255, y & 255, ((x >> 8) & 3) | (((y >> 8) & 3) << 2) | 0x40));
    return img;
}

TPictureWindow::TPictureWindow(const QImage& img) : picture(img)
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QPoint TPictureWindow::DeviceOrigin() const
{
    // mapToGlobal gives logical coordinates, and scaling by the ratio turns them into device
    // pixels, so (100,50) at ratio 2 becomes (200,100).
    return mapToGlobal(QPoint(0, 0)) * devicePixelRatioF();
}

void TPictureWindow::paintEvent(QPaintEvent*)
{
    QImage shown = picture;
    // Marking the copy with the window's ratio makes QPainter draw one image pixel per device
    // pixel instead of scaling the image up.
    shown.setDevicePixelRatio(devicePixelRatioF());
    QPainter p(this);
    p.drawImage(QPoint(0, 0), shown);
}

bool Xdo(const QStringList& args)
{
    QProcess xdo;
    xdo.start(QStringLiteral("xdotool"), args);
    if (!xdo.waitForStarted())
        return false;
    if (!QTest::qWaitFor([&] { return xdo.state() == QProcess::NotRunning; }, 10000))
        return false;
    QTest::qWait(30);
    return xdo.exitStatus() == QProcess::NormalExit && xdo.exitCode() == 0;
}

bool MoveTo(QPoint device)
{
    return Xdo({QStringLiteral("mousemove"), QString::number(device.x()), QString::number(device.y())});
}

QString FirstDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return QStringLiteral("sizes %1x%2 and %3x%4")
            .arg(a.width())
            .arg(a.height())
            .arg(b.width())
            .arg(b.height());
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if ((a.pixel(x, y) & 0xffffff) != (b.pixel(x, y) & 0xffffff))
                return QStringLiteral("pixel %1,%2: %3 and %4")
                    .arg(x)
                    .arg(y)
                    .arg(a.pixel(x, y) & 0xffffff, 6, 16, QLatin1Char('0'))
                    .arg(b.pixel(x, y) & 0xffffff, 6, 16, QLatin1Char('0'));
    return QString();
}

} // namespace CaptureTestKit
