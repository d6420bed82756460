#include "core/uScreenSnap.h"

#include <QtTest>

class TestScreenSnap : public QObject
{
    Q_OBJECT
private slots:
    void SnapToEdges_data()
    {
        // A 400 x 300 frame on a work area that leaves a 32-pixel panel at the top.
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::newRow("far from every edge") << QPoint(500, 400) << QPoint(500, 400);
        QTest::newRow("already on the left edge") << QPoint(0, 400) << QPoint(0, 400);
        QTest::newRow("16 inside the left edge") << QPoint(16, 400) << QPoint(0, 400);
        QTest::newRow("17 inside the left edge") << QPoint(17, 400) << QPoint(17, 400);
        QTest::newRow("16 past the left edge") << QPoint(-16, 400) << QPoint(0, 400);
        QTest::newRow("17 past the left edge") << QPoint(-17, 400) << QPoint(-17, 400);
        QTest::newRow("near the top of the work area") << QPoint(500, 40) << QPoint(500, 32);
        QTest::newRow("under the panel") << QPoint(500, 20) << QPoint(500, 32);
        QTest::newRow("on the screen's top, not the work area's") << QPoint(500, 0) << QPoint(500, 0);
        QTest::newRow("near the right edge") << QPoint(1510, 400) << QPoint(1520, 400);
        QTest::newRow("past the right edge") << QPoint(1530, 400) << QPoint(1520, 400);
        QTest::newRow("near the bottom edge") << QPoint(500, 790) << QPoint(500, 780);
        QTest::newRow("into a corner") << QPoint(1505, 775) << QPoint(1520, 780);
        QTest::newRow("near both corners of one axis") << QPoint(5, 45) << QPoint(0, 32);
    }
    void SnapToEdges()
    {
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        const QRect workArea(0, 32, 1920, 1048);
        QCOMPARE(::SnapToEdges(QRect(from, QSize(400, 300)), workArea), to);
    }

    void FrameAsWideAsTheWorkAreaKeepsToTheLeft()
    {
        QCOMPARE(::SnapToEdges(QRect(10, 100, 1915, 300), QRect(0, 0, 1920, 1080)), QPoint(0, 100));
    }
};

QTEST_APPLESS_MAIN(TestScreenSnap)
#include "tst_uScreenSnap.moc"
