// The actions on one message (its context menu, the acknowledgement link, a
// click on an attachment) and on the open conversation (details, mute,
// print). Every message action finds its message by the uuid the menu was
// opened for: the menu runs a nested event loop in which earlier messages
// may load or a deletion may arrive, and rows move under both.

#include "ui/mainwindow/chat/ChatWidget.h"

#include "connect/ChatMessageModel.h"
#include "core/connect/AttachmentManager.h"
#include "core/connect/RiruDodevar.h"
#include "dao/ConversationDao.h"
#include "dao/KivoUserDao.h"
#include "models/KivoUser.h"
#include "qslog/QsLog.h"
#include "ui/mainwindow/chat/AttachmentOpener.h"
#include "ui/mainwindow/chat/ChatMessageActions.h"
#include "ui/mainwindow/chat/ChatPrinter.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "ui/mainwindow/chat/MessageStatusLogView.h"
#include "widget/ModalLoop.h"
#include "widget/PopupSheet.h"
#include "widget/SoundManager.h"

#include <QAction>
#include <QClipboard>
#include <QCursor>
#include <QDateTime>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QWebElement>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

using core::connect::ChatMessage;
namespace Actions = ChatMessageActions;

namespace {

QSqlDatabase mainConnection()
{
    return QSqlDatabase::database();
}

// Selectors take the element id quoted: a uuid from the network is never
// read as selector syntax.
QString bubbleSelector(const QString& uuid)
{
    QString quoted = QStringLiteral("message-") + uuid;
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QStringLiteral("[id=\"") + quoted + QStringLiteral("\"] div.chat-bubble");
}

// A uuid as the page or a link gave it, or upper-cased as older clients
// wrote it.
ChatMessage* findMessage(const ChatMessageModel* model, const QString& uuid)
{
    if (ChatMessage* message = model->message(uuid))
        return message;
    return model->message(uuid.toUpper());
}

} // namespace

// --- The context menu ----------------------------------------------------------

ChatMessage* ChatWidget::contextMenuMessage() const
{
    return m_contextMenuMessageUuid.isEmpty() ? nullptr : m_messageModel->message(m_contextMenuMessageUuid);
}

QMenu* ChatWidget::createMessageMenu(const QString& uuid, QObject* owner)
{
    const ChatMessage* message = m_messageModel->message(uuid);
    if (!message || m_messageModel->indexFromUuid(uuid) < 0)
        return nullptr;
    m_contextMenuMessageUuid = uuid;

    Actions::MenuSituation situation;
    situation.sentBroadcast = isSentBroadcast();
    situation.sendEnabled = ui->sendButton->isEnabled();
    situation.hasSelection = !ui->webView2->selectedText().isEmpty();
    // The menu only offers the reply: the target changes when the user
    // picks the entry, never because a menu was opened.
    QString respondTo;
    if (situation.sentBroadcast && !message->isSentByUser() && situation.sendEnabled) {
        const KivoUser sender = KivoUserDao::selectOneBy(KivoUserDao::KivoId, message->fromUserId, mainConnection());
        if (!sender.kivoId.isEmpty()) {
            situation.senderDisplayName = sender.displayName();
            respondTo = sender.kivoId;
        }
    }

    auto* menu = new QMenu();
    if (owner)
        QObject::connect(owner, &QObject::destroyed, menu, &QObject::deleteLater);
    for (const Actions::Entry entry : Actions::menuEntries(*message, situation)) {
        QAction* action = menu->addAction(Actions::entryText(entry, situation));
        switch (entry) {
        case Actions::Respond:
            connect(action, &QAction::triggered, this,
                    [this, respondTo] { emit respondToParticipantTriggered(respondTo); });
            break;
        case Actions::Resend:
            connect(action, &QAction::triggered, this, &ChatWidget::onResendMessageTriggered);
            break;
        case Actions::Copy:
            connect(action, &QAction::triggered, this, &ChatWidget::onCopyMessageTriggered);
            break;
        case Actions::CopySelection:
            connect(action, &QAction::triggered, this, &ChatWidget::onCopySelectionTriggered);
            break;
        case Actions::SaveAsQuickMessage:
            connect(action, &QAction::triggered, this, [this] {
                if (const ChatMessage* m = contextMenuMessage())
                    emit saveAsQuickMessageTriggered(m->text);
            });
            break;
        case Actions::Recall:
            connect(action, &QAction::triggered, this, &ChatWidget::onRecallMessageTriggered);
            break;
        case Actions::Delete:
            connect(action, &QAction::triggered, this, &ChatWidget::onDeleteMessageTriggered);
            break;
        case Actions::ViewDetails:
            connect(action, &QAction::triggered, this, &ChatWidget::onViewMessageDetailsTriggered);
            break;
        }
    }
    return menu;
}

void ChatWidget::onMessageContextMenuRequested(const QString& uuid)
{
    const QPointer<QMenu> menu(createMessageMenu(uuid, nullptr));
    if (!menu)
        return;
    QWebElement bubble = findElement(bubbleSelector(uuid));
    if (!bubble.isNull())
        bubble.addClass(QStringLiteral("selected"));
    const QPointer<ChatWidget> self(this);
    ModalLoop::exec(menu, QCursor::pos());
    delete menu.data();
    if (!self)
        return;
    // The page may have been rewritten meanwhile: the mark is taken off the
    // bubble as it is now.
    QWebElement shown = findElement(bubbleSelector(uuid));
    if (!shown.isNull())
        shown.removeClass(QStringLiteral("selected"));
}

void ChatWidget::onCopyMessageTriggered()
{
    // The whole page never goes to the clipboard: it holds every loaded
    // message of the conversation, patient details included.
    if (const ChatMessage* message = contextMenuMessage())
        QGuiApplication::clipboard()->setText(message->text, QClipboard::Clipboard);
}

void ChatWidget::onCopySelectionTriggered()
{
    QGuiApplication::clipboard()->setText(ui->webView2->selectedText(), QClipboard::Clipboard);
}

void ChatWidget::onResendMessageTriggered()
{
    ChatMessage* message = contextMenuMessage();
    if (!message || !m_riruDodevar)
        return;
    if (!Actions::isResendable(message->deliveryStatus)) {
        QLOG_WARN() << "Not resending a message the server took:" << message->metadata.uuid;
        return;
    }
    message->setDeliveryStatus(0);
    replaceHtmlStatus(*message);
    m_riruDodevar->resendMessage(message->metadata.uuid);
}

void ChatWidget::onRecallMessageTriggered()
{
    const QString uuid = m_contextMenuMessageUuid;
    if (!contextMenuMessage() || !m_riruDodevar)
        return;
    const QPointer<ChatWidget> self(this);
    if (!PopupSheet::execQuestion(window(), Actions::recallQuestion()) || !self)
        return;
    // Looked up again: the question ran an event loop of its own.
    ChatMessage* message = m_messageModel->message(uuid);
    if (!message)
        return;
    // A recall the store refused went nowhere: the message is as it was.
    if (!m_riruDodevar->recallMessage(message)) {
        PopupSheet::execWarning(window(), tr("The message could not be recalled. Please try again."));
        return;
    }
    replaceHtmlStatus(*message);
}

void ChatWidget::onDeleteMessageTriggered()
{
    const QString uuid = m_contextMenuMessageUuid;
    const ChatMessage* asked = contextMenuMessage();
    if (!asked || !m_riruDodevar)
        return;
    const QPointer<ChatWidget> self(this);
    if (!PopupSheet::execQuestion(window(), Actions::deleteQuestion(*asked)) || !self)
        return;
    ChatMessage* message = m_messageModel->message(uuid);
    if (!message)
        return;
    if (!m_riruDodevar->deleteMessage(message)) {
        PopupSheet::execWarning(window(), tr("The message could not be deleted. Please try again."));
        return;
    }
    // The engine's announcement took the message off the page; one that is
    // still shown gets its new status.
    if (m_messageModel->message(uuid))
        replaceHtmlStatus(*message);
}

// --- Details windows -------------------------------------------------------------

void ChatWidget::setMessageStatusLogViewFactory(MessageStatusLogViewFactory factory)
{
    m_messageStatusLogViewFactory = std::move(factory);
}

MessageStatusLogView* ChatWidget::createMessageStatusLogPopup()
{
    if (!m_messageStatusLogPopup && m_messageStatusLogViewFactory)
        m_messageStatusLogPopup.reset(m_messageStatusLogViewFactory());
    if (!m_messageStatusLogPopup) {
        QLOG_WARN() << "No status-log window to show the details in";
        return nullptr;
    }
    const QSize size = Actions::statusLogWindowSize(ui->webView2->width());
    m_messageStatusLogPopup->widget()->resize(size);
    return m_messageStatusLogPopup.get();
}

void ChatWidget::centerOnWebview(QWidget* widget)
{
    QPoint origin = ui->webView2->pos();
    if (ui->webView2->isVisible() && ui->webView2->parentWidget())
        origin = ui->webView2->parentWidget()->mapToGlobal(origin);
    widget->move(Actions::centeredOn(origin, ui->webView2->size(), widget->size()));
}

void ChatWidget::onViewMessageDetailsTriggered()
{
    const ChatMessage* message = contextMenuMessage();
    if (!message)
        return;
    const Conversation conversation =
        ConversationDao::selectOneBy(ConversationDao::Id, message->conversationId, mainConnection());
    MessageStatusLogView* view = createMessageStatusLogPopup();
    if (!view)
        return;
    view->setWindowTitle(tr("Message Details"));
    view->populate(message->id, message->metadata.uuid, conversation.conversationUuid,
                   message->totalRecipientCount);
    centerOnWebview(view->widget());
    view->widget()->show();
}

void ChatWidget::onViewConversationDetailsTriggered()
{
    const Conversation conversation =
        ConversationDao::selectOneBy(ConversationDao::Id, m_currentConversation.id, mainConnection());
    MessageStatusLogView* view = createMessageStatusLogPopup();
    if (!view)
        return;
    view->setWindowTitle((careChannelMode() ? tr("Care Channel") : tr("Conversation")) + tr(" Details"));
    view->setHorizontalHeader(tr("Field"), tr("Value"));
    view->clear();
    for (const Actions::Row& row :
         Actions::conversationDetailsRows(conversation, [this](const QString& id) { return displayName(id); }))
        view->addRow(row.first, row.second);
    centerOnWebview(view->widget());
    view->widget()->show();
}

// --- Mute --------------------------------------------------------------------------

void ChatWidget::onMuteConversationTriggered()
{
    const bool muted = m_muteConversationAction->property("mute_checked").toBool();
    if (m_currentConversation.id <= 0) {
        PopupSheet::execWarning(window(),
                                tr("Cannot change mute status before sending at least one message in the "
                                   "conversation"));
        return;
    }
    // The action follows the engine's report, not the click.
    if (m_riruDodevar)
        m_riruDodevar->setConversationMuted(m_currentConversation.id, m_currentConversation.uuid, !muted, true);
}

void ChatWidget::onConversationMuteChanged(int conversationId, bool mute)
{
    if (conversationId == m_currentConversation.id)
        setMuteConversationActionChecked(mute);
}

void ChatWidget::setMuteConversationActionChecked(bool muted)
{
    m_muteConversationAction->setText(Actions::muteActionText(muted, m_currentConversation.isCareChannel()));
    m_muteConversationAction->setIcon(QIcon(Actions::muteActionIcon(muted)));
    m_muteConversationAction->setProperty("mute_checked", muted);
}

// --- Acknowledgement and attachments ---------------------------------------------

void ChatWidget::onAckClicked(const QString& messageUuid)
{
    int row = m_messageModel->indexFromUuid(messageUuid);
    if (row < 0)
        row = m_messageModel->indexFromUuid(messageUuid.toUpper());
    if (row < 0)
        return;
    ChatMessage* message = m_messageModel->at(row);
    if (!message || !message->ackRequired || message->isAcked())
        return;
    message->ackSentAt =
        static_cast<unsigned int>((m_clock ? m_clock() : QDateTime::currentDateTime()).toSecsSinceEpoch());
    if (m_riruDodevar)
        m_riruDodevar->sendAck(*message);
    m_messageModel->emitDataChanged(row);
    replaceHtmlAckState(*message);
    if (SoundManager* sounds = SoundManager::instance())
        sounds->playSound(SoundManager::AckMessageEvent);
}

void ChatWidget::onAttachmentClicked(const QString& messageUuid, uint attachmentId)
{
    const ChatMessage* message = findMessage(m_messageModel, messageUuid);
    if (!message)
        return;
    if (message->recallStatus != 0) {
        ModalLoop::message(QMessageBox::Warning, this, QStringLiteral("riruDODEVAR"),
                           tr("This message has been recalled"));
        return;
    }
    core::connect::ChatMessageAttachmentSharedPtr attachment;
    for (const core::connect::ChatMessageAttachmentSharedPtr& candidate : message->attachments()) {
        if (candidate->id == attachmentId)
            attachment = candidate;
    }
    // From here on the message may go: opening asks first, in an event loop
    // of its own, during which the conversation can be closed or reloaded.
    if (attachment) {
        switch (Actions::attachmentAction(attachment->status)) {
        case Actions::OpenAttachment:
            // Asked, decrypted off the GUI thread and never handed over
            // when it could run as a program (AttachmentOpener).
            m_attachmentOpener->openOrSaveAs(attachment);
            break;
        case Actions::DownloadAttachment:
            // The transfer moves the shared record to "Downloading" when it
            // starts; one that did not start is not shown as running.
            if (m_riruDodevar) {
                m_riruDodevar->downloadAttachment(attachment);
                onAttachmentStatusChanged(attachment);
            }
            break;
        case Actions::UploadAttachment:
            if (m_riruDodevar) {
                m_riruDodevar->uploadAttachment(attachment);
                onAttachmentStatusChanged(attachment);
            }
            break;
        case Actions::NoAttachmentAction:
            break;
        }
    }
}

// --- Print ---------------------------------------------------------------------------

void ChatWidget::onPrintButtonClicked()
{
    const KivoUser me = KivoUserDao::me(mainConnection());
    // Every loaded message, whatever the search filter shows.
    ChatPrinter::printConversation(this, m_currentConversation.subject, me.displayName(), contactNames(QStringLiteral(", ")),
                                   m_messageModel->messages());
}
