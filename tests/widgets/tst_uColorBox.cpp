#include "app/uApplication.h"
#include "widgets/uColorBox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QTest>
#include <QTimer>

class TestColorBox : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void ListShowsWholeNames();
    void WhiteSwatchShows();
    void CustomOpensAtTheColourInUse_data();
    void CustomOpensAtTheColourInUse();
};

// The program's look: its list views have a border and padding of their own.
void TestColorBox::initTestCase()
{
    InitVelbrookResources();
    QVERIFY(ApplyVelbrookStyle());
}

// However narrow the box (as in the editor's tool bar), its list shows every name whole.
void TestColorBox::ListShowsWholeNames()
{
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* combo = new QComboBox;
    combo->setMaximumWidth(60);
    layout->addWidget(combo);
    TColorBox::Attach(combo);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    combo->showPopup();
    QAbstractItemView* list = combo->view();
    QTRY_VERIFY(list->isVisible());
    for (const char* name : {"Money Green", "Medium Gray", "Custom..."}) {
        const int row = combo->findText(QLatin1String(name));
        QVERIFY(row >= 0);
        const QModelIndex index = list->model()->index(row, 0);
        QStyleOptionViewItem option;
        option.initFrom(list);
        option.features |= QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
        QVERIFY2(list->viewport()->width() >= list->sizeHintForColumn(0), name);
        QVERIFY2(list->visualRect(index).width() >=
                     list->itemDelegateForIndex(index)->sizeHint(option, index).width(),
                 name);
    }
    combo->hidePopup();
}

// Every swatch has an edge that stands out from a white list, White's included.
void TestColorBox::WhiteSwatchShows()
{
    QComboBox combo;
    TColorBox::Attach(&combo);
    const QImage white = combo.itemIcon(combo.findText(QStringLiteral("White"))).pixmap(16, 12).toImage();
    QVERIFY(!white.isNull());
    QVERIFY(QColor(white.pixel(0, 0)).lightness() < 200);
    QCOMPARE(QColor(white.pixel(8, 6)), QColor(Qt::white));
}

void TestColorBox::CustomOpensAtTheColourInUse_data()
{
    QTest::addColumn<quint32>("inUse");
    QTest::newRow("a named colour") << quint32(0x00FFFF); // yellow
    QTest::newRow("a custom colour") << quint32(0x123456);
}

// Custom... opens the colour dialog at the colour in use, not at black; cancelling keeps it.
void TestColorBox::CustomOpensAtTheColourInUse()
{
    QFETCH(quint32, inUse);
    QComboBox combo;
    TColorBox* box = TColorBox::Attach(&combo);
    box->SelectColor(inUse);
    QColor offered;
    QTimer answer;
    connect(&answer, &QTimer::timeout, &answer, [&] {
        if (auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget())) {
            offered = dialog->currentColor();
            dialog->reject();
        }
    });
    answer.start(20);
    combo.activated(0);
    answer.stop();
    QCOMPARE(offered, TColorBox::ToQColor(inUse));
    QCOMPARE(box->SelectedColor(), inUse);
}

QTEST_MAIN(TestColorBox)
#include "tst_uColorBox.moc"
