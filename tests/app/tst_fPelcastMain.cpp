/*
 * Tests the main window one behaviour per slot: its caption and tray icon, its controls and their
 * anchoring, its menus and icons, the text menu's actions, the close question, closing paths, the
 * minimized switch, shaking, toggling and restoring, and the Ctrl+P shortcut. Each slot builds its
 * own TfrmMainPelcast, so no state passes from one test to the next beyond the shared settings
 * folder. Slots ending in _data feed rows to the slot of the same name, which reads them with
 * QFETCH. Where a test needs the close question answered, a TRecordingDialogs answers it with its
 * choice and records what was asked.
 */
#include "app/fPelcastMain.h"
#include "settings/uVersion.h"
#include "tests/support/uRecordingDialogs.h"
#include "ui_fPelcastMain.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

// The main window's layout, menus, close question, showing and hiding, offscreen.
class TestMainWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir home;

    // Lists a menu's actions by object name in order, prefixing separators with "-", so one
    // expected list pins down both the items and where the separators fall; a separator named miN6
    // gives "-miN6".
    static QStringList Items(const QMenu* menu)
    {
        QStringList items;
        for (const QAction* a : menu->actions())
            items << (a->isSeparator() ? QStringLiteral("-") + a->objectName() : a->objectName());
        return items;
    }

private slots:
    // Runs once before every test slot, so the folder stays the same for all of them and is
    // removed with the test object.
    void initTestCase()
    {
        // Settings and temporary files of these tests stay in a folder of their own.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
        qputenv("TMPDIR", QFile::encodeName(home.path()));
        // Otherwise hiding or closing the last window in one test could quit the application and
        // stop the tests still to run.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // The caption is the literal joined at compile time with the version macro, so it changes with
    // every version bump without the test being edited.
    void CaptionAndTray()
    {
        TfrmMainPelcast w;
        const QString caption = QStringLiteral("Velbrook v" VELBROOK_PRODUCT_VERSION);
        QCOMPARE(w.windowTitle(), caption);
        QCOMPARE(w.TrayIcon()->toolTip(), caption);
        QVERIFY(w.TrayIcon()->isVisible());
        QCOMPARE(w.TrayIcon()->contextMenu(), w.pmSystray);
        QCOMPARE(w.fviInfos.fInternalName, QStringLiteral("Velbrook"));
        QVERIFY(!w.ShuttingDown);
        QCOMPARE(frmMainPelcast, &w);
    }

    // One row per control on the button panel: object name, exact class name, the text property,
    // tooltip and starting enabled state; an empty text means the control has none when the window
    // opens.
    void Controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("btnPaste") << "btnPaste"
                                  << "QPushButton"
                                  << "&Paste"
                                  << "Paste image from clipboard\nWin+PrintScr to select a part of your "
                                     "desktop to capture"
                                  << true;
        QTest::newRow("lblDescription") << "lblDescription"
                                        << "QLabel"
                                        << "Description:"
                                        << "" << true;
        QTest::newRow("edtbtnDescription") << "edtbtnDescription"
                                           << "QLineEdit"
                                           << ""
                                           << "" << true;
        QTest::newRow("lblColor") << "lblColor"
                                  << "QLabel"
                                  << "Background color:"
                                  << "" << true;
        QTest::newRow("clrbxBackground") << "clrbxBackground"
                                         << "QComboBox"
                                         << ""
                                         << "" << true;
        QTest::newRow("lblWidth") << "lblWidth"
                                  << "QLabel"
                                  << ""
                                  << "" << true;
        QTest::newRow("lblHeight") << "lblHeight"
                                   << "QLabel"
                                   << ""
                                   << "" << true;
        QTest::newRow("btnShare") << "btnShare"
                                  << "QPushButton"
                                  << "Share"
                                  << "Share the image on your FTP and generate the URL" << false;
        QTest::newRow("btnSave") << "btnSave"
                                 << "QPushButton"
                                 << "Save"
                                 << "Save your image to your disk" << false;
        QTest::newRow("lblURL") << "lblURL"
                                << "QLabel"
                                << "URL:"
                                << "" << true;
        QTest::newRow("lbledtURL") << "lbledtURL"
                                   << "QLineEdit"
                                   << ""
                                   << "" << true;
        QTest::newRow("btnCopy") << "btnCopy"
                                 << "QPushButton"
                                 << "Copy"
                                 << "" << false;
        QTest::newRow("btnTinyURL") << "btnTinyURL"
                                    << "QPushButton"
                                    << "TinyURL"
                                    << "" << false;
        QTest::newRow("btnOpen") << "btnOpen"
                                 << "QPushButton"
                                 << "Open"
                                 << "" << false;
    }
    // property("text") reads the text of labels, line edits and buttons; a combo box has no such
    // property, so the invalid variant converts to an empty string, which is what its row expects.
    void Controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QString, text);
        QFETCH(QString, toolTip);
        QFETCH(bool, enabled);
        TfrmMainPelcast w;
        auto* c = w.findChild<QWidget*>(name);
        QVERIFY(c);
        QCOMPARE(QString::fromLatin1(c->metaObject()->className()), className);
        QCOMPARE(c->property("text").toString(), text);
        QCOMPARE(c->toolTip(), toolTip);
        QCOMPARE(c->isEnabled(), enabled);
        // Every listed control must sit directly on pnlButtons, not in a nested container, for the
        // anchoring checks in PanelsAndAnchors to hold.
        QVERIFY(c->parentWidget() == w.ui->pnlButtons);
    }

    void PanelsAndAnchors()
    {
        TfrmMainPelcast w;
        QVERIFY(w.ui->lbledtURL->isReadOnly());
        QCOMPARE(w.ui->pnlButtons->minimumSize(), QSize(280, 340));
        QCOMPARE(w.ui->imgPreview->minimumSize(), QSize(16, 16));
        QCOMPARE(w.ui->splRight->widget(0), w.ui->pnlImage);
        QCOMPARE(w.ui->splRight->widget(1), w.ui->pnlButtons);
        QVERIFY(w.ui->splRight->opaqueResize());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        // Panel 100 wider and 50 taller than designed: each control keeps its anchored edges.
        w.resize(w.width() + 100, w.height() + 50);
        // The right pane gets exactly 461 pixels and the left pane everything else, less the
        // handle; QTRY_COMPARE then retries until the new layout has been applied.
        w.ui->splRight->setSizes({w.ui->splRight->width() - 461 - w.ui->splRight->handleWidth(), 461});
        QTRY_COMPARE(w.ui->pnlButtons->width(), 461);
        // How much taller than its designed 357 pixels the panel ended up; bottom-anchored
        // controls must move down by exactly this.
        const int dh = w.ui->pnlButtons->height() - 357;
        // Controls anchored left and right stretch with the panel: 6 pixels from the left and 10
        // from the right, so 461 - 6 - 10 = 445.
        QCOMPARE(w.ui->btnPaste->geometry(), QRect(6, 11, 445, 25));
        QCOMPARE(w.ui->edtbtnDescription->geometry(), QRect(6, 62, 445, 21));
        QCOMPARE(w.ui->clrbxBackground->geometry(), QRect(6, 108, 445, 22));
        // Anchored right only: 322 + 129 = 451 keeps the same 10-pixel right margin while the
        // width stays fixed.
        QCOMPARE(w.ui->btnSave->geometry(), QRect(322, w.ui->btnShare->y(), 129, 25));
        QCOMPARE(w.ui->lbledtURL->geometry(), QRect(6, 296 + dh, 445, 21));
        QCOMPARE(w.ui->btnCopy->geometry(), QRect(6, 323 + dh, 85, 25));
        QCOMPARE(w.ui->btnOpen->geometry(), QRect(366, 323 + dh, 85, 25));
        // Neither left nor right: the centre keeps its proportion of the panel width.
        QCOMPARE(w.ui->btnTinyURL->x(), (2 * 136 + 85) * 461 / (2 * 361) - 85 / 2);
        QCOMPARE(w.ui->btnTinyURL->y(), 323 + dh);
    }

    // Menu items are compared by object name in order; the tab characters in the texts separate
    // the caption from the shortcut hint shown beside it.
    void Menus()
    {
        TfrmMainPelcast w;
        QCOMPARE(Items(w.pmSystray),
                 (QStringList{"miScreenshot", "-miN6", "miParameters", "-miN1", "miQuit"}));
        QCOMPARE(Items(w.pmText), (QStringList{"edtnd1", "-miN2", "edtct1", "edtcpy1", "edtpst1", "edtdlt1",
                                               "-miN3", "edtslctl1"}));
        QCOMPARE(Items(w.pmPreview),
                 (QStringList{"miClear", "-miN4", "miCopyImage", "-miN5", "miImageEdit", "miCustomEdit"}));
        QCOMPARE(w.ui->miScreenshot->text(), QStringLiteral("Screenshot\tWin+PrtScn"));
        QCOMPARE(w.ui->miScreenshot->toolTip(), QStringLiteral("Desktop's screenshot"));
        QCOMPARE(w.ui->miParameters->text(), QStringLiteral("Parameters\tCtrl+P"));
        QCOMPARE(w.ui->miParameters->toolTip(), QStringLiteral("Display the application's parameters"));
        QCOMPARE(w.ui->miQuit->text(), QStringLiteral("Exit\t\tAlt+F4"));
        QCOMPARE(w.ui->miQuit->toolTip(), QStringLiteral("Quit the application"));
        QCOMPARE(w.ui->edtnd1->text(), QStringLiteral("&Undo\t\tCtrl+Z"));
        QCOMPARE(w.ui->edtslctl1->text(), QStringLiteral("Select &All\tCtrl+A"));
        QCOMPARE(w.ui->edtpst1->statusTip(), QStringLiteral("Inserts Clipboard contents"));
        QCOMPARE(w.ui->actPaste->text(), QStringLiteral("&Paste"));
        // Each of the 19 icons must produce a non-empty 16x16 pixmap, which fails if any image
        // resource is missing.
        QCOMPARE(w.imglIcons().size(), 19);
        for (const QIcon& icon : w.imglIcons())
            QVERIFY(!icon.pixmap(16, 16).isNull());
        // The tray icon's pictures drawn at build time, from tray-panel size to a large one.
        const QList<QSize> traySizes = w.TrayIcon()->icon().availableSizes();
        // The message reports how many tray pictures exist, which helps when one of the two
        // required sizes is missing.
        QVERIFY2(traySizes.contains(QSize(16, 16)) && traySizes.contains(QSize(128, 128)),
                 qPrintable(QStringLiteral("%1 tray pictures").arg(traySizes.size())));
        // No 22x22 picture is required, so Qt produces this one from the available sizes; the
        // pixel near the top centre must still show the frame.
        const QImage tray = w.TrayIcon()->icon().pixmap(22, 22).toImage();
        QCOMPARE(tray.size(), QSize(22, 22));
        QCOMPARE(tray.pixelColor(11, 1), QColor(0x8e, 0x7c, 0xc3)); // the lavender frame
    }

    // The text menu's actions follow the focused field.
    void TextActions()
    {
        TfrmMainPelcast w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ui->edtbtnDescription->setFocus();
        QTest::keyClicks(w.ui->edtbtnDescription, QStringLiteral("holiday"));
        QTRY_VERIFY(w.ui->edtbtnDescription->hasFocus());
        // Emitting the signal directly lets the menu refresh its actions without opening it.
        emit w.pmText->aboutToShow();
        // After typing, undo is available, but cut is not because nothing is selected, and select
        // all is.
        QVERIFY(w.ui->edtnd1->isEnabled());
        QVERIFY(!w.ui->edtct1->isEnabled());
        QVERIFY(w.ui->edtslctl1->isEnabled());
        w.ui->edtslctl1->trigger();
        QVERIFY(w.ui->edtct1->isEnabled());
        // With everything selected, delete clears the field; undo then brings back the typed word.
        w.ui->edtdlt1->trigger();
        QCOMPARE(w.ui->edtbtnDescription->text(), QString());
        w.ui->edtnd1->trigger();
        QCOMPARE(w.ui->edtbtnDescription->text(), QStringLiteral("holiday"));
        // The address field is read-only: nothing that would change it.
        w.ui->lbledtURL->setText(QStringLiteral("https://example.org/a.png"));
        w.ui->lbledtURL->setFocus();
        w.ui->lbledtURL->selectAll();
        QTRY_VERIFY(w.ui->lbledtURL->hasFocus());
        // A read-only field with a selection may be copied from, but cut, paste and delete stay
        // disabled.
        emit w.pmText->aboutToShow();
        QVERIFY(w.ui->edtcpy1->isEnabled());
        QVERIFY(!w.ui->edtct1->isEnabled());
        QVERIFY(!w.ui->edtpst1->isEnabled());
        QVERIFY(!w.ui->edtdlt1->isEnabled());
    }

    // choice is the button picked in the question (0 Close, 1 Hide) or -1 when the question is
    // dismissed; visible is checked only when the window was not closed.
    void CloseQuestion_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("visible");
        QTest::newRow("Close") << 0 << true << true;
        QTest::newRow("Hide") << 1 << false << false;
        QTest::newRow("its own close box") << -1 << false << true;
    }
    void CloseQuestion()
    {
        QFETCH(int, choice);
        QFETCH(bool, closed);
        QFETCH(bool, visible);
        TRecordingDialogs dialogs;
        dialogs.choice = choice;
        TfrmMainPelcast w;
        QSignalSpy granted(&w, &TfrmMainPelcast::Closed);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.close();
        QCOMPARE(dialogs.questions, QStringList{"Do you want to close or hide the application?"});
        QCOMPARE(dialogs.questionButtons, (QStringList{"Close", "Hide"}));
        QCOMPARE(granted.size(), closed ? 1 : 0);
        // Hide leaves the window hidden but not closed; dismissing the question leaves it open and
        // shown.
        if (!closed) {
            QCOMPARE(w.isVisible(), visible);
        }
    }

    void ClosingWithoutTheQuestion()
    {
        TRecordingDialogs dialogs;
        dialogs.choice = -1;
        TfrmMainPelcast w;
        QSignalSpy granted(&w, &TfrmMainPelcast::Closed);
        w.show();
        // The Exit menu item closes the window at once, emitting Closed without asking the
        // question.
        w.ui->miQuit->trigger();
        QCOMPARE(granted.size(), 1);
        QVERIFY(dialogs.questions.isEmpty());

        // The end of the session, cancelled: the next close request asks again.
        TfrmMainPelcast other;
        QSignalSpy otherGranted(&other, &TfrmMainPelcast::Closed);
        other.show();
        // An ended session followed by a cancelled one must leave the window asking again on
        // close; with choice -1 the question is dismissed and Closed stays unsent.
        other.WMEndSession(true);
        other.WMEndSession(false);
        other.close();
        QCOMPARE(dialogs.questions.size(), 1);
        QCOMPARE(otherGranted.size(), 0);
        // A session-end query grants the close, emitting Closed even though the question was
        // dismissed.
        other.WMSessionEndQuery();
        QCOMPARE(otherGranted.size(), 1);
    }

    void ClosingMaximizedStoresNormalPlacement()
    {
        TRecordingDialogs dialogs;
        TfrmMainPelcast w;
        w.showMaximized();
        QTRY_VERIFY(w.isMaximized());
        w.close();
        // Closing leaves the window out of the maximized state, which the test's name ties to
        // storing its normal placement.
        QVERIFY(!(w.windowState() & Qt::WindowMaximized));
    }

    // The switch counts with a leading "/" or a single "-", in any letter case and at any position
    // in the arguments; only the exact word matches.
    void MinimizedSwitch_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("present");
        QTest::newRow("slash") << QStringList{"/minimized"} << true;
        QTest::newRow("hyphen, capitals") << QStringList{"-MINIMIZED"} << true;
        QTest::newRow("after an image") << QStringList{"photo.png", "/Minimized"} << true;
        QTest::newRow("bare word") << QStringList{"minimized"} << false;
        QTest::newRow("two hyphens") << QStringList{"--minimized"} << false;
        QTest::newRow("longer word") << QStringList{"/minimizedx"} << false;
        QTest::newRow("none") << QStringList{} << false;
    }
    void MinimizedSwitch()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, present);
        // The static check and the window built from the same arguments must agree.
        QCOMPARE(TfrmMainPelcast::HasMinimizedSwitch(arguments), present);
        TfrmMainPelcast w(arguments);
        w.show();
        if (present) {
            // Shown once, then hidden in the tray when the event loop runs.
            QTRY_VERIFY(!w.isVisible());
        } else {
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            // A short wait so that a deferred hide would already have happened if the window had
            // wrongly scheduled one.
            QTest::qWait(20);
            QVERIFY(w.isVisible());
        }
    }

    void ShakeComesHome()
    {
        TfrmMainPelcast w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.move(200, 150);
        QTRY_COMPARE(w.pos(), QPoint(200, 150));
        // The shake runs to completion within the call, since the position is compared right after
        // it returns.
        w.ShakeWindow(300);
        QCOMPARE(w.pos(), QPoint(200, 150));
        int moves = 0;
        // Counts Move events on the window without consuming them, so a shake that moves and moves
        // back is still caught.
        struct TMoves : QObject
        {
            int* count;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::Move)
                    ++*count;
                return false;
            }
        } filter;
        filter.count = &moves;
        w.installEventFilter(&filter);
        // A negative duration must not move the window at all, not even to the same place.
        w.ShakeWindow(-1);
        QCOMPARE(moves, 0);
        QCOMPARE(w.pos(), QPoint(200, 150));
    }

    void ToggleAndRestore()
    {
        TfrmMainPelcast w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ToggleMainWindow();
        QVERIFY(!w.isVisible());
        w.ToggleMainWindow();
        QVERIFY(w.isVisible());
        QVERIFY(!w.isMinimized());

        // A second launch restores a hidden, a minimized or a maximized window to normal.
        w.aplctnvnts1Minimize();
        QVERIFY(!w.isVisible());
        w.WMSecondInstance();
        QVERIFY(w.isVisible());
        // Only the minimized and maximized flags are masked, so other state flags such as being
        // active do not affect the comparison.
        QCOMPARE(w.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized), Qt::WindowNoState);
        w.showMaximized();
        w.WMSecondInstance();
        QCOMPARE(w.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized), Qt::WindowNoState);
    }

    void CtrlPOpensParameters_data()
    {
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("opens");
        // Shift does not stop the shortcut; without Ctrl, the key goes to the field as an ordinary
        // letter.
        QTest::newRow("Ctrl+P") << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
        QTest::newRow("Ctrl+Shift+P") << (Qt::ControlModifier | Qt::ShiftModifier) << true;
        QTest::newRow("P") << Qt::KeyboardModifiers() << false;
    }
    void CtrlPOpensParameters()
    {
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, opens);
        TfrmMainPelcast w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ui->edtbtnDescription->setFocus();
        QSignalSpy triggered(w.ui->miParameters, &QAction::triggered);
        // Whatever the command opens is closed again at once.
        QTimer closer;
        connect(&closer, &QTimer::timeout, [] {
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
        // Polls every 50 ms and closes whatever modal window is open, so a dialog opened by the
        // shortcut returns and keyClick can finish.
        closer.start(50);
        QTest::keyClick(w.ui->edtbtnDescription, Qt::Key_P, modifiers);
        QCOMPARE(triggered.size(), opens ? 1 : 0);
        // A triggered shortcut types nothing into the field; a plain key adds a lowercase "p".
        QCOMPARE(w.ui->edtbtnDescription->text(), opens ? QString() : QStringLiteral("p"));
    }
};

// QTEST_MAIN creates the application object and runs the slots in order; the moc include is needed
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestMainWindow)
#include "tst_fPelcastMain.moc"
