// Whether the user may still write to the recipients: checked before a send
// and whenever a conversation is shown; the composer is turned off with the
// reason while writing is not allowed, and on again when the server's answer
// allows it.

#include "ui/mainwindow/chat/ChatWidget.h"

#include "core/connect/RiruDodevar.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/MultiPartyChatDao.h"
#include "dao/SipContactDao.h"
#include "models/KivoGroup.h"
#include "models/KivoUser.h"
#include "models/MultiPartyChat.h"
#include "qslog/QsLog.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "ui/mainwindow/chat/NewConversationHintFrame.h"
#include "webclient/WebClient.h"
#include "widget/PopupSheet.h"

#include <QTextEdit>
#include <QWebElement>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

#include <algorithm>

namespace {

// The default connection of Qt SQL, which may be used only from the thread that opened it.
QSqlDatabase mainConnection()
{
    return QSqlDatabase::database();
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// Goes on after a failing recipient, so that each deleted user or closed group is also checked
// online, and shows one warning at the end. An empty set passes, and so does a recipient stored as
// neither user nor group.
bool ChatWidget::verifyRecipientsAreAllowed(const QSet<QString>& kivoIds)
{
    // Sorted, so that the one warning shown for several failing recipients
    // is the same every time.
    QStringList ids = kivoIds.values();
    std::sort(ids.begin(), ids.end());
    const QString myId = KivoUserDao::myKivoId();
    bool allowed = true;
    QString error;
    for (const QString& kivoId : qAsConst(ids)) {
        const SipContact contact = SipContactDao::selectOneBy(SipContactDao::ContactKivoId, kivoId, mainConnection());
        if (contact.contactType == SipContact::User) {
            const KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, mainConnection());
            // Only the user as sole recipient is refused. In a set with others the own id is let
            // through, here and in the test for deleted accounts below.
            if (kivoId == myId && ids.size() == 1) {
                error = tr("Cannot send message to yourself");
                QLOG_ERROR() << error;
                allowed = false;
                break;
            }
            if (user.accountStatus == KivoUser::Deleted && kivoId != myId) {
                const QString text = tr("Cannot send message: the recipient (%1) is no longer a contact.\nPlease "
                                        "remove that person from the conversation before you attempt to send "
                                        "new messages.")
                                         .arg(user.displayName());
                // The log names the recipient by id: a name may be patient data.
                QLOG_ERROR() << "Cannot send message: the recipient is no longer a contact:" << kivoId;
                // The first failure in sorted order supplies the warning; later ones are only
                // logged and checked online.
                if (error.isEmpty())
                    error = text;
                // The stored status may be out of date, so the service is asked. This send is
                // refused all the same, without waiting for the answer.
                verifyOnlineIfContactIsRemoved(user);
                allowed = false;
            }
        } else if (contact.contactType == SipContact::Group) {
            const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, kivoId, mainConnection());
            if (!canCommunicateWithGroup(group, Conversation::BroadcastType(m_broadcastType))) {
                const QString text =
                    tr("Cannot send message: you are no longer allowed to communicate with this group (%1)")
                        .arg(group.displayName(mainConnection()));
                QLOG_ERROR() << "Cannot send message: no longer allowed to communicate with group:" << kivoId;
                if (error.isEmpty())
                    error = text;
                verifyOnlineIfGroupIsRemoved(group);
                allowed = false;
            }
        }
    }
    // The warning names people and groups: shown as the text it is.
    if (!error.isEmpty())
        PopupSheet::execWarning(window(), QString(), error,
                                tr("Cannot communicate with a participant (names not logged)"));
    return allowed;
}

bool ChatWidget::canCommunicateWithGroup(const KivoGroup& group, Conversation::BroadcastType type) const
{
    // This type needs neither canBroadcast nor canMessage, only a group that is not deleted.
    if (type == Conversation::BroadcastType(3) && !group.deleted)
        return true;
    if (group.kivoId.isEmpty()) {
        QLOG_ERROR() << "Empty group passed to canCommunicateWithGroup()";
        return false;
    }
    // Either right is enough, but deletion overrides both: canMessage alone gives true, and
    // canMessage on a deleted group gives false.
    if ((group.canBroadcast || group.canMessage) && !group.deleted)
        return true;
    // Membership is looked up for the log line only and has no part in the result.
    QLOG_ERROR() << "User cannnot communicate with group:" << group.debugName() << "can bcast:"
                 << boolText(group.canBroadcast) << "can msg:" << boolText(group.canMessage)
                 << "is deleted:" << boolText(group.deleted) << "is member:"
                 << boolText(KivoGroupDao::containsUser(group, KivoUserDao::myKivoId(), mainConnection()));
    return false;
}

// Brings the composer in line with the stored rights in both directions and returns the verdict,
// so that checkRecipientsOfShownConversation can ask the service after a refusal.
bool ChatWidget::checkCanCommunicateWithGroupAndUpdateUi(const KivoGroup& group, Conversation::BroadcastType type)
{
    if (!canCommunicateWithGroup(group, type)) {
        disableInputFieldForGroup(group);
        return false;
    }
    QLOG_SUPPO() << "User is allowed to communicate with this group";
    // Only a composer that is off is changed, so one already in use keeps its state and
    // placeholder.
    if (!ui->textEdit->isEnabled()) {
        setInputFieldsEnabled(true);
        setPlaceholderText();
    }
    return true;
}

void ChatWidget::disableInputFieldForGroup(const KivoGroup& group)
{
    const QString text = tr("Cannot send a message: you are no longer allowed to communicate with this group (%1)")
                             .arg(group.displayName(mainConnection()));
    QLOG_ERROR() << "Cannot send a message: no longer allowed to communicate with group:" << group.kivoId;
    // The reason goes into the placeholder rather than the text, so whatever the user had typed is
    // not overwritten.
    ui->textEdit->setPlaceholderText(text);
    setInputFieldsEnabled(false);
}

void ChatWidget::disableInputFieldForRemovedUser(const KivoUser& user)
{
    const QString text =
        tr("Cannot send a message: the recipient (%1) is no longer a contact").arg(user.displayName());
    QLOG_ERROR() << "Cannot send a message: the recipient is no longer a contact:" << user.kivoId;
    // Replaces the usual placeholder; recheckShownUser sets that one again when the user is a
    // contact once more.
    ui->textEdit->setPlaceholderText(text);
    setInputFieldsEnabled(false);
}

void ChatWidget::verifyOnlineIfContactIsRemoved(const KivoUser& user)
{
    // Null both without an engine and with an engine that has no web client; the log line below
    // stands for either case.
    WebClient* webClient = m_riruDodevar ? m_riruDodevar->webClient() : nullptr;
    if (!webClient) {
        QLOG_FATAL() << "m_riruDodevar is nullptr";
        return;
    }
    WebClient::GetContactInfoRequest request;
    request.kivoId = user.kivoId;
    request.reason = QStringLiteral("chat with no longer a contact, reason: ") + user.lastUpdateReason;
    // The callback is empty, so nothing here waits for the answer, and the composer keeps its
    // state for now.
    webClient->getContactInfo(request, WebClient::Callback(), nullptr);
}

void ChatWidget::verifyOnlineIfGroupIsRemoved(const KivoGroup& group)
{
    WebClient* webClient = m_riruDodevar ? m_riruDodevar->webClient() : nullptr;
    if (!webClient) {
        QLOG_FATAL() << "m_riruDodevar is nullptr";
        return;
    }
    QLOG_SUPPO() << "Veryfing online if user cannot communicate with group:" << group.kivoId;
    // No callback is given here either; onGetGroupInfoFinished later judges the group by its
    // stored record.
    webClient->getGroupInfo(group.kivoId, WebClient::Callback(), nullptr);
}

// The stored copy may be behind the service, which could have taken the user
// back; its answer reaches onGetMultipartyChatFinished.
void ChatWidget::verifyOnlineIfMemberOfMultiparty(const QString& kivoId)
{
    WebClient* webClient = m_riruDodevar ? m_riruDodevar->webClient() : nullptr;
    if (!webClient) {
        QLOG_FATAL() << "m_riruDodevar is nullptr";
        return;
    }
    QLOG_SUPPO() << "Verifying online if user is a participant of:" << kivoId;
    webClient->getMultipartyChat(kivoId, WebClient::Callback(), nullptr);
}

bool ChatWidget::isMultipartyAndUserNoLongerParticipant(const QString& kivoId) const
{
    const MultiPartyChat chat = MultiPartyChatDao::getById(kivoId, mainConnection());
    // A chat that is not stored tells nothing about membership, so it does not count as one the
    // user has left.
    if (chat.isEmpty())
        return false;
    return !chat.participantIds().contains(KivoUserDao::myKivoId());
}

// Runs the checks for the conversation just shown.
void ChatWidget::checkRecipientsOfShownConversation()
{
    const QString kivoId = m_currentConversation.kivoId;
    // A new conversation may have no id yet, and then there is no single stored record to check.
    if (kivoId.isEmpty())
        return;
    const SipContact contact = SipContactDao::selectOneBy(SipContactDao::ContactKivoId, kivoId, mainConnection());
    if (contact.contactType == SipContact::Group) {
        const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, kivoId, mainConnection());
        // The service is asked only after a refusal; a group that passes causes no request.
        if (!checkCanCommunicateWithGroupAndUpdateUi(group, Conversation::BroadcastType(m_broadcastType)))
            verifyOnlineIfGroupIsRemoved(group);
        return;
    }
    if (contact.contactType == SipContact::User) {
        const KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, mainConnection());
        // This only turns the composer off. Turning it on again for a user is left to
        // recheckShownUser.
        if (user.accountStatus == KivoUser::Deleted) {
            disableInputFieldForRemovedUser(user);
            verifyOnlineIfContactIsRemoved(user);
        }
    }
}

bool ChatWidget::concernsShownRecipient(const QString& kivoId) const
{
    // A new conversation has no id of its own yet, so its only contact counts as the shown
    // recipient. With two or more contacts, news about one of them does not switch the composer
    // for all.
    return kivoId == m_currentConversation.kivoId || (m_contacts.size() == 1 && m_contacts.first().kivoId == kivoId);
}

void ChatWidget::onGetGroupInfoFinished(const QString& kivoId, int errorCode)
{
    if (!concernsShownRecipient(kivoId))
        return;
    // The stored group decides, not the errorCode, which is only logged. After a failed request
    // the last stored rights therefore still apply.
    const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, kivoId, mainConnection());
    QLOG_SUPPO() << "get_group_info finished for group:" << group.kivoId << "with error:" << errorCode;
    checkCanCommunicateWithGroupAndUpdateUi(group, Conversation::BroadcastType(m_broadcastType));
}

// The stored record decides: a user stored as deleted keeps the composer
// off, one who is a contact again gets it back.
void ChatWidget::recheckShownUser(const QString& kivoId)
{
    const KivoUser stored = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, mainConnection());
    if (stored.accountStatus == KivoUser::Deleted) {
        disableInputFieldForRemovedUser(stored);
        return;
    }
    // A composer that is already on is left alone, so its placeholder is not set again for
    // nothing.
    if (!ui->textEdit->isEnabled()) {
        setInputFieldsEnabled(true);
        setPlaceholderText();
    }
}

void ChatWidget::onUsersAdded(const QList<KivoUser>& users)
{
    for (const KivoUser& user : users) {
        if (concernsShownRecipient(user.kivoId)) {
            recheckShownUser(user.kivoId);
            // One check is enough, since it reads the stored record of the shown recipient;
            // further users in the list would not change the composer.
            return;
        }
    }
}

void ChatWidget::onUsersRemoved(const QList<QString>& userKivoIds)
{
    for (const QString& kivoId : userKivoIds) {
        if (!concernsShownRecipient(kivoId))
            continue;
        // The signal carries only ids, so the record is read for the display name in the notice.
        // The removal itself is taken as the reason to turn the composer off, without looking at
        // the stored status.
        disableInputFieldForRemovedUser(KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, mainConnection()));
        return;
    }
}

void ChatWidget::onUsersChanged(const QList<KivoUser>& users, int changeReason)
{
    // A presence change leaves names and account statuses as they were.
    if (changeReason != 2) {
        // Only received messages carry a sender's name; the user's own say "Me".
        const QWebElementCollection senders =
            ui->webView2->page()->mainFrame()->findAllElements(QStringLiteral("div.message.received span.sender"));
        bool shownUserChecked = false;
        for (const KivoUser& user : users) {
            // The stored display name comes first, and the computed one fills in when it is empty.
            const QString name = user.storedDisplayName.isEmpty() ? user.displayName() : user.storedDisplayName;
            // Messages are matched by a class on the sender element: for the id "u7" it is
            // "kivo-id-u7".
            const QString idClass = QStringLiteral("kivo-id-") + user.kivoId;
            // A QWebElement is a handle, so changing the copy changes the page. setPlainText keeps
            // markup characters in a name from being read as HTML.
            for (QWebElement sender : senders)
                if (sender.hasClass(idClass))
                    sender.setPlainText(name);
            // The flag replaces an early return, because the names of the remaining users still
            // have to be updated.
            if (!shownUserChecked && concernsShownRecipient(user.kivoId)) {
                recheckShownUser(user.kivoId);
                shownUserChecked = true;
            }
        }
    }
    // Stands outside the test above, so the frame also hears of presence changes.
    ui->newConversationFrame->onUsersChanged(users);
}
