/*
 * Shows a message's attachments as rows without keeping a copy of the list: rowCount(), data() and
 * the look-ups read the message at the time of the call. attachmentAt() is the bounds check that
 * the row-based reads and writes share, and setField() is the common path of the two setters.
 * Since the list can change behind the model, whoever replaces it has to bracket that with the
 * begin and end calls.
 */
#include "connect/AttachmentModel.h"

#include "models/ChatMessage.h"
#include "qslog/QsLog.h"

using core::connect::ChatMessageAttachment;
using core::connect::ChatMessageAttachmentSharedPtr;

AttachmentModel::AttachmentModel(const core::connect::ChatMessage& message, QObject* parent)
    : QAbstractListModel(parent), m_message(&message)
{}

int AttachmentModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: an item has no children.
    if (parent.isValid())
        return 0;
    return static_cast<int>(m_message->attachments().size());
}

// An empty pointer stands for a row out of range, so callers test the result before using it.
ChatMessageAttachmentSharedPtr AttachmentModel::attachmentAt(int row) const
{
    const auto& list = m_message->attachments();
    if (row < 0 || row >= static_cast<int>(list.size()))
        return {};
    return list[static_cast<size_t>(row)];
}

QVariant AttachmentModel::data(const QModelIndex& index, int role) const
{
    // The range test relies on the roles being numbered without gaps from IdRole to ThumbnailRole.
    if (role < IdRole || role > ThumbnailRole || !index.isValid() || index.model() != this ||
        index.column() != 0)
        return {};
    // Held while read, so a replacement of the list cannot free it under us.
    const ChatMessageAttachmentSharedPtr attachment = attachmentAt(index.row());
    if (!attachment)
        return {};
    switch (role) {
    case IdRole:
        return attachment->id;
    case UuidRole:
        return attachment->uuid;
    case FileNameRole:
        return attachment->fileName;
    case StatusRole:
        return attachment->status;
    case ProgressRole:
        return attachment->progress;
    case ThumbnailRole:
        return attachment->thumbnail;
    default:
        return {};
    }
}

QHash<int, QByteArray> AttachmentModel::roleNames() const
{
    return {
        {IdRole, "id"},         {UuidRole, "uuid"},         {FileNameRole, "fileName"},
        {StatusRole, "status"}, {ProgressRole, "progress"}, {ThumbnailRole, "thumbnail"},
    };
}

int AttachmentModel::rowForId(uint id) const
{
    const auto& list = m_message->attachments();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] && list[i]->id == id)
            return static_cast<int>(i);
    return -1;
}

// The pointer to member picks which int field is written. An equal value ends here, so repeating a
// progress of 40 notifies no view.
void AttachmentModel::setField(int row, int ChatMessageAttachment::*field, int value)
{
    const ChatMessageAttachmentSharedPtr attachment = attachmentAt(row);
    if (!attachment || (*attachment).*field == value)
        return;
    (*attachment).*field = value;
    const QModelIndex changed = index(row, 0);
    // An empty role list tells views that any role may have changed.
    emit dataChanged(changed, changed, {});
}

void AttachmentModel::setStatus(int row, int status)
{
    setField(row, &ChatMessageAttachment::status, status);
}

void AttachmentModel::setProgress(int row, int progress)
{
    setField(row, &ChatMessageAttachment::progress, progress);
}

void AttachmentModel::emitDataChanged(const ChatMessageAttachmentSharedPtr& attachment)
{
    // The row is found by id rather than by pointer, so another object with the same id still
    // leads to it; a null attachment is logged with id 0.
    const uint id = attachment ? attachment->id : 0;
    const int row = attachment ? rowForId(id) : -1;
    if (row < 0) {
        QLOG_ERROR() << "AttachmentModel: Cannot find row for " << id;
        return;
    }
    const QModelIndex changed = index(row, 0);
    emit dataChanged(changed, changed, {});
}
