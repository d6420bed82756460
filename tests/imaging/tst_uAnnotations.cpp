#include "imaging/uAnnotations.h"

#include <QTest>

Q_DECLARE_METATYPE(TAnnotationKind)

namespace {

// Draws one shape along the mouse steps and returns its index (-1 when dropped).
int Draw(TAnnotationModel& model, TAnnotationKind kind, const QList<QPointF>& steps, int width = 4)
{
    model.Begin(kind, steps.first(), Qt::red, width);
    for (qsizetype i = 1; i < steps.size(); ++i)
        model.Extend(steps[i]);
    return model.Finish();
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

QTEST_APPLESS_MAIN(TestAnnotations)
#include "tst_uAnnotations.moc"
