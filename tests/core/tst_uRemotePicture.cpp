#include "core/uRemotePicture.h"
#include "net/uHttpClient.h"
#include "tests/support/uLocalHttpServer.h"
#include "tests/support/uTestSupport.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

// A remote picture written to its file and decoded while it arrives, against a real local
// server: what comes out, and what stays of the file when the download, the file or the
// picture fails.
class TestRemotePicture : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void Downloads_data();
    void Downloads();
    void FileThatCannotBeWritten_data();
    void FileThatCannotBeWritten();

private:
    TLocalHttpServer http;
    QByteArray noise; // a PNG larger than the stream's blocks, so that they are used again
    QTemporaryDir work;
};

void TestRemotePicture::initTestCase()
{
    QVERIFY2(http.Start(), qPrintable(http.ErrorText()));
    noise = TestSupport::Noise(1000, 800, true).SaveToData();
    QVERIFY(noise.size() > 3 * 1024 * 1024);
    QImage photo(40, 30, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    QVERIFY(photo.save(http.Root() + "/photo.jpg"));
    QFile file(http.Root() + "/noise.png");
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(noise) == noise.size());
    file.close();
    QFile words(http.Root() + "/words.png");
    QVERIFY(words.open(QIODevice::WriteOnly) && words.write("no picture here") > 0);
}

void TestRemotePicture::Downloads_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    QTest::addColumn<qint64>("fileSize"); // -1: no file stays
    const qint64 size = noise.size();
    QTest::newRow("PNG") << "/noise.png"
                         << "noise.png" << QString() << size;
    QTest::newRow("JPEG, decoded once all is in")
        << "/photo.jpg"
        << "photo.jpg" << QString() << QFileInfo(http.Root() + "/photo.jpg").size();
    QTest::newRow("connection closed before the announced length")
        << QString("/lying/noise.png?length=%1").arg(size + 4096) << "cut.png"
        << "transfer closed" << qint64(-1);
    QTest::newRow("announced length shorter than the picture")
        << QString("/lying/noise.png?length=%1").arg(size / 2) << "short.png"
        << "The image \"short.png\" cannot be read" << size / 2;
    QTest::newRow("error status") << "/missing.png"
                                  << "missing.png"
                                  << "404" << qint64(-1);
    QTest::newRow("not a picture") << "/words.png"
                                   << "words.png"
                                   << "The image \"words.png\" cannot be read" << qint64(15);
}

void TestRemotePicture::Downloads()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, error);
    QFETCH(qint64, fileSize);
    const QString local = work.filePath(name);
    THttpClient client;
    TCurlTransfer transfer;
    QString failure;
    TGraphic graphic;
    try {
        graphic = DownloadPicture(client, transfer, http.Url(path), local);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (error.isEmpty())
        QCOMPARE(failure, QString());
    else
        QVERIFY2(failure.contains(error), qPrintable(failure));
    QCOMPARE(QFileInfo(local).exists() ? QFileInfo(local).size() : -1, fileSize);
    if (!error.isEmpty())
        return;
    // What was decoded on the way is what the file holds.
    const TGraphic reference = TGraphic::FromFile(local);
    QCOMPARE(graphic.Kind(), reference.Kind());
    QCOMPARE(graphic.Image(), reference.Image());
}

void TestRemotePicture::FileThatCannotBeWritten_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing folder") << "missing/noise.png"
                                    << "No such file or directory";
    // Writes fail once the download is under way: it stops, and the name is free again.
    QTest::newRow("no space left") << "full.png"
                                   << "No space left on device";
}

void TestRemotePicture::FileThatCannotBeWritten()
{
    QFETCH(QString, name);
    QFETCH(QString, error);
    const QString local = work.filePath(name);
    if (name == "full.png")
        QVERIFY(QFile::link("/dev/full", local));
    THttpClient client;
    TCurlTransfer transfer;
    try {
        DownloadPicture(client, transfer, http.Url("/noise.png"), local);
        QFAIL("written");
    } catch (const ENetError& e) {
        QFAIL(e.what());
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), local + ": " + error);
    }
    QVERIFY(!QFileInfo(local).exists() && !QFileInfo(local).isSymLink());
}

QTEST_GUILESS_MAIN(TestRemotePicture)
#include "tst_uRemotePicture.moc"
