#pragma once

#include <QAbstractTableModel>
#include <QCache>
#include <QImage>
#include <QList>

class THistory;

// The upload history for a view: newest first, a page at a time as the view scrolls
// (canFetchMore / fetchMore), thumbnails read only for the rows shown and kept in a small cache.
// It follows the changes its history object makes.
class THistoryModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum TColumn { colPicture, colTime, colDescription, colAddress, colCount };
    // Roles every column answers.
    enum TRole { IdRole = Qt::UserRole + 1, AddressRole, ShortAddressRole, DeletedRole };
    static constexpr int kPage = 200;

    explicit THistoryModel(THistory& store, QObject* parent = nullptr);

    // Shows only the records whose description, address or short address holds `text`, in any
    // case; empty shows all.
    void SetSearch(const QString& text);
    QString Search() const { return search; }
    // The id of the record shown at `row` (THistory::Record gives all of it).
    qint64 Id(int row) const { return rows.at(row).id; }
    // Reads the rows shown again (as many as are loaded).
    void Reload();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    // What a row shows, small: a view scrolled to the end holds every one of them.
    struct TRow
    {
        qint64 id = 0;
        qint64 time = 0;     // milliseconds since 1970 UTC
        qint64 deleted = -1; // the same, -1 while on the server
        QString description, address, shortAddress;
    };
    QList<TRow> Read(qint64 beforeId, int count) const;
    QImage ThumbnailOf(qint64 id) const;

    THistory& history;
    QList<TRow> rows;
    bool atEnd = false;
    QString search;
    // A screenful of thumbnails and some more; a decoded one is 100 KiB at most.
    mutable QCache<qint64, QImage> thumbnails{256};
};
