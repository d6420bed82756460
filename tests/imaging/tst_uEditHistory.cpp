#include "imaging/uEditHistory.h"
#include "imaging/uImageHelper.h"
#include "imaging/uPngFunctions.h"
#include "tests/support/uTestSupport.h"

#include <QTest>

#include <cstring>

namespace {
using TestSupport::Noise;

bool Same(const TPngImage& a, const TPngImage& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.ColorType() != b.ColorType())
        return false;
    for (int y = 0; y < a.Height(); ++y) {
        if (std::memcmp(a.Scanline(y), b.Scanline(y), size_t(a.RowBytes())) != 0)
            return false;
        if (a.HasAlpha() && std::memcmp(a.AlphaScanline(y), b.AlphaScanline(y), size_t(a.Width())) != 0)
            return false;
    }
    return true;
}

using TOperation = std::function<void(TEditHistory&, TEditedPicture&)>;

TOperation Invertible(TInvertibleStep step)
{
    return [step](TEditHistory& h, TEditedPicture& p) { h.Apply(p, step); };
}

TOperation Changing(std::function<void(TEditedPicture&)> change)
{
    return [change](TEditHistory& h, TEditedPicture& p) { h.Change(p, change); };
}

} // namespace

Q_DECLARE_METATYPE(TOperation)

class TestEditHistory : public QObject
{
    Q_OBJECT
private slots:
    void UndoRestoresEveryByte_data();
    void UndoRestoresEveryByte();
    void NewStepClearsRedo();
    void FailedStepLeavesAll();
    void MemoryLimit();
    void UndoGrowingPastTheLimit();
    void AnnotationSteps();
    void ThousandsOfMarks();
    void FailedAnnotationStepLeavesAll();
};

void TestEditHistory::UndoRestoresEveryByte_data()
{
    QTest::addColumn<TOperation>("operation");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<qint64>("keptBytes");
    const qint64 rgb = 37 * 23 * 3, rgba = 37 * 23 * 4;
    const auto both = [&](const char* name, TOperation op, bool keeps) {
        QTest::addRow("%s rgb", name) << op << false << (keeps ? rgb : 0);
        QTest::addRow("%s rgba", name) << op << true << (keeps ? rgba : 0);
    };
    both("rotate right", Invertible(TInvertibleStep::RotateRight), false);
    both("rotate left", Invertible(TInvertibleStep::RotateLeft), false);
    both("rotate 180", Invertible(TInvertibleStep::Rotate180), false);
    both("flip horizontal", Invertible(TInvertibleStep::FlipHorizontal), false);
    both("flip vertical", Invertible(TInvertibleStep::FlipVertical), false);
    both("greyscale", Changing([](TEditedPicture& p) { GreyscalePng(p.Image, 255); }), true);
    both("invert", Changing([](TEditedPicture& p) { InvertPng(p.Image); }), true);
    both("resize up", Changing([](TEditedPicture& p) { TImageHelper::SmoothResize(p.Image, 80, 9); }), true);
    both("resize down", Changing([](TEditedPicture& p) { TImageHelper::SmoothResize(p.Image, 5, 4); }), true);
    both("crop", Changing([](TEditedPicture& p) { TImageHelper::Crop(p.Image, QRect(-3, 5, 20, 30)); }),
         true);
    both("blur", Changing([](TEditedPicture& p) { TImageHelper::BlurRect(p.Image, QRect(4, 4, 20, 12)); }),
         true);
    both("transparency", Changing([](TEditedPicture& p) {
             ApplyPngAlpha(p.Image, 90);
             p.Transparent = true;
         }),
         true);
}

// Each step is undone to the very bytes it started from, and redone to the very bytes it made.
void TestEditHistory::UndoRestoresEveryByte()
{
    QFETCH(TOperation, operation);
    QFETCH(bool, alpha);
    QFETCH(qint64, keptBytes);
    TEditHistory history;
    TEditedPicture picture{Noise(37, 23, alpha), false, {}};
    const TEditedPicture before = picture;
    operation(history, picture);
    QVERIFY(!Same(picture.Image, before.Image) || picture.Transparent != before.Transparent);
    QCOMPARE(history.Bytes(), keptBytes);
    const TEditedPicture after = picture;

    history.Undo(picture);
    QVERIFY(Same(picture.Image, before.Image));
    QCOMPARE(picture.Transparent, before.Transparent);
    QVERIFY(!history.CanUndo());
    QVERIFY(history.CanRedo());

    history.Redo(picture);
    QVERIFY(Same(picture.Image, after.Image));
    QCOMPARE(picture.Transparent, after.Transparent);
    QVERIFY(history.CanUndo());
    QVERIFY(!history.CanRedo());
    QCOMPARE(history.Bytes(), keptBytes);

    // With nothing left to take, both do nothing.
    history.Redo(picture);
    history.Undo(picture);
    history.Undo(picture);
    QVERIFY(Same(picture.Image, before.Image));
}

void TestEditHistory::NewStepClearsRedo()
{
    TEditHistory history;
    TEditedPicture picture{Noise(16, 12, false), false, {}};
    const TPngImage start = picture.Image;
    history.Apply(picture, TInvertibleStep::RotateRight);
    history.Change(picture, [](TEditedPicture& p) { InvertPng(p.Image); });
    history.Change(picture, [](TEditedPicture& p) { GreyscalePng(p.Image, 255); });
    history.Undo(picture);
    history.Undo(picture);
    QCOMPARE(history.RedoCount(), 2);
    history.Apply(picture, TInvertibleStep::FlipVertical);
    QVERIFY(!history.CanRedo());
    QCOMPARE(history.UndoCount(), 2);
    QCOMPARE(history.Bytes(), 0); // the pictures kept for redo are gone too
    history.Undo(picture);
    history.Undo(picture);
    QVERIFY(Same(picture.Image, start));
}

// A step whose change fails is not recorded, and the picture is as before it.
void TestEditHistory::FailedStepLeavesAll()
{
    TEditHistory history;
    TEditedPicture picture{Noise(16, 12, false), false, {}};
    const TPngImage start = picture.Image;
    QVERIFY_THROWS_EXCEPTION(EImageError, history.Change(picture, [](TEditedPicture& p) {
        InvertPng(p.Image);
        throw EImageError("failed");
    }));
    QVERIFY(Same(picture.Image, start));
    QVERIFY(!history.CanUndo());
}

// Over the limit the oldest steps go; the newest stay and undo exactly.
void TestEditHistory::MemoryLimit()
{
    const qint64 one = 40 * 30 * 3;
    TEditHistory history(3 * one + one / 2);
    TEditedPicture picture{Noise(40, 30, false), false, {}};
    QList<TPngImage> states{picture.Image};
    for (int i = 0; i < 6; ++i) {
        history.Change(picture, [i](TEditedPicture& p) {
            if (i % 2)
                InvertPng(p.Image);
            else
                TImageHelper::BlurRect(p.Image, QRect(i, i, 10, 10));
        });
        states << picture.Image;
        history.Apply(picture, TInvertibleStep::RotateLeft); // costs no picture
        history.Apply(picture, TInvertibleStep::RotateRight);
        QVERIFY(history.Bytes() <= history.Limit());
    }
    QCOMPARE(history.Bytes(), 3 * one);
    int undone = 0;
    while (history.CanUndo()) {
        history.Undo(picture);
        ++undone;
    }
    QCOMPARE(undone, 2 + 3 * 3); // the turns made after the third step from the end remain
    QVERIFY(Same(picture.Image, states[3]));
    // A single step larger than the limit is made but cannot be undone.
    TEditHistory small(one / 2);
    small.Change(picture, [](TEditedPicture& p) { InvertPng(p.Image); });
    QVERIFY(!small.CanUndo());
    QCOMPARE(small.Bytes(), 0);
}

// Undoing an enlargement keeps the larger picture for redo: the limit still holds, the oldest
// step going first.
void TestEditHistory::UndoGrowingPastTheLimit()
{
    const qint64 big = 40 * 40 * 3, tiny = 4 * 4 * 3;
    TEditHistory history(big);
    TEditedPicture picture{Noise(4, 4, false), false, {}};
    history.Change(picture, [](TEditedPicture& p) { InvertPng(p.Image); });
    history.Change(picture, [](TEditedPicture& p) { TImageHelper::SmoothResize(p.Image, 40, 40); });
    QCOMPARE(history.Bytes(), 2 * tiny);
    history.Undo(picture);
    QCOMPARE(history.Bytes(), big);
    QCOMPARE(history.UndoCount(), 0);
    QCOMPARE(history.RedoCount(), 1);
    history.Redo(picture);
    QCOMPARE(picture.Image.Width(), 40);
    QCOMPARE(history.Bytes(), tiny);
}

// Annotation steps keep only the annotations; a whole-picture step flattens them first and its
// undo brings the picture and the annotations back as they were.
void TestEditHistory::AnnotationSteps()
{
    TEditHistory history;
    TEditedPicture picture{Noise(60, 40, true), false, {}};
    const TPngImage start = picture.Image;
    history.Annotate(picture, [](TAnnotationModel& m) {
        m.Begin(TAnnotationKind::Rectangle, {10, 10}, Qt::red, 4);
        m.Extend({40, 30});
        m.Finish();
    });
    history.Annotate(picture, [](TAnnotationModel& m) { m.Move(0, {5, 5}); });
    QVERIFY(Same(picture.Image, start));
    QVERIFY(history.Bytes() > 0 && history.Bytes() < 1000);
    // Steps on the marks alone say that the picture did not change (the view keeps its copy).
    QVERIFY(!history.Undo(picture));
    QCOMPARE(picture.Annotations.Items()[0].Points, (QList<QPointF>{{10, 10}, {40, 30}}));
    history.Undo(picture);
    QCOMPARE(picture.Annotations.Count(), 0);
    history.Redo(picture);
    QVERIFY(!history.Redo(picture));
    const QList<QPointF> moved{{15, 15}, {45, 35}};
    QCOMPARE(picture.Annotations.Items()[0].Points, moved);

    // A quarter turn over annotations keeps a copy: its inverse could not take the marks out.
    history.Apply(picture, TInvertibleStep::RotateRight);
    QCOMPARE(picture.Annotations.Count(), 0);
    QCOMPARE(picture.Image.Width(), 40);
    QVERIFY(!Same(picture.Image, [&] {
        TPngImage turned = start;
        TEditHistory::ApplyStep(turned, TInvertibleStep::RotateRight);
        return turned;
    }()));
    QVERIFY(history.Undo(picture));
    QVERIFY(Same(picture.Image, start));
    QCOMPARE(picture.Annotations.Items()[0].Points, moved);

    history.Change(picture, [](TEditedPicture& p) { InvertPng(p.Image); });
    QCOMPARE(picture.Annotations.Count(), 0);
    history.Undo(picture);
    QVERIFY(Same(picture.Image, start));
    QCOMPARE(picture.Annotations.Count(), 1);
}

namespace {
// A step number placed with the mouse, as the Step tool does: a press, a move, a release.
void PlaceStep(TEditHistory& history, TEditedPicture& picture, QPointF at)
{
    picture.Annotations.StartRecording();
    picture.Annotations.Begin(TAnnotationKind::Step, at, Qt::red, 3);
    picture.Annotations.Extend(at + QPointF(1, 1));
    picture.Annotations.Finish();
    history.Annotated(picture);
}
} // namespace

// Ten thousand step numbers: each step keeps what the one mark needs, the same for the last as
// for the first, so the total grows in a straight line and the limit holds with the marks
// counted; undo and redo still take the marks one by one.
void TestEditHistory::ThousandsOfMarks()
{
    TEditHistory history;
    TEditedPicture picture{Noise(400, 300, false), false, {}};
    PlaceStep(history, picture, {10, 10});
    const qint64 one = history.Bytes();
    QVERIFY(one > qint64(sizeof(TAnnotation)));
    for (int i = 1; i < 10000; ++i)
        PlaceStep(history, picture, {qreal(i % 400), qreal(i / 40)});
    QCOMPARE(picture.Annotations.Count(), 10000);
    QCOMPARE(history.UndoCount(), 10000);
    QCOMPARE(history.Bytes(), 10000 * one);
    QCOMPARE(picture.Annotations.StepNumber(9999), 10000);

    // Under a limit of 100 marks' worth, the oldest steps go and the newest undo exactly.
    TEditHistory capped(100 * one);
    TEditedPicture small{Noise(40, 30, false), false, {}};
    for (int i = 0; i < 1000; ++i) {
        PlaceStep(capped, small, {qreal(i % 40), qreal(i % 30)});
        QVERIFY(capped.Bytes() <= capped.Limit());
    }
    QCOMPARE(capped.UndoCount(), 100);
    // An undone mark is kept for redo, so undoing makes room by forgetting the oldest steps.
    int undone = 0;
    while (capped.CanUndo()) {
        capped.Undo(small);
        ++undone;
        QVERIFY(capped.Bytes() <= capped.Limit());
    }
    QVERIFY(undone > 50);
    const int left = 1000 - undone;
    QCOMPARE(small.Annotations.Count(), left);
    QCOMPARE(small.Annotations.StepNumber(left - 1), left);
    capped.Redo(small);
    QCOMPARE(small.Annotations.Count(), left + 1);
    QCOMPARE(small.Annotations.Items().last().Points.value(0), QPointF(left % 40 + 1, left % 30 + 1));

    // A step on the whole picture keeps the marks with the picture and counts them.
    history.Change(picture, [](TEditedPicture& p) { InvertPng(p.Image); });
    QCOMPARE(picture.Annotations.Count(), 0);
    QVERIFY(history.Bytes() >= 10000 * one + 400 * 300 * 3 + 10000 * qint64(sizeof(TAnnotation)));
    history.Undo(picture);
    QCOMPARE(picture.Annotations.Count(), 10000);
    QCOMPARE(picture.Annotations.StepNumber(9999), 10000);
}

// A change to the marks that throws half-way leaves them as they were, and no step.
void TestEditHistory::FailedAnnotationStepLeavesAll()
{
    TEditHistory history;
    TEditedPicture picture{Noise(40, 30, false), false, {}};
    history.Annotate(picture, [](TAnnotationModel& m) {
        m.Begin(TAnnotationKind::Line, {1, 1}, Qt::red, 2);
        m.Extend({30, 20});
        m.Finish();
    });
    QVERIFY_THROWS_EXCEPTION(EImageError, history.Annotate(picture, [](TAnnotationModel& m) {
        m.Move(0, {5, 5});
        m.Remove(0);
        throw EImageError("failed");
    }));
    QCOMPARE(picture.Annotations.Count(), 1);
    QCOMPARE(picture.Annotations.Items()[0].Points, (QList<QPointF>{{1, 1}, {30, 20}}));
    QCOMPARE(history.UndoCount(), 1);
}

QTEST_MAIN(TestEditHistory)
#include "tst_uEditHistory.moc"
