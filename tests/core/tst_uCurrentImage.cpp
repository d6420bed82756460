/*
 * Tests of TCurrentImage's static helpers that need no window. They cover which text counts as an
 * image address or file, environment expansion, generated names, the private per-user temporary
 * folder and its clearing, and the completion of names chosen in the save dialog. initTestCase
 * fills one shared temporary folder with sample files for the IsAcceptedImage rows. The folder
 * tests each make their own folder, point TMPDIR at it and unset it at the end.
 */
#include "core/uCurrentImage.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// The rules of the current image that need no window: acceptance, names, the temporary folder.
class TestCurrentImage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void IsAcceptedImage_data();
    void IsAcceptedImage();
    void ExpandEnvironment_data();
    void ExpandEnvironment();
    void GenerateFilename();
    void TempDirectoryIsPrivate();
    void TempDirectoryRefusesLinkAndForeignOwner();
    void ClearKeepsSubfoldersAndTheKeptFile();
    void ClearWorksWhileAnotherProcessHoldsAFile();
    void ClearFailsOnAFileThatCannotBeDeleted();
    void SaveNames_data();
    void SaveNames();

private:
    // Created with the test object and removed with it; initTestCase fills it.
    QTemporaryDir dir;
    QString Path(const QString& name) const { return dir.filePath(name); }
    // Writes one byte so the file exists and is not empty; a failed open marks the current test as
    // failed.
    static void Touch(const QString& path)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
};

void TestCurrentImage::initTestCase()
{
    QVERIFY(dir.isValid());
    // A dotted folder name, so that a dot in a folder can be shown not to count as an extension.
    QVERIFY(QDir(dir.path()).mkpath("pics.2018"));
    // A folder whose name ends in .png, which must still be refused.
    QVERIFY(QDir(dir.path()).mkpath("folder.png"));
    for (const char* name :
         {"photo.jpeg", "notes.txt", "pics.2018/photo", "Shot.PNG", "noext", "odd.png?n=1"})
        Touch(Path(name));
    // A link to an existing jpeg, accepted like the file it points to.
    QVERIFY(QFile::link(Path("photo.jpeg"), Path("link.jpg")));
}

void TestCurrentImage::IsAcceptedImage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("https, capital extension") << "https://example.org/a/Shot.PNG" << true;
    QTest::newRow("http") << "http://example.org/a.gif" << true;
    // Only lower-case http and https schemes at the very start of the text make an address.
    QTest::newRow("capital scheme") << "HTTPS://example.org/a/shot.png" << false;
    QTest::newRow("scheme not at the start") << " https://example.org/a.png" << false;
    // An address's extension is its path's: the query and the fragment are not part of it.
    QTest::newRow("query after extension") << "https://example.org/ok.png?n=1" << true;
    QTest::newRow("fragment after extension") << "https://example.org/a.jpg#top" << true;
    QTest::newRow("query and fragment with dots") << "http://example.org/a.gif?v=1.2#x.y" << true;
    QTest::newRow("extension only in the query") << "https://example.org/page?img=a.png" << false;
    QTest::newRow("extension only in the fragment") << "https://example.org/page#a.png" << false;
    // A local name is taken whole: a question mark is part of a file's name.
    QTest::newRow("file named with a question mark") << Path("odd.png?n=1") << false;
    // The dot in v1.2 belongs to a folder, so this address has no extension.
    QTest::newRow("dot in a folder of an address") << "https://example.org/v1.2/image" << false;
    QTest::newRow("ftp address") << "ftp://example.org/a.png" << false;
    QTest::newRow("existing jpeg") << Path("photo.jpeg") << true;
    QTest::newRow("existing, capital extension") << Path("Shot.PNG") << true;
    // A local name is accepted only when it names an existing file with an image extension, in any
    // case.
    QTest::newRow("missing jpeg") << Path("gone.jpeg") << false;
    QTest::newRow("existing text file") << Path("notes.txt") << false;
    QTest::newRow("photo in pics.2018") << Path("pics.2018/photo") << false;
    QTest::newRow("file without extension") << Path("noext") << false;
    QTest::newRow("folder named like an image") << Path("folder.png") << false;
    QTest::newRow("link to an image") << Path("link.jpg") << true;
    QTest::newRow("empty") << "" << false;
    // Text with a space in it is neither an address nor an existing file.
    QTest::newRow("plain words") << "hello.png world" << false;
}

void TestCurrentImage::IsAcceptedImage()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QCOMPARE(TCurrentImage::IsAcceptedImage(text), accepted);
}

void TestCurrentImage::ExpandEnvironment_data()
{
    // Set in the data function, which QtTest runs before the rows are used, so every row sees
    // these values.
    qputenv("VB_ONE", "one");
    qputenv("VB_PATH", "/tmp/x");
    qunsetenv("VB_UNSET");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expanded");
    QTest::newRow("one reference") << "%VB_PATH%/Korvath"
                                   << "/tmp/x/Korvath";
    QTest::newRow("two references") << "%VB_ONE%-%VB_ONE%"
                                    << "one-one";
    QTest::newRow("undefined stays") << "%VB_UNSET%/a"
                                     << "%VB_UNSET%/a";
    // VB_UNSET is undefined, so its text is kept, but its closing percent is then read as the
    // opening of %VB_ONE%, which expands. The result is %VB_UNSET followed by one.
    QTest::newRow("closing percent opens the next") << "%VB_UNSET%VB_ONE%"
                                                    << "%VB_UNSETone";
    // A percent with no closing partner, or an empty name between two percents, is left as it is.
    QTest::newRow("lone percent") << "100% sure"
                                  << "100% sure";
    QTest::newRow("double percent") << "a%%b"
                                    << "a%%b";
    // Surrounding whitespace, including tabs and line breaks, is trimmed before expansion.
    QTest::newRow("trimmed") << " \t%VB_ONE%\r\n"
                             << "one";
}

void TestCurrentImage::ExpandEnvironment()
{
    QFETCH(QString, text);
    QFETCH(QString, expanded);
    QCOMPARE(TCurrentImage::ExpandEnvironment(text), expanded);
}

void TestCurrentImage::GenerateFilename()
{
    const QString a = TCurrentImage::GenerateFilename();
    const QString b = TCurrentImage::GenerateFilename();
    // Two calls must differ, and each must have the GUID shape in upper-case hex.
    QVERIFY(a != b);
    static const QRegularExpression shape("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    QVERIFY2(shape.match(a).hasMatch(), qPrintable(a));
}

void TestCurrentImage::TempDirectoryIsPrivate()
{
    QTemporaryDir temp;
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    const QString folder = TCurrentImage::GetTempDirectory("Velbrook");
    // The folder sits inside TMPDIR, is named after the given name and the user id, and ends with
    // a slash.
    QCOMPARE(folder, temp.path() + QString("/Velbrook-%1/").arg(getuid()));
    struct stat st;
    QCOMPARE(stat(QFile::encodeName(folder).constData(), &st), 0);
    // Only the owner may read, write or enter the folder.
    QCOMPARE(st.st_mode & 0777, 0700u);
    // A folder of ours left too open is closed again; a second call gives the same folder.
    QVERIFY(chmod(QFile::encodeName(folder).constData(), 0777) == 0);
    QCOMPARE(TCurrentImage::GetTempDirectory("Velbrook"), folder);
    QCOMPARE(stat(QFile::encodeName(folder).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u);
    // Removed together with the user's temporary folder: both are made again where they were.
    QVERIFY(QDir(temp.path()).removeRecursively());
    // Both TMPDIR's folder and ours are made again, and the same path is returned.
    QCOMPARE(TCurrentImage::GetTempDirectory("Velbrook"), folder);
    QVERIFY(QFileInfo(folder).isDir());
    qunsetenv("TMPDIR");
}

void TestCurrentImage::TempDirectoryRefusesLinkAndForeignOwner()
{
    QTemporaryDir temp;
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    const QString name = temp.path() + QString("/Velbrook-%1").arg(getuid());
    QVERIFY(QDir().mkpath(temp.path() + "/elsewhere"));
    // A symbolic link standing where the folder belongs is refused with an exception.
    QVERIFY(QFile::link(temp.path() + "/elsewhere", name));
    QVERIFY_THROWS_EXCEPTION(ETempFolderError, TCurrentImage::GetTempDirectory("Velbrook"));
    QVERIFY(QFile::remove(name));
    QVERIFY(QDir().mkdir(name));
    if (getuid() == 0) { // only root can give a folder away
        QVERIFY(chown(QFile::encodeName(name).constData(), 12345, 12345) == 0);
        QVERIFY_THROWS_EXCEPTION(ETempFolderError, TCurrentImage::GetTempDirectory("Velbrook"));
    }
    qunsetenv("TMPDIR");
}

void TestCurrentImage::ClearKeepsSubfoldersAndTheKeptFile()
{
    QTemporaryDir temp;
    const QString folder = temp.path() + "/";
    QVERIFY(QDir(folder).mkpath("sub"));
    Touch(folder + "sub/inner.png");
    for (const char* name : {"a.png", "b.jpg", ".hidden", "current.png"})
        Touch(folder + name);
    // A link to a folder is removed like a file, unlike the real folder it points to.
    QVERIFY(QFile::link(folder + "sub", folder + "link-to-sub"));
    // The second argument names a file to keep. Other files, hidden ones and links are removed,
    // while subfolders and their contents stay.
    TCurrentImage::ClearTempDirectory(folder, folder + "current.png");
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"current.png", "sub"}));
    QVERIFY(QFile::exists(folder + "sub/inner.png"));
    TCurrentImage::ClearTempDirectory(folder);
    // Without a file to keep, current.png goes too; only files are listed, since sub remains.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestCurrentImage::ClearWorksWhileAnotherProcessHoldsAFile()
{
    QTemporaryDir temp;
    const QString file = temp.filePath("held.png");
    Touch(file);
    QProcess holder;
    // The shell opens the file on descriptor 3, prints ready and then sleeps while holding it.
    // Waiting for that output ensures the file is open before the clear starts.
    holder.start("sh", {"-c", "exec 3<\"$1\"; echo ready; sleep 30", "sh", file});
    QVERIFY(holder.waitForReadyRead(5000));
    TCurrentImage::ClearTempDirectory(temp.path() + "/");
    // A descriptor held open by another process does not stop the file from being deleted.
    QVERIFY(!QFile::exists(file));
    holder.kill();
    holder.waitForFinished();
}

void TestCurrentImage::ClearFailsOnAFileThatCannotBeDeleted()
{
    QTemporaryDir temp;
    const QString folder = temp.path() + "/";
    Touch(folder + "stuck.png");
    // The immutable flag makes deletion fail. Where chattr does not succeed, the test is skipped
    // rather than failed.
    if (QProcess::execute("chattr", {"+i", folder + "stuck.png"}) != 0)
        QSKIP("this file system cannot make a file immutable");
    QString error;
    try {
        TCurrentImage::ClearTempDirectory(folder);
    } catch (const ETempFolderError& e) {
        // The exception carries the system's error text.
        error = QString::fromUtf8(e.what());
    }
    // The flag is cleared before comparing, so QTemporaryDir can still remove the file when the
    // check fails.
    QProcess::execute("chattr", {"-i", folder + "stuck.png"});
    QCOMPARE(error, QString("Operation not permitted"));
}

void TestCurrentImage::SaveNames_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("filterIndex");
    QTest::addColumn<QString>("completed");
    QTest::addColumn<int>("indexOfCompleted");
    // In these rows the filter indexes are JPEG 1, PNG 2, GIF 3, BMP 4 and All files 5. A name
    // without an extension gets the chosen filter's extension, and All files gives .jpg.
    QTest::newRow("shot with PNG") << "shot" << 2 << "shot.png" << 2;
    QTest::newRow("shot with All files") << "shot" << 5 << "shot.jpg" << 1;
    QTest::newRow("shot with JPEG") << "shot" << 1 << "shot.jpg" << 1;
    QTest::newRow("shot with BMP") << "shot" << 4 << "shot.bmp" << 4;
    // An extension the filters do not list is kept and the filter's extension is appended, so
    // shot.tif becomes shot.tif.gif.
    QTest::newRow("shot.tif with GIF") << "shot.tif" << 3 << "shot.tif.gif" << 3;
    // A known image extension, in any case, is kept whatever filter was chosen, and the name then
    // maps back to that extension's filter, JPEG here.
    QTest::newRow("shot.JPG with PNG") << "shot.JPG" << 2 << "shot.JPG" << 1;
    QTest::newRow("shot.jpeg with BMP") << "shot.jpeg" << 4 << "shot.jpeg" << 1;
    // Only a dot in the file's own name counts, so the dotted folder leaves shot without an
    // extension.
    QTest::newRow("dotted folder") << "/a.b/shot" << 3 << "/a.b/shot.gif" << 3;
}

void TestCurrentImage::SaveNames()
{
    QFETCH(QString, chosen);
    QFETCH(int, filterIndex);
    QFETCH(QString, completed);
    QFETCH(int, indexOfCompleted);
    QCOMPARE(TCurrentImage::CompleteSaveName(chosen, filterIndex), completed);
    // The completed name is fed back to find its filter, closing the round trip.
    QCOMPARE(TCurrentImage::FilterIndexForFile(completed), indexOfCompleted);
    // An unlisted extension maps to All files, and index 0 still gives .jpg.
    QCOMPARE(TCurrentImage::FilterIndexForFile("shot.tif"), 5);
    QCOMPARE(TCurrentImage::DefaultExtForFilterIndex(0), QString(".jpg"));
}

QTEST_GUILESS_MAIN(TestCurrentImage)
#include "tst_uCurrentImage.moc"
