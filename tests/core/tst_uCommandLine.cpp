/*
 * Table-driven checks of TCommandLine::Parse and of the round trip between actions and their
 * names. Each Parse_data row gives the arguments, the expected action, the arguments handed to the
 * window, the share file, the description, the short flag and a fragment expected in the error.
 * Parse compares the action on every row but the other fields only on accepted rows, so the
 * remaining columns of a refused row are not checked.
 */
#include "core/uCommandLine.h"

#include <QtTest>

// Registers the enum with the meta-type system so it can be a column of the data table and be read
// back with QFETCH.
Q_DECLARE_METATYPE(TCommandAction)

// The command line: which action, what reaches the window, and what is refused.
class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void Parse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<TCommandAction>("action");
        QTest::addColumn<QStringList>("window");
        QTest::addColumn<QString>("shareFile");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("shortAddress");
        QTest::addColumn<QString>("error"); // part of the error text; empty: accepted
        using A = TCommandAction;
        const QStringList none;
        QTest::newRow("nothing") << none << A::None << none << ""
                                 << "" << false << "";
        // Anything that is not a double-dash option, here a file and a slash switch, is handed to
        // the window unchanged and in order.
        QTest::newRow("image and switch") << QStringList{"photo.png", "/MINIMIZED"} << A::None
                                          << QStringList{"photo.png", "/MINIMIZED"} << ""
                                          << "" << false << "";
        // A single-dash word is not an option of this parser, so -minimized goes to the window
        // just like a file name.
        QTest::newRow("dash switch first")
            << QStringList{"-minimized", "a.png"} << A::None << QStringList{"-minimized", "a.png"} << ""
            << "" << false << "";
        QTest::newRow("bare word is an image")
            << QStringList{"minimized"} << A::None << QStringList{"minimized"} << ""
            << "" << false << "";
        QTest::newRow("slash path") << QStringList{"/home/u/a.png"} << A::None << QStringList{"/home/u/a.png"}
                                    << ""
                                    << "" << false << "";
        // After --, even a word that looks like an option is a file for the window, and the --
        // itself is dropped.
        QTest::newRow("file after --")
            << QStringList{"--", "--toggle"} << A::None << QStringList{"--toggle"} << ""
            << "" << false << "";
        QTest::newRow("region") << QStringList{"--capture-region"} << A::CaptureRegion << none << ""
                                << "" << false << "";
        QTest::newRow("window") << QStringList{"--capture-window"} << A::CaptureWindow << none << ""
                                << "" << false << "";
        // An action and window arguments combine: --toggle is taken as the action and -minimized
        // still reaches the window.
        QTest::newRow("toggle, minimized")
            << QStringList{"--toggle", "-minimized"} << A::Toggle << QStringList{"-minimized"} << ""
            << "" << false << "";
        QTest::newRow("paste") << QStringList{"--paste"} << A::Paste << none << ""
                               << "" << false << "";
        // A file name with a space stays one argument, and --short sets shortAddress.
        QTest::newRow("share") << QStringList{"--share", "a b.png", "--description", "Dusk", "--short"}
                               << A::Share << none << "a b.png"
                               << "Dusk" << true << "";
        // In the = form only the first = splits the option from its value, so the description
        // keeps x=y and a value starting with a dash is still taken as the file.
        QTest::newRow("share with =")
            << QStringList{"--description=x=y", "--share=-a.png"} << A::Share << none << "-a.png"
            << "x=y" << false << "";
        // An empty description is accepted, unlike the empty share file further down.
        QTest::newRow("empty description")
            << QStringList{"--share", "a.png", "--description", ""} << A::Share << none << "a.png"
            << "" << false << "";
        QTest::newRow("test connection")
            << QStringList{"--test-connection"} << A::TestConnection << none << ""
            << "" << false << "";
        // Refused rows still report the action that was recognised, which Parse compares before
        // returning early.
        QTest::newRow("test connection with a file")
            << QStringList{"--test-connection", "a.png"} << A::TestConnection << QStringList{"a.png"} << ""
            << "" << false << "--test-connection takes no file";
        QTest::newRow("test connection and share")
            << QStringList{"--share", "a.png", "--test-connection"} << A::TestConnection << none << "a.png"
            << "" << false << "--share and --test-connection cannot be given together";
        // --help is taken even after an option that would otherwise be refused, and the error then
        // stays empty.
        QTest::newRow("help wins") << QStringList{"--bogus", "--help"} << A::Help << none << ""
                                   << "" << false << "";
        QTest::newRow("-h") << QStringList{"-h"} << A::Help << none << ""
                            << "" << false << "";
        QTest::newRow("unknown") << QStringList{"--capture"} << A::None << none << ""
                                 << "" << false << "Unknown option: --capture";
        QTest::newRow("single dash is a file")
            << QStringList{"-here.png"} << A::None << QStringList{"-here.png"} << ""
            << "" << false << "";
        QTest::newRow("share without file") << QStringList{"--share"} << A::Share << none << ""
                                            << "" << false << "--share needs a value";
        QTest::newRow("share empty file") << QStringList{"--share", ""} << A::Share << none << ""
                                          << "" << false << "needs the name of an image file";
        // The surplus file is refused; the table still lists it as a window argument, but that
        // column is not checked on a refused row.
        QTest::newRow("share two files")
            << QStringList{"--share", "a.png", "b.png"} << A::Share << QStringList{"b.png"} << "a.png"
            << "" << false << "one too many";
        // With two actions the later one becomes the action, while the error names both in the
        // order given.
        QTest::newRow("two actions") << QStringList{"--paste", "--toggle"} << A::Toggle << none << ""
                                     << "" << false << "--paste and --toggle cannot be given together";
        // A repeated --share keeps the later file.
        QTest::newRow("share twice") << QStringList{"--share", "a.png", "--share", "b.png"} << A::Share
                                     << none << "b.png"
                                     << "" << false << "--share is given twice";
        // --short and --description are refused when --share is absent.
        QTest::newRow("short without share") << QStringList{"--short"} << A::None << none << ""
                                             << "" << true << "--short goes only with --share";
        QTest::newRow("description without share")
            << QStringList{"--toggle", "--description", "x"} << A::Toggle << none << ""
            << "x" << false << "--description goes only with --share";
        QTest::newRow("action with a file")
            << QStringList{"--capture-region", "a.png"} << A::CaptureRegion << QStringList{"a.png"} << ""
            << "" << false << "--capture-region takes no file";
    }
    void Parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(TCommandAction, action);
        QFETCH(QStringList, window);
        QFETCH(QString, shareFile);
        QFETCH(QString, description);
        QFETCH(bool, shortAddress);
        QFETCH(QString, error);
        const TCommandLine c = TCommandLine::Parse(arguments);
        // An empty expected error demands that parsing succeeded, and the actual error is printed
        // otherwise. A non-empty one only needs to appear somewhere in the error text.
        if (error.isEmpty())
            QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
        else
            QVERIFY2(c.error.contains(error), qPrintable(c.error));
        QCOMPARE(c.action, action);
        if (!error.isEmpty())
            return;
        QCOMPARE(c.windowArguments, window);
        QCOMPARE(c.shareFile, shareFile);
        QCOMPARE(c.description, description);
        QCOMPARE(c.shortAddress, shortAddress);
    }

    // The names the actions travel under, both ways; only the four handed-over actions have one.
    void ActionNames()
    {
        // Each handed-over action must survive the trip to its name and back.
        for (auto action : {TCommandAction::CaptureRegion, TCommandAction::CaptureWindow,
                            TCommandAction::Toggle, TCommandAction::Paste})
            QCOMPARE(TCommandLine::ActionFromName(TCommandLine::ActionName(action)), action);
        QCOMPARE(TCommandLine::ActionName(TCommandAction::Share), QString());
        QCOMPARE(TCommandLine::ActionName(TCommandAction::TestConnection), QString());
        QCOMPARE(TCommandLine::ActionName(TCommandAction::None), QString());
        QCOMPARE(TCommandLine::ActionFromName(QString()), TCommandAction::None);
        // Names are matched exactly: share has no name, and a capitalised Toggle is not
        // recognised.
        QCOMPARE(TCommandLine::ActionFromName(QStringLiteral("share")), TCommandAction::None);
        QCOMPARE(TCommandLine::ActionFromName(QStringLiteral("Toggle")), TCommandAction::None);
    }
};

// Runs the tests without a GUI application object, since parsing needs no display.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_uCommandLine.moc"
