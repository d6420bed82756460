/*
 * Tests a frame widget drawn over a parent that paints one flat colour: each test puts a TMyShape
 * on a 40 by 30 TFlat, sets its pen, brush and bounds, shows it, then grabs the parent and checks
 * pixels against the parent's colour or the colour the pen should leave. The pixel checks compare
 * bounds with the grabbed image's own coordinates, so the frame's bounds are treated as device
 * pixels. The mouse test checks that the reported points are frame pixels too.
 */
#include "widgets/uMyShape.h"

#include <QPainter>
#include <QSignalSpy>
#include <QTest>

namespace {
// A parent that paints one flat colour, so every pixel the frame changes can be predicted.
class TFlat : public QWidget
{
public:
    // The fixed size lets the grab's width be predicted as 40 times the pixel ratio.
    explicit TFlat(QColor c) : colour(c) { resize(40, 30); }
    QColor colour;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour); }
};

// The colour a not-xor pen of src leaves on dst: each channel is inverted after the xor, and alpha
// is forced opaque. For red on qRgb(10, 200, 30), the xor is 0x00f5c81e, its inverse 0xff0a37e1,
// so the pixel becomes qRgb(10, 55, 225).
QRgb NotXor(QRgb src, QRgb dst)
{
    return ~(src ^ dst) | 0xff000000u;
}
} // namespace

class TestMyShape : public QObject
{
    Q_OBJECT
private slots:
    void OutlineLandsOnDevicePixels_data();
    void OutlineLandsOnDevicePixels();
    void DottedNotXorKeepsPictureVisible();
    void MouseSignalsInFramePixels();
    void EmptyFramePaintsNothing();
};

void TestMyShape::OutlineLandsOnDevicePixels_data()
{
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<int>("mode");
    QTest::newRow("copy, odd corner") << QRect(3, 5, 7, 9) << int(TMyShape::pmCopy);
    QTest::newRow("not-xor, even corner") << QRect(4, 6, 10, 8) << int(TMyShape::pmNotXor);
    QTest::newRow("one pixel high") << QRect(1, 1, 12, 1) << int(TMyShape::pmNotXor);
}

// With a solid pen exactly the frame's outermost pixels change, whatever the scale factor.
void TestMyShape::OutlineLandsOnDevicePixels()
{
    QFETCH(QRect, bounds);
    QFETCH(int, mode);
    const QRgb ground = qRgb(10, 200, 30);
    TFlat parent(QColor::fromRgb(ground));
    TMyShape shape(&parent);
    shape.SetPen(Qt::red, Qt::SolidLine, TMyShape::TPenMode(mode));
    shape.SetBounds(bounds);
    shape.show();
    QCOMPARE(shape.Bounds(), bounds);
    // The ratio is expected to follow QT_SCALE_FACTOR, and to be 1 when it is unset.
    QCOMPARE(shape.PixelRatio(), qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble());

    const QImage img = parent.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(img.width(), qRound(40 * shape.PixelRatio()));
    const QRgb ink = mode == TMyShape::pmCopy ? qRgb(255, 0, 0) : NotXor(qRgb(255, 0, 0), ground);
    // The outline is the one-pixel ring of bounds outside inner. For the one-pixel-high row, inner
    // has a negative height and contains nothing, so the whole row counts as outline.
    const QRect inner = bounds.adjusted(1, 1, -1, -1);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const bool onOutline = bounds.contains(x, y) && !inner.contains(x, y);
            if (img.pixel(x, y) != (onOutline ? ink : ground))
                QFAIL(qPrintable(
                    QStringLiteral("pixel %1,%2 is %3").arg(x).arg(y).arg(img.pixel(x, y), 0, 16)));
        }
}

// The dotted red outline in not-xor mode: some pixels of each edge are changed, the others
// and the whole inside show the picture unchanged.
void TestMyShape::DottedNotXorKeepsPictureVisible()
{
    const QRgb ground = qRgb(120, 60, 220);
    TFlat parent(QColor::fromRgb(ground));
    TMyShape shape(&parent);
    shape.SetPen(Qt::red, Qt::DotLine, TMyShape::pmNotXor);
    // The brush colour is invalid; the inside loop below expects no fill despite the solid
    // pattern.
    shape.SetBrush(QColor(), Qt::SolidPattern);
    shape.SetBounds(2, 2, 30, 20);
    shape.show();
    const QImage img = parent.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb ink = NotXor(qRgb(255, 0, 0), ground);
    int inked = 0;
    // The top edge, y = 2 from x = 2 to 31, is 30 pixels; a dotted line must ink some but not all
    // of them.
    for (int x = 2; x < 32; ++x) {
        QVERIFY(img.pixel(x, 2) == ink || img.pixel(x, 2) == ground);
        inked += img.pixel(x, 2) == ink;
    }
    QVERIFY(inked > 5 && inked < 25);
    // These rows and columns are the inside of the 30 by 20 frame at (2, 2), one pixel in from
    // each edge.
    for (int y = 3; y < 21; ++y)
        for (int x = 3; x < 31; ++x)
            QCOMPARE(img.pixel(x, y), ground);
}

void TestMyShape::MouseSignalsInFramePixels()
{
    TFlat parent(Qt::white);
    TMyShape shape(&parent);
    shape.SetBounds(10, 8, 20, 16);
    parent.show();
    shape.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    const qreal r = shape.PixelRatio();
    QSignalSpy down(&shape, &TMyShape::MouseDown), up(&shape, &TMyShape::MouseUp),
        click(&shape, &TMyShape::Click), dbl(&shape, &TMyShape::DblClick);
    // A logical point inside the widget; the frame pixel it names is its device position
    // minus the frame's corner.
    const QPoint logical(4, 3);
    // For example, with a ratio of 2 and the widget at (10, 8), (4, 3) + (10, 8) = (14, 11), which
    // doubles to (28, 22) and gives frame pixel (18, 14).
    const QPoint expected = (logical + shape.pos()) * r - QPoint(10, 8);
    QTest::mousePress(&shape, Qt::LeftButton, {}, logical);
    QTest::mouseRelease(&shape, Qt::LeftButton, {}, logical);
    QCOMPARE(down.count(), 1);
    // MouseDown's third argument carries the frame-pixel point, and MouseUp's first argument
    // carries the button.
    QCOMPARE(down.at(0).at(2).toPoint(), expected);
    QCOMPARE(up.at(0).at(0).value<Qt::MouseButton>(), Qt::LeftButton);
    QCOMPARE(click.count(), 1);
    QTest::mouseDClick(&shape, Qt::LeftButton, {}, logical);
    QCOMPARE(dbl.count(), 1);
    // A right click is reported but is no click.
    const int clicks = click.count();
    QTest::mouseClick(&shape, Qt::RightButton, {}, logical);
    QCOMPARE(click.count(), clicks);
    QCOMPARE(up.last().at(0).value<Qt::MouseButton>(), Qt::RightButton);
}

void TestMyShape::EmptyFramePaintsNothing()
{
    TFlat parent(Qt::blue);
    TMyShape shape(&parent);
    shape.SetPen(Qt::red, Qt::SolidLine);
    // A zero height is kept as 0, and a negative width is expected to become 0; either way nothing
    // may be drawn.
    shape.SetBounds(5, 5, 20, 0);
    shape.show();
    QCOMPARE(shape.Height(), 0);
    shape.SetBounds(5, 5, -3, 4);
    QCOMPARE(shape.Width(), 0);
    const QImage img = parent.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            QCOMPARE(img.pixel(x, y), qRgb(0, 0, 255));
}

QTEST_MAIN(TestMyShape)
#include "tst_uMyShape.moc"
