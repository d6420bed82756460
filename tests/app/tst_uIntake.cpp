/*
 * Tests how the main window takes in and gives out its current image: loading files, the scaled
 * preview and its context menu, clearing, saving and drops. Saving is covered through TIntake's
 * chosen-name logic and the save dialog, and names for downloaded images through
 * TIntake::RemoteImageFileName. Before each test init makes a new TRecordingDialogs and then a new
 * TfrmMainPelcast, so the messages, questions and errors the window raises are collected as
 * strings and compared. initTestCase sends the config and temporary folders into a private
 * directory, and Make writes the source pictures there. Most saves go through Intake().SaveChosen
 * with a filter index that counts from 1 in the dialog's filter order: JPEG, PNG, GIF, BMP, All
 * files.
 */
#include "app/fPelcastMain.h"
#include "app/uIntake.h"
#include "tests/support/uRecordingDialogs.h"
#include "ui_fPelcastMain.h"

#include <QFileDialog>
#include <QImageReader>
#include <QImageWriter>
#include <QLineEdit>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

// The current image in the main window, offscreen: loader, preview and its menu, drops, Save.
class TestIntake : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void LoadImageSetsStateAndFailureChangesNothing();
    void PreviewScalesToFit();
    void PreviewMenuRules();
    void PreviewMenuFromTheKeyboard_data();
    void PreviewMenuFromTheKeyboard();
    void ClearEmptiesEverything();
    void SaveNameCases_data();
    void SaveNameCases();
    void SavedGifOpensInAnotherDecoder();
    void NextSaveProposesLastNameAndKind();
    void SameKindKeepsTheFileBytes();
    void UnwritableTarget_data();
    void UnwritableTarget();
    void FormatNotSupported();
    void CompletedNameAsksBeforeReplacing();
    void SaveThroughTheDialog();
    void FirstSaveOpensInPicturesWithANameOfTheMoment();
    void Drops_data();
    void Drops();
    void RemoteImageFileName_data();
    void RemoteImageFileName();
    void DropEventOnTheWindow();

private:
    // Writes a solid picture under name in the work folder and returns its path; with no format
    // given, the writer picks one from the name's extension.
    QString Make(const QString& name, int width, int height, const char* format = nullptr,
                 QImage::Format pixels = QImage::Format_RGB32);
    // Tests append file names to this directly, as in TempFolder() + "marker.png", so
    // GetTempDirectory is expected to end with a separator.
    QString TempFolder() const { return w->GetTempDirectory(); }

    QTemporaryDir work;
    // dialogs is declared before w, so the window is destroyed first even without cleanup, which
    // resets them in that same order.
    std::unique_ptr<TRecordingDialogs> dialogs;
    std::unique_ptr<TfrmMainPelcast> w;
};

QString TestIntake::Make(const QString& name, int width, int height, const char* format,
                         QImage::Format pixels)
{
    QImage image(width, height, pixels);
    if (pixels == QImage::Format_Indexed8) {
        // A two-entry palette with every pixel set to index 1 makes the palette picture all blue.
        image.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255)});
        image.fill(1);
    } else {
        image.fill(QColor(20, 120, 220));
    }
    const QString path = work.filePath(name);
    QImageWriter writer(path, format);
    // A failed write is only reported as a warning, and the path is returned either way.
    if (!writer.write(image))
        qWarning() << "cannot write" << path << writer.errorString();
    return path;
}

void TestIntake::initTestCase()
{
    QVERIFY(work.isValid());
    QVERIFY(QDir(work.path()).mkpath("config"));
    QVERIFY(QDir(work.path()).mkpath("tmp"));
    // All three are set before init builds any window.
    qputenv("XDG_CONFIG_HOME", work.filePath("config").toUtf8());
    qputenv("TMPDIR", work.filePath("tmp").toUtf8());
    qputenv("VELBROOK_PLATFORM", "null");
}

void TestIntake::init()
{
    dialogs = std::make_unique<TRecordingDialogs>();
    w = std::make_unique<TfrmMainPelcast>();
    w->bBeep = false;
    // A fixed 300 by 100 preview gives the preview a known box to fit pictures into.
    w->ui->imgPreview->resize(300, 100);
}

void TestIntake::cleanup()
{
    w.reset();
    dialogs.reset();
}

void TestIntake::LoadImageSetsStateAndFailureChangesNothing()
{
    const QString big = Make("big.png", 1920, 1080);
    w->LoadImage(big);
    QCOMPARE(w->fnImage, big);
    QVERIFY(w->ui->btnShare->isEnabled());
    QVERIFY(w->ui->btnSave->isEnabled());
    QCOMPARE(w->ui->lblWidth->text(), QString("Width: 1920px"));
    QCOMPARE(w->ui->lblHeight->text(), QString("Height: 1080px"));

    // A PNG named .jpg, a missing file, an unknown extension: the loader's error, nothing changes.
    const QString pngAsJpg = Make("really-png.jpg", 30, 20, "png");
    // The copy is PNG content under a .tif name, so only its extension differs from the loaded
    // file.
    QFile::copy(big, work.filePath("image.tif"));
    for (const QString& bad : {pngAsJpg, work.filePath("missing.png"), work.filePath("image.tif")}) {
        // Each bad file must throw, and the earlier path, the preview width and the labels must
        // remain.
        QVERIFY_THROWS_EXCEPTION(std::exception, w->LoadImage(bad));
        QCOMPARE(w->fnImage, big);
        QCOMPARE(w->PreviewGraphic().Width(), 1920);
        QCOMPARE(w->ui->lblWidth->text(), QString("Width: 1920px"));
    }

    // A name without extension is decoded as PNG, and kept as given.
    QVERIFY(QFile::copy(Make("small.png", 7, 5), work.filePath("noext")));
    w->LoadImage(work.filePath("noext"));
    QCOMPARE(w->fnImage, work.filePath("noext"));
    QCOMPARE(w->ui->lblHeight->text(), QString("Height: 5px"));
}

void TestIntake::PreviewScalesToFit()
{
    // Small pictures are enlarged to fit, aspect kept, also when the window changes size.
    w->show();
    // Scaling depends on the real widget size, so the window must be shown and exposed first.
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->LoadImage(Make("tiny.png", 20, 10));
    QLabel* preview = w->ui->imgPreview;
    for (const QSize size : {QSize(900, 500), QSize(500, 700)}) {
        w->resize(size);
        // In a 300 by 100 box, 20 by 10 scales to 200 by 100 because the height limits the factor
        // to 10. QTRY is used because the new size reaches the preview only through later events.
        QTRY_COMPARE(preview->pixmap().deviceIndependentSize().toSize(),
                     QSize(20, 10).scaled(preview->size(), Qt::KeepAspectRatio));
        // The picture must be enlarged, not merely shown at its natural width.
        QVERIFY(preview->width() > 20);
    }
    QCOMPARE(preview->alignment(), Qt::AlignCenter);
}

// The preview is the Tab stop before Paste (which has the focus when the window opens); the Menu
// key and Shift+F10 open its menu under its middle.
void TestIntake::PreviewMenuFromTheKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Menu") << int(Qt::Key_Menu) << int(Qt::NoModifier);
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
}

void TestIntake::PreviewMenuFromTheKeyboard()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    // A bitmap in memory gives the menu an image, so Copy can be enabled.
    w->SetPreviewBitmap(QImage(40, 30, QImage::Format_RGB32));
    w->show();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QCOMPARE(QApplication::focusWidget(), w->ui->btnPaste);
    QTest::keyClick(w->ui->btnPaste, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), w->ui->imgPreview);
    QVERIFY(!w->pmPreview->isVisible());
    QTest::keyClick(w->ui->imgPreview, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_VERIFY(w->pmPreview->isVisible());
    QVERIFY(w->ui->miCopyImage->isEnabled());
    // The menu is expected to open at the preview's centre, so the point one pixel right of and
    // below that centre must fall inside it.
    QVERIFY(w->pmPreview->geometry().contains(
        w->ui->imgPreview->mapToGlobal(w->ui->imgPreview->rect().center()) + QPoint(1, 1)));
    w->pmPreview->close();
    // Tab goes on to Paste.
    QTest::keyClick(w->ui->imgPreview, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->ui->btnPaste);
}

void TestIntake::PreviewMenuRules()
{
    // With no image, every item that needs one must be disabled.
    w->pmPreviewPopup();
    for (QAction* item : {w->ui->miClear, w->ui->miCopyImage, w->ui->miImageEdit, w->ui->miCustomEdit})
        QVERIFY2(!item->isEnabled(), qPrintable(item->objectName()));

    // A palette PNG is converted once; the converted file becomes the current image.
    const QString palette = Make("palette.png", 16, 8, "png", QImage::Format_Indexed8);
    w->LoadImage(palette);
    // A path that does not exist lets the custom-edit item be checked apart from the others.
    w->fnEditor = work.filePath("no-such-editor");
    // Opening the menu is what converts the palette PNG, so fnImage is read after it.
    w->pmPreviewPopup();
    const QString converted = w->fnImage;
    QVERIFY(converted.startsWith(TempFolder()));
    QVERIFY(converted.endsWith(".alpha.png"));
    // The name is a 36-character generated part plus .alpha.png, which is 10 characters; replacing
    // those 10 with .png gives the plain PNG that must also exist.
    QCOMPARE(QFileInfo(converted).fileName().size(), 36 + 10);
    QVERIFY(QFile::exists(converted.chopped(10) + ".png"));
    QVERIFY(w->ui->miImageEdit->isEnabled());
    QVERIFY(w->ui->miCopyImage->isEnabled());
    QVERIFY(w->ui->miClear->isEnabled());
    QVERIFY(!w->ui->miCustomEdit->isEnabled()); // the editor named does not exist
    // Colour type 6 is the PNG standard's truecolour with alpha.
    QCOMPARE(w->PreviewGraphic().Png().ColorType(), 6);

    // With an existing program path the custom-edit item becomes enabled.
    w->fnEditor = QStringLiteral("/bin/sh");
    w->pmPreviewPopup();
    QCOMPARE(w->fnImage, converted); // converted once only
    QVERIFY(w->ui->miCustomEdit->isEnabled());

    // A picture held in memory can be edited and copied.
    w->SetPreviewBitmap(QImage(4, 4, QImage::Format_RGB32));
    w->pmPreviewPopup();
    QVERIFY(w->ui->miImageEdit->isEnabled());
    QVERIFY(w->ui->miCopyImage->isEnabled());

    // A preview that fails to read its PNG file reports and does not open.
    QFile::remove(w->fnImage = work.filePath("vanished.png"));
    QVERIFY_THROWS_EXCEPTION(std::exception, w->pmPreviewPopup());
}

void TestIntake::ClearEmptiesEverything()
{
    w->LoadImage(Make("c.png", 10, 10));
    w->ui->lbledtURL->setText("http://example.org/x.png");
    // Clearing empties the image state but leaves the URL field as typed.
    w->miClearClick();
    QVERIFY(w->fnImage.isEmpty());
    QVERIFY(w->PreviewGraphic().Empty());
    QVERIFY(!w->ui->btnShare->isEnabled());
    QVERIFY(!w->ui->btnSave->isEnabled());
    QVERIFY(w->ui->lblWidth->text().isEmpty());
    QVERIFY(w->ui->lblHeight->text().isEmpty());
    QVERIFY(w->ui->imgPreview->pixmap().isNull());
    QCOMPARE(w->ui->lbledtURL->text(), QString("http://example.org/x.png"));
}

void TestIntake::SaveNameCases_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("filterIndex");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QByteArray>("format");
    // A bare name takes the filter's extension, while All files falls back to JPEG. An unknown
    // extension such as .tif gets the filter's appended, and a known one such as .JPG wins over
    // the filter and keeps its case.
    QTest::newRow("shot with PNG") << "shot" << 2 << "shot.png" << QByteArray("png");
    QTest::newRow("shot with All files") << "shot" << 5 << "shot.jpg" << QByteArray("jpeg");
    QTest::newRow("shot.tif with GIF") << "shot.tif" << 3 << "shot.tif.gif" << QByteArray("gif");
    QTest::newRow("shot.JPG with PNG") << "shot.JPG" << 2 << "shot.JPG" << QByteArray("jpeg");
    QTest::newRow("shot with BMP") << "shot" << 4 << "shot.bmp" << QByteArray("bmp");
}

void TestIntake::SaveNameCases()
{
    QFETCH(QString, chosen);
    QFETCH(int, filterIndex);
    QFETCH(QString, written);
    QFETCH(QByteArray, format);
    QTemporaryDir out;
    w->SetPreviewBitmap(QImage(64, 48, QImage::Format_RGB32));
    // The path and filter are passed as if the save dialog had returned them.
    w->Intake().SaveChosen(out.filePath(chosen), filterIndex);
    QCOMPARE(dialogs->informations, QStringList{QString("Image \"%1\" has been saved!").arg(written)});
    // Exactly one file is written, under the completed name.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{written});
    QImageReader reader(out.filePath(written));
    QCOMPARE(reader.format(), format);
    QCOMPARE(reader.size(), QSize(64, 48));
    QVERIFY(w->fnImage.isEmpty()); // saving never changes the current image
    // No override cursor may be left once the save returns.
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

void TestIntake::SavedGifOpensInAnotherDecoder()
{
    QTemporaryDir out;
    w->LoadImage(Make("photo.jpg", 40, 30));
    // Filter 2 is PNG, but the .gif name decides the kind, as with shot.JPG above.
    w->Intake().SaveChosen(out.filePath("photo.gif"), 2);
    QProcess identify;
    // The external identify program must be on the path, and its report must name the GIF format
    // and the 40 by 30 size.
    identify.start("identify", {out.filePath("photo.gif")});
    QVERIFY(identify.waitForFinished(30000));
    QCOMPARE(identify.exitCode(), 0);
    QVERIFY(identify.readAllStandardOutput().contains(" GIF 40x30 "));
}

void TestIntake::NextSaveProposesLastNameAndKind()
{
    QTemporaryDir out;
    // The same dialog object is kept, so its selected filter follows the last save.
    QFileDialog* dialog = w->Intake().SaveDialog();
    QCOMPARE(dialog->selectedNameFilter(), QString("PNG file (*.png)"));
    QCOMPARE(dialog->nameFilters(), QStringList({"JPEG files (*.jpg *.jpeg)", "PNG file (*.png)",
                                                 "GIF file (*.gif)", "BMP file (*.bmp)", "All files (*)"}));
    w->SetPreviewBitmap(QImage(8, 8, QImage::Format_RGB32));
    w->Intake().SaveChosen(out.filePath("photo.gif"), 2);
    QCOMPARE(w->Intake().ProposedName(), QString("photo"));
    // 3 is GIF in the 1-based filter order, and the proposed name drops the extension.
    QCOMPARE(w->Intake().ProposedFilterIndex(), 3);
    QCOMPARE(dialog->selectedNameFilter(), QString("GIF file (*.gif)"));
}

void TestIntake::SameKindKeepsTheFileBytes()
{
    QTemporaryDir out;
    const QString jpeg = Make("keep.jpg", 50, 50, "jpeg");
    w->LoadImage(jpeg);
    // The target is the loaded file's kind, so its bytes are expected to be copied rather than
    // re-encoded, which the byte-for-byte comparison checks.
    w->Intake().SaveChosen(out.filePath("copy.jpeg"), 1);
    QFile a(jpeg), b(out.filePath("copy.jpeg"));
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(b.readAll(), a.readAll());
    // Another kind is read from the file and converted.
    w->Intake().SaveChosen(out.filePath("copy.png"), 1);
    QCOMPARE(QImageReader(out.filePath("copy.png")).format(), QByteArray("png"));
}

void TestIntake::UnwritableTarget_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("missing folder") << "missing/sub/shot.png";
    QTest::newRow("through a regular file") << "plain.txt/shot.png";
}

void TestIntake::UnwritableTarget()
{
    QFETCH(QString, target);
    // An empty regular file, so plain.txt cannot serve as a folder in the target path.
    QFile plain(work.filePath("plain.txt"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // A picture held only in memory and one loaded from a JPEG must both fail the same way.
    for (bool fromFile : {false, true}) {
        dialogs->errors.clear();
        if (fromFile)
            w->LoadImage(Make("source.jpg", 10, 10));
        else
            w->SetPreviewBitmap(QImage(10, 10, QImage::Format_RGB32));
        w->Intake().SaveChosen(work.filePath(target), 2);
        // A failure: the error's icon.
        QCOMPARE(dialogs->informations, QStringList());
        QCOMPARE(dialogs->errors.size(), 1);
        QVERIFY2(dialogs->errors.first().startsWith("An error occured:\r\n\r\n"),
                 qPrintable(dialogs->errors.first()));
        // The prefix is 21 characters (17 of text and two two-character line breaks), so a longer
        // message carries the failure's details.
        QVERIFY(dialogs->errors.first().size() > 21);
        QVERIFY(!QFile::exists(work.filePath(target)));
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    }
}

void TestIntake::FormatNotSupported()
{
    w->SetPreviewBitmap(QImage(10, 10, QImage::Format_RGB32));
    // A bitmap is held while the current image names a .tif file; saving from that name is
    // refused.
    w->fnImage = work.filePath("copied.tif");
    // The empty string returned means nothing was saved.
    QCOMPARE(w->SaveImageTo(work.filePath("out.png")), QString());
    QCOMPARE(dialogs->informations, QStringList{"Format not supported!"});
    QVERIFY(!QFile::exists(work.filePath("out.png")));
}

void TestIntake::CompletedNameAsksBeforeReplacing()
{
    QTemporaryDir out;
    QFile existing(out.filePath("shot.png"));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("old");
    existing.close();
    w->SetPreviewBitmap(QImage(10, 10, QImage::Format_RGB32));
    // Declining the replacement must leave the 3-byte file written above untouched.
    dialogs->answer = false;
    // shot with the PNG filter completes to shot.png, which exists, so the window asks before
    // replacing it.
    w->Intake().SaveChosen(out.filePath("shot"), 2);
    QCOMPARE(dialogs->confirmations, QStringList{"shot.png already exists.\r\nDo you want to replace it?"});
    QVERIFY(dialogs->informations.isEmpty());
    QCOMPARE(QFileInfo(out.filePath("shot.png")).size(), 3);
    dialogs->answer = true;
    w->Intake().SaveChosen(out.filePath("shot"), 2);
    QCOMPARE(QImageReader(out.filePath("shot.png")).size(), QSize(10, 10));
    // A name the dialog itself saw was asked about there: no second question.
    w->Intake().SaveChosen(out.filePath("shot.png"), 2);
    // Both questions come from the first two calls.
    QCOMPARE(dialogs->confirmations.size(), 2);
}

void TestIntake::SaveThroughTheDialog()
{
    QTemporaryDir out;
    w->SetPreviewBitmap(QImage(12, 9, QImage::Format_RGB32));
    bool answered = false;
    // The dialog runs modally inside btnSaveClick, so a 50 ms timer fills it in from within the
    // dialog's event loop.
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer.stop();
        dialog->setDirectory(out.path());
        dialog->selectNameFilter("GIF file (*.gif)");
        // fileNameEdit is a child of Qt's own widget-based file dialog, so this step needs that
        // dialog rather than a native one.
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText("dialog-shot");
        answered = true;
        // Queued, so accept runs after this handler returns, from the dialog's own loop.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    timer.start(50);
    w->btnSaveClick();
    // answered shows the timer did find the dialog before btnSaveClick returned.
    QVERIFY(answered);
    QCOMPARE(QImageReader(out.filePath("dialog-shot.gif")).format(), QByteArray("gif"));
    QCOMPARE(dialogs->informations, QStringList{"Image \"dialog-shot.gif\" has been saved!"});

    // A whole path typed elsewhere: the next Save opens in that folder, with the name proposed.
    QTemporaryDir elsewhere;
    w->Intake().SaveChosen(elsewhere.filePath("typed.png"), 2);
    // The save dialog is kept as a child named dlgSaveImage between saves, so its folder and name
    // can be checked without opening it.
    QFileDialog* dialog = w->findChild<QFileDialog*>("dlgSaveImage");
    QVERIFY(dialog);
    // Canonical paths are compared because temporary paths may pass through symbolic links.
    QCOMPARE(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(),
             QFileInfo(elsewhere.path()).canonicalFilePath());
    QCOMPARE(dialog->findChild<QLineEdit*>("fileNameEdit")->text(), QStringLiteral("typed"));
}

// The first Save of a run opens in the folder the last run saved to, else in the Pictures folder,
// and proposes "Screenshot <date> <time>" with the selected kind's extension.
void TestIntake::FirstSaveOpensInPicturesWithANameOfTheMoment()
{
    const QString pictures = work.filePath("My pictures");
    QVERIFY(QDir().mkpath(pictures));
    // On this platform the Pictures location is read from user-dirs.dirs in the config folder, so
    // this points it at a folder of the test.
    QFile dirs(work.filePath("config/user-dirs.dirs"));
    QVERIFY(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_PICTURES_DIR=\"" + pictures.toUtf8() + "\"\n");
    dirs.close();
    QTemporaryDir last;
    // Opens Save on a window and reads the folder and proposed name from the modal dialog in a
    // zero-delay timer, which fires inside its loop, then rejects it. The captured locals stay
    // valid because btnSaveClick returns only after the dialog closes.
    const auto opened = [this](TfrmMainPelcast& window) {
        QString folder, name;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            folder = QFileInfo(dialog->directory().absolutePath()).canonicalFilePath();
            name = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
            dialog->reject();
        });
        window.btnSaveClick();
        return QStringList{folder, name};
    };

    // A stored folder that is gone counts as none.
    w->sSaveFolder = work.filePath("gone");
    w->SetPreviewBitmap(QImage(12, 9, QImage::Format_RGB32));
    // The name holds whole seconds only, so the lower bound is one second earlier with
    // milliseconds cut off: a start at 10:00:05.730 gives 10:00:04.000.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QStringList first = opened(*w);
    QCOMPARE(first.value(0), QFileInfo(pictures).canonicalFilePath());
    const QRegularExpression name(
        QStringLiteral("^Screenshot (\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d)\\.png$"));
    const QRegularExpressionMatch match = name.match(first.value(1));
    QVERIFY2(match.hasMatch(), qPrintable(first.value(1)));
    const QDateTime at = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    QVERIFY(at >= before.addMSecs(-before.time().msec()) && at <= QDateTime::currentDateTime());

    // A save keeps its folder in the settings; the next run's first Save opens there.
    w->Intake().SaveChosen(last.filePath("kept.png"), 2);
    QCOMPARE(w->sSaveFolder, last.path());
    // A second window plays the next run and is given the stored folder by hand.
    TfrmMainPelcast next;
    next.sSaveFolder = w->sSaveFolder;
    next.SetPreviewBitmap(QImage(12, 9, QImage::Format_RGB32));
    QCOMPARE(opened(next).value(0), QFileInfo(last.path()).canonicalFilePath());
}

void TestIntake::Drops_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("message");
    QTest::newRow("two files") << QStringList{"a.png", "b.png"} << "You can only drop one file!";
    QTest::newRow("a text file") << QStringList{"notes.txt"} << "You can only drop an image file!";
    // A folder is refused even though its name carries an image extension.
    QTest::newRow("a folder") << QStringList{"folder.png"} << "You can only drop an image file!";
    // An empty message means the drop is accepted.
    QTest::newRow("one PNG") << QStringList{"a.png"} << "";
}

void TestIntake::Drops()
{
    QFETCH(QStringList, files);
    QFETCH(QString, message);
    Make("a.png", 10, 10);
    Make("b.png", 10, 10);
    QFile(work.filePath("notes.txt")).open(QIODevice::WriteOnly);
    QDir(work.path()).mkpath("folder.png");
    // A file of the temporary folder shows that a drop leaves it alone.
    QFile marker(TempFolder() + "marker.png");
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();

    QStringList paths;
    for (const QString& f : files)
        paths << work.filePath(f);
    // WMDropFiles receives the paths as a drop would deliver them.
    w->WMDropFiles(paths);
    QCOMPARE(dialogs->informations, message.isEmpty() ? QStringList() : QStringList{message});
    // On refusal no image is loaded; on success the dropped file itself, not a copy, becomes
    // current.
    QCOMPARE(w->fnImage, message.isEmpty() ? paths.first() : QString());
    QVERIFY(QFile::exists(TempFolder() + "marker.png"));
}

void TestIntake::DropEventOnTheWindow()
{
    const QString png = Make("dropped.png", 33, 22);
    // The events do not take ownership of the mime data, so it is deleted by hand at the end.
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(png)});
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    // A drop reaches the window that accepted the drag's entry.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w.get(), &enter);
    // The window must accept the drag's entry before it gets the drop.
    QVERIFY(enter.isAccepted());
    QCoreApplication::sendEvent(w.get(), &drop);
    QCOMPARE(dialogs->errors, QStringList());
    QCOMPARE(w->fnImage, png);
    QCOMPARE(w->ui->lblWidth->text(), QString("Width: 33px"));
    delete mime;
}

void TestIntake::RemoteImageFileName_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name"); // a leading "*" stands for the generated part
    // Percent-decoding turns %20 into a space, and the query plays no part in the name.
    QTest::newRow("last segment, decoded") << "https://h.example/pics/a%20b.png?x=1"
                                           << "a b.png";
    // %7C decodes to | and %01 to a control character, and each becomes an underscore.
    QTest::newRow("forbidden and control characters") << "https://h.example/a%7C%01b.gif"
                                                      << "a__b.gif";
    QTest::newRow("no segment") << "https://h.example/"
                                << "*";
    // %2E%2E decodes to .., which is no usable name, so one is generated.
    QTest::newRow("dot dot") << "https://h.example/a/%2E%2E"
                             << "*";
    // No usable segment: the generated name takes the extension of the address's path (not of its
    // query), cleaned the same way.
    QTest::newRow("generated, raw extension") << QStringLiteral("https://ex.p\x01\x00ng?x=1|y") << "*.p__ng";
}

void TestIntake::RemoteImageFileName()
{
    QFETCH(QString, address);
    QFETCH(QString, name);
    // Only a string prefix: the folder is not created here.
    const QString folder = QStringLiteral("/tmp/folder/");
    const QString local = TIntake::RemoteImageFileName(address, folder);
    QVERIFY2(local.startsWith(folder), qPrintable(local));
    const QString got = local.mid(folder.size());
    if (name.startsWith(u'*')) {
        // A generated name is the 36-character part followed by the pattern after the star;
        // *.p__ng needs 36 + 6 = 42 characters ending in .p__ng.
        QCOMPARE(got.size(), 36 + name.size() - 1);
        QCOMPARE(got.mid(36), name.mid(1));
    } else {
        QCOMPARE(got, name);
    }
}

// Provides main(), which runs every private slot of TestIntake; the moc include supplies the
// Q_OBJECT code for this class.
QTEST_MAIN(TestIntake)
#include "tst_uIntake.moc"
