#include "core/uHistory.h"

#include "settings/uVersion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

namespace {
// Translates in the THistory context.
QString Tr(const char* text)
{
    return QCoreApplication::translate("THistory", text);
}

// SQLite's primary result codes (the driver may give extended ones: their low byte).
enum TSqliteCode {
    sqlPerm = 3,
    sqlBusy = 5,
    sqlLocked = 6,
    sqlReadOnly = 8,
    sqlCorrupt = 11,
    sqlFull = 13,
    sqlCantOpen = 14,
    sqlNotADatabase = 26
};

// Keeps the low byte of the driver's native code, so an extended code maps to its primary one: 267
// & 0xFF = 11, which is sqlCorrupt. A code that is not a number gives -1, which matches no case in
// IsDamage or Explain.
int CodeOf(const QSqlError& e)
{
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok);
    return ok ? code & 0xFF : -1;
}

// Only these two codes make OpenFile and Write move the file aside and try again; every other
// error is just explained.
bool IsDamage(const QSqlError& e)
{
    const int code = CodeOf(e);
    return code == sqlCorrupt || code == sqlNotADatabase;
}

// Returns an invalid QSqlError on success, so callers throughout this file test isValid() to
// detect a failure.
QSqlError Exec(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery q(db);
    return q.exec(sql) ? QSqlError() : q.lastError();
}

// PrepareSchema runs these in order inside its transaction, and only when user_version is 0.
const char* const kSchema[] = {
    // The time in milliseconds since 1970 UTC; lists as JSON arrays of texts; `search` holds the
    // description, the address and the short address case-folded, for a search in any case.
    "CREATE TABLE IF NOT EXISTS share ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL, destination TEXT, account TEXT,"
    " remote_name TEXT, side_names TEXT, address TEXT, short_address TEXT, description TEXT,"
    " width INTEGER, height INTEGER, bytes INTEGER, kind TEXT, remote_paths TEXT, object_keys TEXT,"
    " deletion_address TEXT, deleted INTEGER, search TEXT)",
    "CREATE INDEX IF NOT EXISTS share_time ON share (time)",
    // Apart, so that the list's queries read small rows.
    "CREATE TABLE IF NOT EXISTS thumbnail (id INTEGER PRIMARY KEY, png BLOB)",
};

// The listed columns first: a list's page reads only those.
const QString kColumns = QStringLiteral(
    "id, time, destination, address, short_address, description, deleted, account, remote_name, side_names, "
    "width, height, bytes, kind, remote_paths, object_keys, deletion_address");
// These are the first seven columns of kColumns, in the same order, so FromRow reads both lists by
// the same indexes and stops after index 6 for TDetail::Listed.
const QString kListedColumns =
    QStringLiteral("id, time, destination, address, short_address, description, deleted");

QString Json(const QStringList& list)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact));
}

// Text that is not a JSON array, an empty or NULL column included, gives an empty list, because
// array() of such a document is empty.
QStringList List(const QString& json)
{
    QStringList list;
    for (const QJsonValue& v : QJsonDocument::fromJson(json.toUtf8()).array())
        list << v.toString();
    return list;
}

// The fields are joined by newlines and case-folded the same way Page folds the search, so a match
// is found in any case.
QString SearchText(const QString& description, const QString& address, const QString& shortAddress)
{
    return (description + u'\n' + address + u'\n' + shortAddress).toCaseFolded();
}

// An invalid time is stored as NULL, and TimeOf maps NULL back to an invalid QDateTime; this is
// how an unset deleted time makes the round trip.
QVariant Time(const QDateTime& t)
{
    return t.isValid() ? QVariant(t.toMSecsSinceEpoch()) : QVariant();
}

QDateTime TimeOf(const QVariant& v)
{
    return v.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(v.toLongLong(), Qt::UTC);
}

THistoryRecord FromRow(const QSqlQuery& q, THistory::TDetail detail = THistory::TDetail::All)
{
    THistoryRecord r;
    r.id = q.value(0).toLongLong();
    r.time = TimeOf(q.value(1));
    r.destination = q.value(2).toString();
    r.address = q.value(3).toString();
    r.shortAddress = q.value(4).toString();
    r.description = q.value(5).toString();
    r.deleted = TimeOf(q.value(6));
    if (detail == THistory::TDetail::Listed)
        return r;
    r.account = q.value(7).toString();
    r.remoteName = q.value(8).toString();
    r.sideNames = List(q.value(9).toString());
    r.size = QSize(q.value(10).toInt(), q.value(11).toInt());
    r.bytes = q.value(12).toLongLong();
    r.kind = q.value(13).toString();
    r.remotePaths = List(q.value(14).toString());
    r.objectKeys = List(q.value(15).toString());
    r.deletionAddress = q.value(16).toString();
    return r;
}

// Makes the missing folders of `path` private, as the XDG rules ask.
bool MakeFolders(const QString& path)
{
    // Recurses up to the first folder that exists, then makes each missing folder on the way back
    // with owner-only rwx. Reaching a path that is its own parent fails. A mkdir that fails still
    // counts when the folder exists afterwards, as when another process made it meanwhile.
    if (QFileInfo(path).isDir())
        return true;
    const QString parent = QFileInfo(path).path();
    if (parent == path || !MakeFolders(parent))
        return false;
    return QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
           QFileInfo(path).isDir();
}

// Any group or other bit; OpenFile narrows an existing file that has one of them to owner read and
// write.
constexpr QFile::Permissions kShared = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                       QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
} // namespace

// Each object gets its own connection name from a process-wide atomic counter, so two THistory
// objects never share one QSqlDatabase connection. Nothing is opened here; Open or the first write
// or query does that.
THistory::THistory(const QString& fileName, QObject* parent) : QObject(parent), file(fileName)
{
    static std::atomic<int> count{0};
    connection = QStringLiteral("velbrook-history-%1").arg(++count);
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
}

THistory::~THistory()
{
    Close();
    // The handle is dropped before removeDatabase, since Qt warns and keeps the connection while a
    // QSqlDatabase still refers to it.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection);
}

QString THistory::DefaultFileName()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base)) // a relative value is ignored, as XDG asks
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(
        base + QStringLiteral("/" VELBROOK_COMPANY_NAME "/" VELBROOK_PRODUCT_NAME "/history.sqlite"));
}

// Pruning runs only when the file is writable, and it does not announce a failure. The result is
// open rather than true because the pruning Write closes the file when it moves a damaged one
// aside, and may fail to reopen it.
bool THistory::Open(int keepDays)
{
    if (!OpenFile())
        return false;
    if (keepDays > 0 && !readOnly)
        RemoveOlderThan(QDateTime::currentDateTimeUtc().addDays(-keepDays));
    return open;
}

bool THistory::OpenFile()
{
    Close();
    // An invalid connection means addDatabase found no QSQLITE driver.
    if (!db.isValid()) {
        error = Tr("The history needs the SQLite driver of Qt (package libqt6sql6-sqlite).");
        return false;
    }
    // Two passes at most: the second runs only after a damaged file was moved aside, and opens the
    // new file at the same name.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QFileInfo info(file);
        if (info.isDir()) {
            error = Tr("The history file %1 is a folder.").arg(file);
            return false;
        }
        if (!MakeFolders(info.absolutePath())) {
            error = Tr("The folder of the history file %1 cannot be made.").arg(file);
            return false;
        }
        // Made private before SQLite opens it; its journal files take the same mode.
        QFile made(file);
        if (!info.exists() &&
            !made.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner) &&
            !QFileInfo::exists(file)) { // another instance may have made it just now
            error = Tr("The history file %1 cannot be written.").arg(file);
            return false;
        }
        made.close();
        // Narrows the permissions of an existing file before SQLite opens it.
        if (info.exists() && (info.permissions() & kShared))
            QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        db.setDatabaseName(file);
        // The busy timeout is applied at each open, so SetBusyTimeout has effect only on the next
        // open.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
        // A failure to open or to prepare the schema becomes e; an invalid e means both succeeded.
        const QSqlError e = db.open() ? PrepareSchema() : db.lastError();
        if (!e.isValid()) {
            open = true;
            error.clear();
            return true;
        }
        // Only a damage code, on the first pass, followed by a successful move leads to the second
        // pass; any other case is explained and the connection closed.
        if (!IsDamage(e) || attempt > 0 || !MoveAside()) {
            error = Explain(e);
            Close();
            return false;
        }
    }
    return false;
}

QSqlError THistory::PrepareSchema()
{
    // WAL lets another instance read while this one writes; NORMAL keeps the file whole through
    // a crash, only the last share may be lost on a power cut. Removed records are overwritten.
    for (const char* pragma :
         {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA secure_delete=ON"})
        if (const QSqlError e = Exec(db, QString::fromLatin1(pragma)); e.isValid())
            return e;
    // Reads the file's user_version into v; the returned error is invalid on success.
    const auto version = [this](int& v) {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
            return q.lastError();
        v = q.value(0).toInt();
        return QSqlError();
    };
    int v = 0;
    if (const QSqlError e = version(v); e.isValid())
        return e;
    // A newer version's file is read, never changed.
    readOnly = v > kSchemaVersion;
    // An equal version needs nothing, and a newer one must not be touched.
    if (v >= kSchemaVersion)
        return {};
    // Made once, even when two instances start together.
    QSqlError e = Exec(db, QStringLiteral("BEGIN IMMEDIATE"));
    if (e.isValid())
        return e;
    // user_version is read again once the write lock is held. If another instance made the schema
    // meanwhile, v is no longer 0, the creation steps are skipped and only COMMIT runs.
    e = version(v);
    // Each step runs only while no error has occurred, so the first failure skips the rest and
    // leads to ROLLBACK.
    for (const char* sql : kSchema)
        if (!e.isValid() && v == 0)
            e = Exec(db, QString::fromLatin1(sql));
    if (!e.isValid() && v == 0)
        e = Exec(db, QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion));
    if (!e.isValid())
        e = Exec(db, QStringLiteral("COMMIT"));
    if (e.isValid())
        Exec(db, QStringLiteral("ROLLBACK"));
    return e;
}

void THistory::Close()
{
    if (db.isOpen())
        db.close();
    open = false;
    // readOnly is reset because PrepareSchema sets it anew at each open.
    readOnly = false;
}

// Opens the connection only for this check and closes it again. A missing file or an open that
// fails counts as not damaged, and MoveAside then treats the name as already replaced.
bool THistory::StillDamaged()
{
    // The connection may have seen a file another instance has already replaced: what counts is
    // the file now at the name, checked whole before it is moved.
    if (!QFileInfo::exists(file) || !db.open())
        return false;
    QSqlQuery q(db);
    const bool damaged = !q.exec(QStringLiteral("PRAGMA quick_check(1)")) || !q.next() ||
                         q.value(0).toString() != QLatin1String("ok");
    q.finish();
    Close();
    return damaged;
}

bool THistory::MoveAside()
{
    Close();
    if (!StillDamaged())
        return true;
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = file + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = file + QStringLiteral(".damaged-") + stamp + u'-' + QString::number(n);
    // A failed rename returns false, so the caller reports the damage instead of trying again.
    if (!QFile::rename(file, aside))
        return false;
    // The journal stays with its file (SQLite finds it by that name); the shared memory is rebuilt.
    if (QFileInfo::exists(file + QStringLiteral("-wal")))
        QFile::rename(file + QStringLiteral("-wal"), aside + QStringLiteral("-wal"));
    QFile::remove(file + QStringLiteral("-shm"));
    emit MovedAside(
        Tr("The history file was damaged. It was moved to %1 and a new history was started.").arg(aside));
    return true;
}

// Maps the primary code to a message naming the file; unknown codes keep the driver's own text as
// %2.
QString THistory::Explain(const QSqlError& e) const
{
    switch (CodeOf(e)) {
    case sqlFull:
        return Tr("The disk that holds the history file %1 is full.").arg(file);
    case sqlBusy:
    case sqlLocked:
        return Tr("Another Velbrook kept the history file %1 busy.").arg(file);
    case sqlPerm:
    case sqlReadOnly:
    case sqlCantOpen:
        return Tr("The history file %1 cannot be written.").arg(file);
    case sqlCorrupt:
    case sqlNotADatabase:
        return Tr("The history file %1 is damaged.").arg(file);
    default:
        return Tr("The history file %1 cannot be used: %2").arg(file, e.text());
    }
}

// Always returns false, so callers can return it directly. The message is stored each time, but
// WriteFailed fires once until a successful Write clears failureTold.
bool THistory::Failed(const QString& message, bool tell)
{
    error = message;
    if (tell && !failureTold) {
        failureTold = true;
        emit WriteFailed(Tr("The history could not be written. %1").arg(message));
    }
    return false;
}

bool THistory::Write(const std::function<QSqlError(QSqlDatabase&)>& work, bool tell)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A closed history is reopened on each write, so a history that failed to open is tried
        // again later.
        if (!open && !OpenFile())
            return Failed(error, tell);
        if (readOnly)
            return Failed(Tr("The history file %1 was written by a newer version of Velbrook.").arg(file),
                          tell);
        // BEGIN IMMEDIATE takes the write lock before work runs, waiting up to the busy timeout
        // while another instance writes.
        QSqlError e = Exec(db, QStringLiteral("BEGIN IMMEDIATE"));
        if (!e.isValid()) {
            e = work(db);
            if (!e.isValid())
                e = Exec(db, QStringLiteral("COMMIT"));
            // A failure of work or of COMMIT rolls back; the result of ROLLBACK itself is ignored.
            if (e.isValid())
                Exec(db, QStringLiteral("ROLLBACK"));
        }
        if (!e.isValid()) {
            error.clear();
            failureTold = false;
            // Changed is emitted only after a commit; THistoryModel reloads on it.
            emit Changed();
            return true;
        }
        if (!IsDamage(e) || attempt > 0 || !MoveAside())
            return Failed(Explain(e), tell);
    }
    return false;
}

// A record without a time is stamped now in UTC. The record is changed in place: its time here,
// and its id from lastInsertId inside the transaction.
bool THistory::Add(THistoryRecord& r)
{
    if (!r.time.isValid())
        r.time = QDateTime::currentDateTimeUtc();
    return Write([&r](QSqlDatabase& d) {
        QSqlQuery q(d);
        q.prepare(QStringLiteral("INSERT INTO share (time, destination, account, remote_name, side_names, "
                                 "address, short_address, description, width, height, bytes, kind, "
                                 "remote_paths, object_keys, deletion_address, deleted, search) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        // The values follow the column list of the INSERT one to one, so a new column needs a new
        // entry in both, in the same place.
        for (const QVariant& v :
             {Time(r.time), QVariant(r.destination), QVariant(r.account), QVariant(r.remoteName),
              QVariant(Json(r.sideNames)), QVariant(r.address), QVariant(r.shortAddress),
              QVariant(r.description), QVariant(r.size.width()), QVariant(r.size.height()), QVariant(r.bytes),
              QVariant(r.kind), QVariant(Json(r.remotePaths)), QVariant(Json(r.objectKeys)),
              QVariant(r.deletionAddress), Time(r.deleted),
              QVariant(SearchText(r.description, r.address, r.shortAddress))})
            q.addBindValue(v);
        if (!q.exec())
            return q.lastError();
        r.id = q.lastInsertId().toLongLong();
        // The thumbnail row takes the share's id and is written in the same transaction, so the
        // two rows commit together or not at all.
        if (r.thumbnail.isEmpty())
            return QSqlError();
        QSqlQuery t(d);
        t.prepare(QStringLiteral("INSERT INTO thumbnail (id, png) VALUES (?, ?)"));
        t.addBindValue(r.id);
        t.addBindValue(r.thumbnail);
        return t.exec() ? QSqlError() : t.lastError();
    });
}

// The search text is rebuilt from the stored description and address with the new short address.
// An unknown id writes nothing and gives no error, so Write still reports success and emits
// Changed.
bool THistory::SetShortAddress(qint64 id, const QString& shortAddress)
{
    return Write([&](QSqlDatabase& d) {
        QSqlQuery q(d);
        q.prepare(QStringLiteral("SELECT description, address FROM share WHERE id = ?"));
        q.addBindValue(id);
        if (!q.exec())
            return q.lastError();
        if (!q.next())
            return QSqlError();
        const QString search = SearchText(q.value(0).toString(), q.value(1).toString(), shortAddress);
        // Ends the read before the update runs on the same connection.
        q.finish();
        QSqlQuery u(d);
        u.prepare(QStringLiteral("UPDATE share SET short_address = ?, search = ? WHERE id = ?"));
        u.addBindValue(shortAddress);
        u.addBindValue(search);
        u.addBindValue(id);
        return u.exec() ? QSqlError() : u.lastError();
    });
}

bool THistory::MarkDeleted(qint64 id, const QDateTime& when)
{
    return Write([&](QSqlDatabase& d) {
        QSqlQuery q(d);
        q.prepare(QStringLiteral("UPDATE share SET deleted = ? WHERE id = ?"));
        // An invalid time is replaced by now, so MarkDeleted always stores a time.
        q.addBindValue(Time(when.isValid() ? when : QDateTime::currentDateTimeUtc()));
        q.addBindValue(id);
        return q.exec() ? QSqlError() : q.lastError();
    });
}

// One prepared statement per table is run again for each id, thumbnails first. An unknown id
// deletes nothing, and an empty list commits an empty transaction.
bool THistory::Remove(const QList<qint64>& ids)
{
    return Write([&](QSqlDatabase& d) {
        for (const char* sql : {"DELETE FROM thumbnail WHERE id = ?", "DELETE FROM share WHERE id = ?"}) {
            QSqlQuery q(d);
            q.prepare(QString::fromLatin1(sql));
            for (const qint64 id : ids) {
                q.addBindValue(id);
                if (!q.exec())
                    return q.lastError();
            }
        }
        return QSqlError();
    });
}

bool THistory::Clear()
{
    const bool cleared = Write([](QSqlDatabase& d) {
        for (const char* sql : {"DELETE FROM thumbnail", "DELETE FROM share"})
            if (const QSqlError e = Exec(d, QString::fromLatin1(sql)); e.isValid())
                return e;
        return QSqlError();
    });
    // The freed pages leave the file, and the journal that still holds the records is emptied
    // (when no other instance reads at this moment).
    if (cleared) {
        // VACUUM cannot run inside a transaction, so it follows Write's commit. Its result and the
        // checkpoint's are ignored, and the method's result stays that of the deletion.
        Exec(db, QStringLiteral("VACUUM"));
        Exec(db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    return cleared;
}

bool THistory::RemoveOlderThan(const QDateTime& limit)
{
    // Thumbnails are chosen by their share rows' times before those rows go. With tell false, a
    // failure at Open is kept in LastError but not announced. For example, Open(30) removes every
    // share stamped more than 30 days before now.
    return Write(
        [&](QSqlDatabase& d) {
            for (const char* sql : {"DELETE FROM thumbnail WHERE id IN (SELECT id FROM share WHERE time < ?)",
                                    "DELETE FROM share WHERE time < ?"}) {
                QSqlQuery q(d);
                q.prepare(QString::fromLatin1(sql));
                q.addBindValue(limit.toMSecsSinceEpoch());
                if (!q.exec())
                    return q.lastError();
            }
            return QSqlError();
        },
        false);
}

bool THistory::Readable()
{
    // Opens the file for a query when it is not open; a read-only file from a newer version is
    // still read.
    return open || OpenFile();
}

// Paging uses the id as the cursor: passing the oldest shown id as beforeId gives the next older
// rows. For example, beforeId 10 with count 3 gives at most ids 9, 8 and 7, with gaps where rows
// were removed. A count of 0 or less returns an empty page.
QList<THistoryRecord> THistory::Page(const QString& search, qint64 beforeId, int count, TDetail detail)
{
    QList<THistoryRecord> page;
    if (count <= 0 || !Readable())
        return page;
    // WHERE 1 lets each optional filter join with AND, and the values are bound in the order their
    // placeholders were added.
    QString sql = QStringLiteral("SELECT ") + (detail == TDetail::All ? kColumns : kListedColumns) +
                  QStringLiteral(" FROM share WHERE 1");
    if (beforeId > 0)
        sql += QStringLiteral(" AND id < ?");
    const QString folded = search.toCaseFolded();
    // The search is folded like the stored text and found with instr, so "ABC" matches "abc"
    // anywhere in the three fields.
    if (!folded.isEmpty())
        sql += QStringLiteral(" AND instr(search, ?) > 0");
    sql += QStringLiteral(" ORDER BY id DESC LIMIT ?");
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(sql);
    if (beforeId > 0)
        q.addBindValue(beforeId);
    if (!folded.isEmpty())
        q.addBindValue(folded);
    q.addBindValue(count);
    if (!q.exec()) {
        // A failed query is explained in LastError but not announced through WriteFailed.
        error = Explain(q.lastError());
        return page;
    }
    while (q.next())
        page << FromRow(q, detail);
    return page;
}

std::optional<THistoryRecord> THistory::NewestNotDeleted()
{
    if (!Readable())
        return {};
    QSqlQuery q(db);
    // A share that was never deleted has a NULL deleted column, as written by Time.
    if (!q.exec(QStringLiteral("SELECT ") + kColumns +
                QStringLiteral(" FROM share WHERE deleted IS NULL ORDER BY id DESC LIMIT 1")) ||
        !q.next())
        return {};
    return FromRow(q);
}

std::optional<THistoryRecord> THistory::Record(qint64 id)
{
    if (!Readable())
        return {};
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT ") + kColumns + QStringLiteral(" FROM share WHERE id = ?"));
    q.addBindValue(id);
    if (!q.exec() || !q.next())
        return {};
    THistoryRecord r = FromRow(q);
    // The thumbnail is read by a second query; a share without one leaves it empty.
    r.thumbnail = Thumbnail(id);
    return r;
}

QByteArray THistory::Thumbnail(qint64 id)
{
    if (!Readable())
        return {};
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT png FROM thumbnail WHERE id = ?"));
    q.addBindValue(id);
    if (!q.exec() || !q.next())
        return {};
    return q.value(0).toByteArray();
}
