/*
 * Shows chat messages as a flat table, one row per call ID, and merges times that arrive before or
 * after their message. A time for an unknown call ID waits in m_early until append() takes it into
 * the new row. Each time is set once: a later value for the same cell is refused. m_rowOf holds
 * row numbers, which stay right because rows are added at the end and removed only by clear().
 */
#include "debug/msgtest/ChatMessageModel.h"

#include <QStringList>

namespace msgtest {

ChatMessageModel::ChatMessageModel(QObject* parent) : QAbstractTableModel(parent) {}

int ChatMessageModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int ChatMessageModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 5;
}

// Gives sentAt for a column without a case of its own, so callers check the range first. The
// reference points into the message passed in.
QDateTime& ChatMessageModel::moment(ChatMessage& message, int column)
{
    switch (column) {
    case WfrColumn:
        return message.wfrAt;
    case ReceivedColumn:
        return message.receivedAt;
    case DeliveredColumn:
        return message.deliveredAt;
    default:
        return message.sentAt;
    }
}

QVariant ChatMessageModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_rows.size() || index.column() > CallIdColumn)
        return QVariant();
    // Copied because moment() takes a message it could change, while this method is const.
    ChatMessage message = m_rows.at(index.row());
    if (index.column() == CallIdColumn)
        return message.callId;
    const QDateTime& time = moment(message, index.column());
    return time.isValid() ? time.toString(QStringLiteral("HH:mm:ss")) : QString();
}

QVariant ChatMessageModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const QStringList headers{QStringLiteral("Sent"), QStringLiteral("WFR"), QStringLiteral("Received"),
                                     QStringLiteral("Delivered"), QStringLiteral("Call-ID")};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= headers.size())
        return QVariant();
    return headers.at(section);
}

bool ChatMessageModel::append(const ChatMessage& message)
{
    if (m_rowOf.contains(message.callId))
        return false;
    ChatMessage row = message;
    // Taking the entry also frees its waiting place, and gives an empty message when nothing
    // waited. The message's own times win; waiting ones only fill the gaps.
    ChatMessage early = m_early.take(message.callId);
    for (int column = SentColumn; column <= DeliveredColumn; ++column) {
        QDateTime& time = moment(row, column);
        if (!time.isValid())
            time = moment(early, column);
    }
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
    // Has to come before the append, while the size is still the new row's number.
    m_rowOf.insert(row.callId, m_rows.size());
    m_rows.append(row);
    // Every row is a message sent, whether or not its time is known.
    ++m_counts[SentColumn];
    for (int column = WfrColumn; column <= DeliveredColumn; ++column)
        m_counts[column] += moment(row, column).isValid() ? 1 : 0;
    endInsertRows();
    return true;
}

bool ChatMessageModel::update(const QString& callId, int column, const QDateTime& time)
{
    if (column < SentColumn || column > DeliveredColumn || !time.isValid())
        return false;
    const int r = row(callId);
    if (r < 0) {
        // The limit is on call IDs, not times: one that already waits can still gain its other
        // times when the store is full.
        if (!m_early.contains(callId) && m_early.size() >= MaxWaiting)
            return false;
        QDateTime& early = moment(m_early[callId], column);
        if (early.isValid())
            return false;
        early = time;
        return true;
    }
    QDateTime& cell = moment(m_rows[r], column);
    if (cell.isValid())
        return false;
    cell = time;
    // The row's own appending counted it as sent already.
    if (column != SentColumn)
        ++m_counts[column];
    const QModelIndex changed = index(r, column);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
    return true;
}

void ChatMessageModel::clear()
{
    beginResetModel();
    m_rows.clear();
    m_rowOf.clear();
    // Waiting times go too, so none from before the clearing can turn up in a later row.
    m_early.clear();
    m_counts = {};
    endResetModel();
}

int ChatMessageModel::row(const QString& callId) const
{
    return m_rowOf.value(callId, -1);
}

} // namespace msgtest
