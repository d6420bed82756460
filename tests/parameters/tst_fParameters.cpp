/*
 * Qt Test cases for the parameters dialog (TfrmParameters) and for how the main window reacts to
 * it. Most tests fill a TSettingsFields, queue a WhenModal answer and then call the static
 * TfrmParameters::Execute. Execute blocks in the dialog's modal loop, where the queued lambda
 * finds widgets by object name through Child and presses OK or Cancel; on OK the fields are copied
 * back into the TSettingsFields. Other tests build the dialog directly, load it with Fill and read
 * it through Editor or ColorKindIndex. init points the autostart location at a per-object
 * temporary directory, so autostart entries are written and removed there.
 */
#include "app/fPelcastMain.h"
#include "parameters/fParameters.h"
#include "platform/uAutostart.h"
#include "tests/support/uFtpTestServer.h"
#include "ui_fPelcastMain.h"
#include "widgets/uButtonedEdit.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {
// Runs `answer` on the dialog once it is shown modally.
void WhenModal(const std::function<void(QWidget*)>& answer)
{
    // A zero-time single shot runs only once the event loop turns, which is inside the modal loop
    // started after WhenModal returns. So callers queue the answer first and then call Execute or
    // trigger. If no modal widget exists yet, the function queues itself again and polls once per
    // event-loop pass.
    QTimer::singleShot(0, [answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            WhenModal(answer);
            return;
        }
        answer(modal);
    });
}

// Looks the widget up by object name among all descendants. qFatal ends the whole test run, so a
// renamed widget stops at once instead of failing later on a null pointer.
template <typename T> T* Child(QWidget* parent, const char* name)
{
    auto* child = parent->findChild<T*>(QLatin1String(name));
    if (!child)
        qFatal("no child %s", name);
    return child;
}

// U+2026, the horizontal ellipsis that the dialog puts in front of a shortened editor path.
const QChar ellipsis(0x2026);
} // namespace

class TestParameters : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void ClearButtons();
    void PasswordButton();
    void ColorKindHint();
    void EditorPathDisplay();
    void EditorIgnoresEllipsis();
    void EditorFont();
    void EditorOpenDialog();
    void OkCopiesBackAndWritesAutostart();
    void TypedPortIsBroughtWithinBounds_data();
    void TypedPortIsBroughtWithinBounds();
    void OkUntickedRemovesAutostart();
    void PortFollowsProtocol_data();
    void PortFollowsProtocol();
    void TrustedKeysBelongToTheServer();
    void TestConnectionRunsAndCancels();
    void TestConnectionWithoutServer();
    void TestConnectionLogShowsEveryLine();
    void FolderWithoutFinalSlash();
    void CancelTouchesNothing();
    void MainWindowFollowsColorKind();
    void FieldsUseTheMainWindowsTextMenu_data();
    void FieldsUseTheMainWindowsTextMenu();
    void EveryActivationKeepsTheDialogOnScreen();

private:
    // Shared by every test of this object and removed with it; init points the configuration
    // directory at it.
    QTemporaryDir config;
};

void TestParameters::init()
{
    // init runs before each test. Autostart entries then go under config.path()/autostart, as
    // OkCopiesBackAndWritesAutostart reads back. Removing the entry means each test starts without
    // one.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QFile::remove(TAutostart::EntryPath(QStringLiteral("Velbrook")));
}

void TestParameters::ClearButtons()
{
    TfrmParameters dialog;
    TSettingsFields s;
    s.sFTPServer = QStringLiteral("ftp.example.org");
    s.sFTPPassword = QStringLiteral("pw");
    dialog.Fill(s);
    auto* server = Child<QLineEdit>(&dialog, "edtbtnFTPServer");
    auto* user = Child<QLineEdit>(&dialog, "edtbtnFTPUsername");
    // The right button is the Clear action. It is enabled only while the field has text, so server
    // and password (filled) are enabled and the empty username is not.
    QAction* clearServer = TButtonedEdit::RightButton(server);
    QVERIFY(clearServer);
    QCOMPARE(clearServer->toolTip(), QStringLiteral("Clear"));
    QVERIFY(clearServer->isEnabled());
    QVERIFY(TButtonedEdit::RightButton(Child<QLineEdit>(&dialog, "edtbtnFTPPassword"))->isEnabled());
    QVERIFY(!TButtonedEdit::RightButton(user)->isEnabled());

    // Clearing the server disables its own button. Typing "bob" into the username turns that
    // field's button on.
    clearServer->trigger();
    QCOMPARE(server->text(), QString());
    QVERIFY(!clearServer->isEnabled());
    QTest::keyClicks(user, "bob");
    QVERIFY(TButtonedEdit::RightButton(user)->isEnabled());
}

void TestParameters::PasswordButton()
{
    TfrmParameters dialog;
    auto* password = Child<QLineEdit>(&dialog, "edtbtnFTPPassword");
    // The left button toggles the echo mode. The action's tooltip stays "Show password", while the
    // field's own tooltip alternates between Hide and Show.
    QAction* show = TButtonedEdit::LeftButton(password);
    QVERIFY(show);
    QCOMPARE(show->toolTip(), QStringLiteral("Show password"));
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    show->trigger();
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    QCOMPARE(password->toolTip(), QStringLiteral("Hide password"));
    QCOMPARE(show->toolTip(), QStringLiteral("Show password"));
    show->trigger();
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(password->toolTip(), QStringLiteral("Show password"));
}

void TestParameters::ColorKindHint()
{
    TfrmParameters dialog;
    auto* group = Child<QGroupBox>(&dialog, "rgColor");
    // Clicking a radio button sets both the kind index (rbColorParameter gives 1) and the group
    // box tooltip.
    Child<QRadioButton>(&dialog, "rbColorParameter")->click();
    QCOMPARE(dialog.ColorKindIndex(), 1);
    QCOMPARE(group->toolTip(), QStringLiteral("A parameter \"color=#COLOUR\" is added in the generated URL"));
    Child<QRadioButton>(&dialog, "rbColorNone")->click();
    QCOMPARE(group->toolTip(), QStringLiteral("No background color"));
    Child<QRadioButton>(&dialog, "rbColorFile")->click();
    QCOMPARE(group->toolTip(),
             QStringLiteral("A file with extension \".color\" is uploaded when an image is shared"));
    // An index no radio button stands for leaves the tooltip empty.
    dialog.SetColorKindIndex(7);
    QCOMPARE(group->toolTip(), QString());
}

void TestParameters::EditorPathDisplay()
{
    TfrmParameters dialog;
    TSettingsFields s;
    // The path is 37 characters, and 3 more make it 40, long enough to be shortened.
    s.fnEditor = QStringLiteral("/opt/editors/a-rather-long/editor-bin"); // 37 characters
    s.fnEditor += QStringLiteral("123");                                  // 40
    QCOMPARE(s.fnEditor.size(), 40);
    dialog.Fill(s);
    auto* editor = Child<QLineEdit>(&dialog, "edtbtnEditor");
    // Unfocused, the field shows the ellipsis plus the last 29 characters, 30 in all, here "…"
    // followed by "a-rather-long/editor-bin123" with the two characters before it.
    QCOMPARE(editor->text(), ellipsis + s.fnEditor.right(29));

    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    editor->setFocus();
    // Focus reaches the field through the event loop, so QTRY waits until the full path is shown
    // for editing.
    QTRY_COMPARE(editor->text(), s.fnEditor);
    Child<QLineEdit>(&dialog, "edtbtnFTPServer")->setFocus();
    QTRY_COMPARE(editor->text(), ellipsis + s.fnEditor.right(29));
    // Editor() returns the full path whatever the field displays.
    QCOMPARE(dialog.Editor(), s.fnEditor);

    // A short path is shown as it is.
    editor->setFocus();
    // 13 characters, shorter than the shortening length, so no ellipsis is added when focus
    // leaves.
    editor->setText(QStringLiteral("/usr/bin/gimp"));
    Child<QLineEdit>(&dialog, "edtbtnFTPServer")->setFocus();
    QTRY_COMPARE(dialog.Editor(), QStringLiteral("/usr/bin/gimp"));
    QCOMPARE(editor->text(), QStringLiteral("/usr/bin/gimp"));
}

void TestParameters::EditorIgnoresEllipsis()
{
    TfrmParameters dialog;
    dialog.SetEditor(QStringLiteral("/usr/bin/gimp"));
    // A value starting with the ellipsis is the shortened display text. SetEditor ignores it, so
    // the earlier path stays.
    dialog.SetEditor(ellipsis + QStringLiteral("bin/other"));
    QCOMPARE(dialog.Editor(), QStringLiteral("/usr/bin/gimp"));
    // setProperty returns true only for a declared Qt property, so Editor is reachable by name; an
    // empty string clears it.
    QVERIFY(dialog.setProperty("Editor", QString()));
    QCOMPARE(dialog.Editor(), QString());
}

void TestParameters::EditorFont()
{
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("editor"));
    QFile f(existing);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();

    TfrmParameters dialog;
    auto* editor = Child<QLineEdit>(&dialog, "edtbtnEditor");
    TSettingsFields s;
    s.fnEditor = existing;
    // An existing file is shown bold, a missing one struck out, and an empty value neither. Its
    // Clear button is then disabled.
    dialog.Fill(s);
    QVERIFY(editor->font().bold());
    QVERIFY(!editor->font().strikeOut());

    s.fnEditor = dir.filePath(QStringLiteral("missing"));
    dialog.Fill(s);
    QVERIFY(editor->font().strikeOut());
    QVERIFY(!editor->font().bold());

    // Empty, the field shows its placeholder, which is never struck out.
    s.fnEditor.clear();
    dialog.Fill(s);
    QVERIFY(!editor->font().strikeOut());
    QVERIFY(!editor->font().bold());
    QVERIFY(!TButtonedEdit::RightButton(editor)->isEnabled());
}

void TestParameters::EditorOpenDialog()
{
    QTemporaryDir dir;
    const QString chosen = dir.filePath(QStringLiteral("some-fairly-long-image-editor-name"));
    QFile f(chosen);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();

    TfrmParameters dialog;
    auto* editor = Child<QLineEdit>(&dialog, "edtbtnEditor");
    QString title;
    // Queued before the left button is triggered, because trigger blocks inside the file dialog's
    // own modal loop.
    WhenModal([&](QWidget* modal) {
        auto* open = qobject_cast<QFileDialog*>(modal);
        QVERIFY(open);
        title = open->windowTitle();
        open->setDirectory(dir.path());
        open->selectFile(chosen);
        // accept is a slot, so it is invoked by name and the file dialog closes as if OK were
        // pressed.
        QMetaObject::invokeMethod(open, "accept");
    });
    TButtonedEdit::LeftButton(editor)->trigger();
    QCOMPARE(title, QStringLiteral("Select your prefered image editor"));
    QCOMPARE(dialog.Editor(), chosen);
    // The chosen path is long, so it is shown shortened and in bold because the file exists.
    QCOMPARE(editor->text(), ellipsis + chosen.right(29));
    QVERIFY(editor->font().bold());
}

void TestParameters::TypedPortIsBroughtWithinBounds_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("port");
    // Values above 65535, even one far beyond int's range, become 65535. Zero, negative,
    // non-numeric and empty input become 1.
    QTest::newRow("in range") << "2121" << 2121;
    QTest::newRow("above the maximum") << "70000" << 65535;
    QTest::newRow("far above") << "99999999999999999999999" << 65535;
    QTest::newRow("zero") << "0" << 1;
    QTest::newRow("negative") << "-3" << 1;
    QTest::newRow("no number") << "ftp" << 1;
    QTest::newRow("empty") << "" << 1;
}

// What the user types is kept as typed and brought within 1..65535, also when OK is pressed
// from the keyboard while the field still has the focus.
void TestParameters::TypedPortIsBroughtWithinBounds()
{
    QFETCH(QString, typed);
    QFETCH(int, port);
    TSettingsFields s;
    s.iFTPPort = 21;
    WhenModal([typed](QWidget* modal) {
        auto* field = Child<QSpinBox>(modal, "spedFTPPort");
        field->setFocus();
        field->selectAll();
        // Delete removes the selected old value "21" before the new text is typed.
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, typed);
        // Return is pressed while the spin box still has focus, so the typed text must be taken
        // even though focus never leaves the field.
        QTest::keyClick(field, Qt::Key_Return);
    });
    // Execute returns true when the dialog ends with OK.
    QVERIFY(
        TfrmParameters::Execute(nullptr, s, QStringLiteral("Velbrook"), QStringLiteral("/usr/bin/velbrook")));
    QCOMPARE(s.iFTPPort, port);
}

void TestParameters::OkCopiesBackAndWritesAutostart()
{
    TSettingsFields s;
    s.sFTPServer = QStringLiteral("old");
    s.fnEditor = QStringLiteral("/usr/bin/gimp");
    WhenModal([](QWidget* modal) {
        // The surrounding spaces come back unchanged, as compared below, so the dialog does not
        // trim the server.
        Child<QLineEdit>(modal, "edtbtnFTPServer")->setText(QStringLiteral(" ftp.example.org "));
        Child<QSpinBox>(modal, "spedFTPPort")->setValue(2121);
        Child<QLineEdit>(modal, "edtbtnFTPUsername")->setText(QStringLiteral("bob"));
        Child<QLineEdit>(modal, "edtbtnFTPPassword")->setText(QStringLiteral("pw"));
        Child<QLineEdit>(modal, "edtbtnFTPFolder")->setText(QStringLiteral("/imgs/"));
        Child<QLineEdit>(modal, "edtbtnHTTPPath")->setText(QStringLiteral("http://h/imgs/"));
        Child<QCheckBox>(modal, "chkConvertBMP2JPEG")->setChecked(false);
        Child<QCheckBox>(modal, "chkBeep")->setChecked(false);
        Child<QCheckBox>(modal, "chkRunAtStartup")->setChecked(true);
        Child<QCheckBox>(modal, "chkShowGuides")->setChecked(false);
        Child<QCheckBox>(modal, "chkCaptureMouse")->setChecked(true);
        Child<QRadioButton>(modal, "rbColorNone")->click();
        // A real mouse click on OK, as opposed to the click() calls used elsewhere.
        QTest::mouseClick(Child<QPushButton>(modal, "btnOk"), Qt::LeftButton);
    });
    QVERIFY(TfrmParameters::Execute(nullptr, s, QStringLiteral("Velbrook"),
                                    QStringLiteral("/opt/My Apps/velbrook")));
    QCOMPARE(s.sFTPServer, QStringLiteral(" ftp.example.org "));
    QCOMPARE(s.iFTPPort, 2121);
    QCOMPARE(s.sFTPUsername, QStringLiteral("bob"));
    QCOMPARE(s.sFTPPassword, QStringLiteral("pw"));
    QCOMPARE(s.sFTPFolder, QStringLiteral("/imgs/"));
    QCOMPARE(s.sHTTPPath, QStringLiteral("http://h/imgs/"));
    QVERIFY(!s.bJPEG && !s.bBeep && s.bRunAtStartup && !s.bShowGuides && s.bCaptureMouse);
    QCOMPARE(s.bckBGColorKind(), bckIgnore);
    // The editor was never touched in the dialog and comes back as it was given.
    QCOMPARE(s.fnEditor, QStringLiteral("/usr/bin/gimp"));

    QFile entry(config.path() + QStringLiteral("/autostart/Velbrook.desktop"));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    QVERIFY2(text.contains(QStringLiteral("\nExec=\"/opt/My Apps/velbrook\" /minimized\n")),
             qPrintable(text));
    QVERIFY(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
}

void TestParameters::OkUntickedRemovesAutostart()
{
    TSettingsFields s;
    s.bRunAtStartup = true;
    // An entry is written first so that the first round has one to remove.
    TAutostart::Write(QStringLiteral("Velbrook"), QStringLiteral("/usr/bin/velbrook"));
    const QString path = TAutostart::EntryPath(QStringLiteral("Velbrook"));
    QVERIFY(QFile::exists(path));
    for (int round = 0; round < 2; ++round) { // the second time there is nothing to remove
        WhenModal([](QWidget* modal) {
            Child<QCheckBox>(modal, "chkRunAtStartup")->setChecked(false);
            Child<QPushButton>(modal, "btnOk")->click();
        });
        // In the second round the box is already unticked and no entry exists, yet OK still
        // succeeds and leaves no file.
        QVERIFY(TfrmParameters::Execute(nullptr, s, QStringLiteral("Velbrook"),
                                        QStringLiteral("/usr/bin/velbrook")));
        QVERIFY(!s.bRunAtStartup);
        QVERIFY(!QFile::exists(path));
    }
}

void TestParameters::CancelTouchesNothing()
{
    TSettingsFields s;
    s.sFTPServer = QStringLiteral("keep");
    s.bRunAtStartup = false;
    WhenModal([](QWidget* modal) {
        Child<QLineEdit>(modal, "edtbtnFTPServer")->setText(QStringLiteral("changed"));
        Child<QCheckBox>(modal, "chkRunAtStartup")->setChecked(true);
        Child<QPushButton>(modal, "btnCancel")->click();
    });
    // Cancel makes Execute return false. Neither the fields nor the autostart entry change, even
    // though "run at startup" was ticked.
    QVERIFY(!TfrmParameters::Execute(nullptr, s, QStringLiteral("Velbrook"),
                                     QStringLiteral("/usr/bin/velbrook")));
    QCOMPARE(s.sFTPServer, QStringLiteral("keep"));
    QVERIFY(!s.bRunAtStartup);
    QVERIFY(!QFile::exists(TAutostart::EntryPath(QStringLiteral("Velbrook"))));
}

void TestParameters::MainWindowFollowsColorKind()
{
    qputenv("VELBROOK_PLATFORM", "null");
    TfrmMainPelcast w;
    // Enabled by hand so that triggering the menu item opens the dialog.
    w.ui->miParameters->setEnabled(true);
    // None is set, then Parameter, then None again, then File, so hiding, showing and hiding again
    // are all checked. The final File is read back below.
    for (const char* kind : {"rbColorNone", "rbColorParameter", "rbColorNone", "rbColorFile"}) {
        WhenModal([kind](QWidget* modal) {
            Child<QRadioButton>(modal, kind)->click();
            Child<QPushButton>(modal, "btnOk")->click();
        });
        w.ui->miParameters->trigger();
        // The colour label and box are hidden only for the None kind.
        const bool shown = qstrcmp(kind, "rbColorNone") != 0;
        QCOMPARE(w.ui->lblColor->isHidden(), !shown);
        QCOMPARE(w.ui->clrbxBackground->isHidden(), !shown);
    }
    QCOMPARE(w.bckBGColorKind(), bckFile);
}

void TestParameters::FieldsUseTheMainWindowsTextMenu_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::newRow("server") << "edtbtnFTPServer"
                            << "ftp.example.org";
    QTest::newRow("port") << "spedFTPPort"
                          << "21";
    QTest::newRow("editor") << "edtbtnEditor"
                            << "";
}

// A right click in a text field or the port field opens the main window's text menu (not the
// toolkit's own), whose Select All then acts on that field.
void TestParameters::FieldsUseTheMainWindowsTextMenu()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    qputenv("VELBROOK_PLATFORM", "null");
    TfrmMainPelcast w;
    // The main window's values fill the dialog it opens.
    w.sFTPServer = QStringLiteral("ftp.example.org");
    w.iFTPPort = 21;
    w.ui->miParameters->setEnabled(true);
    // Stays "none" when no popup opens, so the comparison shows that case.
    QString menu = QStringLiteral("none");
    QString selected;
    WhenModal([&](QWidget* modal) {
        QWidget* target = Child<QWidget>(modal, qPrintable(field));
        modal->activateWindow();
        // The checks below fail when it never becomes active.
        [[maybe_unused]] const bool active = QTest::qWaitForWindowActive(modal);
        // The right click's menu request goes to what lies under the pointer: the line edit
        // inside the port field.
        QWidget* under = target->childAt(target->rect().center());
        // For a plain line edit nothing lies under its centre, so the event goes to the field
        // itself.
        under = under ? under : target;
        QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(5, 5), under->mapToGlobal(QPoint(5, 5)));
        // A menu that runs its own event loop (the toolkit's spin box menu) is closed again.
        QTimer::singleShot(500, [] {
            if (QWidget* open = QApplication::activePopupWidget())
                open->close();
        });
        // sendEvent delivers the request synchronously, so the popup is open when the next line
        // asks for it.
        QApplication::sendEvent(under, &request);
        QWidget* popup = QApplication::activePopupWidget();
        if (popup) {
            menu = popup->objectName();
            popup->close(); // as a click on an item closes the menu before the item acts
        }
        // Only the main window's pmText counts. Its action edtslctl1 is triggered and the
        // resulting selection in the field is read.
        if (popup && popup == qobject_cast<QWidget*>(w.pmText)) {
            w.ui->edtslctl1->trigger();
            // A spin box holds its text in a child QLineEdit.
            const auto* edit = qobject_cast<QLineEdit*>(target) ? qobject_cast<QLineEdit*>(target)
                                                                : target->findChild<QLineEdit*>();
            selected = edit->selectedText();
        }
        // Closing the dialog lets miParameters->trigger() return.
        Child<QPushButton>(modal, "btnCancel")->click();
    });
    w.ui->miParameters->trigger();
    QCOMPARE(menu, QStringLiteral("pmText"));
    QCOMPARE(selected, text);
}

// The dialog is brought back inside the work area each time it becomes the active window.
void TestParameters::EveryActivationKeepsTheDialogOnScreen()
{
    TfrmParameters dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // Another window is activated first, so the later activateWindow gives the dialog a new
    // activation.
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    const QRect work = dialog.screen()->availableGeometry();
    // The frame is left 50 px from the right edge of the work area, mostly off screen.
    dialog.move(work.right() - 50, work.top() + 10);
    // Confirms the move took effect while the dialog was inactive, so only the activation can
    // bring it back.
    QCOMPARE(dialog.frameGeometry().left(), work.right() - 50);
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // Brought inside, shrunk where the screen is smaller than the dialog (its fields scroll).
    const QRect frame = dialog.frameGeometry();
    // The frame as "x,y wxh", shown if the check fails.
    const QString shown =
        QStringLiteral("%1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
    QVERIFY2(work.contains(frame), qPrintable(shown));
}

void TestParameters::PortFollowsProtocol_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<int>("portAfter");
    // The combo box indices are 0 ftp, 1 ftps and 2 sftp. A standard port follows the protocol (21
    // to 22 for sftp, 22 to 21 for ftps). A port like 2121 stays, and an unknown protocol is shown
    // as ftp with its port kept.
    QTest::newRow("ftp to sftp") << "ftp" << 21 << 2 << 22;
    QTest::newRow("sftp to ftps") << "sftp" << 22 << 1 << 21;
    QTest::newRow("ftp to ftps") << "ftp" << 21 << 1 << 21;
    QTest::newRow("own port stays") << "ftp" << 2121 << 2 << 2121;
    QTest::newRow("unknown protocol shows ftp") << "gopher" << 21 << 0 << 21;
}

void TestParameters::PortFollowsProtocol()
{
    QFETCH(QString, protocol);
    QFETCH(int, port);
    QFETCH(int, chosen);
    QFETCH(int, portAfter);
    TSettingsFields s;
    s.sFTPProtocol = protocol;
    s.iFTPPort = port;
    QStringList captions;
    WhenModal([&](QWidget* modal) {
        auto* box = Child<QComboBox>(modal, "cmbFTPProtocol");
        for (int i = 0; i < box->count(); ++i)
            captions << box->itemText(i);
        // setCurrentIndex emits the change signal just as a user's choice would, so the port
        // update runs.
        box->setCurrentIndex(chosen);
        Child<QPushButton>(modal, "btnOk")->click();
    });
    QVERIFY(
        TfrmParameters::Execute(nullptr, s, QStringLiteral("Velbrook"), QStringLiteral("/usr/bin/velbrook")));
    // Captions are collected inside the modal loop and checked after Execute returns.
    QCOMPARE(captions, QStringList({"FTP", "FTP over TLS (FTPS)", "SFTP (SSH)"}));
    QCOMPARE(s.sFTPProtocol, QStringList({"ftp", "ftps", "sftp"}).at(chosen));
    QCOMPARE(s.iFTPPort, portAfter);
}

void TestParameters::TrustedKeysBelongToTheServer()
{
    // Run once with the same server and once with a changed server. Only a change empties the
    // saved host key and fingerprint.
    for (const bool moved : {false, true}) {
        TSettingsFields s;
        s.sFTPProtocol = QStringLiteral("sftp");
        s.sFTPServer = QStringLiteral("files.example.org");
        s.sFTPHostKey = QStringLiteral("SHA256:abc");
        s.sFTPFingerprint = QStringLiteral("sha256//xyz");
        WhenModal([moved](QWidget* modal) {
            if (moved)
                Child<QLineEdit>(modal, "edtbtnFTPServer")->setText(QStringLiteral("other.example.org"));
            Child<QPushButton>(modal, "btnOk")->click();
        });
        QVERIFY(TfrmParameters::Execute(nullptr, s, QStringLiteral("Velbrook"),
                                        QStringLiteral("/usr/bin/velbrook")));
        QCOMPARE(s.sFTPHostKey.isEmpty(), moved);
        QCOMPARE(s.sFTPFingerprint.isEmpty(), moved);
    }
}

// A folder without a final "/" is the beginning of the file names: the dialog says so as it is
// typed, before Ok, and its button makes it a folder.
void TestParameters::FolderWithoutFinalSlash()
{
    TfrmParameters dialog;
    TSettingsFields s;
    // Without a final slash, "/shots" is a file name prefix, so the hint shows "/shotsNAME.png".
    s.sFTPFolder = QStringLiteral("/shots");
    dialog.Fill(s);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* hint = Child<QLabel>(&dialog, "lblFolderHint");
    auto* folder = Child<QLineEdit>(&dialog, "edtbtnFTPFolder");
    QVERIFY(hint->isVisible());
    QVERIFY2(hint->text().contains(QLatin1String("/shotsNAME.png")), qPrintable(hint->text()));
    // It has the room it needs, below the field and inside the dialog.
    const QRect shown(hint->mapTo(&dialog, QPoint()), hint->size());
    QVERIFY(shown.top() >= folder->mapTo(&dialog, QPoint()).y() + folder->height());
    QVERIFY(dialog.rect().contains(shown));
    // The hint is at least as tall as its wrapped text needs at its current width.
    QVERIFY(hint->height() >= hint->heightForWidth(hint->width()));

    // The button appends "/", which makes the value a folder and hides the hint.
    Child<QPushButton>(&dialog, "btnFolderAddSlash")->click();
    QCOMPARE(folder->text(), QStringLiteral("/shots/"));
    QVERIFY(!hint->isVisible());
    // An empty folder means the login folder, and no hint is shown.
    folder->clear(); // the login folder
    QVERIFY(!hint->isVisible());
    QTest::keyClicks(folder, QStringLiteral("imgs"));
    QVERIFY(hint->isVisible());
    QVERIFY2(hint->text().contains(QLatin1String("imgsNAME.png")), qPrintable(hint->text()));
}

void TestParameters::TestConnectionRunsAndCancels()
{
    // The server takes the login and never answers the upload: the dialog keeps running and a
    // second click on the button stops the test.
    TFtpTestServer ftp;
    // A local FTP server on a port of its own, read back with Port().
    QVERIFY(ftp.Start());
    TSettingsFields s;
    s.sFTPServer = QStringLiteral("127.0.0.1");
    s.iFTPPort = ftp.Port();
    s.sFTPUsername = QStringLiteral("sleeper");
    s.sFTPPassword = QStringLiteral("secret");
    QString shownWhileRunning, shownAfter;
    bool okDisabled = false;
    WhenModal([&](QWidget* modal) {
        auto* button = Child<QPushButton>(modal, "btnTestConnection");
        auto* memo = Child<QPlainTextEdit>(modal, "memTest");
        // Parented to the dialog so it cannot fire after the dialog is gone. One second into the
        // test it reads the log, notes whether OK is disabled, then clicks the button again to
        // cancel.
        QTimer::singleShot(1000, modal, [&, button, memo, modal] {
            shownWhileRunning = memo->toPlainText();
            okDisabled = !Child<QPushButton>(modal, "btnOk")->isEnabled();
            button->click();
        });
        // This click runs the test in a nested loop that the timer above ends.
        button->click(); // returns when the test has ended
        shownAfter = memo->toPlainText();
        Child<QPushButton>(modal, "btnCancel")->click();
    });
    QVERIFY(!TfrmParameters::Execute(nullptr, s, QStringLiteral("Velbrook"),
                                     QStringLiteral("/usr/bin/velbrook")));
    QVERIFY2(shownWhileRunning.contains(QLatin1String("Logged in to 127.0.0.1 as sleeper.")),
             qPrintable(shownWhileRunning));
    QVERIFY(okDisabled);
    QVERIFY2(shownAfter.contains(QLatin1String("Cancelled.")), qPrintable(shownAfter));
    // The password never appears in the log.
    QVERIFY(!shownAfter.contains(QLatin1String("secret")));
}

// No server typed: the test says what is missing and where to give it, not the network
// library's words about a malformed address.
void TestParameters::TestConnectionWithoutServer()
{
    // Default fields carry no server, so the test stops before any connection.
    TSettingsFields s;
    QString shown;
    WhenModal([&](QWidget* modal) {
        Child<QPushButton>(modal, "btnTestConnection")->click();
        shown = Child<QPlainTextEdit>(modal, "memTest")->toPlainText();
        Child<QPushButton>(modal, "btnCancel")->click();
    });
    QVERIFY(!TfrmParameters::Execute(nullptr, s, QStringLiteral("Velbrook"),
                                     QStringLiteral("/usr/bin/velbrook")));
    QVERIFY2(
        shown.contains(QLatin1String("No FTP server is set: enter the server's name in the Parameters.")),
        qPrintable(shown));
    QVERIFY2(!shown.contains(QLatin1String("URL")), qPrintable(shown));
}

// A whole test, its public address unreachable: four steps, one of them long, all in sight.
void TestParameters::TestConnectionLogShowsEveryLine()
{
    TFtpTestServer ftp;
    QVERIFY(ftp.Start());
    TSettingsFields s;
    s.sFTPServer = QStringLiteral("127.0.0.1");
    s.iFTPPort = ftp.Port();
    s.sFTPUsername = QStringLiteral("velbrook");
    s.sFTPPassword = QStringLiteral("secret");
    s.sFTPFolder = QStringLiteral("/");
    // The public address points at a port nothing listens on, so that step fails with a long line
    // in the log.
    s.sHTTPPath = QStringLiteral("http://127.0.0.1:%1/a/rather/long/public/folder/of/the/web/server/")
                      .arg(TFtpTestServer::UnusedPort());
    QString shown;
    int hidden = -1;
    WhenModal([&](QWidget* modal) {
        auto* memo = Child<QPlainTextEdit>(modal, "memTest");
        Child<QPushButton>(modal, "btnTestConnection")->click();
        // Lets the text be laid out so that the scroll bar range is current.
        QCoreApplication::processEvents();
        shown = memo->toPlainText();
        hidden = memo->verticalScrollBar()->maximum();
        Child<QPushButton>(modal, "btnCancel")->click();
    });
    // The result is not checked; only the log read inside matters.
    TfrmParameters::Execute(nullptr, s, QStringLiteral("Velbrook"), QStringLiteral("/usr/bin/velbrook"));
    // Three line breaks mean four lines, one per step.
    QCOMPARE(shown.count(u'\n'), 3);
    QVERIFY2(shown.contains(QLatin1String("Removed the test file.")), qPrintable(shown));
    // A maximum of 0 means every line, the long one included, is visible without scrolling.
    QCOMPARE(hidden, 0);
}

// QTEST_MAIN builds a GUI application and runs the slots in the order they are declared. The moc
// include is needed because Q_OBJECT sits in a .cpp file.
QTEST_MAIN(TestParameters)
#include "tst_fParameters.moc"
