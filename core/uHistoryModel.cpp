/*
 * Shows the history as a table, loading the listed columns a page of kPage rows at a time through
 * THistory::Page and fetching older pages as the view scrolls. Rows are kept newest first, so the
 * last row's id is the cursor for fetchMore. The model resets and reads from the top whenever the
 * THistory object emits Changed or the search text changes. Thumbnails are read only when a
 * picture cell is drawn, and are kept in a cache by id.
 */
#include "core/uHistoryModel.h"

#include "core/uHistory.h"

#include <QDateTime>
#include <QLocale>

THistoryModel::THistoryModel(THistory& store, QObject* parent) : QAbstractTableModel(parent), history(store)
{
    connect(&history, &THistory::Changed, this, &THistoryModel::Reload);
    // A first page shorter than kPage means there is nothing older to fetch.
    rows = Read(0, kPage);
    atEnd = rows.size() < kPage;
}

void THistoryModel::SetSearch(const QString& text)
{
    if (text == search)
        return;
    beginResetModel();
    search = text;
    rows = Read(0, kPage);
    atEnd = rows.size() < kPage;
    endResetModel();
}

void THistoryModel::Reload()
{
    beginResetModel();
    // All of them when all were shown, new ones included.
    const int count = std::max(int(rows.size()), kPage) + (atEnd ? kPage : 0);
    rows = Read(0, count);
    atEnd = rows.size() < count;
    // The cache is emptied because records may have been removed or replaced.
    thumbnails.clear();
    endResetModel();
}

QList<THistoryModel::TRow> THistoryModel::Read(qint64 beforeId, int count) const
{
    QList<TRow> read;
    const QList<THistoryRecord> page = history.Page(search, beforeId, count, THistory::TDetail::Listed);
    read.reserve(page.size());
    for (const THistoryRecord& r : page)
        read << TRow{r.id,
                     r.time.toMSecsSinceEpoch(),
                     r.deleted.isValid() ? r.deleted.toMSecsSinceEpoch() : -1,
                     r.description,
                     r.address,
                     r.shortAddress};
    return read;
}

int THistoryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

int THistoryModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : colCount;
}

bool THistoryModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && !atEnd;
}

void THistoryModel::fetchMore(const QModelIndex& parent)
{
    if (parent.isValid() || atEnd)
        return;
    // The oldest shown id is the cursor; with no rows yet, 0 reads from the newest.
    const QList<TRow> more = Read(rows.isEmpty() ? 0 : rows.last().id, kPage);
    // atEnd is set before the empty check, so a fetch that finds nothing stops further fetches.
    atEnd = more.size() < kPage;
    if (more.isEmpty())
        return;
    beginInsertRows(QModelIndex(), int(rows.size()), int(rows.size() + more.size() - 1));
    rows += more;
    endInsertRows();
}

QImage THistoryModel::ThumbnailOf(qint64 id) const
{
    if (const QImage* cached = thumbnails.object(id))
        return *cached;
    // QCache owns the inserted pointer and may delete it at once, so a copy is taken first. A
    // missing thumbnail gives a null image, which is cached too.
    auto* image = new QImage(QImage::fromData(history.Thumbnail(id), "PNG"));
    const QImage copy = *image;
    thumbnails.insert(id, image);
    return copy;
}

QVariant THistoryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows.size())
        return {};
    const TRow& r = rows.at(index.row());
    const auto local = [](qint64 ms) {
        return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime(),
                                  QLocale::ShortFormat);
    };
    switch (role) {
    case IdRole:
        return r.id;
    case AddressRole:
        return r.address;
    case ShortAddressRole:
        return r.shortAddress;
    case DeletedRole:
        // Read stores -1 for a record that was never deleted.
        return r.deleted >= 0;
    case Qt::DecorationRole:
        if (index.column() == colPicture) {
            const QImage image = ThumbnailOf(r.id);
            return image.isNull() ? QVariant() : QVariant(image);
        }
        return {};
    case Qt::DisplayRole:
        switch (index.column()) {
        case colTime:
            return local(r.time);
        case colDescription:
            return r.description;
        case colAddress:
            return r.address;
        default:
            return {};
        }
    case Qt::ToolTipRole:
        // A deleted record shows this tooltip on every column, before any address tooltip.
        if (r.deleted >= 0)
            return tr("Deleted from the server on %1").arg(local(r.deleted));
        // The address column shows both addresses only when a short one exists.
        if (index.column() == colAddress && !r.shortAddress.isEmpty())
            return r.address + u'\n' + r.shortAddress;
        return {};
    default:
        return {};
    }
}

QVariant THistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal display headers are named; the picture column has no title.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case colTime:
        return tr("Time");
    case colDescription:
        return tr("Description");
    case colAddress:
        return tr("Address");
    default:
        return {};
    }
}
