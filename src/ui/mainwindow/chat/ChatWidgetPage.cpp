// The pane's page and composer as far as the life of a conversation needs
// them: the empty page, a plain fragment per message, the newest page loaded
// on opening, the unsent text kept per recipient, and the header's recipients
// and topic in their reading form.

#include "ui/mainwindow/chat/ChatWidget.h"

#include "connect/ChatMessageModel.h"
#include "core/connect/store/DBHelperConversation.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "models/KivoGroup.h"
#include "models/KivoUser.h"
#include "qslog/QsLog.h"
#include "ui/mainwindow/chat/ChatPageSettings.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "widget/ContactTextEdit.h"
#include "widget/ElidedLabel.h"
#include "widget/RichText.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTextCursor>
#include <QTextEdit>
#include <QWebElement>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

#include <algorithm>
#include <climits>

namespace {

const QString SHOW_EARLIER_UNREAD_PROTOCOL = QStringLiteral("/showearlerunread/");

QString pageHead()
{
    return QStringLiteral(
        "<!DOCTYPE html><html><head><meta charset='utf-8'><style>"
        "body { font-family: Verdana, 'DejaVu Sans', sans-serif; font-size: 9.75pt; background: rgb(251, "
        "251, 251);"
        " margin: 0; }"
        "#content { max-width: 760px; margin: 0 auto; padding: 12px 16px; }"
        ".message { margin: 10px 0; overflow: hidden; }"
        ".chat-bubble { display: inline-block; max-width: 75%; padding: 8px 12px; border-radius: 10px;"
        " white-space: pre-wrap; word-wrap: break-word; }"
        ".received .chat-bubble { background: white; border: 1px solid #E1E3E8; color: #222; }"
        ".sent { text-align: right; }"
        ".sent .chat-bubble { background: #00AEEF; color: white; text-align: left; }"
        ".footer { font-size: 8pt; color: #8A8F99; margin-top: 3px; white-space: pre-wrap; }"
        ".sent .footer { text-align: right; }"
        "</style></head><body class='font-small'>");
}

} // namespace

QWebElement ChatWidget::messageElement(const QString& uuid) const
{
    // The uuid came from the network: it is quoted into the selector, never
    // read as selector syntax.
    QString quoted = QStringLiteral("message-") + uuid;
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return ui->webView2->page()->mainFrame()->findFirstElement(QStringLiteral("[id=\"") + quoted +
                                                               QStringLiteral("\"]"));
}

// --- The page ----------------------------------------------------------------

void ChatWidget::setEmptyHtml()
{
    m_htmlHead = pageHead();
    m_htmlHead +=
        QStringLiteral("<div id='content'><p id='scroll-to-see-unread' style='display: none'><a href='") +
        SHOW_EARLIER_UNREAD_PROTOCOL +
        QStringLiteral("'>Click to see earlier, unread messages</a></p><div id='messages'></div></div>"
                       "</body></html>");
    ui->webView2->setHtml(m_htmlHead, QUrl());
    addJSObject();
}

void ChatWidget::addJSObject()
{
    ChatPageSettings::hideStorageFromScripts(ui->webView2->page());
}

QString ChatWidget::chatMessageToHtml(const core::connect::ChatMessage& message) const
{
    const QString uuid = RichText::escape(message.metadata.uuid);
    return QStringLiteral("<div class=\"message %1\" id=\"message-%2\"><a name=\"message-%2\"></a>"
                          "<div class=\"chat-bubble\"><div class=\"text\">%3</div></div>"
                          "<div class=\"footer\">%4</div></div>")
        .arg(message.isSentByUser() ? QStringLiteral("sent") : QStringLiteral("received"), uuid,
             RichText::escape(message.text), RichText::escape(ChatMessageModel::footerText(message, false)));
}

void ChatWidget::loadPreviousMessages(int conversationId, int messageId, bool)
{
    m_loadingPreviousMessages = true;
    // 0 stands for "from the newest".
    m_messageModel->loadPreviousMessages(conversationId, messageId == 0 ? INT_MAX : messageId,
                                         ChatMessageModel::pageSize);
    m_loadingPreviousMessages = false;
}

void ChatWidget::onLoadedPreviousMessages(int count, const QString&)
{
    QString page;
    for (int row = 0; row < count && row < m_messageModel->rowCount(); ++row)
        page += chatMessageToHtml(*m_messageModel->at(row));
    QWebElement messages = ui->webView2->page()->mainFrame()->findFirstElement(QStringLiteral("#messages"));
    messages.prependInside(page);
}

void ChatWidget::onMessageModelRowsInserted(const QModelIndex&, int start, int end, bool)
{
    // A page of earlier messages is rendered as a whole when it has come.
    if (m_loadingPreviousMessages)
        return;
    QWebElement messages = ui->webView2->page()->mainFrame()->findFirstElement(QStringLiteral("#messages"));
    for (int row = start; row <= end; ++row) {
        const core::connect::ChatMessage* message = m_messageModel->at(row);
        if (!message)
            continue;
        if (row + 1 < m_messageModel->rowCount()) {
            QWebElement next = messageElement(m_messageModel->at(row + 1)->metadata.uuid);
            if (!next.isNull()) {
                next.prependOutside(chatMessageToHtml(*message));
                continue;
            }
        }
        messages.appendInside(chatMessageToHtml(*message));
    }
}

void ChatWidget::scrollToMessage(const QString& uuid)
{
    QWebElement element = messageElement(uuid);
    if (!element.isNull())
        element.evaluateJavaScript(QStringLiteral("this.scrollIntoView(true);"));
}

void ChatWidget::onChatMessagesReceived(const core::connect::ChatMessage& message)
{
    if (m_currentConversation.id == 0 || message.conversationId != m_currentConversation.id)
        return;
    m_messageModel->append(message);
}

void ChatWidget::onChatMessageSentByBackend(int messageId, int conversationId)
{
    if (conversationId == 0 || conversationId != m_currentConversation.id)
        return;
    if (core::connect::ChatMessagePtr message =
            core::connect::DBHelperConversation::getMessage(messageId, QSqlDatabase::database()))
        m_messageModel->append(*message);
}

// --- The composer ------------------------------------------------------------

QString ChatWidget::typedTextKey() const
{
    if (!m_currentConversation.kivoId.isEmpty())
        return m_currentConversation.kivoId;
    if (m_contacts.size() == 1)
        return m_contacts.first().kivoId;
    return QString();
}

void ChatWidget::saveTypedText()
{
    const QString key = typedTextKey();
    if (key.isEmpty())
        return;
    m_typedTexts.insert(key, ui->textEdit->toPlainText().trimmed());
}

void ChatWidget::restoreTypedText()
{
    const QString text = m_typedTexts.value(typedTextKey());
    if (text.isEmpty())
        return;
    ui->textEdit->setPlainText(text);
    ui->textEdit->moveCursor(QTextCursor::End);
}

void ChatWidget::setInputFieldsEnabled(bool enabled)
{
    for (QWidget* w :
         std::initializer_list<QWidget*>{ui->textEdit, ui->forYourInformationCheckBox, ui->asapCheckBox,
                                         ui->urgentCheckBox, ui->requireAcknowledgementcheckBox,
                                         ui->attachButton, ui->quickFormButton, ui->quickMessageButton})
        w->setEnabled(enabled);
    ui->sendButton->setVisible(enabled);
}

void ChatWidget::resetInputWidgets()
{
    ui->textEdit->clear();
    for (QCheckBox* box : {ui->forYourInformationCheckBox, ui->asapCheckBox, ui->urgentCheckBox,
                           ui->requireAcknowledgementcheckBox})
        box->setChecked(false);
    ui->searchWidget->hide();
    m_acknowledgementRequested = false;
    m_searchText.clear();
    ui->uploadConversationFrame->hide();
}

void ChatWidget::setPagerMode(bool on, const QString& pagerAddress)
{
    m_charLimit = on ? (pagerAddress.contains(QLatin1String("smtp:")) ? 160 : 240) : 0;
    const QString mode = on ? QStringLiteral("pager") : QString();
    ui->inputAreaHintFrame->setProperty("mode", mode);
    ui->inputAreaHintLabel->setProperty("mode", mode);
    ui->inputAreaHintLabel->setText(on ? tr("Sending unsecure messages to pager. Please do not include any "
                                            "patient information.")
                                       : QString());
    if (on) {
        static const QRegularExpression number(QStringLiteral(":(\\d+?)@"));
        const QRegularExpressionMatch match = number.match(pagerAddress);
        ui->pagerNumberLabel->setText(match.hasMatch() ? match.captured(1) : QString());
        m_editParticipantsAction->setVisible(false);
    }
    for (QWidget* w :
         {static_cast<QWidget*>(ui->inputAreaHintFrame), static_cast<QWidget*>(ui->inputAreaHintLabel)}) {
        w->style()->unpolish(w);
        w->style()->polish(w);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui->FlagLabel, ui->forYourInformationCheckBox, ui->asapCheckBox, ui->urgentCheckBox,
             ui->emoticonButton, ui->attachButton, ui->requireAcknowledgementcheckBox})
        w->setVisible(!on);
    for (QWidget* w : std::initializer_list<QWidget*>{ui->inputAreaHintFrame, ui->charLimitLabel,
                                                      ui->pagerIconLabel, ui->pagerNumberLabel})
        w->setVisible(on);
}

bool ChatWidget::isPagerMode() const
{
    return !ui->charLimitLabel->isHidden();
}

// --- Recipients and topic ----------------------------------------------------

bool ChatWidget::addContact(const KivoContact& contact, const QString& logLine)
{
    for (const KivoContact& c : qAsConst(m_contacts))
        if (c.kivoId == contact.kivoId && c.email == contact.email)
            return false;
    QLOG_INFO() << "Adding contact:" << logLine;
    m_contacts.append(contact);
    ui->participantsEdit->addContact(contact);
    emit selectedContactsChanged();
    return true;
}

bool ChatWidget::addContact(const QString& kivoId)
{
    const KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, QSqlDatabase::database());
    if (!user.kivoId.isEmpty())
        return addContact(KivoContact(user),
                          QStringLiteral("user ") + user.kivoId + QLatin1Char(' ') + user.displayName());
    const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, kivoId, QSqlDatabase::database());
    if (!group.kivoId.isEmpty()) {
        KivoContact contact;
        contact.kivoId = group.kivoId;
        contact.contactType = SipContact::Group;
        return addContact(contact, QStringLiteral("group ") + group.kivoId + QLatin1Char(' ') +
                                       group.displayName(QSqlDatabase::database()));
    }
    // Someone not stored here yet still shows by id.
    KivoContact contact;
    contact.kivoId = kivoId.contains(QLatin1Char('@')) ? QString() : kivoId;
    contact.email = kivoId.contains(QLatin1Char('@')) ? kivoId : QString();
    contact.contactType = SipContact::User;
    return addContact(contact, QStringLiteral("id ") + kivoId);
}

void ChatWidget::removeAllContacts()
{
    const bool had = !m_contacts.isEmpty();
    m_contacts.clear();
    ui->participantsEdit->clear();
    ui->participantsEdit->setReadOnly(true);
    ui->participantsEdit->show();
    ui->doneParticipantsEditButton->hide();
    ui->cancelParticipantsEditButton->hide();
    ui->editParticipantsButton->show();
    ui->chatCloseButton->show();
    ui->topicTitleLabel->setVisible(!ui->subjectLabel->text().trimmed().isEmpty());
    ui->subjectLineEdit->hide();
    if (had)
        emit selectedContactsChanged();
}

QSet<QString> ChatWidget::selectedContactIds() const
{
    QSet<QString> ids;
    for (const KivoContact& c : m_contacts)
        ids.insert(c.kivoId.isEmpty() ? c.email : c.kivoId);
    return ids;
}

QStringList ChatWidget::sortKivoIdsByDisplayNames(const QStringList& kivoIds) const
{
    QList<KivoUser> users;
    QStringList groups;
    for (const QString& id : kivoIds) {
        const KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, id, QSqlDatabase::database());
        if (!user.kivoId.isEmpty()) {
            users.append(user);
            continue;
        }
        const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, id, QSqlDatabase::database());
        if (!group.kivoId.isEmpty())
            groups.append(id);
    }
    std::stable_sort(users.begin(), users.end(), [](const KivoUser& a, const KivoUser& b) {
        return QString::localeAwareCompare(a.displayName(), b.displayName()) < 0;
    });
    QStringList sorted;
    for (const KivoUser& user : qAsConst(users))
        sorted.append(user.kivoId);
    return sorted + groups;
}

void ChatWidget::setSubjectUi(const QString& subject)
{
    const QString trimmed = subject.trimmed();
    m_currentConversation.subject = trimmed;
    ui->subjectLabel->setText(trimmed);
    ui->subjectLineEdit->setText(trimmed);
    const bool reading = m_state != StateEditing;
    ui->topicTitleLabel->setVisible(!trimmed.isEmpty() || !reading);
    ui->subjectLabel->setVisible(reading && !trimmed.isEmpty());
}
