/*
 * Drives the main window's built-in image editor and its external-editor command from start to
 * finish. Each test loads or pastes a picture into a fresh TfrmMainPelcast and arms
 * WhenEditorShows to act on the modal editor once it appears. It then calls the menu handler,
 * which returns only after that editor closes. Results are checked through fnImage, the preview
 * graphic and the written file's real content format, which Format reads from the bytes rather
 * than the extension. initTestCase points HOME, the config folder and TMPDIR into one temporary
 * directory, so settings and edited copies land there.
 */
#include "app/fPelcastMain.h"
#include "app/uEditCommands.h"
#include "editor/fImageEditor.h"
#include "imaging/uImageHelper.h"
#include "tests/support/uRecordingDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QImageReader>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {
// Runs `steps` on the editor once it is shown modally, then closes it with `button`.
void WhenEditorShows(std::function<void(TfrmImageEditor&)> steps, const char* button)
{
    // The menu handler shows the editor modally and does not return until it closes, so the steps
    // can only run from a timer armed before the call that polls every 20 ms for the modal widget.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, steps, button] {
        // Between ticks there may be no modal widget yet, or one of another kind; such a tick is
        // skipped.
        auto* editor = qobject_cast<TfrmImageEditor*>(QApplication::activeModalWidget());
        if (!editor)
            return;
        // Stopping before the steps keeps them from running a second time when they spin the event
        // loop, as EditWideGif does with processEvents; the timer then frees itself.
        timer->stop();
        timer->deleteLater();
        if (steps)
            steps(*editor);
        // The closing button is looked up by object name, so the names passed in must match the
        // editor form's buttons.
        editor->findChild<QAbstractButton*>(QLatin1String(button))->click();
    });
    timer->start();
}

QByteArray Format(const QString& fileName)
{
    QImageReader reader(fileName);
    // Deciding from content makes the checks ignore the extension: a JPEG named .png would still
    // report jpeg.
    reader.setDecideFormatFromContent(true);
    return reader.format();
}

QImage Picture(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    // Red follows the column and green the row, each wrapping at 256, so rotations and crops
    // change the picture; pixel (70, 3) gets red 280 % 256 = 24 and green 12.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(x * 4 % 256, y * 4 % 256, 90));
    return img;
}
} // namespace

class TestEditCommands : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void EditKeepsTheKind();
    void EditWithTransparencyGivesPng();
    void EditOfFileWithoutExtension();
    void EditOfPastedBitmapGivesJpeg();
    void EditWideGif();
    void CancelChangesNothing();
    void ToolStyleKeptBetweenSessions();
    void CustomEditHandsOverOneArgument();
    void CustomEditOfImageInMemory();
    void CustomEditCannotStart();

private:
    // Holds the home, config and temporary folders for the whole run and is removed with the test
    // object.
    QTemporaryDir home;
    // The folder name contains a space, so every command must carry paths with spaces intact.
    QString pictures;
    // init rebuilds this before each test and cleanup deletes it, so in-memory state such as
    // fnImage does not carry from one test to the next.
    TfrmMainPelcast* main = nullptr;
};

void TestEditCommands::initTestCase()
{
    QVERIFY(home.isValid());
    // The variables are set before the first window exists, keeping settings and temporary copies
    // inside the test folder; the tmp folder is created because setting the variable does not
    // create it.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("TMPDIR", (home.path() + "/tmp").toUtf8());
    QDir(home.path()).mkpath("tmp");
    pictures = home.path() + "/my pictures";
    QDir().mkpath(pictures);
}

void TestEditCommands::init()
{
    main = new TfrmMainPelcast();
}

void TestEditCommands::cleanup()
{
    delete main;
    main = nullptr;
}

// photo.JPG stays as it was; the result is a new JPEG named .JPG in the temporary folder.
void TestEditCommands::EditKeepsTheKind()
{
    // The upper-case extension shows that the result keeps the source's spelling of it.
    const QString photo = pictures + "/photo.JPG";
    QVERIFY(Picture(64, 48).save(photo, "JPEG"));
    // The original bytes are kept so they can be compared after the edit.
    const QByteArray before = [&] {
        QFile f(photo);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    main->LoadImage(photo);
    WhenEditorShows([](TfrmImageEditor& e) { e.findChild<QAbstractButton*>("btnRotateLeft")->click(); },
                    "btnOk");
    main->miImageEditClick();
    // The edit goes to a new temporary file instead of over the original; rotating the 64 by 48
    // picture left makes it 48 wide.
    QVERIFY(main->fnImage != photo);
    QVERIFY(main->fnImage.startsWith(main->GetTempDirectory()));
    QVERIFY(main->fnImage.endsWith(".JPG"));
    QCOMPARE(Format(main->fnImage), QByteArray("jpeg"));
    QCOMPARE(main->PreviewGraphic().Width(), 48);
    QFile f(photo);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

void TestEditCommands::EditWithTransparencyGivesPng()
{
    const QString photo = pictures + "/photo.jpg";
    QVERIFY(Picture(64, 48).save(photo, "JPEG"));
    main->LoadImage(photo);
    WhenEditorShows([](TfrmImageEditor& e) { e.findChild<QAbstractButton*>("btnTransparency")->click(); },
                    "btnOk");
    main->miImageEditClick();
    QVERIFY(main->fnImage.endsWith(".png"));
    QCOMPARE(Format(main->fnImage), QByteArray("png"));
    TPngImage png;
    png.LoadFromFile(main->fnImage);
    // Transparency turns the JPEG source into a PNG with an alpha channel, and the first pixel of
    // the first row is expected to have alpha 128.
    QCOMPARE(png.ColorType(), TPngImage::COLOR_RGBALPHA);
    QCOMPARE(png.AlphaScanline(0)[0], uint8_t(128));
}

// A file without extension is read as PNG, so its result is kept as PNG and loads again.
void TestEditCommands::EditOfFileWithoutExtension()
{
    const QString photo = pictures + "/photo";
    QVERIFY(Picture(64, 48).save(photo, "PNG"));
    main->LoadImage(photo);
    WhenEditorShows([](TfrmImageEditor& e) { e.findChild<QAbstractButton*>("btnRotateLeft")->click(); },
                    "btnOk");
    // The recorder is created before the click so that any error the edit raises is collected and
    // can be checked as empty.
    TRecordingDialogs dialogs;
    main->miImageEditClick();
    QVERIFY(main->fnImage.endsWith(".png"));
    QCOMPARE(Format(main->fnImage), QByteArray("png"));
    QCOMPARE(main->PreviewGraphic().Width(), 48);
    QVERIFY(dialogs.errors.isEmpty());
}

void TestEditCommands::EditOfPastedBitmapGivesJpeg()
{
    main->SetPreviewBitmap(Picture(30, 20)); // an image held only in memory
    // With no file name the result cannot take the kind of a source file, yet it must still be
    // written to one.
    QVERIFY(main->fnImage.isEmpty());
    // No steps: the editor is only confirmed.
    WhenEditorShows(nullptr, "btnOk");
    main->miImageEditClick();
    QVERIFY(main->fnImage.endsWith(".jpg"));
    QCOMPARE(Format(main->fnImage), QByteArray("jpeg"));
}

// A palette GIF wider than 1000 pixels opens at 75 % and its crop stays a GIF.
void TestEditCommands::EditWideGif()
{
    const QString gif = pictures + "/wide.gif";
    // At 1200 wide the picture exceeds 1000 pixels; converting to 8-bit indexed gives the palette
    // picture, which the application's own helper saves as GIF.
    QImage indexed = Picture(1200, 60).convertToFormat(QImage::Format_Indexed8);
    QVERIFY(TImageHelper::SaveGraphicAs(TGraphic(indexed, gteGIF), gteGIF, gif));
    main->LoadImage(gif);
    int zoom = -1;
    WhenEditorShows(
        [&zoom](TfrmImageEditor& e) {
            zoom = e.findChild<QSlider*>("trckbrZoom")->value();
            // A 500 by 40 crop of the 1200 by 60 picture, whose size is checked after OK.
            e.findChild<QSpinBox*>("spedCropWidth")->setValue(500);
            e.findChild<QSpinBox*>("spedCropHeight")->setValue(40);
            // Lets events from the two size changes run before Apply is clicked.
            QCoreApplication::processEvents();
            e.findChild<QAbstractButton*>("btnCropApply")->click();
        },
        "btnOk");
    main->miImageEditClick();
    // The zoom was read as the editor opened, before the crop; 3 is the slider value this width
    // must give.
    QCOMPARE(zoom, 3);
    QVERIFY(main->fnImage.endsWith(".gif"));
    QCOMPARE(Format(main->fnImage), QByteArray("gif"));
    QCOMPARE(main->PreviewGraphic().Width(), 500);
    QCOMPARE(main->PreviewGraphic().Height(), 40);
}

void TestEditCommands::CancelChangesNothing()
{
    const QString photo = pictures + "/photo.png";
    QVERIFY(Picture(64, 48).save(photo, "PNG"));
    main->LoadImage(photo);
    WhenEditorShows([](TfrmImageEditor& e) { e.findChild<QAbstractButton*>("btnRotateLeft")->click(); },
                    "btnCancel");
    main->miImageEditClick();
    // Cancel discards the rotation: the path and the width 64 stay as loaded.
    QCOMPARE(main->fnImage, photo);
    QCOMPARE(main->PreviewGraphic().Width(), 64);
    // No wheel hook stays behind: a spin box has the toolkit's own wheel again (two notches, two steps).
    QSpinBox spin;
    spin.show();
    // An angle delta of (0, 240) is two notches of 120; stepping by one from 0 per notch gives 2.
    QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(&spin, &e);
    QCOMPARE(spin.value(), 2);
}

// The colour and width chosen in one editor session (even one left with Cancel) are what the
// next session starts with, and what the settings file gets.
void TestEditCommands::ToolStyleKeptBetweenSessions()
{
    const QString photo = pictures + "/plan.png";
    QVERIFY(Picture(64, 48).save(photo, "PNG"));
    main->LoadImage(photo);
    WhenEditorShows(
        [](TfrmImageEditor& e) {
            auto* colours = e.findChild<QComboBox*>("cbColor");
            colours->setCurrentIndex(colours->findText("Blue"));
            e.findChild<QSpinBox*>("spedPenWidth")->setValue(9);
            // Redact's colour is its own.
            e.findChild<QAbstractButton*>("btnToolRedact")->click();
            colours->setCurrentIndex(colours->findText("Gray"));
        },
        "btnCancel");
    main->miImageEditClick();
    // Even after Cancel the window keeps the pen colour and width of the first tool. The Gray
    // picked after switching to Redact goes only to the redact colour, and the highlighter colour
    // stays 0x00FFFF because no step touched it.
    QCOMPARE(main->iEditorColor, 0xFF0000);
    QCOMPARE(main->iEditorWidth, 9);
    QCOMPARE(main->iEditorRedactColor, 0x808080);
    QCOMPARE(main->iEditorHighlighterColor, 0x00FFFF);
    int width = 0;
    QString colour, redact;
    WhenEditorShows(
        [&](TfrmImageEditor& e) {
            // The second session must show the kept width and colour for the pen, while Redact
            // again brings up its own colour.
            width = e.findChild<QSpinBox*>("spedPenWidth")->value();
            colour = e.findChild<QComboBox*>("cbColor")->currentText();
            e.findChild<QAbstractButton*>("btnToolRedact")->click();
            redact = e.findChild<QComboBox*>("cbColor")->currentText();
        },
        "btnCancel");
    main->miImageEditClick();
    QCOMPARE(width, 9);
    QCOMPARE(colour, QStringLiteral("Blue"));
    QCOMPARE(redact, QStringLiteral("Gray"));
}

void TestEditCommands::CustomEditHandsOverOneArgument()
{
    const QString photo = pictures + "/holiday photo.png";
    QVERIFY(Picture(8, 8).save(photo, "PNG"));
    main->LoadImage(photo);
    const QString record = home.path() + "/args.txt";
    // The recorder program is expected to write the arguments it receives into the file named by
    // this variable.
    qputenv("VELBROOK_ARGS_FILE", record.toUtf8());
    main->fnEditor = QStringLiteral(VELBROOK_ARGRECORDER);
    TRecordingDialogs dialogs;
    main->miCustomEditClick();
    // The editor runs as a separate process, so the test waits up to 10 seconds for the record to
    // appear.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
    QFile f(record);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // A single line holding the whole path, space included, shows the path went over as one
    // argument.
    QCOMPARE(QString::fromUtf8(f.readAll()), photo + "\n");
    // No information message means the start did not fail.
    QVERIFY(dialogs.informations.isEmpty());
    QFile::remove(record);
}

// The picture held only in memory is written as PNG first; the second time the same file is used.
void TestEditCommands::CustomEditOfImageInMemory()
{
    main->SetPreviewBitmap(Picture(30, 20));
    const QString record = home.path() + "/args.txt";
    qputenv("VELBROOK_ARGS_FILE", record.toUtf8());
    main->fnEditor = QStringLiteral(VELBROOK_ARGRECORDER);
    main->miCustomEditClick();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
    // The in-memory picture was first written to a temporary PNG, which became the current image.
    const QString written = main->fnImage;
    QVERIFY(written.startsWith(main->GetTempDirectory()));
    QVERIFY(written.endsWith(".png"));
    QCOMPARE(Format(written), QByteArray("png"));
    QFile f(record);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(f.readAll()), written + "\n");
    f.close();
    // The record is removed first, so the wait below can only be met by the second launch.
    QFile::remove(record);
    main->miCustomEditClick();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
    QCOMPARE(main->fnImage, written);
    QFile::remove(record);
}

void TestEditCommands::CustomEditCannotStart()
{
    const QString photo = pictures + "/photo.png";
    QVERIFY(Picture(8, 8).save(photo, "PNG"));
    main->LoadImage(photo);
    TRecordingDialogs dialogs;
    // Each editor path fails to start and gives one notice: the first does not exist, the second
    // is an image rather than a program.
    for (const QString& editor : {home.path() + "/no such editor", photo}) { // missing, not a program
        main->fnEditor = editor;
        main->miCustomEditClick();
    }
    QCOMPARE(dialogs.informations,
             QStringList({"Cannot open external editor!", "Cannot open external editor!"}));
    // A failed start leaves the loaded image current.
    QCOMPARE(main->fnImage, photo);
}

// Provides main(), which creates the application object and runs every private slot as a test; the
// moc include supplies the Q_OBJECT code for a class defined in a .cpp file.
QTEST_MAIN(TestEditCommands)
#include "tst_uEditCommands.moc"
