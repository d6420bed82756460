#pragma once

#include "core/uHistoryRecord.h"

#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <optional>

class QSqlError;

// The upload history: one record per share in an SQLite file (WAL journal, mode 0600) that
// several running instances may write at once. Nothing here throws: a history that cannot be
// written never stops a share. A write that fails returns false, and the first failure since
// the last success is told through WriteFailed; a damaged file is moved aside as
// "<file>.damaged-<time>" and a new history started in its place.
// One object per thread: its connection belongs to the thread that made it.
class THistory : public QObject
{
    Q_OBJECT
public:
    // The schema's version (the file's user_version).
    static constexpr int kSchemaVersion = 1;

    explicit THistory(const QString& fileName = DefaultFileName(), QObject* parent = nullptr);
    ~THistory() override;

    // $XDG_DATA_HOME (else ~/.local/share), then "Korvath/Velbrook/history.sqlite".
    static QString DefaultFileName();
    QString FileName() const { return file; }

    // How long a write waits while another instance writes; before Open. 3 s by default.
    void SetBusyTimeout(int ms) { busyTimeoutMs = ms; }

    // Opens the file, making it (0600, in missing folders made 0700) and its tables when they
    // are missing, and removes the records older than `keepDays` days (0 keeps them all). False
    // when the history cannot be used now; LastError() says why, and a later write tries again.
    bool Open(int keepDays = 0);
    bool IsOpen() const { return open; }
    // The last failure's text, for the user; empty after a success.
    QString LastError() const { return error; }

    // Writes one share in one transaction and gives `record` its id.
    bool Add(THistoryRecord& record);
    bool SetShortAddress(qint64 id, const QString& shortAddress);
    bool MarkDeleted(qint64 id, const QDateTime& when = QDateTime::currentDateTimeUtc());
    bool Remove(const QList<qint64>& ids);
    // Removes every record; what they held does not stay in the file.
    bool Clear();
    bool RemoveOlderThan(const QDateTime& limit);

    // What a page's records hold: everything but the thumbnail, or only what a list shows (id,
    // time, destination, address, short address, description, deleted).
    enum class TDetail { All, Listed };
    // Newest first (in the order they were written), without thumbnails: at most `count`
    // records older than the record `beforeId` (0: from the newest) whose description, address
    // or short address holds `search` in any case (empty: all). Empty when the file cannot be read.
    QList<THistoryRecord> Page(const QString& search, qint64 beforeId, int count,
                               TDetail detail = TDetail::All);
    QList<THistoryRecord> Last(int count) { return Page(QString(), 0, count); }
    std::optional<THistoryRecord> NewestNotDeleted();
    // One record with its thumbnail.
    std::optional<THistoryRecord> Record(qint64 id);
    QByteArray Thumbnail(qint64 id);

signals:
    // A record was written, changed or removed by this object.
    void Changed();
    void WriteFailed(const QString& message);
    // The damaged file was moved aside; the message says where.
    void MovedAside(const QString& message);

private:
    bool OpenFile();
    QSqlError PrepareSchema();
    void Close();
    bool StillDamaged();
    // Moves the damaged file aside; true also when the file now at the name is whole.
    bool MoveAside();
    // Runs `work` in one write transaction, opening the file when needed; a damaged file is
    // moved aside and `work` runs again in the new one.
    // `tell`: a failure is told through WriteFailed.
    bool Write(const std::function<QSqlError(QSqlDatabase&)>& work, bool tell = true);
    bool Failed(const QString& message, bool tell);
    // Opens the file for a query when it is not open; false when it cannot be.
    bool Readable();
    QString Explain(const QSqlError& e) const;

    QString file;
    QString connection;
    QSqlDatabase db;
    int busyTimeoutMs = 3000;
    bool open = false;
    bool readOnly = false; // written by a newer version: read, never written
    bool failureTold = false;
    QString error;
};
