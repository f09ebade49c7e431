#pragma once

#include "models/ChatMessageAttachment.h"

#include <QAbstractListModel>

namespace core::connect {
class ChatMessage;
}

// The attachments of one chat message as a list with named roles. The rows
// are the message's own shared attachment objects, so a change made here is
// seen by every holder. The message is not owned: the message model that
// makes this model deletes it no later than the message.
class AttachmentModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        UuidRole,
        FileNameRole,
        StatusRole,
        ProgressRole,
        ThumbnailRole,
    };

    AttachmentModel(const core::connect::ChatMessage& message, QObject* parent);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The first row of the attachment with that id, -1 when none.
    int rowForId(uint id) const;
    // Change the shared attachment of the row; dataChanged only on a real change.
    void setStatus(int row, int status);
    void setProgress(int row, int progress);
    void emitDataChanged(const core::connect::ChatMessageAttachmentSharedPtr& attachment);

    // The message's attachment list is about to be replaced as a whole, and
    // has been: views see a reset rather than rows that change under them.
    void beginReplaceAttachments() { beginResetModel(); }
    void endReplaceAttachments() { endResetModel(); }

private:
    core::connect::ChatMessageAttachmentSharedPtr attachmentAt(int row) const;
    void setField(int row, int core::connect::ChatMessageAttachment::*field, int value);

    const core::connect::ChatMessage* m_message;
};
