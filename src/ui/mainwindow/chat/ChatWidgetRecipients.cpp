// The recipient side of the chat pane: editing the participants with Done and
// Cancel, turning an edited set into a new conversation or a change of the
// open one, changes of multiparty chats, and contacts or groups dropped on
// the pane.
#include "ui/mainwindow/chat/ChatWidget.h"

#include "core/connect/RiruDodevar.h"
#include "dao/ConversationDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/MultiPartyChatDao.h"
#include "dao/SipContactDao.h"
#include "duvoz/duvoz/web/KxGetPresenceStatusWebService.h"
#include "models/KivoGroup.h"
#include "models/KivoUser.h"
#include "models/MultiPartyChat.h"
#include "qslog/QsLog.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "util/EmailAddress.h"
#include "webclient/WebClient.h"
#include "widget/ContactTextEdit.h"
#include "widget/PopupSheet.h"
#include "widget/Toast.h"

#include <QAction>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>

#include <algorithm>

namespace {

QSqlDatabase mainConnection()
{
    return QSqlDatabase::database();
}

QStringList sorted(const QSet<QString>& ids)
{
    QStringList list = ids.values();
    std::sort(list.begin(), list.end());
    return list;
}

// The id a drag carries: Latin-1 text up to its first NUL.
QString draggedId(const QByteArray& data)
{
    const int end = data.indexOf('\0');
    return QString::fromLatin1(end < 0 ? data : data.left(end));
}

} // namespace

// --- The list of recipients --------------------------------------------------

QSet<QString> ChatWidget::userListToKivoIdSet(const QList<KivoContact>& contacts)
{
    // A person invited by address has no kivo id yet; the address stands for
    // it so that two different addresses never look like the same recipient.
    QSet<QString> ids;
    for (const KivoContact& contact : contacts)
        ids.insert(contact.kivoId.isEmpty() ? contact.email : contact.kivoId);
    return ids;
}

bool ChatWidget::hasContact(const QString& kivoId) const
{
    return std::any_of(m_contacts.cbegin(), m_contacts.cend(),
                       [&kivoId](const KivoContact& contact) { return contact.kivoId == kivoId; });
}

void ChatWidget::removeContact(const QString& kivoId)
{
    QLOG_INFO() << "Removing contact:" << kivoId;
    m_contacts.erase(std::remove_if(m_contacts.begin(), m_contacts.end(),
                                    [&kivoId](const KivoContact& contact) { return contact.kivoId == kivoId; }),
                     m_contacts.end());
}

void ChatWidget::resetParticipantsEdit()
{
    if (careChannelMode())
        return;
    ui->participantsEdit->clear();
    for (const KivoContact& contact : qAsConst(m_contacts))
        ui->participantsEdit->addContact(contact);
}

// --- Names -------------------------------------------------------------------

bool displayNameLessThen(const KivoUser& a, const KivoUser& b)
{
    return QString::compare(a.displayName(), b.displayName(), Qt::CaseInsensitive) < 0;
}

QString ChatWidget::displayName(const QString& kivoId) const
{
    const QSqlDatabase db = mainConnection();
    if (!kivoId.isEmpty() && kivoId == KivoUserDao::myKivoId()) {
        // Before the user's own record is stored it would read "Kivo ID ".
        const KivoUser me = KivoUserDao::me(db);
        if (!me.kivoId.isEmpty())
            return me.displayName();
    }
    for (const KivoContact& contact : m_currentConversation.contacts) {
        if (kivoId.isEmpty() || contact.kivoId != kivoId)
            continue;
        // A role of the conversation has no name of its own as a contact:
        // its group record gives it below.
        const QString name = contact.displayName();
        if (!name.isEmpty())
            return name;
    }
    const int type = SipContactDao::typeForKivoId(kivoId, db);
    if (type == SipContact::User) {
        const KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, db);
        if (!user.kivoId.isEmpty())
            return user.displayName();
    } else if (type == SipContact::Group || type == SipContact::Role) {
        // The group's own name: the conversation already says where it belongs.
        const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, kivoId, db);
        if (!group.kivoId.isEmpty())
            return group.name;
    }
    return tr("Unknown contact name (%1)").arg(kivoId);
}

QStringList ChatWidget::sortKivoIdsByDisplayNames(const QStringList& kivoIds) const
{
    QList<KivoUser> users;
    QStringList groups;
    for (const QString& id : kivoIds) {
        const KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, id, mainConnection());
        if (!user.kivoId.isEmpty()) {
            users.append(user);
            continue;
        }
        const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, id, mainConnection());
        if (!group.kivoId.isEmpty())
            groups.append(id);
    }
    // Stable: users of the same name keep the order they came in.
    std::stable_sort(users.begin(), users.end(), displayNameLessThen);
    QStringList result;
    for (const KivoUser& user : qAsConst(users))
        result.append(user.kivoId);
    return result + groups;
}

QString ChatWidget::contactNames(const QString& separator) const
{
    QStringList names;
    for (const QString& kivoId : ui->participantsEdit->kivoIds()) {
        const KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, mainConnection());
        if (!user.kivoId.isEmpty()) {
            names << user.displayName();
            continue;
        }
        const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, kivoId, mainConnection());
        if (!group.kivoId.isEmpty())
            names << group.displayName(mainConnection());
    }
    names.sort(Qt::CaseSensitive);
    return names.join(separator);
}

// --- Presence ------------------------------------------------------------------

void ChatWidget::getPresenceOfAllParticipants()
{
    if (m_chatType == ChatTypeGroup)
        return;
    const QString myId = KivoUserDao::myKivoId();
    // The service stores what it hears and tells the contacts model; the
    // request needs nothing of the service object once it is sent.
    kx::web::GetPresenceStatusWebService service;
    for (const KivoContact& contact : qAsConst(m_contacts)) {
        if (contact.contactType != SipContact::User || contact.kivoId.isEmpty() || contact.kivoId == myId)
            continue;
        QLOG_SUPPO() << "Calling get_presence for chat participant:" << contact.kivoId;
        service.call(contact.kivoId.toStdString(), kx::web::GetPresenceStatusWebService::Callback());
    }
}

// --- Edit, Done and Cancel ---------------------------------------------------

void ChatWidget::onEditParticipantsClicked()
{
    if (isMultipartyAndUserNoLongerParticipant(m_currentConversation.kivoId)) {
        PopupSheet::execWarning(this, tr("You are no longer a participant of this conversation"));
        verifyOnlineIfMemberOfMultiparty(m_currentConversation.kivoId);
        return;
    }
    editParticipantsAndTopic(false);
}

void ChatWidget::onCancelEditParticipantsClicked()
{
    enterState(StateChating, QVariant());
    resetParticipantsEdit();
    if (m_contacts.isEmpty()) {
        closeConversation();
        return;
    }
    m_currentConversation.cancelStoreOnFirstSend();
    if (isNewConversationMode())
        closeConversation();
}

QString ChatWidget::typedAddressProblem(const QString& address)
{
    if (!address.contains(QLatin1Char('@')))
        return tr("You need to specify at least one participant or an e-mail address");
    if (EmailAddress::isValid(address))
        return QString();
    for (const QChar separator : {QLatin1Char(','), QLatin1Char(';'), QLatin1Char(' ')})
        if (address.contains(separator))
            return tr("Only one e-mail address is allowed");
    return tr("Not a valid e-mail address");
}

namespace {

// The field's hint asks for names separated by ";": a typed text that ends in
// one (or in ",", or a blank) names what comes before it.
QString withoutTrailingSeparators(QString text)
{
    text = text.trimmed();
    while (!text.isEmpty() && (text.endsWith(QLatin1Char(';')) || text.endsWith(QLatin1Char(',')) ||
                               text.endsWith(QLatin1Char(' '))))
        text.chop(1);
    return text.trimmed();
}

} // namespace

bool ChatWidget::onDoneEditParticipantsClicked()
{
    if (careChannelMode())
        return acceptCareTeamEdit();
    const QVariant editing = m_stateData;
    enterState(StateChating, QVariant());

    const QString typed = withoutTrailingSeparators(ui->participantsEdit->text());
    if (!typed.isEmpty())
        ui->participantsEdit->setText(typed + QLatin1Char(';'));

    // A refused edit stays open with what was typed, so that it can be put
    // right: leaving it would hide the field and the topic, and leave the
    // separator just added for the next Done to double.
    const auto refuse = [&](const QString& problem, bool keepTyped) {
        PopupSheet::execWarning(window(), problem);
        if (keepTyped)
            ui->participantsEdit->setText(typed);
        else
            resetParticipantsEdit();
        enterState(StateEditing, editing);
        return false;
    };
    QSet<QString> ids = ui->participantsEdit->kivoIds();
    QString address;
    if (ids.isEmpty()) {
        const QString problem = typedAddressProblem(typed);
        if (!problem.isEmpty())
            return refuse(problem, typed.contains(QLatin1Char('@')));
        if (!m_contacts.isEmpty())
            return refuse(tr("An e-mail address can be used only to create a new conversation."), true);
        const KivoUser member = KivoUserDao::selectOneByEmailNotDeleted(typed, mainConnection());
        if (!member.kivoId.isEmpty()) {
            ui->participantsEdit->clear();
            ui->participantsEdit->addContact(KivoContact(member));
            return onDoneEditParticipantsClicked();
        }
        address = typed;
    }

    QSet<QString> newSet;
    const bool groupConversation = m_contacts.size() == 1 && m_contacts.first().contactType == SipContact::Group;
    if (groupConversation && ids.contains(m_contacts.first().kivoId)) {
        if (ids.size() > 1) {
            PopupSheet::execWarning(window(),
                                    tr("Participants list cannot contain a group and users at the same time."));
            enterState(StateEditing, editing);
            return false;
        }
        newSet = userListToKivoIdSet(m_contacts);
    } else if (!address.isEmpty()) {
        newSet.insert(address);
    } else {
        for (const QString& id : sorted(ids)) {
            // A chip of a person invited by address carries the address.
            // So does a role picked in the roster, and the user herself.
            if (id.contains(QLatin1Char('@')) || id == KivoUserDao::myKivoId() ||
                KivoUserDao::existsWith(KivoUserDao::KivoId, id, mainConnection()) ||
                SipContactDao::typeForKivoId(id, mainConnection()) == SipContact::Role)
                newSet.insert(id);
            else
                QLOG_ERROR() << "Cannot add selected chat participant because it does not exist in db, kivo id:"
                             << id;
        }
    }

    setNewConversationUiVisible(false);
    if (newSet != selectedContactIds())
        handleParticipantsChange(newSet);
    ui->textEdit->setFocus(Qt::OtherFocusReason);
    return true;
}

// --- Applying a change -------------------------------------------------------

void ChatWidget::handleParticipantsChange(const QSet<QString>& kivoIds)
{
    int answer = 0;
    if (m_currentConversation.id > 0) {
        // Behind guards: the sheet goes with its window should that go during the loop.
        const QPointer<ChatWidget> self(this);
        const QPointer<PopupSheet> sheet(PopupSheet::questionPopup(
            window(), tr("Do you want to modify the existing conversation or create a new one?")));
        sheet->setSecondaryActionText(tr("Cancel"));
        sheet->setPrimaryActionText(tr("Create New"));
        sheet->setExtraActionText(tr("Modify Existing"));
        answer = sheet->exec();
        delete sheet.data();
        if (!self)
            return;
        if (answer == 1) {
            m_currentConversation.storeOnFirstSend();
        } else if (answer != 2) {
            onCancelEditParticipantsClicked();
            return;
        }
    }
    const bool createNew = m_currentConversation.id <= 0 || answer == 1;

    // A reply to one participant belonged to the recipients being left.
    cancelRespondingToParticipant();
    removeAllContacts();
    // An address stands alone: a person invited by address is never mixed
    // with members. Every id is looked at, not only whichever comes first.
    const QStringList ids = sorted(kivoIds);
    const auto address =
        std::find_if(ids.cbegin(), ids.cend(), [](const QString& id) { return id.contains(QLatin1Char('@')); });
    if (address != ids.cend())
        addContact(*address);
    else
        for (const QString& id : sortKivoIdsByDisplayNames(ids))
            addContact(id);

    if (createNew) {
        // The conversation shown is left for one not made yet: what the
        // composer holds is for the new recipients, and text kept for them
        // comes back into an empty composer.
        clearConversationForOtherRecipients();
        m_muteConversationAction->setChecked(false);
        emitConversationOpen(-1);
        m_currentConversation.markParticipantsChanged();
        if (ui->textEdit->toPlainText().trimmed().isEmpty())
            restoreTypedText();
        return;
    }

    const QSet<QString> newSet = userListToKivoIdSet(m_contacts);
    m_currentConversation.markParticipantsChanged();
    setSubjectUi(m_currentConversation.subject);
    const MultiPartyChat multiparty = MultiPartyChatDao::getById(m_currentConversation.kivoId, mainConnection());
    if (multiparty.kivoId.empty()) {
        if (KivoUserDao::existsWith(KivoUserDao::KivoId, m_currentConversation.kivoId, mainConnection()))
            createMultipartyChat(newSet, m_currentConversation.subject);
        return;
    }
    modifyMultipartyChat(newSet, m_currentConversation.subject);
}

// --- Changing a multiparty chat ----------------------------------------------

QList<ModifyMultipartyOperation> ChatWidget::modifyOperations(const QSet<QString>& baseline,
                                                              const QSet<QString>& wanted)
{
    QList<ModifyMultipartyOperation> operations;
    for (const QString& id : sorted(wanted - baseline))
        operations.append({id, 0, QString()});
    for (const QString& id : sorted(baseline - wanted))
        operations.append({id, 1, QString()});
    return operations;
}

int ChatWidget::modifyMultipartyChat(const QSet<QString>& participants, const QString& name)
{
    if (careChannelMode()) {
        QLOG_ERROR() << "This condition should not happen";
        return 0;
    }
    if (!m_riruDodevar) {
        QLOG_ERROR() << "No chat engine to change the multiparty chat with";
        return 0;
    }
    // Sent also without operations: the name may have changed.
    setEnabled(false);
    const ShownConversation::Baseline& baseline = m_currentConversation.baseline();
    return m_riruDodevar->modifyMultiPartyChat(baseline.kivoId,
                                               modifyOperations(baseline.participantIds, participants), name);
}

void ChatWidget::createMultipartyChat(const QSet<QString>& participants, const QString& name)
{
    if (!m_riruDodevar) {
        QLOG_ERROR() << "No chat engine to create a multiparty chat with";
        return;
    }
    setEnabled(false);
    // The conversation the change was made in: the answer may come after the
    // user went on to another one.
    const QPointer<ChatWidget> pane(this);
    const int conversationId = m_currentConversation.id;
    m_riruDodevar->createMultiPartyChat(
        participants, name, QString(),
        [pane, conversationId, participants, name](const QString& multipartyKivoId, const QString& error) {
            if (pane)
                pane->onMultipartyChatCreated(multipartyKivoId, error, conversationId, participants, name);
        });
}

void ChatWidget::onMultipartyChatCreated(const QString& multipartyKivoId, const QString& error, int conversationId,
                                         QSet<QString> participants, const QString& subject)
{
    const bool shown = conversationId > 0 && m_currentConversation.id == conversationId;
    if (shown && !shownPendingSend())
        setEnabled(true);
    if (!error.isEmpty() || multipartyKivoId.isEmpty()) {
        QLOG_ERROR() << "Cannot create the multiparty chat:" << error;
        Toast::showWarning(tr("Cannot create the multiparty chat:\n") + error);
        return;
    }
    const KivoUser me = KivoUserDao::me(mainConnection());
    if (!shown) {
        // The chat exists at the service: the conversation it was made for
        // points at it, whichever the pane shows now.
        if (!me.kivoId.isEmpty())
            participants.insert(me.kivoId);
        moveConversationToMultiparty(conversationId, multipartyKivoId, participants, subject);
        return;
    }
    if (!me.kivoId.isEmpty() && !hasContact(me.kivoId))
        addContact(KivoContact(me), QStringLiteral("me"));
    m_currentConversation.kivoId = multipartyKivoId;
    m_currentConversation.subject = ui->subjectLineEdit->text().trimmed();
    m_currentConversation.participantIds = userListToKivoIdSet(m_contacts);
    m_currentConversation.contacts = QSet<KivoContact>(m_contacts.begin(), m_contacts.end());
    m_currentConversation.keepAsBaseline();
    m_currentConversation.cancelStoreOnFirstSend();
    moveConversationToMultiparty(m_currentConversation.id, multipartyKivoId, m_currentConversation.participantIds,
                                 m_currentConversation.subject);
}

void ChatWidget::takeOverMultipartyChange(const QString& kivoId)
{
    const QSet<QString> newSet = userListToKivoIdSet(m_contacts);
    const bool changed = newSet != m_currentConversation.baseline().participantIds;
    m_currentConversation.settleParticipants();
    m_currentConversation.id = m_currentConversation.baseline().id;
    m_currentConversation.uuid = m_currentConversation.baseline().uuid;
    m_currentConversation.newConversationUuid.clear();
    m_editParticipantsAction->setVisible(true);
    m_deleteConversationAction->setVisible(m_currentConversation.id > 0);
    m_viewConversationDetailsAction->setVisible(m_currentConversation.id > 0);
    m_currentConversation.kivoId = kivoId;
    m_currentConversation.subject = ui->subjectLineEdit->text().trimmed();
    m_currentConversation.participantIds = newSet;
    m_currentConversation.contacts = QSet<KivoContact>(m_contacts.begin(), m_contacts.end());
    m_currentConversation.keepAsBaseline();
    if (changed)
        emit conversationParticipantsChanged(m_currentConversation.id);
}

// --- The service's copy of a multiparty chat ---------------------------------

void ChatWidget::onGetMultipartyChatFinished(const QString& kivoId, int errorCode, const QString&)
{
    // 105: the service no longer counts the user in the chat, and the stored
    // copy was changed to say so.
    if (kivoId.isEmpty() || (errorCode != 0 && errorCode != 105))
        return;
    forgetSentCareTeam(kivoId);
    if (kivoId != m_currentConversation.kivoId) {
        const Conversation conversation =
            ConversationDao::selectOneBy(ConversationDao::ContactKivoId, kivoId, mainConnection());
        if (conversation.id > 0)
            emit conversationParticipantsChanged(conversation.id);
        return;
    }
    const MultiPartyChat chat(MultiPartyChatDao::getById(kivoId, mainConnection()));
    if (chat.isEmpty())
        return;
    const QSet<QString> participants = chat.participantIds();
    if (m_state == StateEditing) {
        // The chips are the user's edit in progress; only the baseline of the
        // change to come is taken over.
        m_currentConversation.setBaselineParticipants(participants);
        ui->participantsEdit->setCustomRolesPerKivoId(chat.userRoles());
        return;
    }
    m_currentConversation.settleParticipants();
    const bool changed = userListToKivoIdSet(m_contacts) != participants;
    if (changed) {
        removeAllContacts();
        for (const QString& id : sortKivoIdsByDisplayNames(sorted(participants)))
            addContact(id);
        m_currentConversation.participantIds = participants;
        m_currentConversation.contacts = QSet<KivoContact>(m_contacts.begin(), m_contacts.end());
        m_currentConversation.keepAsBaseline();
    }
    // After the chips are made again: emptying the field forgets the roles.
    ui->participantsEdit->setCustomRolesPerKivoId(chat.userRoles());
    if (changed)
        emit conversationParticipantsChanged(m_currentConversation.id);
}

void ChatWidget::onNoContactParticipantsRemovedFromMultipartyChat(const QString& kivoId,
                                                                 const QStringList& removedUsers)
{
    if (kivoId.isEmpty() || kivoId != m_currentConversation.baseline().kivoId)
        return;
    QStringList names;
    for (const QString& id : removedUsers) {
        const KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, id, mainConnection());
        names << (user.kivoId.isEmpty() ? id : user.displayName());
        removeContact(id);
    }
    // The chips must not go on showing people the chat no longer has.
    resetParticipantsEdit();
    ui->participantsEdit->onUsersAddedOrRemoved();
    names.sort(Qt::CaseSensitive);
    QString text = tr("Following participants were removed as they were not among your contacts:");
    for (const QString& name : qAsConst(names))
        text += QLatin1Char('\n') + name;
    // Names from the server: shown as written, and kept out of the log.
    PopupSheet::execInformation(window(), QString(), text,
                                tr("Following participants were removed as they were not among your contacts "
                                   "(names not logged)"));
    modifyMultipartyChat(userListToKivoIdSet(m_contacts), ui->subjectLineEdit->text().trimmed());
}

// A one-to-one conversation that became a multiparty chat keeps its row: it
// now points at the chat, and the participants learn who was added.
void ChatWidget::moveConversationToMultiparty(int conversationId, const QString& multipartyKivoId,
                                              const QSet<QString>& participants, const QString& subject)
{
    Conversation conversation = ConversationDao::selectOneBy(ConversationDao::Id, conversationId, mainConnection());
    if (conversation.id <= 0)
        return;
    const QString previousContact = conversation.contactKivoId;
    conversation.contactKivoId = multipartyKivoId;
    conversation.subject = subject;
    if (!ConversationDao::update(conversation, mainConnection()))
        QLOG_ERROR() << "Cannot store the conversation of the new multiparty chat";
    QStringList added = sorted(participants);
    added.removeOne(previousContact);
    if (!added.isEmpty() && m_riruDodevar)
        m_riruDodevar->sendParticipantsChangedEventMessage(multipartyKivoId, subject, added, {}, previousContact,
                                                           multipartyKivoId);
    emit conversationParticipantsChanged(conversationId);
}

// --- Invitations ---------------------------------------------------------------

int ChatWidget::createInvitation(const QString& email)
{
    WebClient* client = m_riruDodevar ? m_riruDodevar->webClient() : nullptr;
    if (!client) {
        QLOG_ERROR() << "No web client to create an invitation with";
        return 0;
    }
    KivoUser invitee;
    invitee.email = email;
    setEnabled(false);
    return client->createInvitation(invitee);
}

// --- Contacts and groups dropped on the pane ---------------------------------

bool ChatWidget::dropRecipient(const QMimeData* data)
{
    if (data->hasFormat(QStringLiteral("application/contact"))) {
        const QString kivoId = draggedId(data->data(QStringLiteral("application/contact")));
        if (kivoId.isEmpty() || hasContact(kivoId))
            return true;
        const bool oneToOne = m_currentConversation.participantIds.size() == 1;
        if (!addContact(kivoId))
            return true;
        cancelRespondingToParticipant();
        if (!m_currentConversation.participantsChanged() && oneToOne) {
            clearConversation();
            emitConversationOpen(-1);
        }
        m_currentConversation.markParticipantsChanged();
        setChatType(ChatTypeParticipants);
        return true;
    }
    if (data->hasFormat(QStringLiteral("application/group"))) {
        const QString kivoId = draggedId(data->data(QStringLiteral("application/group")));
        const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, kivoId, mainConnection());
        if (group.kivoId.isEmpty())
            return true;
        cancelRespondingToParticipant();
        removeAllContacts();
        clearConversation();
        emitConversationOpen(-1);
        setChatType(ChatTypeGroup);
        // The group becomes the recipient: a group chat without its group
        // could never be sent.
        addContact(group.kivoId);
        m_currentConversation.markParticipantsChanged();
        return true;
    }
    return false;
}
