/*
 * Shows the stored events of one upload, chosen by setUploadDatabaseId(), as a read-only table.
 * rowCount() counts the events of m_uploadId, and data() fetches a row's event through entry(),
 * which uses the row number as an offset into the events ordered by id. Notifications arrive
 * through a subscription held from constructor to destructor; one for the upload shown makes the
 * view ask for everything again.
 */
#include "ui/models/MediaFileUploadEventTableModel.h"

#include "duvoz/duvoz/dao/KxMediaFileUploadDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadEventDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "util/RichText.h"

#include <QDateTime>
#include <QThread>

#include <string>

using EventDao = kx::MediaFileUploadEventDao;

MediaFileUploadEventTableModel::MediaFileUploadEventTableModel(QObject* parent) : QAbstractTableModel(parent)
{
    kx::MediaFileUploadNotifier::instance()->subscribe(this);
}

MediaFileUploadEventTableModel::~MediaFileUploadEventTableModel()
{
    // Once this returns no notification reaches the table, queued ones included.
    kx::MediaFileUploadNotifier::instance()->unsubscribe(this);
}

void MediaFileUploadEventTableModel::setUploadDatabaseId(int id)
{
    if (id == m_uploadId)
        return;
    // The id and the share type change inside one reset, so a view does not see the new upload's
    // events worded for the old destination.
    beginResetModel();
    m_uploadId = id;
    m_shareType = kx::MediaFileUploadDao::selectOneWithId(id).shareType;
    endResetModel();
}

int MediaFileUploadEventTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

int MediaFileUploadEventTableModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    const KxDatabase::Connection database = KxDatabase::database();
    if (!database)
        return 0;
    // Errors are logged by the table access and count as no rows.
    return EventDao::count(EventDao::UploadId, std::to_string(m_uploadId), *database);
}

QVariant MediaFileUploadEventTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case TimeColumn:
        return QStringLiteral("Time");
    case EventColumn:
        return QStringLiteral("Event");
    case DetailsColumn:
        return QStringLiteral("Details");
    default:
        return {};
    }
}

QVariant MediaFileUploadEventTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    // Handled ahead of the display role check, which turns away the other roles before they cost a
    // query.
    if (role == Qt::ToolTipRole && index.column() == EventColumn) {
        const kx::MediaFileUploadEvent event = entry(index.row());
        // The archive server's own text: a tooltip would take it for markup when it looks like a tag.
        return event.isEmpty() ? QVariant() : RichText::fromPlainText(QString::fromStdString(event.message));
    }
    if (role != Qt::DisplayRole)
        return {};
    const kx::MediaFileUploadEvent event = entry(index.row());
    if (event.isEmpty())
        return {};
    switch (index.column()) {
    case TimeColumn:
        // The timestamp is in seconds since 1970 and is shown in local time, the default of
        // fromSecsSinceEpoch().
        return QDateTime::fromSecsSinceEpoch(event.timestamp).toString(Qt::TextDate);
    case EventColumn:
        return QString::fromStdString(kx::MediaFileUploadEvent::typeToString(event.type, m_shareType));
    case DetailsColumn:
        return QString::fromStdString(event.message);
    default:
        return {};
    }
}

kx::MediaFileUploadEvent MediaFileUploadEventTableModel::entry(int row) const
{
    const KxDatabase::Connection database = KxDatabase::database();
    // A negative row is turned away here, because SQLite takes a negative offset as 0 and would
    // answer with the first event.
    if (!database || row < 0)
        return {};
    kx::dao::Query query;
    query.columns.emplace_back(EventDao::UploadId, std::to_string(m_uploadId));
    // The events in the order they were written; SQLite alone promises no order.
    query.orderBy.push_back({EventDao::Id, 0});
    // Row 0 is the upload's first event, and row 3 skips three. The offset counts only this
    // upload's events, since the condition above is applied first.
    query.offset = row;
    return EventDao::selectOne(query, *database);
}

void MediaFileUploadEventTableModel::onMediaFileUploadEvent(Event, int uploadId)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (uploadId != m_uploadId)
        return;
    // There is no cached state to change between the two calls; the reset alone makes attached
    // views count and read again.
    beginResetModel();
    endResetModel();
}
