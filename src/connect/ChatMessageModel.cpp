/*
 * Holds the loaded messages of one conversation as a list model, oldest first, and brings older
 * ones in from the store. m_messages owns the messages and m_attachmentModels runs parallel to it,
 * slot for slot; m_filtered borrows the messages that match the filter, and visible() gives the
 * list whose positions are the view's rows. The load methods first settle which conversation is
 * held, since messages of another are refused, and then insert through
 * appendTakeOwnershipWithoutDuplicateCheck(). Removed messages are parked and freed later from the
 * event loop by releaseRemoved().
 */
#include "connect/ChatMessageModel.h"

#include "connect/AttachmentModel.h"
#include "qslog/QsLog.h"

#include <QDate>
#include <QDateTime>
#include <QMetaObject>

#include <algorithm>

using core::connect::ChatMessageList;
using core::connect::ChatMessagePtr;
using Store = core::connect::DBHelperConversation;

ChatMessageModel::ChatMessageModel(QObject* parent) : QAbstractListModel(parent) {}

ChatMessageModel::~ChatMessageModel()
{
    m_stopLoading = true;
    qDeleteAll(m_messages);
    qDeleteAll(m_removed);
    // Attachment models are children and go with this object, after the
    // messages they point at, which they never read again by then.
}

int ChatMessageModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: an item has no children.
    return parent.isValid() ? 0 : visible().size();
}

QVariant ChatMessageModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= visible().size() || role < MessageTextRole ||
        role > AttachmentsModelRole)
        return {};
    const ChatMessage* m = visible().at(index.row());
    switch (role) {
    case MessageTextRole:
        return m->text;
    case FooterTextRole:
        return footerText(*m, false);
    case SentByUserRole:
        return m->isSentByUser();
    case RequiresAcknowledgementRole:
        return m->ackRequired;
    case AcknowledgedRole:
        return m->ackReceivedAt != 0 || m->ackSentAt != 0;
    case UuidRole:
        return m->metadata.uuid;
    case StatusRole:
        return m->deliveryStatus;
    case ReadRole:
        return m->readAt != 0 ? true : m->isSentByUser();
    case RequiresAttentionRole:
        // A status of 0, or one from 200 to 299, does not ask for attention by itself, while 199
        // or 404 does. Past this test, a sent message needs attention as long as its required
        // acknowledgement is missing.
        if (m->deliveryStatus != 0 && (m->deliveryStatus < 200 || m->deliveryStatus > 299))
            return true;
        return m->ackRequired && m->ackReceivedAt == 0 && m->isSentByUser();
    case AttachmentsModelRole:
        return QVariant::fromValue(const_cast<ChatMessageModel*>(this)->attachmentsModel(index.row()));
    default:
        // The single-attachment roles are kept for the role names only.
        return {};
    }
}

QHash<int, QByteArray> ChatMessageModel::roleNames() const
{
    return {
        {MessageTextRole, "messageText"},
        {FooterTextRole, "footerText"},
        {SentByUserRole, "sentByUser"},
        {RequiresAcknowledgementRole, "requiresAcknowledgement"},
        {AcknowledgedRole, "acknowledged"},
        {UuidRole, "uuid"},
        {StatusRole, "status"},
        {ReadRole, "read"},
        {RequiresAttentionRole, "requiresAttention"},
        {AttachmentFileNameRole, "attachmentFileName"},
        {AttachmentStatusRole, "attachmentStatus"},
        {AttachmentProgressRole, "attachmentProgress"},
        {AttachmentsModelRole, "attachmentsModel"},
    };
}

// Builds a line of date, time and status, plus a line for an acknowledgement that is awaited or
// done. In English, a received message without an attachment, dated 3 March 14:05 local time,
// starts with "Mar 3 · 02:05 PM · Received".
QString ChatMessageModel::footerText(const ChatMessage& message, bool forPrinting)
{
    static const QString dot = QStringLiteral("\u00B7");
    QString status;
    if (message.isSentByUser())
        status = message.deliveryErrorString();
    else if (message.hasAttachment && message.deliveryStatus > 1000)
        status = ChatMessage::deliveryErrorString(message.deliveryStatus);
    else
        status = QStringLiteral("Received");

    const QDateTime t = QDateTime::fromSecsSinceEpoch(message.timestamp);
    // One arg() call with all five values replaces them in a single pass, so a percent sign in the
    // status is not taken for a placeholder.
    QString text = QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(t.toString(QStringLiteral("MMM d")), dot, t.toString(QStringLiteral("hh:mm AP")),
                            dot, status);
    if (message.ackRequired && message.ackReceivedAt == 0 && message.isSentByUser()) {
        text += QStringLiteral("\nNot yet Acknowledged");
        if (!forPrinting)
            text += QStringLiteral("%1 Click for Options").arg(dot);
    }
    if (message.isAcked()) {
        const bool mine = message.isSentByUser();
        const QDateTime a = QDateTime::fromSecsSinceEpoch(mine ? message.ackReceivedAt : message.ackSentAt);
        const QString label =
            QStringLiteral("Acknowledgement ") + (mine ? QStringLiteral("received") : QStringLiteral("sent"));
        text += QStringLiteral("\n%1 %2 %3 %4 %5")
                    .arg(a.toString(QStringLiteral("MMM d")), dot, a.toString(QStringLiteral("hh:mm AP")),
                         dot, label);
    }
    return text;
}

bool ChatMessageModel::matchesFilter(const ChatMessage& message) const
{
    // setFilter() stores the filter in lower case, so lowering the text makes the match ignore
    // case.
    return m_filter.isEmpty() || message.text.toLower().contains(m_filter);
}

// Takes the message over in either case: one of another conversation is deleted at once. False
// also comes back for a message that was kept but that the filter hides, so the result does not
// tell whether the pointer is still valid.
bool ChatMessageModel::appendTakeOwnershipWithoutDuplicateCheck(ChatMessage* message, bool notify,
                                                                bool atFront)
{
    if (message->conversationId != m_conversationId) {
        delete message;
        return false;
    }
    const bool matches = matchesFilter(*message);
    notify = notify && matches;
    // A message that came after one written later (one the service kept, one
    // that waited for its sender's look-up) takes its place by its time, as
    // the conversation read again from the store shows it.
    const auto placeIn = [&](const QList<ChatMessage*>& list) {
        if (atFront)
            return 0;
        int at = list.size();
        // With times 10, 20 and 30, a message of 25 goes to position 2, and another of 30 goes
        // after the equal one.
        while (at > 0 && list.at(at - 1)->timestamp > message->timestamp)
            --at;
        return at;
    };
    const int at = placeIn(m_messages);
    const int filteredAt = placeIn(m_filtered);
    const int row = m_filter.isEmpty() ? at : filteredAt;
    // The insert pair alone: a layout change inside it would break the
    // model contract that views rely on.
    if (notify)
        beginInsertRows(QModelIndex(), row, row);
    m_messages.insert(at, message);
    // The null entry keeps both lists the same length; attachmentsModel() fills it when a view
    // asks.
    m_attachmentModels.insert(at, nullptr);
    if (!m_filter.isEmpty() && matches)
        m_filtered.insert(filteredAt, message);
    if (notify) {
        endInsertRows();
        emit countChanged();
    }
    return matches;
}

void ChatMessageModel::appendTakeOwnership(ChatMessage* message)
{
    if (message->conversationId != m_conversationId) {
        delete message;
        return;
    }
    // Looked up past the filter, so a hidden message is recognised as a duplicate too.
    const int index = indexFromUuidIgnoreFilter(message->metadata.uuid);
    if (index < 0) {
        appendTakeOwnershipWithoutDuplicateCheck(message, true, false);
        return;
    }
    QLOG_ERROR() << "Already have a message with uuid" << message->metadata.uuid;
    ChatMessage* loaded = m_messages.at(index);
    // The loaded object keeps its identity and place; its attachment list is
    // replaced with the rest, which an attachment model must see as a reset.
    AttachmentModel* attachments = m_attachmentModels.at(index);
    if (attachments)
        attachments->beginReplaceAttachments();
    *loaded = *message;
    if (attachments)
        attachments->endReplaceAttachments();
    delete message;
    const int row = visible().indexOf(loaded);
    if (row >= 0)
        emitDataChanged(row);
}

void ChatMessageModel::append(const ChatMessage& message)
{
    appendTakeOwnership(new ChatMessage(message));
}

bool ChatMessageModel::onChatMessageLoaded(ChatMessagePtr message)
{
    // A refused message stays with its smart pointer and is freed with it; the release below hands
    // ownership to the model.
    if (m_stopLoading || message->conversationId != m_conversationId)
        return false;
    // Loaders deliver newest first: each at the front keeps the lists oldest first.
    appendTakeOwnershipWithoutDuplicateCheck(message.release(), true, true);
    return true;
}

void ChatMessageModel::onChatMessagesLoaded(ChatMessageList& messages)
{
    // The rows announced must be exactly the rows taken.
    messages.erase(
        std::remove_if(messages.begin(), messages.end(),
                       [this](const ChatMessagePtr& m) { return m->conversationId != m_conversationId; }),
        messages.end());
    if (messages.empty())
        return;
    // With a filter set, the number of rows that will appear is not known in advance, so each
    // matching message is announced by itself, and loadedPreviousMessages is not emitted.
    if (!m_filter.isEmpty()) {
        for (ChatMessagePtr& m : messages)
            appendTakeOwnershipWithoutDuplicateCheck(m.release(), true, true);
        return;
    }
    const QString previousFirst = m_messages.isEmpty() ? QString() : m_messages.first()->metadata.uuid;
    // One insertion for the whole page rather than one per row, so the pane
    // renders the page at once (it leaves this insertion to the signal below);
    // views still see every row arrive, as the model contract asks.
    const int count = static_cast<int>(messages.size());
    beginInsertRows(QModelIndex(), 0, count - 1);
    // A page delivered with times 30, 20, 10 ends up as 10, 20, 30. The rows are announced above,
    // so the inner calls must not notify again.
    for (ChatMessagePtr& m : messages)
        appendTakeOwnershipWithoutDuplicateCheck(m.release(), false, true);
    endInsertRows();
    emit loadedPreviousMessages(count, previousFirst);
}

void ChatMessageModel::loadConversationFromDate(int conversationId, long since)
{
    m_stopLoading = true;
    clear();
    m_stopLoading = false;
    // Set after clear(), which zeroes it, and before the load, whose callback compares against it.
    m_conversationId = conversationId;
    // A negative date is raised to 0, since the unsigned cast would turn it into a huge one.
    Store::getMessagesSince(
        conversationId, static_cast<unsigned int>(qMax(0L, since)),
        [this](ChatMessagePtr m) { return onChatMessageLoaded(std::move(m)); }, true);
    emit countChanged();
}

void ChatMessageModel::loadMessagesSinceDays(int days)
{
    // Counts back from local midnight of today, so 0 days starts with today and 1 day with
    // yesterday.
    const QDateTime midnight(QDate::currentDate().addDays(-days), QTime(0, 0));
    loadConversationFromDate(m_conversationId, static_cast<long>(midnight.toSecsSinceEpoch()));
}

void ChatMessageModel::loadMessagesSinceBeginning()
{
    // The start is 7300 days back, about twenty years, rather than the date of the first message.
    loadMessagesSinceDays(7300);
}

// Rows already loaded for this conversation stay, and each message found goes to the front without
// a duplicate check, so the range asked for has to lie before the loaded rows.
void ChatMessageModel::loadMessagesFromToId(int conversationId, int firstId, int endId)
{
    m_stopLoading = false;
    holdOnly(conversationId);
    Store::loadMessagesFromToId(
        conversationId, placeOf(firstId), placeOf(endId),
        [this](ChatMessagePtr m) { return onChatMessageLoaded(std::move(m)); }, true);
    emit countChanged();
}

core::connect::PagePlace ChatMessageModel::placeOf(int messageId) const
{
    for (const ChatMessage* loaded : m_messages) {
        if (loaded->id == messageId)
            return core::connect::PagePlace::of(*loaded);
    }
    return Store::placeOf(messageId);
}

bool ChatMessageModel::loadPreviousMessages(int conversationId, int belowId, int count)
{
    m_stopLoading = false;
    holdOnly(conversationId);
    ChatMessageList page;
    // Assigned after holdOnly(), which sets this flag to true when the conversation changes.
    m_hasPreviousMessages = Store::loadPreviousMessages(conversationId, placeOf(belowId), count, &page, true);
    onChatMessagesLoaded(page);
    emit countChanged();
    return m_hasPreviousMessages;
}

void ChatMessageModel::setFilter(const QString& textArg)
{
    // Text made of blanks alone becomes empty and so turns the filter off.
    const QString filter = textArg.trimmed().toLower();
    if (filter == m_filter)
        return;
    // The filter decides which list supplies the rows, so it changes inside the reset together
    // with m_filtered.
    beginResetModel();
    m_filter = filter;
    m_filtered.clear();
    if (!m_filter.isEmpty())
        for (ChatMessage* m : qAsConst(m_messages))
            if (matchesFilter(*m))
                m_filtered.append(m);
    endResetModel();
}

// A visible row is taken out inside the remove pair, and whatever m_messages still holds is then
// taken out unannounced. With a filter set, the first step touches m_filtered alone and the second
// drops the message itself; a hidden message goes through the second step only.
void ChatMessageModel::remove(const QString& uuid)
{
    const int row = indexFromUuid(uuid);
    ChatMessage* removed = nullptr;
    if (row >= 0) {
        beginRemoveRows(QModelIndex(), row, row);
        removed = visible().at(row);
        if (!m_filter.isEmpty())
            m_filtered.removeAt(row);
        else {
            m_messages.removeAt(row);
            m_removedAttachmentModels.append(m_attachmentModels.takeAt(row));
        }
        endRemoveRows();
        emit countChanged();
    }
    const int index = indexFromUuidIgnoreFilter(uuid);
    if (index >= 0) {
        removed = m_messages.takeAt(index);
        m_removedAttachmentModels.append(m_attachmentModels.takeAt(index));
    }
    if (!removed)
        return;
    // The caller that deleted the message renders its new status after the
    // engine's removal has come through here: free it only afterwards.
    m_removed.append(removed);
    m_removedAttachmentModels.removeAll(nullptr);
    // One queued call serves all removals made before it runs.
    if (!m_releaseQueued) {
        m_releaseQueued = true;
        QMetaObject::invokeMethod(this, &ChatMessageModel::releaseRemoved, Qt::QueuedConnection);
    }
}

void ChatMessageModel::releaseRemoved()
{
    m_releaseQueued = false;
    // The attachment models first: they point into the messages.
    qDeleteAll(m_removedAttachmentModels);
    m_removedAttachmentModels.clear();
    qDeleteAll(m_removed);
    m_removed.clear();
}

void ChatMessageModel::clearLists(bool keepConversationId)
{
    // Worked out before the lists and the filter change; views that had no rows to show need no
    // reset.
    const bool reset = !m_messages.isEmpty() && !visible().isEmpty();
    if (reset)
        beginResetModel();
    qDeleteAll(m_attachmentModels);
    m_attachmentModels.clear();
    qDeleteAll(m_messages);
    m_messages.clear();
    m_filtered.clear();
    m_filter.clear();
    if (!keepConversationId)
        m_conversationId = 0;
    // Assumed until loadPreviousMessages() learns otherwise from the store.
    m_hasPreviousMessages = true;
    if (reset) {
        endResetModel();
        emit countChanged();
    }
}

void ChatMessageModel::holdOnly(int conversationId)
{
    // Rows of another conversation, or a stand-in for one not stored yet,
    // never stay beside the messages of the conversation loaded now.
    if (conversationId != m_conversationId)
        clearLists(false);
    m_conversationId = conversationId;
}

void ChatMessageModel::clear()
{
    clearLists(false);
}

void ChatMessageModel::clearButPreserveConversationId()
{
    clearLists(true);
}

ChatMessageModel::ChatMessage* ChatMessageModel::at(int row) const
{
    return row >= 0 && row < visible().size() ? visible().at(row) : nullptr;
}

// Finds messages hidden by the filter too. The model keeps ownership, so the pointer must not be
// held past a removal or a clear.
ChatMessageModel::ChatMessage* ChatMessageModel::message(const QString& uuid) const
{
    const int index = indexFromUuidIgnoreFilter(uuid);
    return index >= 0 ? m_messages.at(index) : nullptr;
}

// Gives a view row, fit for index() and at() but not for m_attachmentModels, whose slots follow
// m_messages.
int ChatMessageModel::indexFromUuid(const QString& uuid) const
{
    const QList<ChatMessage*>& list = visible();
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i)->metadata.uuid == uuid)
            return i;
    return -1;
}

// Gives a slot in m_messages and m_attachmentModels, which can differ from the view row while a
// filter is set.
int ChatMessageModel::indexFromUuidIgnoreFilter(const QString& uuid) const
{
    for (int i = 0; i < m_messages.size(); ++i)
        if (m_messages.at(i)->metadata.uuid == uuid)
            return i;
    return -1;
}

int ChatMessageModel::indexOfId(int id) const
{
    const QList<ChatMessage*>& list = visible();
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i)->id == id)
            return i;
    return -1;
}

void ChatMessageModel::emitDataChanged(int row)
{
    if (row < 0 || row >= visible().size())
        return;
    const QModelIndex changed = index(row, 0);
    emit dataChanged(changed, changed, {});
}

// The row is a visible one and is translated into a slot of m_messages. If the filter shows the
// messages in slots 3 and 7, row 1 leads to slot 7. No model is made for a message without an
// attachment.
QObject* ChatMessageModel::attachmentsModel(int row)
{
    ChatMessage* m = at(row);
    if (!m)
        return nullptr;
    const int slot = m_messages.indexOf(m);
    if (m->hasAttachment && !m_attachmentModels.at(slot))
        m_attachmentModels[slot] = new AttachmentModel(*m, this);
    return m_attachmentModels.at(slot);
}

// Creates nothing: the result is also null while the row-based overload has not yet made a model
// for that message.
AttachmentModel* ChatMessageModel::attachmentsModel(const QString& uuid) const
{
    const int index = indexFromUuidIgnoreFilter(uuid);
    return index >= 0 ? m_attachmentModels.at(index) : nullptr;
}

// Counts the loaded messages, hidden ones included, so the filter does not change the result.
int ChatMessageModel::unreadCount() const
{
    int unread = 0;
    for (const ChatMessage* m : m_messages)
        if (m->readAt == 0 && !m->isSentByUser())
            ++unread;
    return unread;
}
