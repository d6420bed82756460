#include "core/uUploaderStore.h"
#include "tests/support/uTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// The imported uploaders kept in the settings folder: private files, safe names, nothing
// written for a file that cannot be used.
class TestUploaderStore : public QObject
{
    Q_OBJECT
private slots:
    void ImportListExportRemove();
    void RefusedImportsWriteNothing_data();
    void RefusedImportsWriteNothing();
    void FolderIsMadePrivateAndNeverALink();
};

static int ModeOf(const QString& path)
{
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

static QString WriteUploader(const QString& folder, const QString& fileName, const QByteArray& json)
{
    QFile file(folder + "/" + fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
    return file.fileName();
}

void TestUploaderStore::ImportListExportRemove()
{
    QTemporaryDir settings;
    TUploaderStore store(settings.path() + "/");
    QCOMPARE(store.Names(), QStringList());
    const QString fixture = TestSupport::FixturePath("uploaders/json-deep.sxcu");
    QCOMPARE(store.Import(fixture), "Pixel Harbour");
    // No Name in the file: the file's own name, without its extension.
    const QByteArray nameless =
        R"({"Version": "14.0.0", "RequestURL": "https://h.example.test", "Body": "Binary"})";
    QCOMPARE(store.Import(WriteUploader(settings.path(), "my.host.sxcu", nameless)), "my.host");
    QCOMPARE(store.Names(), QStringList({"my.host", "Pixel Harbour"}));
    QCOMPARE(ModeOf(store.Folder()), 0700);
    QCOMPARE(ModeOf(store.Folder() + "Pixel Harbour.sxcu"), 0600);

    QFile original(fixture);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const TCustomUploader expected = TCustomUploaderFile::Parse(original.readAll());
    QCOMPARE(store.Load("Pixel Harbour"), expected);

    const QString exported = settings.path() + "/out.sxcu";
    store.Export("Pixel Harbour", exported);
    QCOMPARE(ModeOf(exported), 0600);
    QFile back(exported);
    QVERIFY(back.open(QIODevice::ReadOnly));
    QCOMPARE(TCustomUploaderFile::Parse(back.readAll()), expected);

    // A second import of the same name replaces the first (a new token, say).
    QByteArray changed = TCustomUploaderFile::Write(expected).replace("tok-123", "tok-456");
    store.Import(WriteUploader(settings.path(), "again.sxcu", changed));
    QCOMPARE(store.Names().size(), 2);
    QCOMPARE(store.Load("Pixel Harbour").Headers.first().second, "Bearer tok-456");

    store.Remove("Pixel Harbour");
    QCOMPARE(store.Names(), QStringList{"my.host"});
    QVERIFY_THROWS_EXCEPTION(EUploaderError, store.Remove("Pixel Harbour"));
    QVERIFY_THROWS_EXCEPTION(EUploaderError, store.Load("Pixel Harbour"));
}

void TestUploaderStore::RefusedImportsWriteNothing_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    const QByteArray head =
        R"({"Version": "14.0.0", "RequestURL": "https://h.example.test", "Body": "None", )";
    QTest::newRow("not JSON") << "a.sxcu" << QByteArray("{\"Name\": ") << "is not a custom uploader";
    QTest::newRow("climbing name") << "a.sxcu" << head + R"("Name": "../../evil"})"
                                   << "cannot name an uploader";
    QTest::newRow("backslash") << "a.sxcu" << head + R"("Name": "a\\b"})"
                               << "cannot name an uploader";
    QTest::newRow("hidden name") << "a.sxcu" << head + R"("Name": ".profile"})"
                                 << "cannot name an uploader";
    QTest::newRow("line break") << "a.sxcu" << head + R"("Name": "a\nb"})"
                                << "cannot name an uploader";
    QTest::newRow("nameless, hidden file") << ".sxcu" << head + "\"Name\": \"\"}"
                                           << "cannot name an uploader";
    QTest::newRow("too large") << "big.sxcu" << head + "\"Name\": \"" + QByteArray(1100000, 'x') + "\"}"
                               << "too large";
    QTest::newRow("missing file") << "" << QByteArray() << "Cannot open file";
}

void TestUploaderStore::RefusedImportsWriteNothing()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    QTemporaryDir settings;
    QDir(settings.path()).mkdir("in");
    const QString path = fileName.isEmpty() ? settings.path() + "/in/none.sxcu"
                                            : WriteUploader(settings.path() + "/in", fileName, json);
    TUploaderStore store(settings.path() + "/");
    try {
        store.Import(path);
        QFAIL("imported");
    } catch (const EUploaderError& e) {
        QVERIFY2(e.Text().contains(error), qPrintable(e.Text()));
    }
    QCOMPARE(QDir(settings.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"in"});
    QCOMPARE(QDir(settings.path() + "/in").entryList(QDir::Files | QDir::Hidden).size(),
             fileName.isEmpty() ? 0 : 1);
}

void TestUploaderStore::FolderIsMadePrivateAndNeverALink()
{
    const QString fixture = TestSupport::FixturePath("uploaders/deletion-link.sxcu");
    QTemporaryDir settings;
    QDir(settings.path()).mkdir("uploaders");
    QFile::setPermissions(settings.path() + "/uploaders", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                              QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                              QFileDevice::ExeOther);
    TUploaderStore(settings.path() + "/").Import(fixture);
    QCOMPARE(ModeOf(settings.path() + "/uploaders"), 0700);

    QTemporaryDir elsewhere, linked;
    QVERIFY(QFile::link(elsewhere.path(), linked.path() + "/uploaders"));
    QVERIFY_THROWS_EXCEPTION(EUploaderError, TUploaderStore(linked.path() + "/").Import(fixture));
    QCOMPARE(QDir(elsewhere.path()).count(), uint(2));
}

QTEST_GUILESS_MAIN(TestUploaderStore)
#include "tst_uUploaderStore.moc"
