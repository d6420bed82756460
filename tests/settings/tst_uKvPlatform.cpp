/*
 * Tests TMisc's platform helpers. They cover where a window must move to lie fully inside a work
 * area, MakeFullyVisible doing so on a real window, filename character replacement, and how a
 * button and modifiers classify a click. They also cover the modifier queries during a key press,
 * version information for the running program and for a file without it, and the language code.
 * The key tests call WatchInput, then show a TKeyProbe and wait until it is exposed; the probe
 * samples the queries inside its keyPressEvent, so they report the event being delivered.
 */
#include "settings/uKvPlatform.h"
#include "settings/uVersion.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QtTest>

// Records what the key tests say while a key press is being handled.
class TKeyProbe : public QWidget
{
public:
    // Set only in keyPressEvent; if no press reaches the widget they stay false, and every row
    // expecting a modifier fails.
    bool ctrl = false, shift = false, alt = false;

protected:
    void keyPressEvent(QKeyEvent*) override
    {
        ctrl = TMisc::IsCtrlDown();
        shift = TMisc::IsShiftDown();
        // alt holds IsCommandDown, which the rows of KeyTests expect to follow the Alt modifier.
        alt = TMisc::IsCommandDown();
    }
};

class TestKvPlatform : public QObject
{
    Q_OBJECT
private slots:
    void FullyVisiblePosition_data()
    {
        QTest::addColumn<QRect>("form");
        QTest::addColumn<QRect>("workArea");
        QTest::addColumn<QPoint>("expected");
        const QRect area(0, 0, 1920, 1040);
        // Each axis moves only as far as needed: a form 400 wide at x=1800 ends at 2200, past
        // 1920, so it moves to 1920-400=1520; one 300 tall at y=900 moves to 1040-300=740.
        QTest::newRow("inside stays") << QRect(100, 100, 400, 300) << area << QPoint(100, 100);
        QTest::newRow("hangs over the right edge") << QRect(1800, 100, 400, 300) << area << QPoint(1520, 100);
        QTest::newRow("above the top") << QRect(100, -50, 400, 300) << area << QPoint(100, 0);
        QTest::newRow("left of the left edge") << QRect(-30, 100, 400, 300) << area << QPoint(0, 100);
        QTest::newRow("below the bottom") << QRect(100, 900, 400, 300) << area << QPoint(100, 740);
        // Edges lying exactly on the area's edges (1520+400=1920, 740+300=1040) count as inside.
        QTest::newRow("flush right edge stays") << QRect(1520, 740, 400, 300) << area << QPoint(1520, 740);
        // Larger than the work area: its top-left corner (the title bar) stays on the screen.
        QTest::newRow("too wide, starting inside") << QRect(10, 10, 2000, 300) << area << QPoint(0, 10);
        // Width 2000 exceeds 1920 wherever the form starts, so x goes to the area's left edge, 0,
        // while y, already inside, stays.
        QTest::newRow("too wide, starting left") << QRect(-10, 10, 2000, 300) << area << QPoint(0, 10);
        QTest::newRow("too tall, starting inside") << QRect(10, 10, 300, 1100) << area << QPoint(10, 0);
        QTest::newRow("too tall, starting above") << QRect(10, -5, 300, 1100) << area << QPoint(10, 0);
        // Both axes move at once, to the same 1520 and 740 as in the single-edge rows.
        QTest::newRow("off screen below and right")
            << QRect(2500, 1500, 400, 300) << area << QPoint(1520, 740);
        // The area need not start at zero: this monitor spans x from 1920 to 3200, so x=1900 moves
        // to 1920 and x=3000 to 3200-400=2800.
        const QRect second(1920, 0, 1280, 1024);
        QTest::newRow("second monitor, left of it")
            << QRect(1900, 50, 400, 300) << second << QPoint(1920, 50);
        QTest::newRow("second monitor, right edge")
            << QRect(3000, 50, 400, 300) << second << QPoint(2800, 50);
        // A top bar makes the area start at y=32, so y=10 moves down to 32.
        QTest::newRow("work area below a top bar")
            << QRect(500, 10, 400, 300) << QRect(0, 32, 1920, 1048) << QPoint(500, 32);
    }
    void FullyVisiblePosition()
    {
        QFETCH(QRect, form);
        QFETCH(QRect, workArea);
        QFETCH(QPoint, expected);
        QCOMPARE(TMisc::FullyVisiblePosition(form, workArea), expected);
    }

    void MakeFullyVisibleMovesWithoutResizing()
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen->availableGeometry();
        QWidget form;
        // Starts 100 pixels left of the area's right edge and 40 above its top, so the right-edge
        // and top rules both apply.
        form.setGeometry(area.right() - 100, area.top() - 40, 300, 200);
        form.show();
        // Read after show so the size includes the frame; the expected position uses left+width
        // because QRect::right() is one pixel short of that.
        const QSize size = form.frameGeometry().size();
        TMisc::MakeFullyVisible(&form);
        QCOMPARE(form.frameGeometry().topLeft(),
                 QPoint(area.left() + area.width() - size.width(), area.top()));
        // The window is only moved: its frame size is unchanged.
        QCOMPARE(form.frameGeometry().size(), size);
    }

    void ForbiddenChars_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("replace");
        QTest::addColumn<QString>("replaced");
        QTest::addColumn<bool>("forbidden");
        // Each forbidden character is replaced by the whole replacement text, which may be empty
        // or longer than one character.
        QTest::newRow("underscore") << "a:b?c"
                                    << "_"
                                    << "a_b_c" << true;
        QTest::newRow("empty replacement") << "a:b?c"
                                           << ""
                                           << "abc" << true;
        QTest::newRow("two hyphens") << "a:b?c"
                                     << "--"
                                     << "a--b--c" << true;
        // The nine characters treated as forbidden, each becoming one replacement.
        QTest::newRow("all nine") << "\"*/:<>?\\|"
                                  << "_"
                                  << "_________" << true;
        QTest::newRow("only a vertical bar") << "|"
                                             << "_"
                                             << "_" << true;
        QTest::newRow("empty") << ""
                               << "_"
                               << "" << false;
        // Tab and non-ASCII characters are not in the set, so such names stay as they are and are
        // not flagged.
        QTest::newRow("tab, e acute, euro")
            << QStringLiteral("a\tb\u00e9c\u20ac") << "_" << QStringLiteral("a\tb\u00e9c\u20ac") << false;
        QTest::newRow("outside the BMP")
            << QStringLiteral("x\U0001F4F7.png") << "_" << QStringLiteral("x\U0001F4F7.png") << false;
        // The drive colon and both backslashes are forbidden, so "C:\" becomes two underscores.
        QTest::newRow("path") << "C:\\shots\\a.png"
                              << "_"
                              << "C__shots_a.png" << true;
    }
    void ForbiddenChars()
    {
        QFETCH(QString, name);
        QFETCH(QString, replace);
        QFETCH(QString, replaced);
        QFETCH(bool, forbidden);
        QCOMPARE(TMisc::ReplaceForbiddenCharsInFilename(name, replace), replaced);
        // In every row the check is true exactly where replacement changed the name.
        QCOMPARE(TMisc::FilenameContainsForbiddenChars(name), forbidden);
    }

    void Clicks_data()
    {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<Qt::KeyboardModifiers>("shift");
        QTest::addColumn<bool>("right");
        QTest::addColumn<bool>("left");
        // Ctrl does not turn one button into the other: each button keeps its kind, and the middle
        // button counts as neither.
        QTest::newRow("right") << Qt::RightButton << Qt::KeyboardModifiers() << true << false;
        QTest::newRow("right with Ctrl")
            << Qt::RightButton << Qt::KeyboardModifiers(Qt::ControlModifier) << true << false;
        QTest::newRow("left with Ctrl")
            << Qt::LeftButton << Qt::KeyboardModifiers(Qt::ControlModifier) << false << true;
        QTest::newRow("left") << Qt::LeftButton << Qt::KeyboardModifiers() << false << true;
        QTest::newRow("middle") << Qt::MiddleButton << Qt::KeyboardModifiers() << false << false;
    }
    void Clicks()
    {
        QFETCH(Qt::MouseButton, button);
        QFETCH(Qt::KeyboardModifiers, shift);
        QFETCH(bool, right);
        QFETCH(bool, left);
        QCOMPARE(TMisc::IsRightClick(button, shift), right);
        QCOMPARE(TMisc::IsLeftClick(button, shift), left);
    }

    // The key tests report the modifiers of the event being handled.
    void KeyTests_data()
    {
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("ctrl");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<bool>("alt");
        QTest::newRow("none") << Qt::KeyboardModifiers() << false << false << false;
        QTest::newRow("Alt") << Qt::KeyboardModifiers(Qt::AltModifier) << false << false << true;
        QTest::newRow("Alt+Ctrl") << (Qt::AltModifier | Qt::ControlModifier) << true << false << true;
        QTest::newRow("Alt+Shift") << (Qt::AltModifier | Qt::ShiftModifier) << false << true << true;
        QTest::newRow("Ctrl") << Qt::KeyboardModifiers(Qt::ControlModifier) << true << false << false;
        QTest::newRow("Ctrl+Shift") << (Qt::ControlModifier | Qt::ShiftModifier) << true << true << false;
    }
    void KeyTests()
    {
        QFETCH(Qt::KeyboardModifiers, modifiers);
        // Called in each row before the probe exists and before the press that the probe's queries
        // will report on.
        TMisc::WatchInput();
        TKeyProbe probe;
        probe.show();
        // Key events go to the window handle, which exists and takes input only once the widget is
        // shown and exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&probe));
        // Sent through the window, so the modifiers travel with the event; the probe samples the
        // queries while handling it.
        QTest::keyPress(probe.windowHandle(), Qt::Key_X, modifiers);
        QTEST(probe.ctrl, "ctrl");
        QTEST(probe.shift, "shift");
        QTEST(probe.alt, "alt");
        // Releases the same key and modifiers so each row leaves nothing held for the next.
        QTest::keyRelease(probe.windowHandle(), Qt::Key_X, modifiers);
    }

    void VersionOfTheRunningProgram()
    {
        TFileVersionInfo info;
        // An empty path asks for the running program, whose names and version numbers must match
        // the build's version macros.
        TMisc::GetAppVersionInfo(QString(), info);
        QCOMPARE(info.fProductName, QStringLiteral("Velbrook"));
        QCOMPARE(info.fInternalName, QStringLiteral("Velbrook"));
        QCOMPARE(info.fCompanyName, QStringLiteral("Korvath"));
        QCOMPARE(info.fProductVersion, QStringLiteral(VELBROOK_PRODUCT_VERSION));
        QCOMPARE(info.fMajor, VELBROOK_VERSION_MAJOR);
        QCOMPARE(info.fMinor, VELBROOK_VERSION_MINOR);
        TFileVersionInfo byPath;
        // Naming the program's own file gives the same product name.
        TMisc::GetAppVersionInfo(QCoreApplication::applicationFilePath(), byPath);
        QCOMPARE(byPath.fProductName, info.fProductName);
    }

    void VersionOfAnotherFile()
    {
        TFileVersionInfo info;
        info.fProductName = QStringLiteral("stale");
        info.fComments = QStringLiteral("stale");
        // Numbers set beforehand to see whether a lookup on a file without version information
        // touches them.
        info.fMajor = 7, info.fMinor = 8, info.fRelease = 9, info.fBuild = 10;
        TMisc::GetAppVersionInfo(QStringLiteral(VELBROOK_SOURCE_DIR "/CMakeLists.txt"), info);
        // Such a file clears the text fields but leaves every number as it was, so a caller that
        // reuses a TFileVersionInfo must reset the numbers itself.
        QVERIFY(info.fProductName.isEmpty());
        QVERIFY(info.fComments.isEmpty());
        QCOMPARE(info.fMajor, 7);
        QCOMPARE(info.fMinor, 8);
        QCOMPARE(info.fRelease, 9);
        QCOMPARE(info.fBuild, 10);
    }

    void LanguageIsTwoLetters()
    {
        const QString lang = TMisc::GetCurrentLangID();
        // A code with a region part, such as en_US, must come back without it.
        QVERIFY(!lang.contains(QLatin1Char('_')));
        QVERIFY(!lang.isEmpty());
    }
};

// QTEST_MAIN creates a full GUI application, which the screen, widget and key tests need.
QTEST_MAIN(TestKvPlatform)
#include "tst_uKvPlatform.moc"
