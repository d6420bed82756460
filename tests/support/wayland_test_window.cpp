// A window of known pixels for the tests on a Wayland compositor: titled "Velbrook test window",
// filled with a pattern in which every pixel of a row and of a column differs, so that a picture
// of it shifted by a pixel shows. Runs until it is closed.
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>

namespace {
class TTestWindow : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent*) override
    {
        QImage pattern(size() * devicePixelRatio(), QImage::Format_RGB32);
        for (int y = 0; y < pattern.height(); ++y)
            for (int x = 0; x < pattern.width(); ++x)
                pattern.setPixel(x, y, qRgb((x * 7) & 0xFF, (y * 11) & 0xFF, ((x + y) * 3) & 0xFF));
        pattern.setDevicePixelRatio(devicePixelRatio());
        QPainter(this).drawImage(0, 0, pattern);
    }
};
} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    TTestWindow window;
    window.setTitle(QStringLiteral("Velbrook test window"));
    window.resize(240, 160);
    window.show();
    return app.exec();
}
