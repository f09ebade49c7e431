// The send that waits for the service (see PendingSend): begun by the user's
// Send, ended by the one answer that matches it; and the one way out of the
// shown conversation, which keeps its draft or lets its waiting send go on
// without being shown.

#include "ui/mainwindow/chat/ChatWidget.h"

#include "connect/ChatMessageModel.h"
#include "core/connect/RiruDodevar.h"
#include "dao/KivoUserDao.h"
#include "models/KivoUser.h"
#include "qslog/QsLog.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "widget/Toast.h"

#include <QPointer>
#include <QTextCursor>
#include <QTextEdit>

#include <algorithm>

namespace {

// Supplies the first part of the warning that finishPendingSend shows. Each text ends in a line
// break, so the error appended there starts on its own line.
QString failureText(PendingSend::WaitsFor waitsFor)
{
    switch (waitsFor) {
    case PendingSend::WaitsFor::GroupChatCreation:
        return ChatWidget::tr("Cannot create the multiparty chat:\n");
    case PendingSend::WaitsFor::ParticipantChange:
        return ChatWidget::tr("Cannot modify the multiparty chat:\n");
    case PendingSend::WaitsFor::Invitation:
        return ChatWidget::tr("Cannot create an invitation for the provided e-mail address:\n");
    }
    return QString();
}

// Untranslated, because the name goes into log lines; the user sees failureText instead.
const char* kindName(PendingSend::WaitsFor waitsFor)
{
    switch (waitsFor) {
    case PendingSend::WaitsFor::GroupChatCreation:
        return "group chat creation";
    case PendingSend::WaitsFor::ParticipantChange:
        return "participant change";
    case PendingSend::WaitsFor::Invitation:
        return "invitation";
    }
    return "";
}

} // namespace

// --- Drafts and the way out of a conversation ---------------------------------

QString ChatWidget::draftKeyFor(const QString& contactKivoId, const QSet<QString>& recipients)
{
    // The key decides which texts count as the same draft. The id of the conversation wins over
    // the recipients. A new conversation with one person gets that person's id, so its draft is
    // found again when a conversation with that id is opened.
    if (!contactKivoId.isEmpty())
        return contactKivoId;
    if (recipients.size() == 1)
        return *recipients.begin();
    // With nobody chosen there is no key, and saveTypedText then keeps nothing.
    if (recipients.isEmpty())
        return QString();
    // A new conversation with several people has no contact yet: its text is
    // kept under all of them, and comes back when the same people are chosen.
    QStringList ids = recipients.values();
    // A QSet has no fixed order, so the ids are sorted to give the same people the same key: {b,
    // a} and {a, b} both become "recipients:a,b".
    std::sort(ids.begin(), ids.end());
    return QStringLiteral("recipients:") + ids.join(QLatin1Char(','));
}

QString ChatWidget::draftKey() const
{
    return draftKeyFor(m_currentConversation.kivoId, userListToKivoIdSet(m_contacts));
}

void ChatWidget::saveTypedText()
{
    const QString key = draftKey();
    if (key.isEmpty())
        return;
    // An empty text is stored too and replaces an older draft; otherwise text the user had deleted
    // would come back with restoreTypedText.
    m_typedTexts.insert(key, ui->textEdit->toPlainText().trimmed());
}

void ChatWidget::restoreTypedText()
{
    // A missing draft and an empty one look the same here. Both leave the composer as it is;
    // nothing here clears it.
    const QString text = m_typedTexts.value(draftKey());
    if (text.isEmpty())
        return;
    ui->textEdit->setPlainText(text);
    ui->textEdit->moveCursor(QTextCursor::End);
}

void ChatWidget::leaveShownConversation()
{
    if (PendingSend* send = shownPendingSend()) {
        // The composer holds only the stand-in of the waiting message, which
        // is no draft of anything.
        QLOG_SUPPO() << "A waiting send (" << kindName(send->waitsFor) << ") is no longer shown";
        // The entry stays in m_pendingSends. With shown off, finishPendingSend no longer touches
        // the pane as if it still held this message.
        send->shown = false;
        ui->textEdit->clear();
        // beginPendingSend locked the pane, and the next conversation needs it usable.
        setEnabled(true);
        return;
    }
    // Behind the hint frame the composer belongs to no conversation: the
    // draft of the one shown before was kept when the frame came.
    if (m_state == StateDisplayingInfo)
        return;
    saveTypedText();
}

// --- The waiting send -------------------------------------------------------------

PendingSend* ChatWidget::shownPendingSend()
{
    // The result points into m_pendingSends, so it must not be kept across an append or an erase
    // there.
    for (PendingSend& send : m_pendingSends)
        if (send.shown)
            return &send;
    return nullptr;
}

void ChatWidget::beginPendingSend(PendingSend send)
{
    // Returns before anything is touched, so the typed text stays in the composer.
    if (!m_riruDodevar) {
        QLOG_ERROR() << "No chat engine to send with";
        return;
    }
    // The serial is the pane's own number for this send, known before the request is made. The
    // requestId is known only once the call below has returned.
    send.serial = ++m_lastPendingSendSerial;
    send.shown = true;
    QLOG_SUPPO() << "A send waits for the service:" << kindName(send.waitsFor);
    // Until the answer the pane shows the message as it will be, and takes
    // nothing else from the user.
    if (send.waitsFor != PendingSend::WaitsFor::Invitation)
        appendFakeMessage(send.params);
    ui->textEdit->setPlainText(QStringLiteral(" "));
    setEnabled(false);
    // The entry must be in the list before the request goes out: finishPendingSend drops an answer
    // whose serial it cannot find, even one that arrives during the call.
    m_pendingSends.append(send);

    const int serial = send.serial;
    int requestId = 0;
    switch (send.waitsFor) {
    case PendingSend::WaitsFor::GroupChatCreation: {
        // The pane may be gone when the engine answers; the QPointer is null then and the answer
        // is dropped. The serial is captured rather than a pointer to the entry, which can move or
        // vanish as the list changes.
        const QPointer<ChatWidget> pane(this);
        m_riruDodevar->createMultiPartyChat(
            send.recipients, send.params.subject, QString(),
            [pane, serial](const QString& multipartyKivoId, const QString& error) {
                if (pane)
                    pane->finishPendingSend(serial, multipartyKivoId, error);
            });
        return;
    }
    case PendingSend::WaitsFor::ParticipantChange:
        requestId = modifyMultipartyChat(send.recipients, send.params.subject);
        break;
    case PendingSend::WaitsFor::Invitation:
        // The set must not be empty here, since its first element is taken without a check.
        requestId = createInvitation(*send.recipients.begin());
        break;
    }
    // 0 means that no request was made, so there is no answer to wait for. Ending the send here
    // unlocks the pane and gives the text back.
    if (requestId == 0) {
        finishPendingSend(serial, QString(), tr("The request could not be made"));
        return;
    }
    // The local send is only a copy. The stored entry is looked up by serial, because that is the
    // one the answer handlers compare their id with.
    for (PendingSend& waiting : m_pendingSends)
        if (waiting.serial == serial)
            waiting.requestId = requestId;
}

// Ends a send once: its entry is taken out first, so a second answer with the same serial finds
// nothing. Success and failure then each split on whether the send is still shown, which decides
// between working on the pane and working from the stored parameters and draft.
void ChatWidget::finishPendingSend(int serial, const QString& recipientKivoId, const QString& errorText)
{
    const auto it = std::find_if(m_pendingSends.begin(), m_pendingSends.end(),
                                 [serial](const PendingSend& send) { return send.serial == serial; });
    if (it == m_pendingSends.end())
        return;
    // Copied before the erase, which destroys the entry the iterator points to.
    const PendingSend send = *it;
    m_pendingSends.erase(it);

    QString error = errorText;
    // Success needs a recipient id. onInvitationCreated passes an empty error even if the user it
    // got has no id, and that case is caught here.
    if (error.isEmpty() && recipientKivoId.isEmpty())
        error = tr("The service named no recipient");
    if (!error.isEmpty()) {
        QLOG_ERROR() << "A waiting send failed (" << kindName(send.waitsFor) << "):" << error;
        QString text = failureText(send.waitsFor) + error;
        if (send.shown) {
            // The user gets the pane and the typed message back to try again.
            setEnabled(true);
            setComposerHtml(send.composerHtml);
            if (send.waitsFor != PendingSend::WaitsFor::Invitation) {
                // The message beginPendingSend put on show was not sent, so view and model are
                // emptied together. A stored conversation, with an id above 0, is loaded again; a
                // new one stays empty. An invitation put no message on show and needs none of
                // this.
                setEmptyHtml();
                m_messageModel->clear();
                if (send.conversationId > 0)
                    loadPreviousMessages(send.conversationId, 0, false);
            }
        } else {
            giveBackToDraft(send);
            text += tr("\nThe message was not sent; its text is kept as the draft of its conversation.");
        }
        Toast::showWarning(text);
        return;
    }
    if (send.shown)
        sendShownPendingSend(send, recipientKivoId);
    else
        sendLeftPendingSend(send, recipientKivoId);
}

void ChatWidget::sendShownPendingSend(const PendingSend& send, const QString& recipientKivoId)
{
    setEnabled(true);
    ui->textEdit->clear();
    std::shared_ptr<core::connect::ChatMessage> message;
    switch (send.waitsFor) {
    case PendingSend::WaitsFor::GroupChatCreation: {
        // The user joins m_contacts first, because the participants and contacts set below are
        // taken from it.
        const KivoUser me = KivoUserDao::me(QSqlDatabase::database());
        if (!me.kivoId.isEmpty() && !hasContact(me.kivoId))
            addContact(KivoContact(me), QStringLiteral("me"));
        m_currentConversation.kivoId = recipientKivoId;
        m_currentConversation.subject = send.params.subject;
        m_currentConversation.participantIds = userListToKivoIdSet(m_contacts);
        m_currentConversation.contacts = QSet<KivoContact>(m_contacts.begin(), m_contacts.end());
        m_currentConversation.keepAsBaseline();
        // Stored under the uuid the first message was typed for.
        m_currentConversation.storeOnFirstSend();
        message = sendToCurrentConversation(send.params, false);
        break;
    }
    case PendingSend::WaitsFor::ParticipantChange:
        // Comes before the load and the send, which both work on m_currentConversation.
        takeOverMultipartyChange(recipientKivoId);
        // The stand-in gives way to the conversation, which the message joins.
        setEmptyHtml();
        loadPreviousMessages(m_currentConversation.id, 0, false);
        message = sendToCurrentConversation(send.params, true);
        break;
    case PendingSend::WaitsFor::Invitation:
        m_currentConversation.kivoId = recipientKivoId;
        m_currentConversation.participantIds = {recipientKivoId};
        // onInvitationCreated has already replaced the contacts with the invited user, so
        // m_contacts matches the new recipient here.
        m_currentConversation.contacts = QSet<KivoContact>(m_contacts.begin(), m_contacts.end());
        m_currentConversation.storeOnFirstSend();
        message = sendToCurrentConversation(send.params, false);
        break;
    }
    // The kept draft goes only when a message came back. After a refusal the composer, cleared
    // above, gets its content again.
    if (message)
        m_typedTexts.remove(send.draftKey);
    else
        setComposerHtml(send.composerHtml);
}

void ChatWidget::sendLeftPendingSend(const PendingSend& send, const QString& recipientKivoId)
{
    // Works from the send's own copy of the parameters, since the pane may show another
    // conversation by now.
    if (!m_riruDodevar) {
        giveBackToDraft(send);
        return;
    }
    core::connect::SendMessageParams params = send.params;
    params.to = recipientKivoId;
    // A new conversation is made by the engine under the uuid it was typed for.
    params.conversationId =
        send.waitsFor == PendingSend::WaitsFor::ParticipantChange ? send.conversationId : 0;
    QString error;
    const std::shared_ptr<core::connect::ChatMessage> message = m_riruDodevar->sendMessage(params, &error);
    if (!message) {
        QLOG_ERROR() << "A waiting send was refused:" << error;
        giveBackToDraft(send);
        Toast::showWarning((error.isEmpty() ? tr("Cannot send message") : error) +
                           tr("\nIts text is kept as the draft of its conversation."));
        return;
    }
    QLOG_SUPPO() << "A waiting send went out after its conversation was left:" << kindName(send.waitsFor);
    if (send.waitsFor == PendingSend::WaitsFor::ParticipantChange)
        emit conversationParticipantsChanged(send.conversationId);
    // The user may have come back to this conversation while the send waited; then the message
    // also joins the list on show. An id of 0 is ruled out, as it marks a conversation that is not
    // stored yet.
    if (m_currentConversation.id > 0 && message->conversationId == m_currentConversation.id)
        m_messageModel->append(*message);
    emit chatMessageSent(*message);
}

bool ChatWidget::showsConversationOf(const PendingSend& send) const
{
    if (m_state == StateDisplayingInfo)
        return false;
    if (send.conversationId > 0)
        return m_currentConversation.id == send.conversationId;
    // A new conversation has no id to compare, so its draft key stands in. Contacts are required
    // as well, because with nobody chosen both keys could be empty and match by accident.
    return m_currentConversation.id == 0 && !m_contacts.isEmpty() && draftKey() == send.draftKey;
}

void ChatWidget::giveBackToDraft(const PendingSend& send)
{
    if (showsConversationOf(send)) {
        // The conversation is shown again: the composer is its draft.
        if (ui->textEdit->toPlainText().trimmed().isEmpty()) {
            // Only an empty composer takes the formatted content back. Text typed in the meantime
            // is kept, and the message follows it as plain text on a new line.
            setComposerHtml(send.composerHtml);
        } else {
            ui->textEdit->moveCursor(QTextCursor::End);
            ui->textEdit->insertPlainText(QLatin1Char('\n') + send.params.text);
        }
        return;
    }
    if (send.draftKey.isEmpty() || send.params.text.isEmpty())
        return;
    // The lookup creates an empty entry if there is none. A draft "Hi" and a message "See you"
    // become two lines, "Hi" and "See you"; without a draft the message stands alone.
    QString& draft = m_typedTexts[send.draftKey];
    draft = draft.isEmpty() ? send.params.text : draft + QLatin1Char('\n') + send.params.text;
}

// --- Answers of the service ---------------------------------------------------------

void ChatWidget::onModifyMultipartyChatFinished(int id, const QString& kivoId, const QString& errorMsg)
{
    for (const PendingSend& send : qAsConst(m_pendingSends)) {
        if (send.waitsFor == PendingSend::WaitsFor::ParticipantChange && send.requestId == id) {
            // This call erases the entry that send refers to, so the loop must end right after it.
            finishPendingSend(send.serial, kivoId, errorMsg);
            return;
        }
    }
    // A change made by editing the participants: no message waits for it.
    if (!shownPendingSend())
        setEnabled(true);
    // The answer may belong to a conversation that is no longer shown; then neither the warning
    // nor the change concerns the pane.
    if (kivoId != m_currentConversation.baseline().kivoId)
        return;
    if (!errorMsg.isEmpty()) {
        Toast::showWarning(tr("Cannot modify the multiparty chat:\n") + errorMsg);
        return;
    }
    takeOverMultipartyChange(kivoId);
}

void ChatWidget::onInvitationCreated(int id, const KivoUser& kivoUser, const QString&, const QString&)
{
    for (const PendingSend& send : qAsConst(m_pendingSends)) {
        // An id of 0 stands for a request that was not made, so it must not match an entry.
        if (send.waitsFor != PendingSend::WaitsFor::Invitation || id == 0 || send.requestId != id)
            continue;
        // Done before finishing, because sendShownPendingSend reads m_contacts. For a send that
        // was left, the contacts belong to whatever is shown now and stay untouched.
        if (send.shown && !kivoUser.kivoId.isEmpty()) {
            removeAllContacts();
            addContact(KivoContact(kivoUser), QStringLiteral("invited user ") + kivoUser.kivoId);
        }
        finishPendingSend(send.serial, kivoUser.kivoId, QString());
        return;
    }
}

void ChatWidget::onInvitationCreationFailed(int id, const QString&, const QString& errorMsg)
{
    for (const PendingSend& send : qAsConst(m_pendingSends)) {
        if (send.waitsFor != PendingSend::WaitsFor::Invitation || id == 0 || send.requestId != id)
            continue;
        // The replacement text names the cause; with an empty error finishPendingSend would report
        // only that no recipient was named.
        finishPendingSend(send.serial, QString(),
                          errorMsg.isEmpty() ? tr("The invitation failed") : errorMsg);
        return;
    }
}
