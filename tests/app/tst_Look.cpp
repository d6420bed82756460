#include "app/fPelcastMain.h"
#include "app/uApplication.h"
#include "app/uMessageDialogs.h"
#include "editor/fImageEditor.h"
#include "parameters/fParameters.h"
#include "tests/support/uRecordingDialogs.h"
#include "tests/support/uVelbrookProcess.h"
#include "ui_fPelcastMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStyleOptionSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <functional>

namespace {
bool French()
{
    return qEnvironmentVariable("LANG").startsWith(QLatin1String("fr"));
}

// The caption as it is seen: "&&" shows one "&", a single "&" marks the next character.
QString Shown(const QString& caption)
{
    QString out;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&' && i + 1 < caption.size())
            ++i;
        out += caption[i];
    }
    return out;
}

// The caption of a control that shows one, and whether "&" marks an accelerator in it.
QString Caption(const QWidget* w, bool* mnemonic)
{
    *mnemonic = true;
    if (const auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text();
    if (const auto* g = qobject_cast<const QGroupBox*>(w))
        return g->title();
    if (const auto* l = qobject_cast<const QLabel*>(w)) {
        *mnemonic = l->buddy() != nullptr;
        return l->pixmap().isNull() ? l->text() : QString();
    }
    return QString();
}

// Every caption of `window` that does not fit the room its control has (the control is
// smaller than the size the caption asks for at the display's fonts), and every caption in
// which an "&" would mark a blank or a sign instead of showing.
QStringList Unreadable(QWidget* window)
{
    QStringList faults;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        bool mnemonic = false;
        const QString caption = Caption(w, &mnemonic);
        if (caption.isEmpty() || !w->isVisibleTo(window))
            continue;
        const auto* label = qobject_cast<const QLabel*>(w);
        QSize need = qobject_cast<const QGroupBox*>(w) ? w->minimumSizeHint() : w->sizeHint();
        if (label && label->wordWrap())
            need = QSize(0, label->heightForWidth(label->width()));
        const QString where = w->objectName() + QStringLiteral(" \"") + caption + u'"';
        if (need.width() > w->width() || need.height() > w->height())
            faults << QStringLiteral("%1 is %2x%3, needs %4x%5")
                          .arg(where)
                          .arg(w->width())
                          .arg(w->height())
                          .arg(need.width())
                          .arg(need.height());
        for (qsizetype i = 0; mnemonic && i < caption.size(); ++i) {
            if (caption[i] != u'&')
                continue;
            if (i + 1 < caption.size() && caption[i + 1] == u'&')
                ++i;
            else if (i + 1 == caption.size() || !caption[i + 1].isLetterOrNumber())
                faults << where + QStringLiteral(" underlines a blank or a sign");
        }
    }
    return faults;
}

// Whether the spin box draws an arrow in its up and down buttons: a shape inside each button
// (its edges left out) that stands out from the button's face, the most common shade there,
// over at least two rows of three pixels or more (a frame's lines are one pixel thick).
bool ShowsArrows(QSpinBox* spin)
{
    const QImage shot = spin->grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    QStyleOptionSpinBox option;
    option.initFrom(spin);
    option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame;
    option.frame = spin->hasFrame();
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    for (const QStyle::SubControl part : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown}) {
        const QRect r =
            spin->style()->subControlRect(QStyle::CC_SpinBox, &option, part, spin).adjusted(2, 1, -1, -1);
        const auto shade = [&](int x, int y) { return qGray(shot.pixel(int(x * ratio), int(y * ratio))); };
        QMap<int, int> counts;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                ++counts[shade(x, y)];
        if (counts.isEmpty())
            return false;
        const int face = std::max_element(counts.cbegin(), counts.cend()).key();
        int rows = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            int standing = 0;
            for (int x = r.left(); x <= r.right(); ++x)
                standing += std::abs(shade(x, y) - face) >= 30;
            rows += standing >= 3 && standing < r.width();
        }
        if (rows < 2)
            return false;
    }
    return true;
}

// Once the modal window is on screen: a dialog is modal before it is laid out and exposed.
void WhenModal(const std::function<void(QWidget*)>& answer)
{
    QTimer::singleShot(50, [answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->windowHandle() && modal->windowHandle()->isExposed())
            answer(modal);
        else
            WhenModal(answer);
    });
}

QImage Picture(int w, int h)
{
    QImage picture(w, h, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    return picture;
}
} // namespace

// The windows as the user sees them on the X display (its fonts, the program's style sheet),
// in the language of LANG: every caption readable, the spin boxes with their arrows, and the
// editor snapping to the screen edges as the main window does.
class TestLook : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void MainWindowCaptions();
    void EditorCaptions();
    void ParametersCaptions();
    void CloseQuestionCaptions();
    void SpinBoxesShowArrows();
    void EditorSnapsToTheScreenEdge_data();
    void EditorSnapsToTheScreenEdge();

private:
    QTemporaryDir home;
    TRecordingDialogs* dialogs = nullptr;
    TfrmMainPelcast* main = nullptr;
};

void TestLook::initTestCase()
{
    InitVelbrookResources();
    QVERIFY(ApplyVelbrookStyle());
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    qputenv("VELBROOK_PLATFORM", "null");
}

void TestLook::init()
{
    dialogs = new TRecordingDialogs;
    // The main window installs the translations of LANG, as it does when the program starts.
    main = new TfrmMainPelcast;
    main->SetPreviewBitmap(Picture(1920, 1080));
    main->show();
    QVERIFY(QTest::qWaitForWindowExposed(main));
}

void TestLook::cleanup()
{
    delete main;
    main = nullptr;
    delete dialogs;
    dialogs = nullptr;
}

void TestLook::MainWindowCaptions()
{
    QCOMPARE(main->ui->btnShare->text(), French() ? QStringLiteral("Partager") : QStringLiteral("Share"));
    const QStringList faults = Unreadable(main);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

void TestLook::EditorCaptions()
{
    TfrmImageEditor editor(main);
    editor.SetImage(TGraphic(Picture(1920, 1080)));
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    const QStringList faults = Unreadable(&editor);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    // The catalogue's "Noir & blanc" shows its ampersand.
    const auto* greyscale = editor.findChild<QPushButton*>(QStringLiteral("btnGreyscale"));
    QCOMPARE(Shown(greyscale->text()),
             French() ? QStringLiteral("Noir & blanc") : QStringLiteral("Greyscale"));
}

void TestLook::ParametersCaptions()
{
    TfrmParameters dialog(main);
    dialog.Fill(*main);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), French() ? QStringLiteral("Paramètres") : QStringLiteral("Parameters"));
    const QStringList faults = Unreadable(&dialog);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

void TestLook::CloseQuestionCaptions()
{
    TMessageBoxDialogs boxes;
    QStringList faults;
    QString text;
    WhenModal([&](QWidget* box) {
        text = static_cast<QMessageBox*>(box)->text();
        faults = Unreadable(box);
        static_cast<QMessageBox*>(box)->buttons().constLast()->click();
    });
    boxes.Ask(QStringLiteral("Do you want to close or hide the application?"),
              {QStringLiteral("Close"), QStringLiteral("Hide")});
    QCOMPARE(text, French() ? QStringLiteral("Voulez-vous fermer ou masquer l'application ?")
                            : QStringLiteral("Do you want to close or hide the application?"));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

// Under the style sheet the number fields keep their up and down arrows.
void TestLook::SpinBoxesShowArrows()
{
    TfrmImageEditor editor(main);
    editor.SetImage(TGraphic(Picture(800, 600)));
    editor.show();
    TfrmParameters dialog(main);
    dialog.Fill(*main);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QList<QSpinBox*> spins = editor.findChildren<QSpinBox*>() + dialog.findChildren<QSpinBox*>();
    QCOMPARE(spins.size(), 10);
    for (QSpinBox* spin : spins)
        QVERIFY2(ShowsArrows(spin), qPrintable(spin->objectName()));
}

// Dragged (Alt and the left button, the window manager's move) to within 16 pixels of the
// screen's left edge, the editor's frame ends on the edge; further away it stays.
void TestLook::EditorSnapsToTheScreenEdge_data()
{
    QTest::addColumn<int>("dropLeft");
    QTest::addColumn<int>("frameLeft");
    QTest::newRow("12 pixels from the edge") << 12 << 0;
    QTest::newRow("40 pixels from the edge") << 40 << 40;
}

void TestLook::EditorSnapsToTheScreenEdge()
{
    QFETCH(int, dropLeft);
    QFETCH(int, frameLeft);
    TfrmImageEditor editor(main);
    editor.SetImage(TGraphic(Picture(640, 480)));
    editor.resize(900, 680);
    editor.show();
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    // Past the moves that place the window as it shows.
    QTest::qWait(1200);
    const QPoint grip = editor.geometry().center();
    const QPoint drop = grip - QPoint(editor.frameGeometry().left() - dropLeft, 0);
    const auto moveTo = [](const QPoint& at) {
        TVelbrookProcess::Xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
    };
    moveTo(grip);
    TVelbrookProcess::Xdotool({"keydown", "alt", "mousedown", "1"});
    for (int step = 1; step <= 10; ++step) {
        moveTo(grip + (drop - grip) * step / 10);
        QTest::qWait(30);
    }
    QTest::qWait(200);
    TVelbrookProcess::Xdotool({"mouseup", "1", "keyup", "alt"});
    // The window manager's move may end a pixel off the pointer's last step; a snap ends exactly
    // on the edge.
    const int slack = frameLeft == 0 ? 0 : 2;
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(editor.frameGeometry().left() - frameLeft) <= slack, 5000);
    QTest::qWait(300);
    QVERIFY2(qAbs(editor.frameGeometry().left() - frameLeft) <= slack,
             qPrintable(QString::number(editor.frameGeometry().left())));
}

QTEST_MAIN(TestLook)
#include "tst_Look.moc"
