#include "core/uHistory.h"
#include "core/uHistoryModel.h"
#include "settings/uSettings.h"
#include "tests/support/uSmallFileSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// The upload history on real SQLite files: what a share leaves in it, the faults that must
// never stop a share, two instances writing together, retention, search and paging.
class TestHistory : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void KeepsAShare();
    void Thumbnail_data();
    void Thumbnail();
    void Faults_data();
    void Faults();
    void TwoProcessesWriteAtOnce();
    void DamageAlreadyMovedByAnother();
    void Retention_data();
    void Retention();
    void Search_data();
    void Search();
    void Paging();
    void DeletedRemovedCleared();

private:
    // Recreated by init before every test, so each test's files go away when the next one starts.
    std::unique_ptr<QTemporaryDir> work;
    // Path of the history file inside work; Faults points it one folder deeper.
    QString file;
};

namespace {
// Destination, account, remote name and address are fixed; only description and thumbnail vary, so
// tests tell records apart by description.
THistoryRecord Share(const QString& description, const QByteArray& thumbnail = {})
{
    THistoryRecord r;
    r.destination = QStringLiteral("ftp");
    r.account = QStringLiteral("anne@files.example.org:21");
    r.remoteName = QStringLiteral("A.png");
    r.address = QStringLiteral("https://pics.example.org/A.png");
    r.description = description;
    r.thumbnail = thumbnail;
    return r;
}

// Fills bytes / 4 words of 32 bits from a generator seeded with 11, so equal sizes give equal
// content across calls and runs.
QByteArray Noise(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator gen(11);
    gen.fillRange(reinterpret_cast<quint32*>(data.data()), bytes / 4);
    return data;
}

// An empty array when the file cannot be opened, so a missing WAL file adds nothing when appended
// to the main file.
QByteArray ReadAll(const QString& fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Keeps only the permission and special bits (mask 07777), so the result compares directly with
// 0600 or 0700; -1 when stat fails, which matches no expected mode.
int Mode(const QString& path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Keeps the order of the records, so comparisons check order as well as content.
QStringList Descriptions(const QList<THistoryRecord>& records)
{
    QStringList list;
    for (const THistoryRecord& r : records)
        list << r.description;
    return list;
}

// A connection of its own on the file, as another program or another Velbrook has it.
class TOtherConnection
{
public:
    // Uses the fixed connection name "other", so only one such object is meant to live at a time;
    // an open failure shows up as failing queries.
    explicit TOtherConnection(const QString& file)
    {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        db.setDatabaseName(file);
        db.open();
    }
    // The held handle is closed and dropped before removeDatabase, since Qt warns and keeps the
    // connection while a QSqlDatabase still refers to it.
    ~TOtherConnection()
    {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
    }
    // First column of the first row, or an invalid QVariant when the statement fails or yields no
    // row.
    QVariant Value(const QString& sql)
    {
        QSqlQuery q(db);
        return q.exec(sql) && q.next() ? q.value(0) : QVariant();
    }
    bool Exec(const QString& sql)
    {
        QSqlQuery q(db);
        return q.exec(sql);
    }

private:
    QSqlDatabase db;
};

// A second process: writes `count` shares tagged `tag` once the file `go` exists; its exit code
// is the number of shares it could not write.
int WriteShares()
{
    // Polls every 0.5 ms for the go file, so both children begin writing at about the same moment.
    const QString go = qEnvironmentVariable("HISTORY_WRITER_GO");
    while (!QFile::exists(go))
        QThread::usleep(500);
    // Each child has its own THistory on the file named by the parent.
    THistory history(qEnvironmentVariable("HISTORY_WRITER_FILE"));
    history.Open();
    const int count = qEnvironmentVariableIntValue("HISTORY_WRITER_COUNT");
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        // Each record carries the tag as its description and a 2000-byte thumbnail, so the parent
        // can count each child's shares by description.
        THistoryRecord r = Share(qEnvironmentVariable("HISTORY_WRITER_TAG"), QByteArray(2000, 'p'));
        if (!history.Add(r))
            ++failed;
    }
    // Exit code 0 means all count writes succeeded; the parent requires it of both children.
    return failed;
}
} // namespace

// Runs before each test function and each data row, so every case gets an empty folder and an
// unused file path.
void TestHistory::init()
{
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(work->isValid());
    file = work->filePath(QStringLiteral("history.sqlite"));
}

// A share by SFTP: every field comes back, the account holds no password, the file and the
// folders made for it are private, and the journal is WAL.
void TestHistory::KeepsAShare()
{
    // Points the data folder into the temporary directory, so the default path and the folders
    // made for it can be checked and go away with it.
    qputenv("XDG_DATA_HOME", work->filePath(QStringLiteral("data")).toUtf8());
    const QString where = THistory::DefaultFileName();
    // The default path is the data folder, two fixed folder levels, then history.sqlite.
    QCOMPARE(where, work->filePath(QStringLiteral("data/Korvath/Velbrook/history.sqlite")));

    TSettingsFields s;
    s.sFTPProtocol = QStringLiteral("sftp");
    s.sFTPServer = QStringLiteral("files.example.org");
    s.iFTPPort = 2222;
    s.sFTPUsername = QStringLiteral("anne");
    // The password must not reach the file; the stored bytes are searched for it further down.
    s.sFTPPassword = QStringLiteral("pw-Kq82zz");
    s.sFTPFolder = QStringLiteral("pub/");
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString upload = work->filePath(QStringLiteral("X.png"));
    QVERIFY(picture.save(upload));

    // Default-constructed, so it uses DefaultFileName under the overridden data folder.
    THistory history;
    QSignalSpy changed(&history, &THistory::Changed);
    QVERIFY2(history.Open(), qPrintable(history.LastError()));
    // Built from settings, uploaded file and side file; the checks below expect the protocol as
    // destination, user@server:port as account, remote paths prefixed with the folder, and size,
    // bytes, kind and thumbnail taken from the picture.
    THistoryRecord r = THistoryRecord::ForFtpShare(
        s, upload, QStringLiteral("X.png"), {QStringLiteral("X.png.desc")},
        QStringLiteral("https://pics.example.org/X.png"), QStringLiteral("Bateau à l'aube"));
    QVERIFY(history.Add(r));
    QVERIFY(r.id > 0);
    // Exactly one Changed signal for one add.
    QCOMPARE(changed.count(), 1);
    QVERIFY(history.SetShortAddress(r.id, QStringLiteral("https://tiny.example/b")));

    // The database and its WAL file must both be owner read and write only; the WAL is present
    // because this history is still open.
    for (const QString& made : {where, where + QStringLiteral("-wal")})
        QCOMPARE(Mode(made), 0600);
    // The data folder and the innermost application folder must be 0700; the folder between them
    // is not checked.
    for (const QString& folder : {QStringLiteral("data"), QStringLiteral("data/Korvath/Velbrook")})
        QCOMPARE(Mode(work->filePath(folder)), 0700);

    THistory again(where); // another connection, as the next start has it
    // Read back by id through a separate THistory object.
    const auto back = again.Record(r.id);
    QVERIFY(back);
    // Compared in milliseconds, the precision the stored time is expected to keep.
    QCOMPARE(back->time.toMSecsSinceEpoch(), r.time.toMSecsSinceEpoch());
    QCOMPARE(back->destination, QStringLiteral("sftp"));
    QCOMPARE(back->account, QStringLiteral("anne@files.example.org:2222"));
    QCOMPARE(back->remoteName, QStringLiteral("X.png"));
    QCOMPARE(back->sideNames, QStringList{QStringLiteral("X.png.desc")});
    QCOMPARE(back->remotePaths, QStringList({QStringLiteral("pub/X.png"), QStringLiteral("pub/X.png.desc")}));
    QCOMPARE(back->address, QStringLiteral("https://pics.example.org/X.png"));
    QCOMPARE(back->shortAddress, QStringLiteral("https://tiny.example/b"));
    QCOMPARE(back->description, QStringLiteral("Bateau à l'aube"));
    QCOMPARE(back->size, QSize(640, 480));
    QCOMPARE(back->bytes, QFileInfo(upload).size());
    QCOMPARE(back->kind, QStringLiteral("png"));
    // 640x480 gives 160x120: the longer side is bounded by 160 and the aspect ratio is kept.
    QCOMPARE(QImage::fromData(back->thumbnail, "PNG").size(), QSize(160, 120));
    QVERIFY(!back->deleted.isValid());

    TOtherConnection raw(where);
    QCOMPARE(raw.Value(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
    QCOMPARE(raw.Value(QStringLiteral("PRAGMA user_version")).toInt(), THistory::kSchemaVersion);
    // Main file and WAL together hold everything written, so the search also covers pages not yet
    // checkpointed.
    const QByteArray stored = ReadAll(where) + ReadAll(where + QStringLiteral("-wal"));
    QVERIFY(stored.contains("files.example.org"));
    QVERIFY(!stored.contains("pw-Kq82zz"));
    qunsetenv("XDG_DATA_HOME");
}

// The longer side is bounded by 160 with the ratio kept: 1920x1080 scales by 1/12 to 160x90,
// 100x400 by 0.4 to 40x160; 50x30 stays as is, and 4000x2 would round to height 0 but keeps 1.
void TestHistory::Thumbnail_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("thumbnail");
    QTest::newRow("landscape") << QSize(1920, 1080) << QSize(160, 90);
    QTest::newRow("portrait") << QSize(100, 400) << QSize(40, 160);
    QTest::newRow("small: never enlarged") << QSize(50, 30) << QSize(50, 30);
    QTest::newRow("a line keeps a pixel") << QSize(4000, 2) << QSize(160, 1);
}

void TestHistory::Thumbnail()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, thumbnail);
    // ARGB32 gives the image an alpha channel; only the size of the decoded PNG is checked.
    QImage image(picture, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QCOMPARE(QImage::fromData(THistoryRecord::Thumbnail(image), "PNG").size(), thumbnail);
}

// Whatever is wrong with the file, a share's write never throws nor blocks for long: it works
// (a damaged file moved aside, its bytes kept) or fails with a reason, told once for two
// failures; once the fault is gone the next share is written.
void TestHistory::Faults_data()
{
    // written tells whether both adds return true; error is a phrase the last error must contain.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("error");
    QTest::newRow("random bytes") << "random" << true << QString();
    QTest::newRow("truncated") << "truncated" << true << QString();
    QTest::newRow("a folder in its place") << "folder" << false << "is a folder";
    QTest::newRow("read-only folder") << "readonly" << false << "cannot be written";
    QTest::newRow("locked by another instance") << "locked" << false << "busy";
    QTest::newRow("disk full") << "full" << false << "is full";
    QTest::newRow("written by a newer version") << "newer" << false << "newer version";
}

void TestHistory::Faults()
{
    QFETCH(QString, fault);
    QFETCH(bool, written);
    QFETCH(QString, error);
    // A subfolder, so a small file system can be mounted on it without covering the temporary
    // folder itself.
    const QString folder = work->filePath(QStringLiteral("h"));
    file = folder + QStringLiteral("/history.sqlite");
    std::unique_ptr<TSmallFileSystem> disk;
    // Read-only and full rows need a 1 MB file system mounted on the folder, which needs root;
    // otherwise the row is skipped.
    if (fault == QLatin1String("readonly") || fault == QLatin1String("full")) {
        disk = std::make_unique<TSmallFileSystem>(folder, QStringLiteral("1m"));
        if (!disk->Mounted())
            QSKIP("this process may not mount a file system (needs root)");
    }
    QDir().mkpath(folder);
    // Writes count records of 1500 noise bytes each through a history that closes when the lambda
    // returns, leaving a well-formed file for the fault to act on.
    const auto writeBefore = [this](int count) {
        THistory before(file);
        QVERIFY(before.Open());
        for (int i = 0; i < count; ++i) {
            THistoryRecord r = Share(QStringLiteral("before"), Noise(1500));
            QVERIFY(before.Add(r));
        }
    };
    // Stays empty except for the damaged-file rows; its bytes must reappear unchanged in the file
    // moved aside, and its emptiness sets how many MovedAside signals are expected.
    QByteArray original;
    std::unique_ptr<TOtherConnection> other;
    if (fault == QLatin1String("random")) {
        // 8192 bytes of noise, so the file has no valid SQLite header.
        original = Noise(8192);
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(original) == original.size());
    } else if (fault == QLatin1String("truncated")) {
        writeBefore(300); // closed: the journal is in the file, and then half of the file goes
        // Halving the closed file cuts off the second half of its pages.
        QVERIFY(QFile::resize(file, QFileInfo(file).size() / 2));
        original = ReadAll(file);
    } else if (fault == QLatin1String("folder")) {
        // A folder at the file path, which no open can turn into a database.
        QVERIFY(QDir().mkdir(file));
    } else if (fault == QLatin1String("newer")) {
        writeBefore(1);
        other = std::make_unique<TOtherConnection>(file);
        // Marks the file one schema version ahead; the connection stays open so the mark can be
        // read back later.
        QVERIFY(other->Exec(QStringLiteral("PRAGMA user_version=%1").arg(THistory::kSchemaVersion + 1)));
    } else {
        writeBefore(1);
    }
    if (fault == QLatin1String("readonly"))
        QVERIFY(disk->Remount(QStringLiteral("ro")));
    if (fault == QLatin1String("locked")) {
        other = std::make_unique<TOtherConnection>(file);
        // BEGIN IMMEDIATE takes the write lock and the uncommitted delete keeps it held until
        // ROLLBACK, so the history's writes meet a busy file.
        QVERIFY(other->Exec(QStringLiteral("BEGIN IMMEDIATE")));
        QVERIFY(other->Exec(QStringLiteral("DELETE FROM share")));
    }

    THistory history(file);
    // 200 ms bounds how long each add may wait on a lock, keeping the locked row quick.
    history.SetBusyTimeout(200);
    QSignalSpy failed(&history, &THistory::WriteFailed);
    QSignalSpy moved(&history, &THistory::MovedAside);
    // Open may fail only for the folder and readonly rows; for every other fault, damaged files
    // included, it must succeed.
    const bool opened = history.Open();
    if (fault != QLatin1String("folder") && fault != QLatin1String("readonly"))
        QVERIFY2(opened, qPrintable(history.LastError()));
    if (fault == QLatin1String("full"))
        QVERIFY(disk->Fill()); // while the program runs
    for (int i = 0; i < 2; ++i) {
        // 64 KB of noise per record, so a write needs more space than a full 1 MB disk has left.
        THistoryRecord r = Share(QStringLiteral("share %1").arg(i), Noise(64 * 1024));
        QCOMPARE(history.Add(r), written);
    }
    // Two failing adds give one WriteFailed: the second failure is not told again.
    QCOMPARE(failed.count(), written ? 0 : 1);
    if (!written) {
        QVERIFY2(history.LastError().contains(error) && history.LastError().contains(file),
                 qPrintable(history.LastError()));
        // The signal's first argument carries the same message as LastError.
        QVERIFY(failed.at(0).at(0).toString().contains(history.LastError()));
    }
    QCOMPARE(moved.count(), original.isEmpty() ? 0 : 1);
    if (!original.isEmpty()) {
        // The damaged file must be kept beside the new one, once, under history.sqlite.damaged-
        // plus a suffix, byte for byte.
        const QStringList aside =
            QDir(folder).entryList({QStringLiteral("history.sqlite.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(ReadAll(folder + u'/' + aside.first()), original);
        QVERIFY(moved.at(0).at(0).toString().contains(aside.first()));
        // Only the two new shares are in the fresh file, newest first; nothing of the damaged one
        // comes back.
        QCOMPARE(Descriptions(history.Last(10)), QStringList({"share 1", "share 0"}));
        return;
    }
    if (fault == QLatin1String("newer")) {
        // The newer version mark stays in place and the record written before is still readable.
        QCOMPARE(other->Value(QStringLiteral("PRAGMA user_version")).toInt(), THistory::kSchemaVersion + 1);
        QCOMPARE(Descriptions(history.Last(10)), QStringList{"before"});
        return;
    }

    // Each fault is undone under the same history object, which must then write again without
    // being reopened.
    if (fault == QLatin1String("folder"))
        QVERIFY(QDir().rmdir(file));
    else if (fault == QLatin1String("readonly"))
        QVERIFY(disk->Remount(QStringLiteral("rw")));
    else if (fault == QLatin1String("locked"))
        QVERIFY(other->Exec(QStringLiteral("ROLLBACK")));
    else if (fault == QLatin1String("full"))
        QVERIFY(disk->Free());
    THistoryRecord r = Share(QStringLiteral("repaired"));
    QVERIFY2(history.Add(r), qPrintable(history.LastError()));
    // A successful add clears the last error.
    QVERIFY(history.LastError().isEmpty());
    const QStringList kept = Descriptions(history.Last(10));
    // The folder row never had a file, so only the new share is there; for the others the record
    // written before the fault survives and the failed shares are absent.
    QCOMPARE(kept, fault == QLatin1String("folder") ? QStringList{"repaired"}
                                                    : QStringList({"repaired", "before"}));
}

// Two running instances (a second user session) write at the same moment: every share of both
// is kept.
void TestHistory::TwoProcessesWriteAtOnce()
{
    // 150 records of 2000 bytes per child, so the two writers overlap.
    const int count = 150;
    const QString go = work->filePath(QStringLiteral("go"));
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const QString& tag : {QStringLiteral("one"), QStringLiteral("two")}) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HISTORY_WRITER_FILE"), file);
        env.insert(QStringLiteral("HISTORY_WRITER_GO"), go);
        env.insert(QStringLiteral("HISTORY_WRITER_TAG"), tag);
        env.insert(QStringLiteral("HISTORY_WRITER_COUNT"), QString::number(count));
        p->setProcessEnvironment(env);
        // Child output goes to the test's own output.
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        // Starts this same executable without arguments; main sees HISTORY_WRITER_FILE and runs
        // WriteShares.
        p->start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(p->waitForStarted());
        writers.push_back(std::move(p));
    }
    // Creating the go file releases both children at once; the temporary QFile closes as the
    // statement ends.
    QVERIFY(QFile(go).open(QIODevice::WriteOnly));
    for (auto& p : writers) {
        // Each child has 60 s; its exit code is the number of shares it lost.
        QVERIFY(p->waitForFinished(60000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
    }
    THistory history(file);
    // Asking for 3 * count lets any duplicate rows show up beyond 2 * count.
    const QList<THistoryRecord> all = history.Last(3 * count);
    QCOMPARE(all.size(), 2 * count);
    // Counting one's shares is enough: with 300 in all, two must also have 150.
    QCOMPARE(Descriptions(all).count(QStringLiteral("one")), count);
    // Ids strictly decrease, so no id is shared and the list is newest first.
    for (int i = 1; i < all.size(); ++i)
        QVERIFY(all.at(i).id < all.at(i - 1).id);
}

// An instance finds its file damaged after another one has moved it aside and started anew: it
// writes to the new file and leaves it where it is.
void TestHistory::DamageAlreadyMovedByAnother()
{
    {
        // 300 records of 1.5 KB make the file large enough for halving to damage it; the scope
        // closes the history.
        THistory first(file);
        QVERIFY(first.Open());
        for (int i = 0; i < 300; ++i) {
            THistoryRecord r = Share(QStringLiteral("before"), Noise(1500));
            QVERIFY(first.Add(r));
        }
    }
    // Opened on the intact file before the damage, so it holds a connection to what becomes the
    // moved file.
    THistory late(file);
    QVERIFY(late.Open());
    QSignalSpy moved(&late, &THistory::MovedAside);
    // The file is damaged under both instances; the other one moves it aside as its own damaged
    // file and starts a new history.
    const QString aside = file + QStringLiteral(".damaged-other");
    QVERIFY(QFile::resize(file, QFileInfo(file).size() / 2));
    // The renames and the removal act out the other instance's move: main file and WAL under the
    // damaged name, shared-memory file gone.
    QVERIFY(QFile::rename(file, aside));
    QVERIFY(QFile::rename(file + QStringLiteral("-wal"), aside + QStringLiteral("-wal")));
    QVERIFY(QFile::remove(file + QStringLiteral("-shm")));
    THistory other(file);
    QVERIFY(other.Open());
    THistoryRecord first = Share(QStringLiteral("other"));
    QVERIFY(other.Add(first));

    THistoryRecord r = Share(QStringLiteral("late"));
    QVERIFY2(late.Add(r), qPrintable(late.LastError()));
    // late moves nothing itself: no MovedAside, and its share lands in the new file.
    QCOMPARE(moved.count(), 0);
    QCOMPARE(Descriptions(other.Last(10)), QStringList({"late", "other"}));
    const QString name = QFileInfo(aside).fileName();
    // Only the two files moved by the other carry a damaged name.
    QCOMPARE(QDir(work->path()).entryList({QStringLiteral("*.damaged-*")}, QDir::Files),
             QStringList({name, name + QStringLiteral("-wal")}));
}

void TestHistory::Retention_data()
{
    // 0 keeps everything; otherwise records older than that many days go at Open.
    QTest::addColumn<int>("keepDays");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("for ever") << 0 << QStringList({"an hour", "3 days", "10 days"});
    QTest::newRow("5 days") << 5 << QStringList({"an hour", "3 days"});
    QTest::newRow("1 day") << 1 << QStringList({"an hour"});
}

// Records older than the days to keep go at open, with their thumbnails.
void TestHistory::Retention()
{
    QFETCH(int, keepDays);
    QFETCH(QStringList, kept);
    {
        THistory history(file);
        QVERIFY(history.Open());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const auto& [age, text] :
             {std::pair{now.addDays(-10), "10 days"}, std::pair{now.addDays(-3), "3 days"},
              std::pair{now.addSecs(-3600), "an hour"}}) {
            // Each record gets a 100-byte thumbnail, so the thumbnail table count shows which
            // thumbnails went with their records.
            THistoryRecord r = Share(QString::fromLatin1(text), QByteArray(100, 't'));
            // The time is set before Add, so the record is stored with its age.
            r.time = age;
            QVERIFY(history.Add(r));
        }
    }
    THistory history(file);
    // Retention applies at this Open, not at the writes above.
    QVERIFY(history.Open(keepDays));
    QCOMPARE(Descriptions(history.Last(10)), kept);
    TOtherConnection raw(file);
    // Thumbnails live in a table of their own; its row count must match the kept records.
    QCOMPARE(raw.Value(QStringLiteral("SELECT count(*) FROM thumbnail")).toInt(), kept.size());
}

void TestHistory::Search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("found");
    // Empty text matches all four, newest first, the empty description included.
    QTest::newRow("empty: all") << ""
                                << QStringList(
                                       {"", "Progress: 100% done", "Été à Lyon", "Sunset over the harbour"});
    QTest::newRow("description, other case") << "HARBOUR" << QStringList{"Sunset over the harbour"};
    QTest::newRow("accented, other case") << "ÉTÉ À" << QStringList{"Été à Lyon"};
    // Matches inside the address, case ignored: B2.png belongs to the second record.
    QTest::newRow("address") << "b2.PNG" << QStringList{"Été à Lyon"};
    // The short address set after the add is searched too, case ignored.
    QTest::newRow("short address made later") << "xyZq" << QStringList{"Été à Lyon"};
    // % and _ match only themselves: 0% only in the 100% description, _ only through C_3.png, the
    // third record's address.
    QTest::newRow("percent sign as written") << "0%" << QStringList{"Progress: 100% done"};
    QTest::newRow("underscore as written") << "_" << QStringList{"Progress: 100% done"};
    QTest::newRow("nothing") << "lighthouse" << QStringList();
}

void TestHistory::Search()
{
    QFETCH(QString, text);
    QFETCH(QStringList, found);
    THistory history(file);
    QVERIFY(history.Open());
    const QStringList addresses = {"https://pics.example.org/A1.png", "https://pics.example.org/B2.png",
                                   "https://pics.example.org/C_3.png", "https://pics.example.org/D4.png"};
    const QStringList descriptions = {"Sunset over the harbour", "Été à Lyon", "Progress: 100% done", ""};
    for (int i = 0; i < addresses.size(); ++i) {
        THistoryRecord r = Share(descriptions.at(i));
        r.address = addresses.at(i);
        QVERIFY(history.Add(r));
        if (i == 1)
            QVERIFY(history.SetShortAddress(r.id, QStringLiteral("https://tiny.example/xyzQ")));
    }
    // 0 as the before id starts from the newest record.
    QCOMPARE(Descriptions(history.Page(text, 0, 10)), found);
    // The model must agree with Page on the number of matches.
    THistoryModel model(history);
    model.SetSearch(text);
    QCOMPARE(model.rowCount(), found.size());
}

// Pages follow each other without a gap or a repeat, newest first; the model fetches them as a
// view scrolls, reads a thumbnail only for a row shown, and shows a new share at the top.
void TestHistory::Paging()
{
    THistory history(file);
    QVERIFY(history.Open());
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    // 320x200 gives a 160x100 thumbnail; only the newest record carries it.
    const QByteArray thumbnail = THistoryRecord::Thumbnail(picture);
    // Two model pages plus 50, so the model needs two more fetches.
    const int count = 2 * THistoryModel::kPage + 50;
    for (int i = 0; i < count; ++i) {
        THistoryRecord r =
            Share(QStringLiteral("share %1").arg(i), i == count - 1 ? thumbnail : QByteArray());
        QVERIFY(history.Add(r));
    }

    QStringList seen;
    qint64 before = 0;
    // Each page asks for ids below the last id of the page before, 200 at a time, until a page
    // comes back empty.
    for (QList<THistoryRecord> page; !(page = history.Page(QString(), before, 200)).isEmpty();
         before = page.last().id)
        seen += Descriptions(page);
    QCOMPARE(seen.size(), count);
    QCOMPARE(seen.first(), QStringLiteral("share %1").arg(count - 1));
    QCOMPARE(seen.last(), QStringLiteral("share 0"));
    // A set of the same size proves that no description repeats.
    QCOMPARE(QSet<QString>(seen.begin(), seen.end()).size(), count);

    THistoryModel model(history);
    // The model starts with one page of kPage rows.
    QCOMPARE(model.rowCount(), THistoryModel::kPage);
    while (model.canFetchMore(QModelIndex()))
        model.fetchMore(QModelIndex());
    QCOMPARE(model.rowCount(), count);
    QCOMPARE(model.index(count - 1, THistoryModel::colDescription).data().toString(),
             QStringLiteral("share 0"));
    // Row 0 is the newest, the only one with a thumbnail, decoded at 160x100; row 1 has none, so
    // its decoration is invalid.
    QCOMPARE(model.index(0, THistoryModel::colPicture).data(Qt::DecorationRole).value<QImage>().size(),
             QSize(160, 100));
    QVERIFY(!model.index(1, THistoryModel::colPicture).data(Qt::DecorationRole).isValid());

    THistoryRecord r = Share(QStringLiteral("newest"));
    QVERIFY(history.Add(r));
    // The model takes in the new share by itself, one row more at the top.
    QCOMPARE(model.rowCount(), count + 1);
    QCOMPARE(model.index(0, THistoryModel::colDescription).data().toString(), QStringLiteral("newest"));
    // IdRole gives the row's record id.
    QCOMPARE(model.index(0, THistoryModel::colAddress).data(THistoryModel::IdRole).toLongLong(), r.id);

    model.SetSearch(QStringLiteral("share 44"));
    QCOMPARE(model.rowCount(), 11); // 44 and 440 to 449
    // 11 matches fit in one page, so nothing is left to fetch.
    QVERIFY(!model.canFetchMore(QModelIndex()));
}

// Delete last share takes the newest still on the server; Remove from list and Clear take
// records away, and after Clear nothing of them stays in the files.
void TestHistory::DeletedRemovedCleared()
{
    THistory history(file);
    QVERIFY(history.Open());
    QList<qint64> ids;
    // The descriptions share a marker that is searched for in the raw bytes after Clear.
    for (const char* text : {"harbour-7Fq1", "harbour-7Fq2", "harbour-7Fq3"}) {
        THistoryRecord r = Share(QString::fromLatin1(text), Noise(3000));
        QVERIFY(history.Add(r));
        ids << r.id;
    }
    // Marks the newest as deleted on the server; the record stays listed with a deleted time.
    QVERIFY(history.MarkDeleted(ids[2]));
    QCOMPARE(history.NewestNotDeleted()->id, ids[1]);
    QVERIFY(history.Record(ids[2])->deleted.isValid());
    THistoryModel model(history);
    // Row 0 is the newest, the one marked deleted.
    QVERIFY(model.index(0, THistoryModel::colTime).data(THistoryModel::DeletedRole).toBool());
    QVERIFY(!model.index(1, THistoryModel::colTime).data(THistoryModel::DeletedRole).toBool());

    // Remove takes a list of ids; removing the middle record also drops its thumbnail.
    QVERIFY(history.Remove({ids[1]}));
    QCOMPARE(Descriptions(history.Last(10)), QStringList({"harbour-7Fq3", "harbour-7Fq1"}));
    QCOMPARE(history.NewestNotDeleted()->id, ids[0]);
    QVERIFY(history.Thumbnail(ids[1]).isEmpty());
    // The model drops the row without being told.
    QCOMPARE(model.rowCount(), 2);

    QVERIFY(history.Clear());
    QVERIFY(history.Last(10).isEmpty());
    QVERIFY(!history.NewestNotDeleted());
    QCOMPARE(model.rowCount(), 0);
    // The files must still exist, yet main file and WAL together keep no trace of the
    // descriptions.
    const QByteArray stored = ReadAll(file) + ReadAll(file + QStringLiteral("-wal"));
    QVERIFY(!stored.isEmpty());
    QVERIFY(!stored.contains("harbour-7Fq"));
}

// With HISTORY_WRITER_FILE set the binary is a writer child and returns its failure count;
// otherwise it runs the tests.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("HISTORY_WRITER_FILE"))
        return WriteShares();
    TestHistory test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_uHistory.moc"
