// The main window reads its settings at creation, writes them at the end of every close
// request, writes the French catalogue and translates itself for the user's language.
#include "app/fPelcastMain.h"
#include "app/uMessageDialogs.h"
#include "i18n/uGettextTranslator.h"
#include "parameters/fParameters.h"
#include "settings/uIniFile.h"
#include "settings/uSettingsFile.h"
#include "tests/support/uRecordingDialogs.h"
#include "ui_fPelcastMain.h"
#include "widgets/uColorBox.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Turns each line feed into a carriage return plus line feed, because the window writes its file
// with CRLF line ends; e.g. "a\nb" becomes "a\r\nb". The argument is taken by value, so the
// caller's array is not changed.
QByteArray Crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

// Returns the whole file, or an empty array when it cannot be opened, so a settings file that was
// never written compares as empty instead of stopping the test here.
QByteArray ReadAll(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first, because tests write the settings file or the catalogue before
// any window has made its folder. A failed open fails the running test through QVERIFY, and any
// earlier content is truncated.
void WriteAll(const QString& name, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(name).path());
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Gives the top-left corner of a window centred in the primary screen's work area: the area's
// centre minus the window's own centre. E.g. a 1920x1040 area at 0,0 has centre 959,519 and an
// 800x600 window has centre 399,299, which gives 560,220.
QPoint CentredPosition(const QWidget& window)
{
    return QGuiApplication::primaryScreen()->availableGeometry().center() - window.rect().center();
}
} // namespace

// Each test gets a fresh configuration home, so the window finds its settings folder empty unless
// the test writes files into it first.
class TestMainWindowSettings : public QObject
{
    Q_OBJECT
private:
    // Replacing this pointer in init deletes the previous test's folder with everything the window
    // wrote there.
    std::unique_ptr<QTemporaryDir> home;
    // folder ends in a slash so file names can be appended to it directly, and iniFile is named
    // after the running executable.
    QString folder, iniFile;

private slots:
    void init()
    {
        home = std::make_unique<QTemporaryDir>();
        // The window derives its settings folder from XDG_CONFIG_HOME, which is why folder is
        // built on home->path().
        qputenv("XDG_CONFIG_HOME", home->path().toUtf8());
        // English is the default language, and frenchUser and germanUserReadsEnglish override it
        // before they build their window.
        qputenv("LANG", "en_US.UTF-8");
        folder = home->path() + QStringLiteral("/Korvath/Velbrook/");
        // completeBaseName drops only the last suffix, so an executable "tst_x" gives "tst_x.ini".
        iniFile = folder + QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() + ".ini";
        // No translation left over from the window of an earlier test.
        TGettextTranslator::InstallTranslations(home->path() + u'/');
    }

    void firstRunGivesDefaultsAndTrayExitWritesEverything()
    {
        TRecordingDialogs dialogs;
        TfrmMainPelcast window;
        // Building the window creates the folder but not the file, which is first written when the
        // window quits.
        QCOMPARE(window.GetIniFileName(), iniFile);
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(!QFile::exists(iniFile));
        // With no stored placement, the window centres itself in the work area.
        QCOMPARE(window.pos(), CentredPosition(window));
        QCOMPARE(window.bJPEG, true);
        QCOMPARE(window.iFTPPort, 21);
        // The default background kind is bckFile, and with it the colour box is visible.
        QCOMPARE(window.bckBGColorKind(), bckFile);
        QVERIFY(window.ui->clrbxBackground->isVisibleTo(&window));

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Quitting from the menu asks no close-or-hide question, unlike close().
        window.miQuitClick();
        QVERIFY(dialogs.questions.isEmpty());
        const QByteArray text = ReadAll(iniFile);
        // The prefix fixes the order of sections and keys and stores unset texts as empty values.
        // The [Position] values depend on the screen, so they are checked separately.
        QVERIFY2(
            text.startsWith(Crlf("[Main]\nJPEG=1\nBeep=1\nBackground as file=0\nColor=0\nRun at startup=0\n"
                                 "Show guides=1\nCapture mouse=0\nEditor=\n\n[FTP]\nServer=\nPort=21\n"
                                 "Username=\nPassword=\nFolder=\nPath=\n\n[Position]\n")),
            text.constData());
        // The stored X, Y, Width and Height are those of the frame geometry, which includes the
        // window frame, and Splitter holds the width of the button panel.
        const QRect frame = window.frameGeometry();
        QVERIFY(text.endsWith(Crlf(QStringLiteral("X=%1\nY=%2\nWidth=%3\nHeight=%4\nSplitter=%5\n\n")
                                       .arg(frame.x())
                                       .arg(frame.y())
                                       .arg(frame.width())
                                       .arg(frame.height())
                                       .arg(window.ui->pnlButtons->width())
                                       .toLatin1())));
        QCOMPARE(dialogs.errors, QStringList());
    }

    // Whatever the answer to the close question, the settings are written.
    void everyCloseRequestSaves_data()
    {
        // choice is the answer index the recording dialogs give: 0 means Close, 1 means Hide and
        // -1 means the question was dismissed. closed is what close() must return.
        QTest::addColumn<int>("choice");
        QTest::addColumn<bool>("closed");
        QTest::newRow("Close") << 0 << true;
        QTest::newRow("Hide") << 1 << false;
        QTest::newRow("the question's close box") << -1 << false;
    }
    void everyCloseRequestSaves()
    {
        QFETCH(int, choice);
        QFETCH(bool, closed);
        TRecordingDialogs dialogs;
        dialogs.choice = choice;
        TfrmMainPelcast window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The server is set just before closing, so finding its stored value proves the file was
        // written at this close.
        window.sFTPServer = QStringLiteral("ftp.example.org");
        // Only Close lets close() return true, yet Hide and dismissal still write the file.
        QCOMPARE(window.close(), closed);
        QCOMPARE(dialogs.questions,
                 QStringList{QStringLiteral("Do you want to close or hide the application?")});
        // The stored server is not the plain text, so the exact stored bytes are compared.
        QVERIFY(ReadAll(iniFile).contains("\r\nServer=CoW+mvyDDOUO9ca39uM4h8jgvEQ17UOe9oB9zXGi\r\n"));
    }

    void storedPlacement_data()
    {
        // position is the body of [Position], centred says the stored placement is not used,
        // bounds is the expected frame and split is the expected width of the button panel.
        QTest::addColumn<QByteArray>("position");
        QTest::addColumn<bool>("centred");
        QTest::addColumn<QRect>("bounds");
        QTest::addColumn<int>("split");
        // With Height missing, none of the stored keys is used and the window centres as on a
        // first run.
        QTest::newRow("no Height: centred") << QByteArray("X=10\nY=20\nWidth=900") << true << QRect() << 0;
        // Without Splitter, the button panel gets a width of 360.
        QTest::newRow("complete, no Splitter")
            << QByteArray("X=10\nY=20\nWidth=700\nHeight=450") << false << QRect(10, 20, 700, 450) << 360;
        // A non-numeric X falls back to 200, while the other keys still apply.
        QTest::newRow("X=abc reads 200") << QByteArray("X=abc\nY=20\nWidth=500\nHeight=450\nSplitter=300")
                                         << false << QRect(200, 20, 500, 450) << 300;
    }
    void storedPlacement()
    {
        QFETCH(QByteArray, position);
        QFETCH(bool, centred);
        QFETCH(QRect, bounds);
        QFETCH(int, split);
        // The file is written with LF line ends only, so the reader must accept them too.
        WriteAll(iniFile, "[Position]\n" + position + "\n");
        TRecordingDialogs dialogs;
        TfrmMainPelcast window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (centred) {
            QCOMPARE(window.pos(), CentredPosition(window));
            return;
        }
        QCOMPARE(window.frameGeometry(), bounds);
        // QTRY is used because the splitter's sizes can settle after the window is first exposed.
        QTRY_COMPARE(window.ui->pnlButtons->width(), split);
    }

    void placementMovesIntoTheWorkArea()
    {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The stored frame starts at X=5000 and Y=-300. The window keeps its 800x400 size and is
        // moved so that its right and top edges meet the work area's.
        WriteAll(iniFile, "[Position]\nX=5000\nY=-300\nWidth=800\nHeight=400\n");
        TRecordingDialogs dialogs;
        TfrmMainPelcast window;
        // No show() is needed, because the placement is applied when the window is built.
        QCOMPARE(window.frameGeometry().right(), area.right());
        QCOMPARE(window.frameGeometry().top(), area.top());
        QCOMPARE(window.frameGeometry().size(), QSize(800, 400));
    }

    void handEditedFileSurvives()
    {
        // Hand-edited content: leading bytes, a "; mine" comment line, a key the window does not
        // know, a $-prefixed hexadecimal Color, an out-of-range background kind, and a foreign
        // section holding a line without "=".
        WriteAll(iniFile,
                 "\xEF\xBB\xBF; mine\r\n[Main]\r\nEditor=/opt/éditeur\r\nMy key=kept\r\nColor=$FF\r\n"
                 "Background as file=2\r\n[Other]\r\nline\r\n");
        TRecordingDialogs dialogs;
        TfrmMainPelcast window;
        QCOMPARE(window.fnEditor, QStringLiteral("/opt/éditeur"));
        // "$FF" is read as hexadecimal, so it gives 255, and it is written back as decimal.
        QCOMPARE(window.iColor, 255);
        QVERIFY(!window.ui->clrbxBackground->isVisibleTo(&window)); // bckIgnore hides the colour controls
        window.miQuitClick();
        const QByteArray text = ReadAll(iniFile);
        // The leading bytes before the first section stay, while the comment line is dropped.
        // Known and unknown keys keep their order.
        QVERIFY(text.startsWith("\xEF\xBB\xBF[Main]\r\nEditor=/opt/éditeur\r\nMy key=kept\r\nColor=255\r\n"));
        // The foreign section and its key-less line survive, followed by a blank line, and the
        // missing [FTP] section is appended after it.
        QVERIFY(text.contains("\r\n\r\n[Other]\r\nline\r\n\r\n[FTP]\r\n"));
        QVERIFY(!text.contains("mine"));
    }

    // A file written elsewhere in an 8-bit code page, left open to others, holding a system
    // colour: after a start and a close, whatever the user did not change keeps its bytes, and
    // the file is its owner's alone.
    void foreignFileKeepsItsBytes_data()
    {
        // changeColour says whether the test picks a new colour, and colour is the Color line the
        // file must hold afterwards.
        QTest::addColumn<bool>("changeColour");
        QTest::addColumn<QByteArray>("colour");
        QTest::newRow("colour kept") << false << QByteArray("Color=-16777201");
        QTest::newRow("colour changed to red") << true << QByteArray("Color=255");
    }
    void foreignFileKeepsItsBytes()
    {
        QFETCH(bool, changeColour);
        QFETCH(QByteArray, colour);
        // The é in Editor is stored as a single 8-bit byte, yet it reads back as é. The Mine value
        // holds bytes that must come back unchanged.
        WriteAll(iniFile, "[Main]\r\nEditor=/opt/\xE9"
                          "diteur\r\nColor=-16777201\r\nMine=\x80 \xC6\xE6 \x81\r\n");
        // The file starts readable by group and others, and after the close those bits must be
        // gone.
        QVERIFY(QFile::setPermissions(iniFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ReadGroup | QFileDevice::ReadOther));
        TRecordingDialogs dialogs;
        TfrmMainPelcast window;
        QCOMPARE(window.fnEditor, QStringLiteral("/opt/éditeur"));
        if (changeColour)
            window.ui->clrbxBackground->findChild<TColorBox*>()->SelectColor(0x0000FF);
        window.miQuitClick();
        // The lines the user did not change keep their bytes, 8-bit é included, and the first key
        // missing from the file (JPEG) follows the existing ones.
        QVERIFY(ReadAll(iniFile).startsWith("[Main]\r\nEditor=/opt/\xE9"
                                            "diteur\r\n" +
                                            colour + "\r\nMine=\x80 \xC6\xE6 \x81\r\nJPEG=1\r\n"));
        // Only owner read and write remain. Qt reports the User flags as well because the test's
        // own user owns the file.
        QCOMPARE(QFile::permissions(iniFile), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadUser | QFileDevice::WriteUser);
        QCOMPARE(dialogs.errors, QStringList());
    }

    // Parameters' Ok writes the settings file at once: another launch (velbrook --share) reads
    // the account right away, and a program killed afterwards keeps it. Cancel writes nothing.
    void parametersOkWritesTheSettings_data()
    {
        // ok says whether the Parameters dialog is accepted or rejected.
        QTest::addColumn<bool>("ok");
        QTest::newRow("Ok") << true;
        QTest::newRow("Cancel") << false;
    }
    void parametersOkWritesTheSettings()
    {
        QFETCH(bool, ok);
        TRecordingDialogs dialogs;
        TfrmMainPelcast window;
        QVERIFY(!QFile::exists(iniFile));
        // miParametersClick runs the dialog modally and returns only after it closes. The answer
        // therefore comes from a timer that checks every 20 ms for the dialog to become the active
        // modal widget.
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            auto* parameters = qobject_cast<TfrmParameters*>(QApplication::activeModalWidget());
            if (!parameters)
                return;
            // The timer is stopped before the dialog is closed, so the handler does not run a
            // second time.
            answer.stop();
            parameters->findChild<QLineEdit*>(QStringLiteral("edtbtnFTPServer"))->setText("ftp.example.org");
            parameters->findChild<QLineEdit*>(QStringLiteral("edtbtnFTPUsername"))->setText("ann");
            // The password is non-ASCII UTF-8, to check that it survives the store and the read.
            parameters->findChild<QLineEdit*>(QStringLiteral("edtbtnFTPPassword"))->setText("p\xC3\xA9ss");
            QMetaObject::invokeMethod(parameters, ok ? "accept" : "reject");
        });
        answer.start(20);
        window.miParametersClick();
        QCOMPARE(dialogs.errors, QStringList());
        if (!ok) {
            // Cancel leaves no file at all, not even one holding the defaults.
            QVERIFY(!QFile::exists(iniFile));
            return;
        }
        TSettingsFields stored;
        // The file is read back with the window's own reader, which returns the account as plain
        // text even though the file stores it in another form.
        QVERIFY(TSettingsFile::ReadSettings(TIniFile(iniFile), stored));
        QCOMPARE(stored.sFTPServer, QStringLiteral("ftp.example.org"));
        QCOMPARE(stored.sFTPUsername, QStringLiteral("ann"));
        QCOMPARE(stored.sFTPPassword, QString::fromUtf8("p\xC3\xA9ss"));
        // The settings file is not readable by group or others.
        QCOMPARE(QFileInfo(iniFile).permissions() & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());
    }

    void unwritableSettingsAreReported()
    {
        TRecordingDialogs dialogs;
        TfrmMainPelcast window;
        // A folder is created in the file's place after construction, so the write at quit fails,
        // and the error must name the file.
        QVERIFY(QDir().mkpath(iniFile)); // a folder in the file's place
        window.miQuitClick();
        QCOMPARE(dialogs.errors.size(), 1);
        QVERIFY(dialogs.errors.first().contains(iniFile));
    }

    void frenchUser()
    {
        // LANG is set before the window is built, because the window picks its language when it is
        // created.
        qputenv("LANG", "fr_FR.UTF-8");
        TRecordingDialogs recording;
        TfrmMainPelcast window;
        QCOMPARE(window.ui->btnShare->text(), QStringLiteral("Partager"));
        QCOMPARE(window.ui->btnSave->text(), QStringLiteral("Sauvegarder"));
        QCOMPARE(window.ui->btnOpen->text(), QStringLiteral("Ouvrir"));
        QCOMPARE(window.ui->btnPaste->text(), QStringLiteral("Coller"));
        // The two-line tooltip is found under its line-feed id and keeps its line break.
        QCOMPARE(
            window.ui->btnPaste->toolTip().remove(u'\r'),
            QStringLiteral("Coller l'image du Presse-papiers\nWin+Impr écran pour sélectionner une partie du "
                           "bureau à capturer"));
        QCOMPARE(window.ui->btnPaste->statusTip(), QStringLiteral("Insère le contenu du Presse-papiers"));
        // The menu text keeps its tabs and the shortcut text.
        QCOMPARE(window.ui->miQuit->text(), QStringLiteral("Quitter\t\tAlt+F4"));
        const QString picture = folder + QStringLiteral("picture.png");
        QImage blank(640, 480, QImage::Format_RGB32);
        blank.fill(Qt::gray);
        QVERIFY(blank.save(picture));
        // The size labels are built from translated formats, with a space before the colon.
        window.LoadImage(picture);
        QCOMPARE(window.ui->lblWidth->text(), QStringLiteral("Largeur : 640 px"));
        QCOMPARE(window.ui->lblHeight->text(), QStringLiteral("Hauteur : 480 px"));

        // The toolkit's own texts (the save dialog's labels) come in French as well.
        QCOMPARE(QCoreApplication::translate("QFileDialog", "File &name:"),
                 QStringLiteral("&Nom de fichier :"));

        // The Parameters dialog, with its two-line hints.
        {
            // A dialog built after the window uses the translations the window installed.
            TfrmParameters parameters(&window);
            QCOMPARE(parameters.windowTitle(), QStringLiteral("Paramètres"));
            QCOMPARE(parameters.findChild<QLabel*>(QStringLiteral("lblHTTPPath"))->text(),
                     QStringLiteral("Chemin HTTP :"));
            QCOMPARE(
                parameters.findChild<QLineEdit*>(QStringLiteral("edtbtnHTTPPath"))->toolTip().remove(u'\r'),
                QStringLiteral("URL d'accès à l'image partagée\nex. : https://www.example.com/imgs/"));
        }

        // The close question, as the message service shows it.
        TMessageBoxDialogs boxes;
        // SetDialogs swaps the message service in use for real message boxes. It is set back to
        // the recording one right after each question, so the later checks and the window's
        // destruction do not open real boxes.
        SetDialogs(&boxes);
        QString text, title;
        QStringList buttons;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTimer answer;
        // The timer copies the box's text, title and button texts, then clicks the default button.
        // The close() below can only return true if that button is Fermer.
        connect(&answer, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                answer.stop();
                text = box->text();
                title = box->windowTitle();
                for (QAbstractButton* b : box->buttons())
                    buttons << b->text();
                if (QPushButton* button = box->defaultButton())
                    button->click();
                else
                    box->reject();
            }
        });
        answer.start(20);
        QVERIFY(window.close());
        SetDialogs(&recording);
        QCOMPARE(text, QStringLiteral("Voulez-vous fermer ou masquer l'application ?"));
        QCOMPARE(buttons, (QStringList{QStringLiteral("Fermer"), QStringLiteral("Masquer")}));
        QCOMPARE(title, QStringLiteral("Confirmation"));

        // A question's title and buttons are French too.
        SetDialogs(&boxes);
        // The same timer and variables are reused for the second question, so title is overwritten
        // by the new box.
        buttons.clear();
        answer.start(20);
        // The message stays English: only the title and the buttons, with their "&" accelerators,
        // are checked.
        boxes.Confirm(
            QStringLiteral("FTP parameters has not been set!\r\n\r\nDo you want to setup them now?"));
        SetDialogs(&recording);
        QCOMPARE(title, QStringLiteral("Confirmation"));
        QCOMPARE(buttons, (QStringList{QStringLiteral("&Oui"), QStringLiteral("&Non")}));
    }

    void germanUserReadsEnglish()
    {
        // There is no German catalogue, so English is shown.
        qputenv("LANG", "de_DE.UTF-8");
        TRecordingDialogs dialogs;
        TfrmMainPelcast window;
        // The French catalogue is still written into the settings folder whatever the user's
        // language.
        QVERIFY(QFile::exists(folder + QStringLiteral("locale/fr/LC_MESSAGES/default.mo")));
        QCOMPARE(window.ui->btnShare->text(), QStringLiteral("Share"));
        QCOMPARE(window.ui->btnPaste->toolTip().remove(u'\r'),
                 QStringLiteral(
                     "Paste image from clipboard\nWin+PrintScr to select a part of your desktop to capture"));
        // A text looked up outside the window stays English as well.
        QCOMPARE(tr("Hide"), QStringLiteral("Hide"));
    }

    void catalogueIsRewrittenAtEveryStart()
    {
        const QString mo = folder + QStringLiteral("locale/fr/LC_MESSAGES/default.mo");
        // "edited" stands for a damaged or stale catalogue.
        WriteAll(mo, "edited");
        TRecordingDialogs dialogs;
        TfrmMainPelcast window;
        // :/fr_FR is the catalogue embedded in the program, and the written file must equal it
        // byte for byte.
        QFile embedded(QStringLiteral(":/fr_FR"));
        QVERIFY(embedded.open(QIODevice::ReadOnly));
        QCOMPARE(ReadAll(mo), embedded.readAll());
    }
};

// QTEST_MAIN creates the application object the widgets need and runs each private slot as a test,
// calling init before each one.
QTEST_MAIN(TestMainWindowSettings)
#include "tst_MainWindowSettings.moc"
