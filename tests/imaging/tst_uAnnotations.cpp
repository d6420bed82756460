#include "imaging/uAnnotations.h"
#include "imaging/uGraphic.h"
#include "imaging/uImageHelper.h"
#include "tests/support/uTestSupport.h"

#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(TAnnotationKind)

namespace {
using TestSupport::Noise;

// Draws one shape along the mouse steps and returns its index (-1 when dropped).
int Draw(TAnnotationModel& model, TAnnotationKind kind, const QList<QPointF>& steps, int width = 4)
{
    model.Begin(kind, steps.first(), Qt::red, width);
    for (qsizetype i = 1; i < steps.size(); ++i)
        model.Extend(steps[i]);
    return model.Finish();
}

QRgb Pixel(const TPngImage& png, int x, int y)
{
    const uint8_t* p = png.Scanline(y) + 3 * x;
    return qRgba(p[0], p[1], p[2], png.HasAlpha() ? png.AlphaScanline(y)[x] : 255);
}

} // namespace

class TestAnnotations : public QObject
{
    Q_OBJECT
private slots:
    void ShapeFromMouseSteps_data();
    void ShapeFromMouseSteps();
    void HitTest_data();
    void HitTest();
    void TopmostIsPicked();
    void MoveResizeDelete();
    void StepNumbers();
    void RecordedChangesRevertBothWays();
    void RedactLeavesNoOriginalPixel_data();
    void RedactLeavesNoOriginalPixel();
    void RedactSurvivesJpegAndGif_data();
    void RedactSurvivesJpegAndGif();
    void PixelateBlocks();
    void ShapesDrawnInPlace();
};

void TestAnnotations::ShapeFromMouseSteps_data()
{
    QTest::addColumn<TAnnotationKind>("kind");
    QTest::addColumn<QList<QPointF>>("steps");
    QTest::addColumn<QList<QPointF>>("points"); // empty: the shape is dropped
    const QList<QPointF> drag{{10, 10}, {30, 15}, {50, 40}};
    const QList<QPointF> click{{10, 10}, {11, 10}};
    for (auto [name, kind] : {std::pair{"arrow", TAnnotationKind::Arrow},
                              {"line", TAnnotationKind::Line},
                              {"rectangle", TAnnotationKind::Rectangle},
                              {"ellipse", TAnnotationKind::Ellipse},
                              {"pixelate", TAnnotationKind::Pixelate},
                              {"redact", TAnnotationKind::Redact}}) {
        QTest::addRow("%s drag", name) << kind << drag << QList<QPointF>{{10, 10}, {50, 40}};
        QTest::addRow("%s click", name) << kind << click << QList<QPointF>{};
    }
    QTest::newRow("pen keeps every point") << TAnnotationKind::Pen << drag << drag;
    QTest::newRow("highlighter keeps every point") << TAnnotationKind::Highlighter << drag << drag;
    QTest::newRow("pen click") << TAnnotationKind::Pen << click << QList<QPointF>{};
    QTest::newRow("text lands at the release") << TAnnotationKind::Text << click << QList<QPointF>{{11, 10}};
    QTest::newRow("step lands at the release") << TAnnotationKind::Step << drag << QList<QPointF>{{50, 40}};
}

void TestAnnotations::ShapeFromMouseSteps()
{
    QFETCH(TAnnotationKind, kind);
    QFETCH(QList<QPointF>, steps);
    QFETCH(QList<QPointF>, points);
    TAnnotationModel model;
    const int index = Draw(model, kind, steps);
    QVERIFY(!model.Drawing());
    if (points.isEmpty()) {
        QCOMPARE(index, -1);
        QCOMPARE(model.Count(), 0);
        QCOMPARE(model.Selected(), -1);
        return;
    }
    QCOMPARE(index, 0);
    QCOMPARE(model.Selected(), 0); // a new shape is selected
    QCOMPARE(model.Items()[0].Kind, kind);
    QCOMPARE(model.Items()[0].Points, points);
}

void TestAnnotations::HitTest_data()
{
    QTest::addColumn<TAnnotationKind>("kind");
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<bool>("hit");
    // Every shape spans (100, 100) to (200, 160), width 4, with 3 pixels of play.
    QTest::newRow("line on it") << TAnnotationKind::Line << QPointF(150, 130) << true;
    QTest::newRow("line within the play") << TAnnotationKind::Line << QPointF(150, 134) << true;
    QTest::newRow("line beside it") << TAnnotationKind::Line << QPointF(150, 140) << false;
    QTest::newRow("line past its end") << TAnnotationKind::Line << QPointF(210, 166) << false;
    QTest::newRow("rectangle edge") << TAnnotationKind::Rectangle << QPointF(101, 130) << true;
    QTest::newRow("rectangle inside") << TAnnotationKind::Rectangle << QPointF(150, 130) << false;
    QTest::newRow("rectangle outside") << TAnnotationKind::Rectangle << QPointF(90, 130) << false;
    QTest::newRow("ellipse left end") << TAnnotationKind::Ellipse << QPointF(100, 130) << true;
    QTest::newRow("ellipse top") << TAnnotationKind::Ellipse << QPointF(150, 102) << true;
    QTest::newRow("ellipse centre") << TAnnotationKind::Ellipse << QPointF(150, 130) << false;
    QTest::newRow("ellipse box corner") << TAnnotationKind::Ellipse << QPointF(101, 101) << false;
    QTest::newRow("redact inside") << TAnnotationKind::Redact << QPointF(150, 130) << true;
    QTest::newRow("pixelate outside") << TAnnotationKind::Pixelate << QPointF(150, 170) << false;
    QTest::newRow("pen on a segment") << TAnnotationKind::Pen << QPointF(150, 100) << true;
    QTest::newRow("pen inside its bounds") << TAnnotationKind::Pen << QPointF(150, 130) << false;
}

void TestAnnotations::HitTest()
{
    QFETCH(TAnnotationKind, kind);
    QFETCH(QPointF, at);
    QFETCH(bool, hit);
    TAnnotationModel model;
    const QList<QPointF> steps = kind == TAnnotationKind::Pen
                                     ? QList<QPointF>{{100, 100}, {200, 100}, {200, 160}}
                                     : QList<QPointF>{{100, 100}, {200, 160}};
    QVERIFY(Draw(model, kind, steps) == 0);
    QCOMPARE(model.HitTest(at) == 0, hit);
}

void TestAnnotations::TopmostIsPicked()
{
    TAnnotationModel model;
    Draw(model, TAnnotationKind::Redact, {{0, 0}, {100, 100}});
    Draw(model, TAnnotationKind::Text, {{20, 20}});
    model.SetText(1, QStringLiteral("Here"));
    Draw(model, TAnnotationKind::Step, {{80, 80}});
    QCOMPARE(model.HitTest({22, 25}), 1);
    QCOMPARE(model.HitTest({80, 80}), 2);
    QCOMPARE(model.HitTest({60, 10}), 0);
    QCOMPARE(model.HitTest({150, 150}), -1);
}

void TestAnnotations::MoveResizeDelete()
{
    TAnnotationModel model;
    Draw(model, TAnnotationKind::Arrow, {{10, 10}, {40, 20}});
    Draw(model, TAnnotationKind::Pen, {{0, 0}, {10, 5}, {20, 10}});
    model.Select(model.HitTest({25, 15}));
    QCOMPARE(model.Selected(), 0);

    model.Move(0, {5, -5});
    QCOMPARE(model.Items()[0].Points, (QList<QPointF>{{15, 5}, {45, 15}}));
    QCOMPARE(model.HitTest({25, 15}), -1);

    model.MoveHandle(0, 1, {60, 30});
    QCOMPARE(model.Items()[0].Points, (QList<QPointF>{{15, 5}, {60, 30}}));
    // A stroke stretches from the corner opposite the handle: the bottom-right goes to (40, 30).
    QCOMPARE(model.Handles(1).size(), 4);
    model.MoveHandle(1, 2, {40, 30});
    QCOMPARE(model.Items()[1].Points, (QList<QPointF>{{0, 0}, {20, 15}, {40, 30}}));
    QVERIFY(model.Handles(model.Count()).isEmpty());

    // Removing a shape below the selected one keeps the selection on the same shape.
    model.Select(1);
    model.Remove(0);
    QCOMPARE(model.Count(), 1);
    QCOMPARE(model.Selected(), 0);
    QCOMPARE(model.Items()[0].Kind, TAnnotationKind::Pen);
    model.Remove(0);
    QCOMPARE(model.Selected(), -1);
    model.Remove(5); // out of range: nothing
    QCOMPARE(model.Count(), 0);
}

// Numbers follow the drawing order and close up when a step goes.
void TestAnnotations::StepNumbers()
{
    TAnnotationModel model;
    Draw(model, TAnnotationKind::Step, {{10, 10}});
    Draw(model, TAnnotationKind::Rectangle, {{0, 0}, {5, 5}});
    Draw(model, TAnnotationKind::Step, {{50, 10}});
    Draw(model, TAnnotationKind::Step, {{90, 10}});
    QCOMPARE(model.StepNumber(0), 1);
    QCOMPARE(model.StepNumber(1), 0);
    QCOMPARE(model.StepNumber(2), 2);
    QCOMPARE(model.StepNumber(3), 3);
    model.Remove(2);
    QCOMPARE(model.StepNumber(2), 2);
    Draw(model, TAnnotationKind::Step, {{130, 10}});
    QCOMPARE(model.StepNumber(3), 3);
}

namespace {
// What a model shows: each mark's kind, points and number.
QStringList Shown(const TAnnotationModel& model)
{
    QStringList shown;
    for (int i = 0; i < model.Count(); ++i) {
        QString mark =
            QString::number(int(model.Items()[i].Kind)) + u'#' + QString::number(model.StepNumber(i));
        for (const QPointF& p : model.Items()[i].Points)
            mark += QStringLiteral(" %1,%2").arg(p.x()).arg(p.y());
        shown << mark;
    }
    return shown;
}
} // namespace

// A record holds only the marks a change touched: a whole stroke is one note, a click that
// leaves nothing is none. Taken back it gives the marks and their numbers as they were, made
// again as they became; the lowest changed index tells a view where to draw again.
void TestAnnotations::RecordedChangesRevertBothWays()
{
    TAnnotationModel model;
    Draw(model, TAnnotationKind::Step, {{10, 10}});
    Draw(model, TAnnotationKind::Rectangle, {{0, 0}, {5, 5}});
    Draw(model, TAnnotationKind::Step, {{50, 10}});
    QCOMPARE(model.TakeChangedFrom(), 0);
    QCOMPARE(model.TakeChangedFrom(), 3);
    const QStringList before = Shown(model);

    model.StartRecording();
    Draw(model, TAnnotationKind::Pen, {{0, 0}, {1, 1}, {2, 3}, {5, 8}, {13, 21}});
    QCOMPARE(model.TakeRecording().size(), size_t(1));
    QCOMPARE(model.TakeChangedFrom(), 3);
    model.StartRecording();
    Draw(model, TAnnotationKind::Line, {{4, 4}, {4.5, 4}}); // a click: dropped
    QVERIFY(model.TakeRecording().empty());

    model.StartRecording();
    model.Move(1, {2, 2});
    model.Move(1, {3, 3}); // the same mark again: still one note
    model.Remove(0);       // the first step goes: the second becomes 1
    Draw(model, TAnnotationKind::Step, {{90, 10}});
    TAnnotationEdits edits = model.TakeRecording();
    QCOMPARE(edits.size(), size_t(3));
    QCOMPARE(model.TakeChangedFrom(), 0);
    const QStringList after = Shown(model);
    QCOMPARE(model.StepNumber(1), 1);
    QCOMPARE(model.StepNumber(3), 2);

    model.Revert(edits, true);
    QCOMPARE(Shown(model).mid(0, 3), before);
    QCOMPARE(model.Count(), 4); // the stroke, made outside this record, stays
    model.Revert(edits, false);
    QCOMPARE(Shown(model), after);
    model.Revert(edits, true);
    QCOMPARE(model.StepNumber(2), 2);
}

void TestAnnotations::RedactLeavesNoOriginalPixel_data()
{
    QTest::addColumn<bool>("alpha");
    QTest::newRow("rgb") << false;
    QTest::newRow("rgba") << true;
}

// Every pixel of the box (its fractional edges rounded outward) becomes the solid colour, in the
// picture and in the PNG written from it; the pixels around stay as they were.
void TestAnnotations::RedactLeavesNoOriginalPixel()
{
    QFETCH(bool, alpha);
    const TPngImage original = Noise(60, 50, alpha, 3);
    TPngImage png = original;
    TAnnotationModel model;
    model.Begin(TAnnotationKind::Redact, {10.5, 8.2}, QColor(20, 30, 40), 3);
    model.Extend({40.4, 30.7});
    model.Finish();
    model.FlattenInto(png);
    TPngImage saved;
    saved.LoadFromData(png.SaveToData());
    const QRect box(QPoint(10, 8), QPoint(40, 30));
    for (const TPngImage* picture : {&png, &saved}) {
        QCOMPARE(picture->ColorType(), original.ColorType());
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 60; ++x)
                QCOMPARE(Pixel(*picture, x, y),
                         box.contains(x, y) ? qRgb(20, 30, 40) : Pixel(original, x, y));
    }
}

void TestAnnotations::RedactSurvivesJpegAndGif_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("jpeg") << int(gteJPG);
    QTest::newRow("gif") << int(gteGIF);
}

// A lossy or palette format must not bring back what lay under a Redact box. What "nothing
// survives" means here:
// - the saved file does not depend on the secret: two pictures that differ only inside the box
//   give byte-identical files;
// - no pixel inside the box is anywhere near a pixel of the secret: the secret is saturated red,
//   green and blue (one channel 255, the others 0), every reloaded box pixel is grey within 24
//   (its channels differ by no more), between the black of the box and the white around it;
// - away from its edges (16 pixels, a JPEG block of colour samples) the box is black within 8;
//   a GIF keeps it exactly black.
void TestAnnotations::RedactSurvivesJpegAndGif()
{
    QFETCH(int, kind);
    const QRect box(QPoint(20, 16), QPoint(70, 60));
    const auto secretPicture = [&](quint32 seed) {
        TPngImage png(TPngImage::COLOR_RGB, 8, 96, 80);
        QRandomGenerator random(seed);
        for (int y = 0; y < png.Height(); ++y)
            for (int x = 0; x < png.Width(); ++x) {
                uint8_t* p = png.Scanline(y) + 3 * x;
                p[0] = p[1] = p[2] = 255;
                if (box.contains(x, y)) {
                    p[0] = p[1] = p[2] = 0;
                    p[random.bounded(3)] = 255;
                }
            }
        return png;
    };
    TAnnotationModel model;
    model.Begin(TAnnotationKind::Redact, {20.3, 16.6}, Qt::black, 3);
    model.Extend({70.2, 60.5});
    model.Finish();

    QTemporaryDir folder;
    QByteArray files[2];
    for (quint32 seed : {1u, 2u}) {
        TPngImage png = secretPicture(seed);
        model.FlattenInto(png);
        const QString name = folder.filePath(QString::number(seed));
        QVERIFY(TImageHelper::SaveGraphicAs(TGraphic(png), TGraphicTypeEnum(kind), name));
        QFile file(name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        files[seed - 1] = file.readAll();
    }
    QVERIFY(!files[0].isEmpty());
    QVERIFY(files[0] == files[1]);

    const QImage saved = QImage::fromData(files[0]).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(saved.size(), QSize(96, 80));
    const QRect inner = box.adjusted(16, 16, -16, -16);
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QRgb c = saved.pixel(x, y);
            const int high = std::max({qRed(c), qGreen(c), qBlue(c)});
            const int low = std::min({qRed(c), qGreen(c), qBlue(c)});
            QVERIFY2(high - low <= 24, qPrintable(QStringLiteral("%1, %2").arg(x).arg(y)));
            if (kind == gteGIF)
                QCOMPARE(c, qRgb(0, 0, 0));
            else if (inner.contains(x, y))
                QVERIFY2(high <= 8, qPrintable(QStringLiteral("%1, %2").arg(x).arg(y)));
        }
}

void TestAnnotations::PixelateBlocks()
{
    const TPngImage original = Noise(64, 48, false, 3);
    TPngImage png = original;
    TAnnotationModel model;
    Draw(model, TAnnotationKind::Pixelate, {{4, 4}, {29, 20}}, 1);
    model.FlattenInto(png);
    // Blocks of 8 from the box's corner (4, 4); the last row and column of blocks are cut short.
    const QRect box(QPoint(4, 4), QPoint(28, 19));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            if (!box.contains(x, y)) {
                QCOMPARE(Pixel(png, x, y), Pixel(original, x, y));
                continue;
            }
            const int left = 4 + (x - 4) / 8 * 8, top = 4 + (y - 4) / 8 * 8;
            QCOMPARE(Pixel(png, x, y), Pixel(png, left, top));
        }
    // A cell's colour is its mean: the top-left cell of noise is near the middle grey.
    QVERIFY(qAbs(qRed(Pixel(png, 4, 4)) - 128) < 40);
    QVERIFY(Pixel(png, 4, 4) != Pixel(png, 12, 4));
}

// The marks land where they were drawn, on the picture's own pixels.
void TestAnnotations::ShapesDrawnInPlace()
{
    TPngImage png(TPngImage::COLOR_RGB, 8, 120, 80);
    for (int y = 0; y < 80; ++y)
        std::fill(png.Scanline(y), png.Scanline(y) + png.RowBytes(), uint8_t(255));
    TAnnotationModel model;
    Draw(model, TAnnotationKind::Rectangle, {{10, 10}, {50, 40}}, 4);
    Draw(model, TAnnotationKind::Arrow, {{60, 70}, {110, 70}}, 4);
    Draw(model, TAnnotationKind::Step, {{90, 25}}, 3);
    model.FlattenInto(png);
    const QRgb red = qRgb(255, 0, 0), white = qRgb(255, 255, 255);
    QCOMPARE(Pixel(png, 10, 25), red);      // the rectangle's left edge
    QCOMPARE(Pixel(png, 30, 25), white);    // its inside stays
    QCOMPARE(Pixel(png, 70, 70), red);      // the arrow's shaft
    QCOMPARE(Pixel(png, 107, 70), red);     // its head, near the tip
    QCOMPARE(Pixel(png, 107, 64), white);   // beyond the head's side
    QCOMPARE(Pixel(png, 90 - 12, 25), red); // the disc, left of its number
    QCOMPARE(Pixel(png, 90 - 18, 25), white);
}

QTEST_MAIN(TestAnnotations)
#include "tst_uAnnotations.moc"
