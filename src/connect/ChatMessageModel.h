#pragma once

#include "core/connect/store/DBHelperConversation.h"
#include "models/ChatMessage.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>

#include <vector>

class AttachmentModel;

// The loaded messages of the one conversation the chat pane shows, oldest
// first. It owns every message it holds and reads them through the chat store
// on the GUI thread's connection, a page, an id range or a period at a time,
// never the whole conversation; it never writes.
//
// Rows are those of the visible list: every message, or only those whose text
// holds the filter. A message of another conversation is refused; a message
// whose uuid is loaded already replaces the loaded one's fields in place.
class ChatMessageModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using ChatMessage = core::connect::ChatMessage;

    enum Roles {
        MessageTextRole = Qt::UserRole + 1,
        FooterTextRole,
        SentByUserRole,
        RequiresAcknowledgementRole,
        AcknowledgedRole,
        UuidRole,
        StatusRole,
        ReadRole,
        RequiresAttentionRole,
        AttachmentFileNameRole,
        AttachmentStatusRole,
        AttachmentProgressRole,
        AttachmentsModelRole,
    };

    // The size of a page of earlier messages the chat pane asks for.
    static constexpr int pageSize = 10;

    explicit ChatMessageModel(QObject* parent = nullptr);
    ~ChatMessageModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return rowCount(); }

    // The line under a message bubble; the printed one offers no options.
    static QString footerText(const ChatMessage& message, bool forPrinting);

    // The messages from the one with `firstId` up to the one with `endId`
    // (excluded), in the store's page order.
    void loadMessagesFromToId(int conversationId, int firstId, int endId);
    void loadConversationFromDate(int conversationId, long since);
    // The page of messages before the one with `belowId` in the store's page
    // order (an id no message has: the newest page); whether the page was
    // full, so earlier ones may remain.
    bool loadPreviousMessages(int conversationId, int belowId, int count);
    // The place of a message in page order: the loaded record's (its row may
    // be gone meanwhile), else the stored row's, else the end.
    core::connect::PagePlace placeOf(int messageId) const;
    bool hasPreviousMessages() const { return m_hasPreviousMessages; }

    void appendTakeOwnership(ChatMessage* message);
    // A copy, sharing the attachment objects.
    void append(const ChatMessage& message);
    // Takes the message out. The object stays valid until the event that
    // removed it has been handled, so a caller holding it can finish with it.
    void remove(const QString& uuid);

    void clear();
    void clearButPreserveConversationId();

    // Every loaded message, oldest first, whatever the filter shows.
    const QList<ChatMessage*>& messages() const { return m_messages; }
    // The message at a visible row, null outside the rows.
    ChatMessage* at(int row) const;
    // By uuid in every loaded message, the filter aside; null when none.
    ChatMessage* message(const QString& uuid) const;
    int indexFromUuid(const QString& uuid) const;
    int indexFromUuidIgnoreFilter(const QString& uuid) const;
    Q_INVOKABLE int indexOfId(int id) const;

    void emitDataChanged(int row);
    Q_INVOKABLE QObject* attachmentsModel(int row);
    // Never makes one.
    AttachmentModel* attachmentsModel(const QString& uuid) const;
    Q_INVOKABLE int unreadCount() const;

    int conversationId() const { return m_conversationId; }
    QString filter() const { return m_filter; }

public slots:
    void loadMessagesSinceDays(int days);
    void loadMessagesSinceBeginning();
    void setFilter(const QString& textArg);

signals:
    void countChanged();
    // `count` earlier messages went to the front without row signals; the
    // uuid of the message that was first before them, empty for none.
    void loadedPreviousMessages(int count, QString previousFirstMessageUuid);

private:
    bool onChatMessageLoaded(core::connect::ChatMessagePtr message);
    void onChatMessagesLoaded(core::connect::ChatMessageList& messages);
    // Takes ownership in every case; false when the message was refused or
    // is hidden by the filter.
    bool appendTakeOwnershipWithoutDuplicateCheck(ChatMessage* message, bool notify, bool atFront);
    bool matchesFilter(const ChatMessage& message) const;
    const QList<ChatMessage*>& visible() const { return m_filter.isEmpty() ? m_messages : m_filtered; }
    void clearLists(bool keepConversationId);
    // Makes the model hold the messages of this conversation only.
    void holdOnly(int conversationId);
    void releaseRemoved();

    QList<ChatMessage*> m_messages;
    QList<ChatMessage*> m_filtered;
    // One slot per entry of m_messages, at the same position.
    QList<AttachmentModel*> m_attachmentModels;
    // Taken out by remove, freed once the event loop is back.
    QList<ChatMessage*> m_removed;
    QList<AttachmentModel*> m_removedAttachmentModels;
    bool m_releaseQueued = false;
    int m_conversationId = 0;
    bool m_stopLoading = false;
    QString m_filter;
    bool m_hasPreviousMessages = true;
};
