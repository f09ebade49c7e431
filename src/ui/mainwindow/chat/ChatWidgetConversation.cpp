// The life of a conversation in the pane: opening, showing a message,
// closing, clearing, starting anew, the header label, and the engine's news
// about the open conversation.

#include "ui/mainwindow/chat/ChatWidget.h"

#include "connect/ChatMessageModel.h"
#include "core/connect/RiruDodevar.h"
#include "core/connect/store/DBHelperConversation.h"
#include "dao/ConversationDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/MultiPartyChatDao.h"
#include "models/Conversation.h"
#include "models/KivoGroup.h"
#include "models/KivoUser.h"
#include "models/Metadata.h"
#include "models/MultiPartyChat.h"
#include "qslog/QsLog.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "ui/mainwindow/chat/NewConversationHintFrame.h"
#include "webclient/WebClient.h"
#include "widget/ContactTextEdit.h"
#include "widget/PopupSheet.h"

#include <QAction>
#include <QDateTime>
#include <QLabel>
#include <QMetaObject>
#include <QSplitter>
#include <QTextEdit>
#include <QWebElement>
#include <QWebFrame>
#include <QWebView>

#include <climits>

using Store = core::connect::DBHelperConversation;

namespace {

// Called without a name, this gives Qt's default connection, so every lookup in the code below
// runs on that one, which has to be set up before the first conversation opens.
QSqlDatabase mainConnection()
{
    return QSqlDatabase::database();
}

// Warnings go over the top-level window the pane lives in.
QWidget* warningParent(QWidget* pane)
{
    return pane->window();
}

} // namespace

// Asks for no reload, so naming the conversation already open only brings the pane back into view.
// The result is dropped because the failing case has already told the user.
void ChatWidget::openConversation(int conversationId)
{
    showConversation(conversationId, false);
}

// Returns false only when a multiparty chat has no stored record; in other cases the pane shows
// the conversation and the result is true. With reload set, even the open conversation is rebuilt
// from the database, which openConversationAndShowMessage needs for a message outside the loaded
// range.
bool ChatWidget::showConversation(int conversationId, bool reload)
{
    if (conversationId != m_currentConversation.id || reload) {
        // Everything is read and checked before the shown conversation is
        // touched: a conversation that cannot be opened leaves the pane as it was.
        const Conversation conversation =
            ConversationDao::selectOneBy(ConversationDao::Id, conversationId, mainConnection());
        MultiPartyChat multiparty;
        if (conversation.contactType == SipContact::Multiparty) {
            multiparty =
                MultiPartyChat(MultiPartyChatDao::getById(conversation.contactKivoId, mainConnection()));
            // The participants come from this record, so without it there is nobody to fill the
            // header with. The engine is asked for the chat by its id, but nothing here waits for
            // it: this attempt ends with the warning, and a later one reads the database again.
            if (multiparty.isEmpty()) {
                if (m_riruDodevar)
                    m_riruDodevar->tryToGetMpForMissingContacts(conversation.contactKivoId);
                QLOG_ERROR() << "Cannot open conversation with missing MP";
                PopupSheet::execWarning(warningParent(this), tr("Error"),
                                        tr("Cannot open the conversation because you are no longer a "
                                           "participant of it."));
                return false;
            }
        }

        // Has to run while m_currentConversation still describes the old conversation, since the
        // typed text is kept under its recipient. A few lines on, ids and participants are
        // overwritten.
        leaveShownConversation();
        enterState(StateChating, QVariant());
        ui->newConversationFrame->hide();
        ui->splitter->show();
        setInputFieldsEnabled(true);
        setEnabled(true);

        m_currentConversation.showStored(Store::isCareChannelConversation(conversationId, mainConnection()));
        m_currentConversation.participantIds.clear();
        if (conversation.contactType == SipContact::Multiparty) {
            m_currentConversation.participantIds = multiparty.participantIds();
            // Nothing here uses an answer to this request: the pane below is filled from the
            // record already read from the database.
            if (m_riruDodevar && m_riruDodevar->webClient())
                m_riruDodevar->webClient()->getMultipartyChat(conversation.contactKivoId, {}, nullptr);
        } else {
            m_currentConversation.participantIds.insert(conversation.contactKivoId);
        }

        // Must come before setChatType and emitConversationOpen, which read the id and uuid from
        // m_currentConversation.
        m_currentConversation.setConversation(conversationId, conversation.conversationUuid);
        // Only positive ids offer deletion: 17 shows the action, while 0 or -1 hides it. The
        // details action on the next line copies that outcome.
        m_deleteConversationAction->setVisible(conversationId > 0);
        m_viewConversationDetailsAction->setVisible(m_deleteConversationAction->isVisible());
        m_currentConversation.subject = conversation.subject;

        m_currentConversation.contacts.clear();
        m_shownEarlierDays = 0;
        // Set ahead of setChatType and emitConversationOpen, since both choose their texts by it.
        m_broadcastType = conversation.broadcastType;

        setMuteConversationActionChecked(conversation.isMuted);
        removeAllContacts();

        // The participant ids are a set with no fixed order. Sorting by display name first gives
        // the header, and m_contacts.first() further down, a predictable order.
        const QStringList participants =
            sortKivoIdsByDisplayNames(m_currentConversation.participantIds.values());
        for (const QString& kivoId : participants)
            addContact(kivoId);
        m_currentConversation.contacts = QSet<KivoContact>(m_contacts.begin(), m_contacts.end());

        if (conversation.contactType == SipContact::Multiparty) {
            // A multiparty chat is identified by its own id, the other kinds by their single
            // contact. That is why the other branch has to wait until addContact has run, and
            // falls back to an empty id when no contact was added.
            m_currentConversation.kivoId = QString::fromStdString(multiparty.kivoId);
            m_currentConversation.keepAsBaseline();
            ui->participantsEdit->setCustomRolesPerKivoId(multiparty.userRoles());
        } else {
            m_currentConversation.kivoId = m_contacts.isEmpty() ? QString() : m_contacts.first().kivoId;
        }

        // Page and model are emptied together, before loadPreviousMessages fills them, so no row
        // or element of the previous conversation stays in either.
        setEmptyHtml();
        m_messageModel->clear();
        setSubjectUi(m_currentConversation.subject);
        // The reset goes first; in the opposite order it would wipe the draft that
        // restoreTypedText has just put back.
        resetInputWidgets();
        restoreTypedText();
        setChatType(conversation.contactType == SipContact::Group ? ChatTypeGroup : ChatTypeParticipants);
        setNewConversationUiVisible(false);
        // Pager mode starts off and is turned on again only by the cases below, so it cannot
        // linger from the conversation shown before.
        setPagerMode(false, QString());

        if (conversation.contactType == SipContact::User) {
            const KivoUser user =
                KivoUserDao::selectOneBy(KivoUserDao::KivoId, conversation.contactKivoId, mainConnection());
            // A deleted account is left out even when it is marked pager-only, so the pane stays
            // in normal mode for it.
            if (user.accountStatus != KivoUser::Deleted && user.isPagerOnlyUser)
                setPagerMode(true, user.pagerInfo);
            if (m_broadcastType == 4)
                m_redirectRoleName = roleGroupName(conversationId);
        } else if (conversation.contactType == SipContact::Group &&
                   conversation.broadcastType == Conversation::SentPlainTextBroadcast) {
            setPagerMode(true, QStringLiteral("smtp:broadcast"));
        }

        setPlaceholderText();
        checkRecipientsOfShownConversation();
        loadPreviousMessages(conversationId, 0, false);

        emitConversationOpen(conversationId);
        ui->textEdit->setFocus(Qt::OtherFocusReason);
    } else {
        // The conversation is already open: only the frames are switched back. Draft, contacts and
        // loaded messages stay untouched.
        enterState(StateChating, QVariant());
        ui->newConversationFrame->hide();
        ui->splitter->show();
    }

    getPresenceOfAllParticipants();
    show();
    return true;
}

// Opens the conversation a message belongs to and scrolls to that message, loading older rows if
// needed. An unknown id returns before anything on screen changes.
void ChatWidget::openConversationAndShowMessage(int messageId)
{
    const core::connect::ChatMessagePtr message = Store::getMessage(messageId, mainConnection());
    if (!message)
        return;

    // Outside what is loaded: the conversation is shown afresh around it.
    // The shown one stays as it is until the other has been read and found
    // openable.
    bool reload = false;
    const int rows = m_messageModel->rowCount();
    if (message->conversationId == m_currentConversation.id && rows > 0) {
        // The first row is taken as the oldest and the last as the newest. With rows from 100 to
        // 200, a message at 150 or exactly 100 needs no reload, while 90 or 250 does. For another
        // conversation the flag stays false, as showConversation rebuilds the pane anyway.
        const unsigned int first = m_messageModel->at(0)->timestamp;
        const unsigned int last = m_messageModel->at(rows - 1)->timestamp;
        reload = message->timestamp < first || message->timestamp > last;
    }

    // The view goes to the message, not to the bottom.
    m_paging.queueScroll();
    const bool shown = showConversation(message->conversationId, reload);
    // Comes before the check of the result, so the queueing begun above also ends when the
    // conversation could not be opened.
    m_paging.scrollDone();
    if (!shown)
        return;

    // Keeps the place in the search results in step with the message shown. A message that is not
    // among them gives -1 and leaves the place as it was.
    if (!m_searchResultUuids.isEmpty()) {
        const int index = m_searchResultUuids.indexOf(message->metadata.uuid);
        if (index >= 0)
            m_searchResultIndex = index;
    }

    const QString uuid = message->metadata.uuid;
    if (!m_messageModel->message(uuid)) {
        // Older than the loaded page: bring in everything from it up to the
        // first loaded row.
        const int firstId = m_messageModel->rowCount() > 0 ? m_messageModel->at(0)->id : INT_MAX;
        loadEarlierMessagesSince(messageId, firstId);
    }
    // Queued, so the scroll runs from the event loop after the current calls have returned. The
    // uuid is captured by value because this function has ended by then, and Qt drops the call if
    // the pane is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, uuid] { scrollToMessage(uuid); }, Qt::QueuedConnection);
}

void ChatWidget::closeConversation()
{
    // What was typed is kept for the recipient, as when another conversation
    // is opened: closing the pane must not lose a draft.
    leaveShownConversation();
    enterState(StateChating, QVariant());
    clearConversation();
    removeAllContacts();
    resetInputWidgets();
    // A composer turned off for a removed contact or a closed group belongs
    // to the conversation closed here: the next one, a new conversation
    // among them, starts writable with the usual placeholder.
    setInputFieldsEnabled(true);
    setPlaceholderText();
    setSubjectUi(QString());
    setMuteConversationActionChecked(false);
    // -1 tells listeners that no conversation is open. It goes out after the clearing, so they
    // find the pane already empty.
    emitConversationOpen(-1);
    hide();
    m_highlightPattern.clear();
    m_searchResultUuids.clear();
    m_searchResultIndex = 0;
}

// Only resets the state: it keeps no draft, emits no signal and does not hide the pane. Callers
// that leave a conversation call leaveShownConversation first, because the recipient is gone after
// this.
void ChatWidget::clearConversation()
{
    setEnabled(true);
    m_currentConversation.clear();
    m_currentConversation.newConversationUuid = core::Metadata::generateUuid();
    m_editParticipantsAction->setVisible(false);
    m_deleteConversationAction->setVisible(false);
    m_viewConversationDetailsAction->setVisible(false);
    setEmptyHtml();
    // Only the shown conversation's messages are held: a printout or an
    // upload never takes rows of the conversation left.
    m_messageModel->clear();
    m_broadcastType = 0;
    m_uploadTarget = kx::KivoStor();
    m_uploadPatient = fhir::Patient();
    ui->uploadConversationFrame->hide();
    ui->inputFrame->show();
}

void ChatWidget::clearConversationForOtherRecipients()
{
    // Both values are read before the clear resets them and written back after it. A broadcast of
    // type 1, for example, is still type 1 once its recipients have changed.
    const bool largeGroupAccepted = m_currentConversation.largeGroupAccepted();
    const int broadcastType = m_broadcastType;
    clearConversation();
    if (largeGroupAccepted)
        m_currentConversation.acceptLargeGroup();
    m_broadcastType = broadcastType;
}

void ChatWidget::startNewConversation()
{
    m_currentConversation.storeOnFirstSend();
    // Read before closeConversation clears the conversation that this answer may depend on.
    const bool careChannel = careChannelMode();
    closeConversation();
    setChatType(ChatTypeParticipants);
    setNewConversationUiVisible(true);
    setPagerMode(false, QString());
    editParticipantsAndTopic(true);
    // closeConversation has hidden the pane. For a care channel it stays hidden here and the
    // signal's receiver takes over; otherwise it is shown again.
    if (careChannel)
        emit newCareChannelTriggered();
    else
        show();
}

// Goes from the conversation to its redirectKivoId, and from there to the group whose display name
// is returned. Each call reads the database, and callers ask only for broadcast type 4.
QString ChatWidget::roleGroupName(int conversationId) const
{
    const Conversation conversation =
        ConversationDao::selectOneBy(ConversationDao::Id, conversationId, mainConnection());
    const KivoGroup group =
        KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, conversation.redirectKivoId, mainConnection());
    return group.displayName(mainConnection());
}

// Picks the header label from the broadcast type, the contacts and the conversation id, so these
// must be set before the call. Only the participants type lets the user edit the participants.
void ChatWidget::setChatType(ChatType type)
{
    m_chatType = type;
    if (type == ChatTypeParticipants) {
        m_editParticipantsAction->setVisible(true);
        ui->participantsTitleLabel->setText(careChannelMode() ? tr("Care Team:") : tr("Participants:"));
        if (m_broadcastType == 4)
            ui->participantsTitleLabel->setText(
                tr("Role '%1' with:").arg(roleGroupName(m_currentConversation.id)));
        return;
    }
    m_editParticipantsAction->setVisible(false);
    // Types 1 and 2 share one label and 3 has its own. Any other value, such as 0, goes on to look
    // up the first contact's group to tell a role from an ordinary group; with no contact the
    // group wording is used.
    if (m_broadcastType == 1 || m_broadcastType == 2) {
        ui->participantsTitleLabel->setText(tr("Broadcast to:"));
    } else if (m_broadcastType == 3) {
        ui->participantsTitleLabel->setText(tr("Received Broadcast inside:"));
    } else {
        bool role = false;
        if (!m_contacts.isEmpty()) {
            const KivoGroup group =
                KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, m_contacts.first().kivoId, mainConnection());
            role = group.groupType == KivoGroup::RoleGroup;
        }
        ui->participantsTitleLabel->setText(role ? tr("Chat with role:") : tr("Group chat with:"));
    }
}

void ChatWidget::emitConversationOpen(int conversationId)
{
    if (conversationId != -1) {
        QStringList participants = m_currentConversation.participantIds.values();
        // The set yields its values in no fixed order; sorted, two log lines for the same
        // conversation can be compared.
        participants.sort();
        QLOG_SUPPO() << "Opened"
                     << (m_currentConversation.isCareChannel() ? "conversation (care channel)"
                                                               : "conversation")
                     << m_currentConversation.uuid << "(" << conversationId << ") to"
                     << m_currentConversation.kivoId << "participants" << participants
                     << "broadcast type:" << m_broadcastType;
        if (m_broadcastType == 4)
            m_redirectRoleName = roleGroupName(conversationId);
    } else {
        QLOG_SUPPO() << "Closed conversation";
    }
    emit conversationOpen(conversationId);
}

// --- The engine's news -------------------------------------------------------

void ChatWidget::onConversationDeleted(int conversationId)
{
    if (conversationId != m_currentConversation.id)
        return;
    leaveShownConversation();
    clearConversation();
    hide();
}

void ChatWidget::onChatMessageDeletedInConversation(const QString& uuid, int conversationId)
{
    // Checked against the model's conversation, since it is the model's rows and their page
    // elements that are removed. The element may be absent from the page, so it is tested before
    // removal.
    if (conversationId != m_messageModel->conversationId())
        return;
    m_messageModel->remove(uuid);
    QWebElement element = messageElement(uuid);
    if (!element.isNull())
        element.removeFromDocument();
}

void ChatWidget::onSinglePartyChangedToMultiparty(int conversationId)
{
    if (conversationId != m_currentConversation.id)
        return;
    emit conversationParticipantsChanged(conversationId);
    // Opening alone would see the same id and take the short path, leaving the old single contact
    // in the header. Closing first forces a full rebuild and keeps the draft.
    closeConversation();
    openConversation(conversationId);
}

void ChatWidget::onMessageModelReset()
{
    setEmptyHtml();
}

void ChatWidget::setForegroundWindow(bool foreground)
{
    // Only the change from background to foreground marks messages as read; a repeated true does
    // nothing. The old value must therefore be compared before it is overwritten.
    const bool cameToForeground = !m_isForegroundWindow && foreground;
    m_isForegroundWindow = foreground;
    if (cameToForeground)
        markLoadedUnreadMessagesInConversationAsRead(m_currentConversation.id);
}

void ChatWidget::onGotUserConfig()
{
    QString groupId;
    // The open conversation's contacts are tried first, then those in the header. Several
    // contacts, or a single user, leave the id empty and nothing is rechecked.
    if (m_currentConversation.contacts.size() == 1 &&
        m_currentConversation.contacts.begin()->contactType == SipContact::Group)
        groupId = m_currentConversation.contacts.begin()->kivoId;
    else if (m_contacts.size() == 1 && m_contacts.first().contactType == SipContact::Group)
        groupId = m_contacts.first().kivoId;
    if (groupId.isEmpty())
        return;
    const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, groupId, mainConnection());
    QLOG_SUPPO() << "get_user_config finished. Rechecking UI state for group:" << group.kivoId;
    checkCanCommunicateWithGroupAndUpdateUi(group, Conversation::BroadcastType(m_broadcastType));
}
