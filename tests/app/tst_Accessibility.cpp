#include "app/fPelcastMain.h"
#include "editor/fImageEditor.h"
#include "parameters/fParameters.h"
#include "tests/support/uRecordingDialogs.h"
#include "ui_fPelcastMain.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {
// The roles of the controls a user acts on: each needs a name to be told apart.
bool Interactive(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
        return true;
    default:
        return false;
    }
}

// Walks the accessibility tree of a window as an assistive technology does, from the window's
// interface through its children.
void Walk(QAccessibleInterface* node, const std::function<void(QAccessibleInterface*)>& visit)
{
    if (!node || !node->isValid())
        return;
    visit(node);
    for (int i = 0; i < node->childCount(); ++i)
        Walk(node->child(i), visit);
}

QString Describe(QAccessibleInterface* node)
{
    return (node->object() ? node->object()->objectName() : QStringLiteral("?")) + QStringLiteral(" (role ") +
           QString::number(int(node->role()), 16) + u')';
}

// Every shown control that a user can act on or reach with Tab and that has no name.
QStringList Unnamed(QWidget* window)
{
    QStringList faults;
    Walk(QAccessible::queryAccessibleInterface(window), [&](QAccessibleInterface* node) {
        const auto* widget = qobject_cast<const QWidget*>(node->object());
        if (!widget || node->state().invisible || !widget->isVisibleTo(window))
            return;
        const bool tabStop =
            (widget->focusPolicy() & Qt::TabFocus) && !qobject_cast<const QAbstractScrollArea*>(widget);
        if ((Interactive(node->role()) || tabStop) && node->text(QAccessible::Name).trimmed().isEmpty())
            faults << Describe(node);
    });
    return faults;
}
} // namespace

// The windows' controls as screen readers meet them, through the toolkit's accessibility
// interfaces: every control a user acts on has a name (its caption, the label in front of it,
// its hint) and a role that says what it is.
class TestAccessibility : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void MainWindowControlsAreNamed();
    void EditorControlsAreNamed();
    void EditorToolsAreToggleButtons();
    void ParametersControlsAreNamed();

private:
    QTemporaryDir home;
    TRecordingDialogs* dialogs = nullptr;
    TfrmMainPelcast* main = nullptr;
};

void TestAccessibility::initTestCase()
{
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    qputenv("VELBROOK_PLATFORM", "null");
}

void TestAccessibility::init()
{
    dialogs = new TRecordingDialogs;
    main = new TfrmMainPelcast;
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    main->SetPreviewBitmap(picture);
    main->ui->lbledtURL->setText(QStringLiteral("https://example.org/a.png"));
    main->show();
    QVERIFY(QTest::qWaitForWindowExposed(main));
}

void TestAccessibility::cleanup()
{
    delete main;
    main = nullptr;
    delete dialogs;
    dialogs = nullptr;
}

void TestAccessibility::MainWindowControlsAreNamed()
{
    const QStringList faults = Unnamed(main);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    QCOMPARE(QAccessible::queryAccessibleInterface(main->ui->edtbtnDescription)->text(QAccessible::Name),
             QStringLiteral("Description:"));
    QCOMPARE(QAccessible::queryAccessibleInterface(main->ui->lbledtURL)->text(QAccessible::Name),
             QStringLiteral("URL:"));
    QAccessibleInterface* preview = QAccessible::queryAccessibleInterface(main->ui->imgPreview);
    QCOMPARE(preview->text(QAccessible::Name), QStringLiteral("Image preview"));
    QVERIFY(preview->state().focusable);
}

void TestAccessibility::EditorControlsAreNamed()
{
    TfrmImageEditor editor(main);
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    editor.SetImage(TGraphic(picture));
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    const QStringList faults = Unnamed(&editor);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    const auto name = [&](const char* object) {
        return QAccessible::queryAccessibleInterface(editor.findChild<QWidget*>(QLatin1String(object)))
            ->text(QAccessible::Name);
    };
    QCOMPARE(name("btnUndo"), QStringLiteral("Undo"));
    QCOMPARE(name("btnRedo"), QStringLiteral("Redo"));
    QCOMPARE(name("spedPenWidth"), QStringLiteral("Width:"));
    QCOMPARE(name("spedFontSize"), QStringLiteral("Font size:"));
    QCOMPARE(name("btnToolArrow"), QStringLiteral("Arrow"));
}

// The drawing tools are buttons that stay pressed, one at a time: never check boxes.
void TestAccessibility::EditorToolsAreToggleButtons()
{
    TfrmImageEditor editor(main);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    int tools = 0;
    for (QAbstractButton* button : editor.findChildren<QAbstractButton*>()) {
        if (!button->objectName().startsWith(QLatin1String("btnTool")))
            continue;
        ++tools;
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(button);
        QCOMPARE(node->role(), QAccessible::PushButton);
        QVERIFY(node->state().checkable);
        QCOMPARE(bool(node->state().checked), button->objectName() == QLatin1String("btnToolSelect"));
        QVERIFY(!node->text(QAccessible::Name).isEmpty());
    }
    QCOMPARE(tools, 11);
    // Pressed through the interface, as a screen reader does, a tool is chosen.
    QAccessibleInterface* pen = QAccessible::queryAccessibleInterface(
        editor.findChild<QAbstractButton*>(QStringLiteral("btnToolPen")));
    pen->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QVERIFY(pen->state().checked);
    QVERIFY(!QAccessible::queryAccessibleInterface(
                 editor.findChild<QAbstractButton*>(QStringLiteral("btnToolSelect")))
                 ->state()
                 .checked);
}

void TestAccessibility::ParametersControlsAreNamed()
{
    TfrmParameters dialog(main);
    dialog.Fill(*main);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QStringList faults = Unnamed(&dialog);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

QTEST_MAIN(TestAccessibility)
#include "tst_Accessibility.moc"
