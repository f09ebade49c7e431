// The recent page of the roster: its rows, how they are filled page by page,
// and how they follow the chat engine and the chat view.
#include "ui/mainwindow/roster/RosterWidget.h"

#include "core/connect/RiruDodevar.h"
#include "core/connect/store/DBHelperConversation.h"
#include "dao/ConversationDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/MultiPartyChatDao.h"
#include "duvoz/duvoz/dao/fhir/KxFhirDao.h"
#include "gui/connect/models/AvatarProvider.h"
#include "models/KivoGroup.h"
#include "models/MultiPartyChat.h"
#include "qslog/QsLog.h"
#include "ui/mainwindow/roster/RecentItemRole.h"
#include "ui/mainwindow/roster/RecentListWidget.h"
#include "ui/mainwindow/roster/RecentSearch.h"
#include "widget/ModalLoop.h"
#include "widget/PopupSheet.h"
#include "widget/RecentPushButton.h"
#include "widget/SearchLineEdit.h"
#include "widget/Toast.h"

#include "ui_RosterWidget.h"

#include <QCheckBox>

#include <algorithm>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QSet>

using core::connect::ChatMessage;
using core::connect::DBHelperConversation;

namespace {

const QColor showEarlierColour(0x00, 0x4C, 0x9B);

} // namespace

QString RosterWidget::timeText(const QDateTime& time)
{
    // The rows are laid out for English month names and "am"/"pm".
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toString(time, QStringLiteral("MMM d, yyyy\nh:mm ap"));
}

QString RosterWidget::previewOf(const ChatMessage& message)
{
    if (message.recallStatus != 0)
        return QStringLiteral("(recalled)");
    if (message.text.isEmpty() && message.hasAttachment) {
        // A message flagged with an attachment whose list came back empty has nothing to show.
        const auto& attachments = message.attachments();
        return attachments.empty() ? QString() : attachments.front()->fileName;
    }
    return message.text;
}

QStringList RosterWidget::displayName(const QString& kivoId, int contactType, QStringList* participantIds)
{
    if (participantIds)
        participantIds->clear();
    switch (contactType) {
    case 1: {
        const KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, db());
        if (user.kivoId.isEmpty())
            return {QString()};
        if (participantIds)
            participantIds->append(kivoId);
        return {user.displayName()};
    }
    case 2:
        return {KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, kivoId, db()).displayName(db())};
    case 3: {
        const MultiPartyChat chat = MultiPartyChatDao::getById(kivoId, db());
        if (chat.isEmpty()) {
            QLOG_ERROR() << "MP is missing in db for kivo id:" << kivoId;
            if (m_engine)
                m_engine->tryToGetMpForMissingContacts(kivoId);
            return {QStringLiteral("<Error: missing MP>")};
        }
        const QStringList names = chat.displayNames(true);
        if (participantIds) {
            const QSet<QString> ids = chat.participantIds();
            *participantIds = QStringList(ids.begin(), ids.end());
            participantIds->sort();
        }
        if (!names.isEmpty())
            return names;
        const Conversation conversation =
            ConversationDao::selectOneBy(ConversationDao::ContactKivoId, kivoId, db());
        if (conversation.id > 0 && DBHelperConversation::isCareChannelConversation(conversation.id, db()))
            return {KivoUserDao::me(db()).displayName()};
        return {QStringLiteral("<Error: MP with no participants>")};
    }
    default:
        QLOG_ERROR() << "type for kivo id:" << kivoId << "is unknown, cannot determine display name";
        return {QStringLiteral("<Error: unknown participants>")};
    }
}

QString RosterWidget::titleOf(const Conversation& conversation, QStringList* participantIds)
{
    QStringList names = displayName(conversation.contactKivoId, conversation.contactType, participantIds);
    // Plain code-unit order, as the rows have always been titled.
    std::sort(names.begin(), names.end());
    QString title = names.join(QStringLiteral("; "));
    if (conversation.broadcastType != Conversation::NotBroadcast)
        title += QStringLiteral(" (Broadcast)");
    return title;
}

QListWidgetItem* RosterWidget::createItemForConversation(const Conversation& conversation, bool careChannel)
{
    QStringList participantIds;
    auto* item = new QListWidgetItem(titleOf(conversation, &participantIds));
    const int unread =
        conversation.unreadCount >= 0
            ? conversation.unreadCount
            : DBHelperConversation::getUnreadMessagesCountForConversation(conversation.id, db());
    item->setData(UnreadCountRole, unread);
    item->setData(ConversationIdRole, conversation.id);
    item->setData(ConversationUuidRole, conversation.conversationUuid);
    item->setData(ContactKivoIdRole, conversation.contactKivoId);
    item->setData(ContactTypeRole, conversation.contactType);
    item->setData(ParticipantIdsRole, participantIds);
    item->setData(MutedRole, conversation.isMuted);
    item->setData(CareChannelRole, careChannel);
    item->setData(SubjectRole, conversation.subject);
    item->setData(TimeTextRole, timeText(conversation.lastUpdated));
    // A care channel's row shows its patient in place of the newest message.
    const bool showsPatient = careChannel && populateItemForCareChannel(item, conversation.conversationUuid);
    const core::connect::ChatMessagePtr latest = DBHelperConversation::getLatestMsg(conversation.id, db());
    if (latest && showsPatient)
        item->setData(TimeTextRole, timeText(QDateTime::fromSecsSinceEpoch(latest->timestamp)));
    else if (latest)
        setPreviewFrom(item, *latest, QDateTime::fromSecsSinceEpoch(latest->timestamp));
    return item;
}

bool RosterWidget::populateItemForCareChannel(QListWidgetItem* item, const QString& conversationUuid)
{
    const fhir::Encounter encounter = fhir::EncounterDao::selectOneByUuid(conversationUuid.toStdString());
    if (encounter.isEmpty())
        return false;
    item->setData(LastMessageTextRole, QString::fromStdString(encounter.patient.fullName()));
    item->setData(SubjectRole, QString::fromStdString(encounter.summaryTextForRecentsList()));
    item->setData(RoomRole, encounter.location.room.empty()
                                ? QString()
                                : QStringLiteral("Room ") + QString::fromStdString(encounter.location.room));
    item->setData(PatientAvatarRole, AvatarProvider::patientAvatarFromData(encounter.patient.photo.data, 62));
    // A photo still being decoded comes to the row that shows the conversation then.
    const int conversationId = item->data(ConversationIdRole).toInt();
    AvatarProvider::whenPatientAvatarDecoded(
        encounter.patient.photo.data, 62, ui->recenListWidget, [this, conversationId](const QPixmap& photo) {
            if (QListWidgetItem* row = itemForConversation(conversationId))
                row->setData(PatientAvatarRole, photo);
        });
    return true;
}

void RosterWidget::setPreviewFrom(QListWidgetItem* item, const ChatMessage& message, const QDateTime& time)
{
    item->setData(LastMessageTextRole, previewOf(message));
    item->setData(LastMessageUuidRole, message.metadata.uuid);
    item->setData(TimeTextRole, timeText(time));
}

QListWidgetItem* RosterWidget::itemForConversation(int conversationId) const
{
    for (int row = 1; row < ui->recenListWidget->count(); ++row) {
        QListWidgetItem* item = ui->recenListWidget->item(row);
        if (item->data(ConversationIdRole).toInt() == conversationId)
            return item;
    }
    return nullptr;
}

QListWidgetItem* RosterWidget::itemForMessageUuid(const QString& uuid) const
{
    if (uuid.isEmpty())
        return nullptr;
    for (int row = 1; row < ui->recenListWidget->count(); ++row) {
        QListWidgetItem* item = ui->recenListWidget->item(row);
        if (item->data(LastMessageUuidRole).toString() == uuid)
            return item;
    }
    return nullptr;
}

bool RosterWidget::isRecentSearchActive() const
{
    // Unread mode shows results with an empty field; on another page the
    // field holds that page's filter, which leaves this list alone.
    return (currentPage() == RecentPage && !ui->searchLineEdit->text().isEmpty()) || !m_searchText.isEmpty() ||
           m_participantsHeaderItem;
}

void RosterWidget::connectRecenListWidget()
{
    if (m_recentConnected)
        return;
    connect(ui->recenListWidget, &QListWidget::currentItemChanged, this, &RosterWidget::onRecentCurrentItemChanged);
    m_recentConnected = true;
}

void RosterWidget::disconnectRecenListWidget()
{
    disconnect(ui->recenListWidget, &QListWidget::currentItemChanged, this,
               &RosterWidget::onRecentCurrentItemChanged);
    m_recentConnected = false;
}

void RosterWidget::makeCurrent(QListWidgetItem* item)
{
    if (!item)
        return;
    item->setSelected(true);
    ui->recenListWidget->setCurrentItem(item);
}

// --- filling ---

void RosterWidget::clearRecentListWidget()
{
    // A search still answering has no rows left to answer into.
    if (m_recentSearch)
        m_recentSearch->cancel();
    disconnectRecenListWidget();
    ui->recenListWidget->clear();
    m_showEarlierItem = nullptr;
    m_participantsHeaderItem = nullptr;
    m_topicsHeaderItem = nullptr;
    m_messagesHeaderItem = nullptr;
    m_resultItems.clear();
    connectRecenListWidget();
}

void RosterWidget::populateRecentList(bool loadMore)
{
    const Conversation::Type type =
        m_recentMode == CareChannelsMode ? Conversation::CareChannel : Conversation::Ordinary;
    const bool careChannels = type == Conversation::CareChannel;
    if (!loadMore) {
        clearRecentListWidget();
        m_showEarlierItem = new QListWidgetItem(QStringLiteral("Show earlier conversations"));
        m_showEarlierItem->setForeground(showEarlierColour);
        m_showEarlierItem->setFlags(Qt::ItemIsEnabled);
        ui->recenListWidget->addItem(m_showEarlierItem);
        // The first page and every active conversation with an unread
        // message, in one read: an unread one far down is listed below the
        // page without the conversations between them, which wait for "Show
        // earlier conversations" like any older page.
        QList<Conversation> listed = ConversationDao::latestAndUnreadOfType(type, firstPageSize, db());
        ConversationDao::populateUnreadCountForConversations(&listed, db());
        for (int i = 0; i < listed.size(); ++i) {
            QListWidgetItem* item = createItemForConversation(listed.at(i), careChannels);
            if (i >= firstPageSize)
                item->setData(BeyondPagesRole, true);
            ui->recenListWidget->addItem(item);
        }
    } else {
        // The pages read so far are the rows above those listed for their
        // unread messages alone: the next page starts below them. Each row of
        // it goes in its place, before the unread ones it is newer than.
        int paged = 0;
        for (int row = 0; row < ui->recenListWidget->count(); ++row) {
            const QListWidgetItem* item = ui->recenListWidget->item(row);
            if (item != m_showEarlierItem && !item->data(BeyondPagesRole).toBool())
                ++paged;
        }
        QList<Conversation> page =
            ConversationDao::conversationsByLastUpdatedOfType(type, firstPageSize, paged, db());
        ConversationDao::populateUnreadCountForConversations(&page, db());
        int insertAt = (m_showEarlierItem ? 1 : 0) + paged;
        for (const Conversation& conversation : page) {
            QListWidgetItem* item = itemForConversation(conversation.id);
            if (!item) {
                item = createItemForConversation(conversation, careChannels);
                ui->recenListWidget->insertItem(insertAt++, item);
            } else if (item->data(BeyondPagesRole).toBool()) {
                item->setData(BeyondPagesRole, QVariant());
                insertAt = ui->recenListWidget->row(item) + 1;
            }
            // Otherwise the row is already among the pages (a message moved
            // it up) and stays where it is.
            if (conversation.id == m_chatConversationId)
                makeCurrent(item);
        }
        if (page.isEmpty())
            Toast::showInformation(QStringLiteral("There are no earlier conversations"));
    }
    if (m_openConversationId > 0)
        makeCurrent(itemForConversation(m_openConversationId));
}

void RosterWidget::onRecentItemClicked(QListWidgetItem* item)
{
    if (item && item == m_showEarlierItem)
        populateRecentList(true);
}

void RosterWidget::onRecentCurrentItemChanged(QListWidgetItem* item, QListWidgetItem*)
{
    if (!item || item == m_showEarlierItem)
        return;
    if (!ui->searchOptionsWidget->isHidden() && item->data(MessageHitRole).toBool()) {
        // The chat view opens at the message with every hit of the list marked.
        m_openConversationId = item->data(ConversationIdRole).toInt();
        emitFoundMessages();
        emit messageClicked(item->data(MessageIdRole).toInt());
        return;
    }
    const int conversationId = item->data(ConversationIdRole).toInt();
    m_openConversationId = conversationId;
    // The chat view already shows it: telling it again would only reopen it.
    if (conversationId > 0 && conversationId != m_chatConversationId)
        emit conversationClicked(conversationId);
}

void RosterWidget::onRecentCategoryConversationsClicked()
{
    setRecentModeChecked(ConversationsMode);
}

void RosterWidget::onRecentCategoryCareChannelsClicked()
{
    setRecentModeChecked(CareChannelsMode);
}

void RosterWidget::setRecentModeChecked(int mode)
{
    ui->conversationsCategoryButton->setChecked(mode == ConversationsMode);
    ui->careChannelsCategoryButton->setChecked(mode == CareChannelsMode);
    ui->searchSubjectsCheckBox->setText(mode == CareChannelsMode ? QStringLiteral("Patients")
                                                               : QStringLiteral("Topics"));
    if (mode == m_recentMode)
        return;
    m_recentMode = mode;
    const bool searching = isRecentSearchActive();
    populateRecentList(false);
    // A search under way runs again over the other kind of conversations.
    if (searching)
        setRecentFilter(m_searchText, true);
}

// --- incremental updates ---

void RosterWidget::onChatMessageReceived(ChatMessage msg)
{
    if (!msg.isNormalChatMessage() || isRecentSearchActive())
        return;
    // A dump's messages move the list once, at its end: each conversation's
    // newest message, in the order they came.
    if (m_engine && m_engine->isDuringMessageDump()) {
        const auto held = std::find_if(m_heldDuringDump.begin(), m_heldDuringDump.end(),
                                       [&](const ChatMessage& m) { return m.conversationId == msg.conversationId; });
        if (held != m_heldDuringDump.end())
            m_heldDuringDump.erase(held);
        m_heldDuringDump.push_back(std::move(msg));
        return;
    }
    if (!m_chatInForeground || msg.conversationId != m_chatConversationId)
        showRecent();
    createOrMoveToTopConversation(msg);
}

void RosterWidget::onMessageDumpFinished()
{
    std::vector<ChatMessage> held;
    held.swap(m_heldDuringDump);
    if (held.empty() || isRecentSearchActive())
        return;
    ++m_recentListUpdates;
    bool elsewhere = false;
    for (const ChatMessage& msg : held)
        elsewhere = elsewhere || !m_chatInForeground || msg.conversationId != m_chatConversationId;
    if (elsewhere)
        showRecent();
    for (const ChatMessage& msg : held)
        createOrMoveToTopConversation(msg);
}

void RosterWidget::onChatMessageSent(ChatMessage msg)
{
    createOrMoveToTopConversation(msg);
}

void RosterWidget::createOrMoveToTopConversation(const ChatMessage& msg)
{
    if (isRecentSearchActive())
        return;
    const QList<QListWidgetItem*> selected = ui->recenListWidget->selectedItems();
    QListWidgetItem* item = itemForConversation(msg.conversationId);
    if (item) {
        disconnectRecenListWidget();
        ui->recenListWidget->takeItem(ui->recenListWidget->row(item));
        connectRecenListWidget();
        // At the top it is part of the first page, wherever it was listed.
        item->setData(BeyondPagesRole, QVariant());
        item->setData(UnreadCountRole,
                      DBHelperConversation::getUnreadMessagesCountForConversation(msg.conversationId, db()));
        // A care channel's row shows its patient, as stored now.
        if (item->data(CareChannelRole).toBool() &&
            populateItemForCareChannel(item, item->data(ConversationUuidRole).toString()))
            item->setData(TimeTextRole, timeText(QDateTime::fromSecsSinceEpoch(msg.timestamp)));
        else
            setPreviewFrom(item, msg, QDateTime::fromSecsSinceEpoch(msg.timestamp));
    } else {
        const Conversation conversation =
            ConversationDao::selectOneBy(ConversationDao::Id, msg.conversationId, db());
        if (conversation.id <= 0)
            return;
        const bool careChannel = DBHelperConversation::isCareChannelConversation(conversation.id, db());
        if (!careChannel && m_recentMode == CareChannelsMode)
            return;
        if (careChannel) {
            setCareChannelButtonsVisible(true);
            if (m_recentMode == ConversationsMode)
                return;
        }
        item = createItemForConversation(conversation, careChannel);
    }
    disconnectRecenListWidget();
    ui->recenListWidget->insertItem(m_showEarlierItem ? 1 : 0, item);
    ui->recenListWidget->clearSelection();
    for (QListWidgetItem* row : selected)
        row->setSelected(true);
    connectRecenListWidget();
    if (msg.conversationId == m_chatConversationId)
        makeCurrent(item);
}

void RosterWidget::onConversationUnreadCountChanged(int conversationId)
{
    if (QListWidgetItem* item = itemForConversation(conversationId))
        item->setData(UnreadCountRole,
                      DBHelperConversation::getUnreadMessagesCountForConversation(conversationId, db()));
}

void RosterWidget::onConversationMuteChanged(int conversationId, bool mute)
{
    if (QListWidgetItem* item = itemForConversation(conversationId))
        item->setData(MutedRole, mute);
}

void RosterWidget::onConversationParticipantsChanged(int conversationId)
{
    QListWidgetItem* item = itemForConversation(conversationId);
    if (!item)
        return;
    const Conversation conversation = ConversationDao::selectOneBy(ConversationDao::Id, conversationId, db());
    QStringList participantIds;
    QStringList names = displayName(conversation.contactKivoId, conversation.contactType, &participantIds);
    std::sort(names.begin(), names.end());
    item->setText(names.join(QStringLiteral(", ")));
    item->setData(ParticipantIdsRole, participantIds);
    item->setData(ContactKivoIdRole, conversation.contactKivoId);
    item->setData(ContactTypeRole, conversation.contactType);
}

void RosterWidget::removeConversation(int conversationId)
{
    QListWidgetItem* item = itemForConversation(conversationId);
    if (!item)
        return;
    disconnectRecenListWidget();
    delete ui->recenListWidget->takeItem(ui->recenListWidget->row(item));
    connectRecenListWidget();
}

void RosterWidget::onChatMessageStatusChanged(QString, QString uuid, int)
{
    QListWidgetItem* item = itemForMessageUuid(uuid);
    if (!item)
        return;
    const core::connect::ChatMessagePtr message = DBHelperConversation::getMessageWithUuid(uuid, db());
    if (message && message->recallStatus != 0)
        item->setData(LastMessageTextRole, QStringLiteral("(recalled)"));
}

void RosterWidget::onAllMessagesMarkedAsRead()
{
    populateRecentList(false);
}

void RosterWidget::onConversationOpen(int conversationId)
{
    ui->recenListWidget->clearSelection();
    m_openConversationId = 0;
    m_chatConversationId = conversationId > 0 ? conversationId : 0;
    QListWidgetItem* item = conversationId == -1 ? nullptr : itemForConversation(conversationId);
    if (!item) {
        // No row stays current for a conversation not shown: a click on the
        // row shown before must open it again.
        ui->recenListWidget->setCurrentItem(nullptr);
        return;
    }
    makeCurrent(item);
    m_openConversationId = conversationId;
}

// --- mute and delete ---

void RosterWidget::onRecentCustomContextMenuRequested(const QPoint& pos)
{
    QListWidgetItem* item = ui->recenListWidget->itemAt(pos);
    if (!item || item == m_showEarlierItem || item->data(MatchKindRole).toInt() == 3)
        return;
    // The entries act on the row under the pointer, found again by its
    // conversation when chosen: rows can move while the menu is open.
    const int conversationId = item->data(ConversationIdRole).toInt();
    const bool careChannel = item->data(CareChannelRole).toBool();
    // On the heap: a logout meanwhile closes it, and its window may go after.
    const QPointer<QMenu> menu(new QMenu(this));
    menu->setObjectName(QStringLiteral("recentContextMenu"));
    menu->addAction(item->data(MutedRole).toBool() ? QStringLiteral("Unmute") : QStringLiteral("Mute"), this,
                    [this, conversationId] { muteConversationOf(itemForConversation(conversationId)); });
    menu->addAction(QStringLiteral("Delete"), this,
                    [this, conversationId, careChannel] { deleteConversation(conversationId, careChannel); });
    menu->addAction(QStringLiteral("Delete All"), this, &RosterWidget::deleteAllConversation);
    ModalLoop::exec(menu, ui->recenListWidget->viewport()->mapToGlobal(pos));
    delete menu.data();
}

void RosterWidget::muteConversationOf(QListWidgetItem* item)
{
    if (!item || !m_engine)
        return;
    const int conversationId = item->data(ConversationIdRole).toInt();
    if (conversationId <= 0)
        return;
    // The row follows when the engine reports the change.
    m_engine->setConversationMuted(conversationId, QString(), !item->data(MutedRole).toBool(), true);
}

void RosterWidget::deleteOpenConversation()
{
    if (m_chatConversationId <= 0)
        return;
    deleteConversation(m_chatConversationId,
                       DBHelperConversation::isCareChannelConversation(m_chatConversationId, db()));
}

void RosterWidget::deleteConversation(int conversationId, bool careChannel)
{
    if (conversationId <= 0)
        return;
    // Without the engine nothing could be deleted: the row stays rather than
    // pretending the conversation is gone.
    if (!m_engine) {
        QLOG_ERROR() << "Cannot delete conversation" << conversationId << "without the chat engine";
        return;
    }
    if (!ask(QStringLiteral("Delete %1?")
                 .arg(careChannel ? QStringLiteral("Care Channel") : QStringLiteral("conversation"))))
        return;
    // The row goes only once the engine stored the deletion.
    if (!deleteThroughEngine(conversationId, careChannel)) {
        PopupSheet::execWarning(window(), QStringLiteral("The %1 could not be deleted. Please try again.")
                                              .arg(careChannel ? QStringLiteral("Care Channel")
                                                               : QStringLiteral("conversation")));
        return;
    }
    if (conversationId == m_chatConversationId)
        emit closeConversationRequested(conversationId);
    removeConversation(conversationId);
}

bool RosterWidget::deleteThroughEngine(int conversationId, bool careChannel)
{
    return careChannel ? m_engine->deleteCareChannel(conversationId) : m_engine->deleteConversation(conversationId);
}

void RosterWidget::deleteAllConversation()
{
    if (!m_engine) {
        QLOG_ERROR() << "Cannot delete conversations without the chat engine";
        return;
    }
    const bool careChannels = m_recentMode == CareChannelsMode;
    if (!ask(PopupSheet::Text::markup(
            QStringLiteral("<html>Are you sure you want to <strong>delete all</strong> %1?</html>")
                .arg(careChannels ? QStringLiteral("Care Channels") : QStringLiteral("conversations")))))
        return;
    const QList<Conversation> all = ConversationDao::conversationsByLastUpdatedOfType(
        careChannels ? Conversation::CareChannel : Conversation::Ordinary, -1, 0, db());
    QList<int> deleted;
    for (const Conversation& conversation : all) {
        // A conversation the store kept stays in the list.
        if (!deleteThroughEngine(conversation.id, careChannels))
            continue;
        deleted.append(conversation.id);
        if (conversation.id == m_chatConversationId)
            emit closeConversationRequested(conversation.id);
    }
    if (deleted.size() < all.size()) {
        for (const int id : deleted)
            removeConversation(id);
        PopupSheet::execWarning(window(), QStringLiteral("%1 of the %2 could not be deleted. Please try again.")
                                              .arg(all.size() - deleted.size())
                                              .arg(careChannels ? QStringLiteral("Care Channels")
                                                                : QStringLiteral("conversations")));
        return;
    }
    disconnectRecenListWidget();
    while (ui->recenListWidget->count() > 1)
        delete ui->recenListWidget->takeItem(1);
    connectRecenListWidget();
}
