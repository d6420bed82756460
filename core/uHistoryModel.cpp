#include "core/uHistoryModel.h"

#include "core/uHistory.h"

#include <QLocale>

THistoryModel::THistoryModel(THistory& store, QObject* parent) : QAbstractTableModel(parent), history(store)
{
    connect(&history, &THistory::Changed, this, &THistoryModel::Reload);
    rows = history.Page(search, 0, kPage);
    atEnd = rows.size() < kPage;
}

void THistoryModel::SetSearch(const QString& text)
{
    if (text == search)
        return;
    beginResetModel();
    search = text;
    rows = history.Page(search, 0, kPage);
    atEnd = rows.size() < kPage;
    endResetModel();
}

void THistoryModel::Reload()
{
    beginResetModel();
    // All of them when all were shown, new ones included.
    const int count = std::max(int(rows.size()), kPage) + (atEnd ? kPage : 0);
    rows = history.Page(search, 0, count);
    atEnd = rows.size() < count;
    thumbnails.clear();
    endResetModel();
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
    const QList<THistoryRecord> more = history.Page(search, rows.isEmpty() ? 0 : rows.last().id, kPage);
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
    auto* image = new QImage(QImage::fromData(history.Thumbnail(id), "PNG"));
    const QImage copy = *image;
    thumbnails.insert(id, image);
    return copy;
}

QVariant THistoryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows.size())
        return {};
    const THistoryRecord& r = rows.at(index.row());
    switch (role) {
    case IdRole:
        return r.id;
    case AddressRole:
        return r.address;
    case ShortAddressRole:
        return r.shortAddress;
    case DeletedRole:
        return r.deleted.isValid();
    case Qt::DecorationRole:
        if (index.column() == colPicture) {
            const QImage image = ThumbnailOf(r.id);
            return image.isNull() ? QVariant() : QVariant(image);
        }
        return {};
    case Qt::DisplayRole:
        switch (index.column()) {
        case colTime:
            return QLocale().toString(r.time.toLocalTime(), QLocale::ShortFormat);
        case colDescription:
            return r.description;
        case colAddress:
            return r.address;
        default:
            return {};
        }
    case Qt::ToolTipRole:
        if (r.deleted.isValid())
            return tr("Deleted from the server on %1")
                .arg(QLocale().toString(r.deleted.toLocalTime(), QLocale::ShortFormat));
        if (index.column() == colAddress && !r.shortAddress.isEmpty())
            return r.address + u'\n' + r.shortAddress;
        return {};
    default:
        return {};
    }
}

QVariant THistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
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
