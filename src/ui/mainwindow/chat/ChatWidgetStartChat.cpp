// Starting a chat with a contact picked in the roster: which kind of
// conversation it is (ordinary, broadcast, pager broadcast, with a role), the
// questions that choice may need, then the hint frame or the conversation.

#include "ui/mainwindow/chat/ChatWidget.h"

#include "connect/ChatMessageModel.h"
#include "dao/ConversationDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/SipContactDao.h"
#include "duvoz/duvoz/dao/KxPersonalGroupDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "models/KivoGroup.h"
#include "models/KivoUser.h"
#include "qslog/QsLog.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "ui/mainwindow/chat/NewConversationHintFrame.h"
#include "widget/PopupSheet.h"

#include <QAction>
#include <QPointer>
#include <QTextEdit>

#include <memory>

namespace {

// The chat view's own broadcast kind for a conversation held with a role.
constexpr int RoleConversation = 5;

// More members than this and the user is asked before a group is written to.
constexpr int LargeGroupMemberCount = 10;

} // namespace

// Sorts the picked contact into one of the conversation kinds and asks the user only where the
// records leave a choice. The size question comes before the broadcast rights are looked at. When
// cancelled comes back true the returned kind means nothing. The questions run modal loops, so the
// pane may be gone when this returns and the caller has to check.
int ChatWidget::chooseConversationKind(const QString& kivoId, const SipContact& contact,
                                       bool isPagerBroadcast, bool* cancelled)
{
    *cancelled = false;
    if (contact.contactType == SipContact::Role)
        return RoleConversation;
    if (contact.contactType != SipContact::Group)
        return Conversation::NotBroadcast;

    const QSqlDatabase db = QSqlDatabase::database();
    const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, kivoId, db);
    // A role can also be stored as a group contact. It leaves here, before the size question, so a
    // role is never asked about its member count.
    if (group.groupType == KivoGroup::RoleGroup)
        return RoleConversation;

    const int members = KivoGroupDao::memberCount(kivoId, QString(), db);
    // Strictly more: 10 members pass without a question, 11 ask.
    if (members > LargeGroupMemberCount &&
        !PopupSheet::execQuestion(window(), tr("You selected a group with %1 members. Are you sure you want to "
                                               "send a message to so many recipients?")
                                                .arg(members))) {
        *cancelled = true;
        return Conversation::NotBroadcast;
    }
    // Tested before the pager flag, so a pager request to a group that cannot broadcast becomes an
    // ordinary conversation.
    if (!group.canBroadcast)
        return Conversation::NotBroadcast;
    if (isPagerBroadcast)
        return Conversation::SentPlainTextBroadcast;
    // With broadcasting as the only right left there is nothing to choose, and the sheet is
    // skipped.
    if (!group.canMessage)
        return Conversation::SentBroadcast;

    // Behind a guard: the sheet goes with its window should that go during the loop.
    const QPointer<PopupSheet> sheet(PopupSheet::infoPopup(
        window(), QString(),
        PopupSheet::Text::markup(
            tr("<html>Choose the conversation type:<br><br/>Send <strong>Broadcast Message</strong> - Only you will "
               "receive responses<br><br/>Start <strong>Group Chat</strong> - Everyone will receive all the "
               "responses</html>"))));
    sheet->setSecondaryActionText(tr("Cancel"));
    sheet->setPrimaryActionText(tr("Broadcast"));
    sheet->setExtraActionText(tr("Group chat"));
    // 1 is the primary button and 2 the extra one; every other result counts as cancelled.
    const int answer = sheet->exec();
    // If the window already took the sheet with it, the guard is null and the delete does nothing.
    delete sheet.data();
    if (answer == 1)
        return Conversation::SentBroadcast;
    if (answer == 2)
        return Conversation::NotBroadcast;
    *cancelled = true;
    return Conversation::NotBroadcast;
}

void ChatWidget::startChatWithContact(const QString& kivoId, bool isPagerBroadcast, bool openRecentConversation)
{
    const SipContact contact = SipContactDao::selectOneBy(SipContactDao::ContactKivoId, kivoId, QSqlDatabase::database());
    bool cancelled = false;
    const QPointer<ChatWidget> self(this);
    const int type = chooseConversationKind(kivoId, contact, isPagerBroadcast, &cancelled);
    if (cancelled || !self)
        return;

    // Stored only once the choice stands, so a cancelled start leaves the earlier pending values
    // alone. They carry the choice across the hint frame to actuallyStartChatWithContact.
    m_pendingChatKivoId = kivoId;
    m_pendingChatContact = contact;
    m_pendingChatBroadcastType = type;

    if (openRecentConversation) {
        actuallyStartChatWithContact(kivoId, true);
        return;
    }

    // The draft of the conversation being left is kept under that
    // conversation before anything is cleared, and leaves the composer with
    // it: it must never be offered to the new recipient.
    leaveShownConversation();
    ui->textEdit->clear();

    ui->newConversationFrame->setToKivoId(kivoId, Conversation::BroadcastType(type));
    enterState(StateDisplayingInfo, QVariant());
    clearConversation();
    removeAllContacts();
    addContact(kivoId);
    // Walks m_contacts, so the new recipient has to be added first.
    getPresenceOfAllParticipants();
    show();
}

// Opens the latest stored conversation if asked to and one exists, otherwise sets up a new one. An
// empty id falls back to the pending one, but the kind and contact type come from the pending
// fields in either case, so a given id must be the one they were stored for.
void ChatWidget::actuallyStartChatWithContact(const QString& contactKivoId, bool openRecentConversation)
{
    const QString kivoId = contactKivoId.isEmpty() ? m_pendingChatKivoId : contactKivoId;
    const auto broadcastType = Conversation::BroadcastType(m_pendingChatBroadcastType);

    if (openRecentConversation) {
        // The kind is part of the lookup: after choosing a broadcast, a group chat with the same
        // group is not what should open. Without a match the code goes on to a new conversation.
        const int id =
            ConversationDao::lastUpdatedConversationWithBroadcastFlagId(kivoId, broadcastType, QSqlDatabase::database());
        if (id > 0) {
            openConversation(id);
            m_currentConversation.acceptLargeGroup();
            return;
        }
    }
    // The hint frame route has already done this in startChatWithContact; the route that found no
    // recent conversation has not.
    leaveShownConversation();
    enterState(StateChating, QVariant());

    QSet<QString> personalGroupMembers;
    // Kept apart from the member set: a personal group holding only the user ends up with an empty
    // set, and must still not be added below as if its id were a contact.
    bool personalGroup = false;
    // No known contact type: the id may be that of a personal group, which is looked up in the
    // other database.
    if (m_pendingChatContact.contactType == SipContact::Unknown) {
        const KxDatabase::Connection connection = KxDatabase::database();
        if (KxBaseDao<kx::PersonalGroup>::exists(kivoId.toStdString(), *connection)) {
            personalGroup = true;
            kx::PersonalGroup group;
            group.id = kivoId.toInt();
            kx::PersonalGroupDao::selectMembers(&group, *connection);
            // The recipients: the user is the sender of what goes to them,
            // as in a conversation with people she picked one by one.
            const QString me = KivoUserDao::myKivoId();
            // The set drops duplicates: members A, me, B, A leave A and B as recipients.
            for (const std::string& member : group.members)
                personalGroupMembers.insert(QString::fromStdString(member));
            personalGroupMembers.remove(me);
        }
    }

    m_currentConversation.settleParticipants();
    // The new conversation is stored with its first message; cancelling the participants edit
    // withdraws this mark.
    m_currentConversation.storeOnFirstSend();

    clearConversation();
    m_currentConversation.acceptLargeGroup();
    m_broadcastType = m_pendingChatBroadcastType;
    setInputFieldsEnabled(true);
    removeAllContacts();

    if (personalGroup) {
        for (const QString& member : qAsConst(personalGroupMembers))
            addContact(member);
    } else {
        addContact(kivoId);
    }

    setEmptyHtml();
    m_messageModel->clear();
    setSubjectUi(QString());
    resetInputWidgets();
    // Follows the recipients and the input reset, since kept text belongs to these recipients and
    // returns into an emptied composer.
    restoreTypedText();
    m_shownEarlierDays = 0;
    updateMoreMessagesPlaceholderElement();
    // Defaults for all kinds, which also end a pager mode left from the previous conversation. The
    // branches below override them; a personal group matches neither and stays a chat with
    // separate participants.
    setChatType(ChatTypeParticipants);
    setPagerMode(false, QString());

    const QSqlDatabase db = QSqlDatabase::database();
    if (m_pendingChatContact.contactType == SipContact::User) {
        const KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, db);
        // Deletion is tested first, so a deleted pager-only user gets a disabled input and not
        // pager mode.
        if (user.accountStatus == KivoUser::Deleted) {
            disableInputFieldForRemovedUser(user);
            verifyOnlineIfContactIsRemoved(user);
        } else if (user.isPagerOnlyUser) {
            setPagerMode(true, user.pagerInfo);
        }
    } else if (m_pendingChatContact.contactType == SipContact::Group) {
        const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, kivoId, db);
        // The stored record decides what the pane shows at once; the online check follows only
        // when it rules the group out.
        if (!checkCanCommunicateWithGroupAndUpdateUi(group, broadcastType))
            verifyOnlineIfGroupIsRemoved(group);
        setChatType(ChatTypeGroup);
        if (broadcastType == Conversation::SentPlainTextBroadcast)
            setPagerMode(true, QStringLiteral("smtp:broadcast"));
    }

    editParticipantsAndTopic(true);
    setNewConversationUiVisible(true);
    m_muteConversationAction->setChecked(false);
    setPlaceholderText();
    emitConversationOpen(-1);
    ui->textEdit->setFocus(Qt::OtherFocusReason);
    // Returns at once for a group, whose chat type was set above.
    getPresenceOfAllParticipants();
    show();
}

// Code 1 goes on with the pending contact and passes false, so a new conversation starts even if a
// recent one exists. Any other code closes the pane's conversation.
void ChatWidget::onNewConversationHintDialogFinished(int code)
{
    if (code == 1)
        actuallyStartChatWithContact(m_pendingChatKivoId, false);
    else
        closeConversation();
}
