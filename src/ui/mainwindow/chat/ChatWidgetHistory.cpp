// Earlier messages of the open conversation (pages, periods, since the first
// unread), read marking of what the page shows, and the search bar.

#include "ui/mainwindow/chat/ChatWidget.h"

#include "connect/ChatMessageModel.h"
#include "core/connect/RiruDodevar.h"
#include "core/connect/store/DBHelperConversation.h"
#include "qslog/QsLog.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "widget/Toast.h"

#include <QApplication>
#include <QLineEdit>
#include <QWebElement>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

#include <climits>

// Loads one page of messages and brings the placeholder, the read marks and the scroll position in
// line with it. The other overload passes the id of the top row to go further back.
void ChatWidget::loadPreviousMessages(int conversationId, int messageId, bool keepScrollPosition)
{
    // The two brackets nest: the page bracket covers the model's load alone, the earlier bracket
    // also the placeholder and the read marking. A new return in between would have to close both.
    m_paging.beginEarlier();
    m_paging.beginPage();
    // 0 stands for "from the newest".
    m_messageModel->loadPreviousMessages(conversationId, messageId == 0 ? INT_MAX : messageId,
                                         ChatMessageModel::pageSize);
    m_paging.endPage();
    updateMoreMessagesPlaceholderElement();
    // Behind another window the messages stay unread, as the user has not seen them.
    if (m_isForegroundWindow && m_messageModel->rowCount() > 0)
        markLoadedUnreadMessagesInConversationAsRead(conversationId);
    m_paging.endEarlier();
    if (!keepScrollPosition)
        autoScrollToBottom();
}

void ChatWidget::loadPreviousMessages()
{
    // Without rows there is no top message to continue from, and at(0) would have nothing to refer
    // to.
    if (m_messageModel->rowCount() == 0)
        return;
    loadPreviousMessages(m_currentConversation.id, m_messageModel->at(0)->id, true);
}

// The new messages are the first count rows of the model, and the loop also stops at rowCount.
void ChatWidget::onLoadedPreviousMessages(int count, const QString& previousFirstMessageUuid)
{
    // The rows are joined in model order and prepended in one go. Prepending rows 0, 1, 2 one by
    // one would leave them on the page as 2, 1, 0.
    QString page;
    for (int row = 0; row < count && row < m_messageModel->rowCount(); ++row)
        page += chatMessageToHtml(*m_messageModel->at(row));
    QWebElement messages = findElement(QStringLiteral("#messages"));
    if (messages.isNull()) {
        QLOG_ERROR() << "Cannot get #messages element!";
        return;
    }
    messages.prependInside(page);
    if (!previousFirstMessageUuid.isEmpty()) {
        // The message that was on top stays in view.
        qDebug() << "Scrolling to prev message" << previousFirstMessageUuid;
        ui->webView2->page()->mainFrame()->scrollToAnchor(QStringLiteral("message-") +
                                                          previousFirstMessageUuid);
    }
}

// An empty period gives a notice, and the placeholder is updated in either case.
void ChatWidget::showEarlierMesssages(int days)
{
    m_shownEarlierDays = days;
    m_messageModel->loadMessagesSinceDays(days);
    if (m_messageModel->rowCount() == 0)
        Toast::showInformation(tr("No messages for selected period."));
    determineMessageHistoryAndSetLabelText();
}

void ChatWidget::loadEarlierMessagesSince(int firstId, int endId)
{
    m_paging.beginEarlier();
    m_messageModel->loadMessagesFromToId(m_currentConversation.id, firstId, endId);
    updateMoreMessagesPlaceholderElement();
    if (m_isForegroundWindow && m_messageModel->rowCount() > 0)
        markLoadedUnreadMessagesInConversationAsRead(m_currentConversation.id);
    // Shows the start of the loaded range, while the bracket is still open.
    scrollToTop();
    m_paging.endEarlier();
}

void ChatWidget::loadEarlierMessagesSinceFirstUnread()
{
    const int first = m_messageModel->rowCount() > 0 ? m_messageModel->at(0)->id : INT_MAX;
    const int from = core::connect::DBHelperConversation::earliestUnreadMessageId(
        m_currentConversation.id, m_messageModel->placeOf(first));
    loadEarlierMessagesSince(from, first);
}

void ChatWidget::determineMessageHistoryAndSetLabelText()
{
    updateMoreMessagesPlaceholderElement();
}

void ChatWidget::setMessageHistoryLabelText(int)
{
    updateMoreMessagesPlaceholderElement();
}

// Stamps the unread rows in the model and hands their ids over in a single call. The conversation
// must be the one the model holds, because the ids are taken from the model's rows.
void ChatWidget::markLoadedUnreadMessagesInConversationAsRead(int conversationId)
{
    if (conversationId <= 0 || conversationId != m_messageModel->conversationId() ||
        m_messageModel->rowCount() == 0 || !m_riruDodevar)
        return;
    // Read once before the loop, so all messages marked together carry the same second. m_clock,
    // when set, replaces the system time.
    const unsigned int now =
        static_cast<unsigned int>((m_clock ? m_clock() : QDateTime::currentDateTime()).toSecsSinceEpoch());
    QList<int> ids;
    for (int row = 0; row < m_messageModel->rowCount(); ++row) {
        core::connect::ChatMessage* message = m_messageModel->at(row);
        // The user's own messages are not read by the user: marking them would
        // send "opened" for messages the recipient has not opened.
        if (message->readAt != 0 || message->isSentByUser())
            continue;
        message->readAt = now;
        ids.append(message->id);
    }
    // Without new ids no call is made, and the indicators go only when the call reports success.
    if (!ids.isEmpty() && m_riruDodevar->setMessagesReadInConversation(conversationId, ids))
        delayedRemoveAllUnreadIndicators();
}

// Brings the model and the page in line with a marking done elsewhere: it stamps the rows and
// removes their indicators, but sends nothing through m_riruDodevar.
void ChatWidget::onAllMessagesMarkedAsRead()
{
    const unsigned int now =
        static_cast<unsigned int>((m_clock ? m_clock() : QDateTime::currentDateTime()).toSecsSinceEpoch());
    for (int row = 0; row < m_messageModel->rowCount(); ++row) {
        core::connect::ChatMessage* message = m_messageModel->at(row);
        if (message->readAt != 0)
            continue;
        message->readAt = now;
        removeUnreadIndicator(message->metadata.uuid);
    }
    m_unreadMessageUuids.clear();
}

// --- The search bar ----------------------------------------------------------

void ChatWidget::showSearch()
{
    // Asked before the bar is shown, because the bar can change the height of the page view and
    // with it the answer.
    const bool atBottom = isScrolledToBottom();
    ui->searchLineEdit->clear();
    ui->searchLineEdit->show();
    ui->searchWidget->show();
    ui->searchLineEdit->setFocus(Qt::OtherFocusReason);
    if (!m_searchResultUuids.isEmpty())
        ui->searchLineEdit->hide(); // the bar steps through the roster's hits
    else if (atBottom)
        autoScrollToBottom();
}

void ChatWidget::hideSearch()
{
    ui->searchWidget->hide();
    // An empty search text clears the match selected in the page.
    ui->webView2->findText(QString());
    m_searchText.clear();
}

void ChatWidget::findInPage(bool backward)
{
    // isHidden reports an explicit hide of the field itself, which is how showSearch marks that
    // stored hits are to be stepped through.
    if (!ui->searchLineEdit->isHidden()) {
        const QString text = ui->searchLineEdit->text().trimmed();
        // A changed text drops the old match first, so the new search does not continue from it.
        // An unchanged text moves on to the next match.
        if (text != m_searchText) {
            ui->webView2->findText(QString());
            m_searchText = text;
        }
        // No wrap flag is passed, so the search ends at the last match with a beep instead of
        // starting over.
        const QWebPage::FindFlags flags = backward ? QWebPage::FindBackward : QWebPage::FindFlags();
        if (!ui->webView2->findText(text, flags))
            QApplication::beep();
        return;
    }
    const int next = m_searchResultIndex + (backward ? -1 : 1);
    // With three hits and index 2, forward gives 3, which beeps and leaves the index at 2.
    // Backward from index 0 gives -1 and does the same, and an empty list beeps either way.
    if (next < 0 || next >= m_searchResultUuids.size()) {
        QApplication::beep();
        return;
    }
    m_searchResultIndex = next;
    scrollToMessage(m_searchResultUuids.at(next));
}

void ChatWidget::onFindNextClicked()
{
    findInPage(false);
}

void ChatWidget::onFindPrevClicked()
{
    findInPage(true);
}
