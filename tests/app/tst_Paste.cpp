/*
 * These tests check pasting into the main window on a live X display: a bitmap, an image file
 * path, a list of copied files, or an http or https address on the clipboard becomes the current
 * image, and downloads go through the window's intake with its transfer limits. initTestCase
 * points the configuration and temporary folders into one temporary directory and starts a local
 * HTTP and a local HTTPS server that serve the same test pictures. Before each test, init builds
 * fresh recording dialogs and a fresh window, and cleanup destroys the window before those
 * dialogs. XClip makes another process own the clipboard and waits until this program sees the new
 * content. The results are read from the current file name, the size labels, the enabled state of
 * the buttons and the recorded error texts.
 */
#include "app/fPelcastMain.h"
#include "app/uIntake.h"
#include "core/uClipboardOffer.h"
#include "net/uHttpClient.h"
#include "tests/support/uLocalHttpServer.h"
#include "tests/support/uRecordingDialogs.h"
#include "ui_fPelcastMain.h"

#include <QClipboard>
#include <QColorDialog>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImageWriter>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

#include <xcb/xcb.h>

// Paste, the clipboard watch and Ctrl+V on a real X display, with xclip as the other program
// and local HTTP and HTTPS servers for remote images.
class TestPaste : public QObject
{
    Q_OBJECT
private slots:
    // Runs once for the whole run, before the first init.
    void initTestCase();
    void init();
    void cleanup();
    void BitmapWinsOverText();
    void TextOfAnImagePath();
    void HttpsAddressIsDownloaded();
    void CopiedFilesAndThePasteButton();
    void FailedDownloadsChangeNothing_data();
    void FailedDownloadsChangeNothing();
    void DownloadShowsProgressAndEscCancelsIt();
    void FocusOnPasteSurvivesTheDownload();
    void AddressWithAQuery();
    void AddressOfNoPictureIsRefusedWithItsReason();
    void ShorteningDuringADownloadLeavesItWhole();
    void NothingUsableDisablesShareAndSave();
    void HeldTemporaryFileDoesNotStopAPaste();
    void UndeletableTemporaryFileStopsThePaste();
    void CtrlVInTheDescription();
    void CtrlVInAModalWindow();
    void CtrlVInTheToolkitDialogs_data();
    void CtrlVInTheToolkitDialogs();
    void CopyOffersBitmapAndPng();
    void UnreadablePictureChangesNothing();
    void SilentOwnerDoesNotFreezeTheWindow();

private:
    // Writes a PNG of the given size in one colour and returns the path even when writing failed.
    // The failure is only logged, so it shows up later as a missing or wrong image.
    QString Make(const QString& path, int width, int height);
    // Puts data on the clipboard through xclip, and waits until this program sees it.
    void XClip(const QByteArray& data, const char* target);
    // A downloaded image as the current image: its file lives in the temporary folder.
    void DownloadedCurrentImage();
    // Runs the paste action and returns only when it is over, including any download, and no busy
    // cursor may remain after it.
    void Paste();
    // The folder ends in a separator, so file names are appended to it directly.
    QString TempFolder() const { return w->GetTempDirectory(); }

    // Holds the config and tmp folders and the local test pictures for the whole run.
    QTemporaryDir work;
    TLocalHttpServer http{TLocalHttpServer::Http};
    TLocalHttpServer https{TLocalHttpServer::Https};
    // dialogs and w are rebuilt for each test, so no error, image or clipboard state carries over
    // from one test to the next.
    std::unique_ptr<TRecordingDialogs> dialogs;
    std::unique_ptr<TfrmMainPelcast> w;
};

QString TestPaste::Make(const QString& path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    if (!QImageWriter(path, "png").write(image))
        qWarning() << "cannot write" << path;
    return path;
}

void TestPaste::XClip(const QByteArray& data, const char* target)
{
    QProcess xclip;
    // xclip's output is discarded so that nothing waits on its pipes.
    xclip.setStandardOutputFile(QProcess::nullDevice());
    xclip.setStandardErrorFile(QProcess::nullDevice());
    xclip.start("xclip", {"-selection", "clipboard", "-t", target, "-i"});
    QVERIFY(xclip.waitForStarted());
    xclip.write(data);
    xclip.closeWriteChannel();
    // xclip must start and then finish. After that, the test waits until this program's clipboard
    // holds exactly these bytes under the matching format, e.g. "UTF8_STRING" is looked up as
    // "text/plain" and "image/png" as itself.
    QVERIFY(xclip.waitForFinished());
    // The toolkit names the X text target by its MIME type.
    const QString format =
        qstrcmp(target, "UTF8_STRING") == 0 ? QStringLiteral("text/plain") : QString(target);
    QTRY_VERIFY(QGuiApplication::clipboard()->mimeData() &&
                QGuiApplication::clipboard()->mimeData()->data(format) == data);
    // Let the clipboard notice run before the test goes on.
    QTest::qWait(300);
}

void TestPaste::Paste()
{
    w->actPasteExecute();
    // Paste shows a wait cursor while it works, and none may be left once it returns.
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

void TestPaste::initTestCase()
{
    QVERIFY(work.isValid());
    QVERIFY(QDir(work.path()).mkpath("config"));
    QVERIFY(QDir(work.path()).mkpath("tmp"));
    // Settings go into work/config, so each run starts without stored settings from elsewhere.
    qputenv("XDG_CONFIG_HOME", work.filePath("config").toUtf8());
    // TMPDIR decides where the window keeps downloaded pictures, which the tests reach through
    // TempFolder().
    qputenv("TMPDIR", work.filePath("tmp").toUtf8());
    QVERIFY2(http.Start(), qPrintable(http.ErrorText()));
    QVERIFY2(https.Start(), qPrintable(https.ErrorText()));
    // Both server roots get a 40x30 a.png, a 64x32 picture whose name holds "|", and an empty
    // broken.png.
    for (const QString& root : {http.Root(), https.Root()}) {
        Make(root + "/a.png", 40, 30);
        Make(root + "/shot|1.png", 64, 32);
        // Opening the file for writing creates it empty.
        QFile(root + "/broken.png").open(QIODevice::WriteOnly);
    }
}

void TestPaste::init()
{
    // curl trusts the test authority through this bundle. cleanup removes the variable, and init
    // sets it again for each test.
    qputenv("CURL_CA_BUNDLE", https.CaBundle().toLocal8Bit());
    dialogs = std::make_unique<TRecordingDialogs>();
    w = std::make_unique<TfrmMainPelcast>();
    // Beeping is turned off so that pastes make no sound.
    w->bBeep = false;
    w->show();
    w->activateWindow();
    // The window must be active, because the Ctrl+V and focus tests send keys to its widgets.
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
}

void TestPaste::cleanup()
{
    w.reset();
    dialogs.reset();
    qunsetenv("CURL_CA_BUNDLE");
}

// Leaves the 40x30 downloaded a.png as the current image, which the later failures must leave
// alone.
void TestPaste::DownloadedCurrentImage()
{
    XClip(https.Url("/a.png").toUtf8(), "UTF8_STRING");
    Paste();
    QCOMPARE(dialogs->errors, QStringList());
    // The downloaded file keeps the name from the address's path inside the temporary folder.
    QCOMPARE(w->fnImage, TempFolder() + "a.png");
}

// The clipboard holds both a bitmap and the text of a file path. The bitmap is pasted, so the
// image has no file name and the labels show 31x17, even though another file was loaded before.
void TestPaste::BitmapWinsOverText()
{
    const QString path = Make(work.filePath("beside.png"), 10, 10);
    auto* mime = new QMimeData;
    mime->setImageData(QImage(31, 17, QImage::Format_RGB32));
    mime->setText(path);
    // The clipboard takes ownership of mime.
    QGuiApplication::clipboard()->setMimeData(mime);
    w->LoadImage(path);
    Paste();
    QVERIFY(w->fnImage.isEmpty());
    QVERIFY(w->ui->btnShare->isEnabled());
    QVERIFY(w->ui->btnSave->isEnabled());
    QCOMPARE(w->ui->lblWidth->text(), QString("Width: 31px"));
    QCOMPARE(w->ui->lblHeight->text(), QString("Height: 17px"));
}

// The text of a local path whose name holds a space loads that file itself, without copying it.
void TestPaste::TextOfAnImagePath()
{
    const QString path = Make(work.filePath("local image.png"), 12, 8);
    XClip(path.toUtf8(), "UTF8_STRING");
    QTRY_VERIFY(w->ui->btnPaste->isEnabled());
    Paste();
    QCOMPARE(w->fnImage, path);
    QCOMPARE(w->ui->lblWidth->text(), QString("Width: 12px"));
}

void TestPaste::HttpsAddressIsDownloaded()
{
    // %7C encodes "|" in the address, and the saved file name replaces it with "_", giving
    // shot_1.png.
    XClip(https.Url("/shot%7C1.png").toUtf8(), "UTF8_STRING");
    QTRY_VERIFY(w->ui->btnPaste->isEnabled());
    Paste();
    QCOMPARE(dialogs->errors, QStringList());
    QCOMPARE(w->fnImage, TempFolder() + "shot_1.png");
    QVERIFY(QFile::exists(w->fnImage));
    QVERIFY(w->ui->btnShare->isEnabled());
    QCOMPARE(w->ui->lblWidth->text(), QString("Width: 64px"));
    QCOMPARE(w->ui->lblHeight->text(), QString("Height: 32px"));
    // The same address again: the file behind the current image is not overwritten in place.
    Paste();
    QCOMPARE(dialogs->errors, QStringList());
    QVERIFY(w->fnImage.startsWith(TempFolder()));
    QVERIFY(QFile::exists(w->fnImage));
}

void TestPaste::CopiedFilesAndThePasteButton()
{
    const QString one = Make(work.filePath("one.png"), 21, 11);
    const QString two = Make(work.filePath("two.png"), 5, 5);
    XClip("just words", "UTF8_STRING");
    // Words that are no path or address make nothing pasteable, so Paste turns disabled.
    QTRY_VERIFY(!w->ui->btnPaste->isEnabled());

    // A uri-list naming one file enables Paste, and the window reports that file as the
    // clipboard's file name.
    XClip(QUrl::fromLocalFile(one).toEncoded() + "\r\n", "text/uri-list");
    QTRY_VERIFY(w->ui->btnPaste->isEnabled());
    QCOMPARE(w->GetClipboardFileName(), one);
    Paste();
    QCOMPARE(w->fnImage, one);

    // Two files: Paste is disabled, yet Ctrl+V runs it and the loader refuses the empty name.
    XClip(QUrl::fromLocalFile(one).toEncoded() + "\r\n" + QUrl::fromLocalFile(two).toEncoded() + "\r\n",
          "text/uri-list");
    QTRY_VERIFY(!w->ui->btnPaste->isEnabled());
    QCOMPARE(w->GetClipboardFileName(), QString());
    w->ui->btnSave->setFocus();
    // Ctrl+V sent to the Save button reaches the window's paste shortcut.
    QTest::keyClick(w->ui->btnSave, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(dialogs->errors, QStringList{"Cannot open file \"\". No file name specified"});
    QCOMPARE(w->fnImage, one);
    QCOMPARE(w->ui->lblWidth->text(), QString("Width: 21px"));
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);

    // The same file named with the host "localhost".
    const QString spaced = Make(work.filePath("sea side.png"), 8, 3);
    // Every character except "/" is percent-encoded, so the space travels as %20 and must be
    // decoded back to "sea side.png".
    XClip("file://localhost" + QUrl::toPercentEncoding(spaced, "/") + "\r\n", "text/uri-list");
    QTRY_VERIFY(w->ui->btnPaste->isEnabled());
    Paste();
    QCOMPARE(w->fnImage, spaced);
}

void TestPaste::FailedDownloadsChangeNothing_data()
{
    // secure picks the HTTPS server, path is the server path whose query tells the test server how
    // to behave, and error is text the single message must contain.
    QTest::addColumn<bool>("secure");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    QTest::newRow("404") << false << "/missing.png"
                         << "HTTP/1.1 404 File not found";
    QTest::newRow("500") << false << "/status/500.png"
                         << "HTTP/1.1 500 Internal Server Error";
    QTest::newRow("redirect") << false << "/redirect.png?to=/a.png"
                              << "HTTP/1.1 302 Found";
    QTest::newRow("untrusted certificate") << true << "/a.png"
                                           << "certificate";
    // 2097152 bytes is twice the 1 MiB limit set in the test.
    QTest::newRow("body over the limit") << false << "/big.png?bytes=2097152"
                                         << "larger than 1 MiB";
    QTest::newRow("stalled server") << false << "/stall.png?first=10"
                                    << "nothing was received";
    QTest::newRow("trickling server") << false << "/trickle.png?every=0.5"
                                      << "too slow: less than 1000 bytes a second for 3 seconds";
    // 400000 bytes over 20 seconds is about 20000 bytes a second, well above the 1000 bytes a
    // second minimum, so only the 5-second deadline stops it.
    QTest::newRow("download past its deadline") << false << "/slow.png?bytes=400000&seconds=20"
                                                << "took longer than 5 seconds";
    // The empty file downloads but is no picture. An empty error matches any message, because
    // every text contains the empty string.
    QTest::newRow("not an image") << false << "/broken.png"
                                  << "";
}

void TestPaste::FailedDownloadsChangeNothing()
{
    QFETCH(bool, secure);
    QFETCH(QString, path);
    QFETCH(QString, error);
    DownloadedCurrentImage();
    const QString current = w->fnImage;
    // DownloadLimits is taken by reference, so the lower limits apply to the download the next
    // paste starts.
    TTransferLimits& limits = w->Intake().DownloadLimits;
    limits.BodyBytes = 1024 * 1024;
    limits.StallSeconds = 2;
    limits.LowSpeedBytes = 1000;
    limits.LowSpeedSeconds = 3;
    limits.DeadlineSeconds = 5;
    if (secure)
        qunsetenv("CURL_CA_BUNDLE"); // the test authority is trusted by nobody then
    const QString address = (secure ? https : http).Url(path);
    XClip(address.toUtf8(), "UTF8_STRING");
    Paste();
    QCOMPARE(dialogs->errors.size(), 1);
    QVERIFY2(dialogs->errors.first().contains(error, Qt::CaseInsensitive),
             qPrintable(dialogs->errors.first()));
    // A failed download names the address and says what to do before the server's words.
    if (!error.isEmpty())
        QVERIFY2(
            dialogs->errors.first().startsWith("The picture at " + address + " could not be downloaded") &&
                dialogs->errors.first().contains("Check the address"),
            qPrintable(dialogs->errors.first()));
    // Whatever failed, the earlier download is still the current image and its file still exists.
    QCOMPARE(w->fnImage, current);
    QVERIFY(QFile::exists(current));
    QCOMPARE(w->ui->lblWidth->text(), QString("Width: 40px"));
    QVERIFY(w->ui->btnShare->isEnabled());
}

// While a paste waits for its download, Paste is disabled and shows the download's progress;
// Ctrl+V starts nothing more, and Esc stops the download and leaves the current image alone.
void TestPaste::DownloadShowsProgressAndEscCancelsIt()
{
    DownloadedCurrentImage();
    const QString current = w->fnImage;
    // 2000000 bytes over 20 seconds. Finishing within 5 seconds below therefore proves that Esc
    // stopped the download.
    XClip(http.Url("/slow.png?bytes=2000000&seconds=20").toUtf8(), "UTF8_STRING");
    QVERIFY(w->ui->actPaste->isEnabled());
    bool disabledMeanwhile = false;
    QString progressText;
    // Paste does not return while it downloads, so this timer runs inside its wait, one second
    // after the download starts.
    QTimer::singleShot(1000, w.get(), [&] {
        disabledMeanwhile = !w->ui->actPaste->isEnabled() && !w->ui->btnPaste->isEnabled();
        const auto* bar = w->findChild<QProgressBar*>("pbPaste");
        if (bar && bar->isVisible())
            progressText = bar->format();
        // A second paste is not started.
        QTest::keyClick(w->ui->btnSave, Qt::Key_V, Qt::ControlModifier);
        // Esc goes to whichever widget has the focus, and it must still reach the download's
        // cancel.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    QElapsedTimer clock;
    clock.start();
    Paste();
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(disabledMeanwhile);
    QVERIFY2(progressText.contains("received"), qPrintable(progressText));
    QCOMPARE(dialogs->errors, QStringList());
    QCOMPARE(w->fnImage, current);
    QVERIFY(QFile::exists(current));
    QCOMPARE(w->ui->lblWidth->text(), QString("Width: 40px"));
    QVERIFY(w->ui->actPaste->isEnabled());
    // The progress bar is hidden again once the paste ends.
    QVERIFY(w->findChild<QProgressBar*>("pbPaste")->isHidden());
}

// Disabling Paste while it downloads must not hand its focus on to the description, where the
// next Ctrl+V would paste the address as text: Paste has the focus again afterwards.
void TestPaste::FocusOnPasteSurvivesTheDownload()
{
    // The /slow/ path delays the answer by the number of seconds given.
    const QString address = http.Url("/slow/a.png?seconds=2");
    XClip(address.toUtf8(), "UTF8_STRING");
    QTRY_VERIFY(w->ui->btnPaste->isEnabled());
    w->ui->btnPaste->setFocus();
    QTRY_VERIFY(w->ui->btnPaste->hasFocus());
    // It starts on the description, so the check below fails if the timer never ran.
    QWidget* focusMeanwhile = w->ui->edtbtnDescription;
    // 700 ms into the download, Ctrl+V goes to the focused widget. Had the focus moved to the
    // description, the address would land there as text.
    QTimer::singleShot(700, w.get(), [&] {
        focusMeanwhile = QApplication::focusWidget();
        QTest::keyClick(focusMeanwhile ? focusMeanwhile : w.get(), Qt::Key_V, Qt::ControlModifier);
    });
    // Space clicks the focused Paste button, which starts the paste.
    QTest::keyClick(w->ui->btnPaste, Qt::Key_Space);
    // The download takes about two seconds, so up to ten are allowed.
    QTRY_VERIFY_WITH_TIMEOUT(w->fnImage == TempFolder() + "a.png", 10000);
    QVERIFY(focusMeanwhile != w->ui->edtbtnDescription);
    QCOMPARE(w->ui->edtbtnDescription->text(), QString());
    QTRY_VERIFY(w->ui->btnPaste->hasFocus());
    QCOMPARE(dialogs->errors, QStringList());
}

// The extension of an address is its path's: a query after it does not hide it.
void TestPaste::AddressWithAQuery()
{
    XClip(http.Url("/a.png?n=1").toUtf8(), "UTF8_STRING");
    QTRY_VERIFY(w->ui->btnPaste->isEnabled());
    Paste();
    QCOMPARE(dialogs->errors, QStringList());
    QCOMPARE(w->fnImage, TempFolder() + "a.png");
    QCOMPARE(w->ui->lblWidth->text(), QString("Width: 40px"));
}

// Ctrl+V with the address of something else than a picture says why nothing is pasted.
void TestPaste::AddressOfNoPictureIsRefusedWithItsReason()
{
    DownloadedCurrentImage();
    const QString address = http.Url("/page.html?img=a.png");
    XClip(address.toUtf8(), "UTF8_STRING");
    // A path ending in .html is no picture, so Paste is disabled. Ctrl+V still runs the paste, and
    // the paste states the reason.
    QTRY_VERIFY(!w->ui->btnPaste->isEnabled());
    w->ui->btnSave->setFocus();
    QTest::keyClick(w->ui->btnSave, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(dialogs->errors, QStringList{"The address " + address +
                                          " does not name a picture: Velbrook takes an http or https address "
                                          "whose path ends in .bmp, .jpg, .jpeg, .gif or .png."});
    QCOMPARE(w->fnImage, TempFolder() + "a.png");
}

// A shortening asked for while a paste downloads (both on the window's one HTTP client) leaves
// the download whole.
void TestPaste::ShorteningDuringADownloadLeavesItWhole()
{
    // Shortening is sent to the local server, whose short addresses start with /s/.
    w->sShortener = http.Url("/short");
    w->ui->lbledtURL->setText("http://example.org/i/A.jpg?color=#204080");
    // Served over a second.
    XClip(http.Url("/slow/a.png").toUtf8(), "UTF8_STRING");
    QString shortened;
    // 300 ms into the one-second download, the shortening runs on the same HTTP client, and the
    // field holds its result when the click returns.
    QTimer::singleShot(300, w.get(), [&] {
        w->btnTinyURLClick();
        shortened = w->ui->lbledtURL->text();
    });
    Paste();
    QCOMPARE(dialogs->errors, QStringList());
    QVERIFY2(shortened.startsWith(http.Url("/s/")), qPrintable(shortened));
    QCOMPARE(w->fnImage, TempFolder() + "a.png");
    QCOMPARE(w->ui->lblWidth->text(), QString("Width: 40px"));
}

void TestPaste::NothingUsableDisablesShareAndSave()
{
    // Loading a 9x9 file first shows that a failed paste clears the file name but not the preview.
    w->LoadImage(Make(work.filePath("kept.png"), 9, 9));
    XClip("no image here", "UTF8_STRING");
    Paste();
    QVERIFY(w->fnImage.isEmpty());
    QVERIFY(!w->ui->btnShare->isEnabled());
    QVERIFY(!w->ui->btnSave->isEnabled());
    QCOMPARE(w->PreviewGraphic().Width(), 9); // the preview keeps showing its picture
}

void TestPaste::HeldTemporaryFileDoesNotStopAPaste()
{
    // The file is placed in the window's temporary folder, which a paste clears before using it.
    const QString held = TempFolder() + "held.png";
    Make(held, 4, 4);
    QProcess holder;
    // The shell opens the file on descriptor 3 and prints "ready". Waiting for that output makes
    // sure the file is held before the paste starts.
    holder.start("sh", {"-c", "exec 3<\"$1\"; echo ready; sleep 30", "sh", held});
    QVERIFY(holder.waitForReadyRead(5000));
    const QString path = Make(work.filePath("other.png"), 6, 6);
    XClip(path.toUtf8(), "UTF8_STRING");
    Paste();
    QCOMPARE(dialogs->errors, QStringList());
    QCOMPARE(w->fnImage, path);
    // The held file is gone, since an open file can still be unlinked.
    QVERIFY(!QFile::exists(held));
    holder.kill();
    holder.waitForFinished();
}

void TestPaste::UndeletableTemporaryFileStopsThePaste()
{
    DownloadedCurrentImage();
    const QString stuck = TempFolder() + "stuck.png";
    Make(stuck, 4, 4);
    // chattr +i makes the file impossible to delete. It needs a supporting file system and enough
    // rights, and otherwise the test is skipped.
    if (QProcess::execute("chattr", {"+i", stuck}) != 0)
        QSKIP("this file system cannot make a file immutable");
    XClip(Make(work.filePath("never.png"), 6, 6).toUtf8(), "UTF8_STRING");
    Paste();
    // The flag is cleared before any check, so a failing comparison cannot leave an undeletable
    // file in the folder.
    QProcess::execute("chattr", {"-i", stuck});
    // The paste stops with the system's error text, and never.png is not loaded.
    QCOMPARE(dialogs->errors, QStringList{"Operation not permitted"});
    QCOMPARE(w->fnImage, TempFolder() + "a.png");
    QVERIFY(QFile::exists(w->fnImage));
}

void TestPaste::CtrlVInTheDescription()
{
    const QString address = http.Url("/a.png");
    XClip(address.toUtf8(), "UTF8_STRING");
    w->ui->edtbtnDescription->setFocus();
    QTRY_VERIFY(w->ui->edtbtnDescription->hasFocus());
    // In the description, Ctrl+V pastes the text once and does not also run the picture paste.
    QTest::keyClick(w->ui->edtbtnDescription, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(w->ui->edtbtnDescription->text(), address); // once, not twice
    QVERIFY(w->fnImage.isEmpty());
    QVERIFY(!w->ui->btnShare->isEnabled());

    // This replaces the address on the clipboard with a 14x7 bitmap.
    QGuiApplication::clipboard()->setImage(QImage(14, 7, QImage::Format_RGB32));
    // Ctrl+Shift+V pastes the picture into the window and leaves the description's text alone.
    QTest::keyClick(w->ui->edtbtnDescription, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(w->ui->edtbtnDescription->text(), address);
    QCOMPARE(w->ui->lblWidth->text(), QString("Width: 14px"));
    QVERIFY(w->ui->btnShare->isEnabled());
}

void TestPaste::CtrlVInAModalWindow()
{
    QGuiApplication::clipboard()->setImage(QImage(26, 3, QImage::Format_RGB32));
    QDialog modal(w.get());
    auto* edit = new QLineEdit(&modal);
    (new QVBoxLayout(&modal))->addWidget(edit);
    QTimer poll;
    // The timer checks every 50 ms until the field really has the focus, since the dialog may not
    // be focused as soon as exec starts.
    connect(&poll, &QTimer::timeout, &modal, [&] {
        edit->setFocus();
        if (QApplication::focusWidget() != edit)
            return;
        poll.stop();
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        modal.accept();
    });
    poll.start(50);
    // Rejecting after ten seconds ends exec even if the focus never arrives.
    QTimer::singleShot(10000, &modal, &QDialog::reject);
    modal.exec();
    // Ctrl+V in the application's own modal window pastes the picture into the main window and
    // nothing into the field.
    QVERIFY(edit->text().isEmpty());
    QCOMPARE(w->ui->lblWidth->text(), QString("Width: 26px"));
}

void TestPaste::CtrlVInTheToolkitDialogs_data()
{
    QTest::addColumn<bool>("fileDialog");
    QTest::newRow("file dialog") << true;
    QTest::newRow("colour dialog") << false;
}

// In the toolkit's own dialogs Ctrl+V belongs to the focused field: the picture behind the
// dialog stays (a Save would otherwise write another picture than the one it was asked for).
void TestPaste::CtrlVInTheToolkitDialogs()
{
    QFETCH(bool, fileDialog);
    QGuiApplication::clipboard()->setImage(QImage(26, 3, QImage::Format_RGB32));
    const QString before = w->ui->lblWidth->text();
    // The dialog has the window as parent, but the unique_ptr deletes it when the test ends.
    std::unique_ptr<QDialog> dialog;
    if (fileDialog) {
        auto* files = new QFileDialog(w.get());
        files->setOption(QFileDialog::DontUseNativeDialog);
        files->setAcceptMode(QFileDialog::AcceptSave);
        dialog.reset(files);
    } else {
        auto* colours = new QColorDialog(w.get());
        colours->setOption(QColorDialog::DontUseNativeDialog);
        dialog.reset(colours);
    }
    QWidget* field = nullptr;
    QTimer poll;
    // The key is sent only once a widget inside this dialog has the focus, whichever field the
    // dialog focuses first.
    connect(&poll, &QTimer::timeout, dialog.get(), [&] {
        QWidget* focus = QApplication::focusWidget();
        if (!focus || focus->window() != dialog.get())
            return;
        field = focus;
        poll.stop();
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        dialog->reject();
    });
    poll.start(50);
    QTimer::singleShot(10000, dialog.get(), &QDialog::reject);
    dialog->exec();
    QVERIFY2(field, "the dialog's field never had the focus");
    QCOMPARE(w->ui->lblWidth->text(), before);
}

void TestPaste::CopyOffersBitmapAndPng()
{
    w->LoadImage(Make(work.filePath("copied.png"), 23, 19));
    // Copying must offer the picture as both PNG and BMP, which xclip lists through TARGETS.
    w->miCopyImageClick();
    // This program owns the clipboard now: keep serving it while xclip reads.
    const auto read = [](const char* target) {
        QProcess xclip;
        xclip.start("xclip", {"-selection", "clipboard", "-o", "-t", target});
        // The event loop keeps turning with qWait so this program can answer xclip, and the
        // ten-second deadline stops the wait if xclip never ends.
        QDeadlineTimer deadline(10000);
        while (xclip.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(20);
        return xclip.readAllStandardOutput();
    };
    const QByteArray targets = read("TARGETS");
    QVERIFY2(targets.contains("image/png") && targets.contains("image/bmp"), targets.constData());
    QCOMPARE(QImage::fromData(read("image/png"), "PNG").size(), QSize(23, 19));
}

// Bytes offered as a picture that are none: an error, and the current image stays.
void TestPaste::UnreadablePictureChangesNothing()
{
    const QString kept = Make(work.filePath("kept.png"), 9, 9);
    w->LoadImage(kept);
    // 500 'x' bytes offered as image/png. Paste stays enabled because the format names a picture,
    // but reading the bytes fails.
    XClip(QByteArray(500, 'x'), "image/png");
    QVERIFY(w->ui->actPaste->isEnabled());
    Paste();
    QCOMPARE(dialogs->errors, QStringList{"The picture on the clipboard cannot be read."});
    QCOMPARE(w->fnImage, kept);
    QVERIFY(w->ui->btnShare->isEnabled());
    QCOMPARE(w->PreviewGraphic().Width(), 9);
}

// A program that takes the clipboard and then never answers (stopped, hung): the window asks
// it once, waits for the toolkit's time-out once, and then goes on without asking again.
void TestPaste::SilentOwnerDoesNotFreezeTheWindow()
{
    // Changed fires when the window notices that the clipboard's owner has changed.
    QSignalSpy changed(&TClipboardOffer::Instance(), &TClipboardOffer::Changed);
    // A second X connection stands for the other program. It creates a 1x1 input-only window and
    // looks up the CLIPBOARD atom, whose name is 9 characters long.
    xcb_connection_t* silent = xcb_connect(nullptr, nullptr);
    QVERIFY(!xcb_connection_has_error(silent));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(silent)).data;
    const xcb_window_t window = xcb_generate_id(silent);
    xcb_create_window(silent, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(silent, xcb_intern_atom(silent, 0, 9, "CLIPBOARD"), nullptr);
    QVERIFY(atom);
    // Taking the selection makes this connection the clipboard's owner, and it never answers
    // requests for the content.
    xcb_set_selection_owner(silent, window, atom->atom, XCB_CURRENT_TIME);
    std::free(atom);
    xcb_flush(silent);
    // Its requests are never read from here on.
    QVERIFY(changed.wait(20000));
    // After that request goes unanswered, Paste stays disabled.
    QVERIFY(!w->ui->actPaste->isEnabled());

    w->ui->edtbtnDescription->setFocus();
    QTRY_VERIFY(w->ui->edtbtnDescription->hasFocus());
    QElapsedTimer typing;
    typing.start();
    QTest::keyClicks(w->ui->edtbtnDescription, "holiday");
    w->ui->edtbtnDescription->selectAll();
    // With the whole text selected, Ctrl+V must not look at the clipboard again, and it must leave
    // "holiday" in place.
    QTest::keyClick(w->ui->edtbtnDescription, Qt::Key_V, Qt::ControlModifier);
    // Each look at the silent clipboard would hold the window for seconds.
    QVERIFY2(typing.elapsed() < 4000, qPrintable(QString::number(typing.elapsed())));
    QCOMPARE(w->ui->edtbtnDescription->text(), QStringLiteral("holiday"));
    QVERIFY(!w->ui->edtpst1->isEnabled());
    // Closing the connection gives up the clipboard.
    xcb_disconnect(silent);
}

// QTEST_MAIN creates the application object and runs each private slot as a test, with init before
// and cleanup after each one.
QTEST_MAIN(TestPaste)
#include "tst_Paste.moc"
