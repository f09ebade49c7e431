// The pane's page kept in step with the message model and the chat engine:
// fragments put in, replaced and re-marked in place, scrolling, the
// earlier-messages placeholder, the selection boxes, the script bridge and
// the page's links. Below them, what the composer and the header need.

#include "ui/mainwindow/chat/ChatWidget.h"

#include "connect/ChatMessageModel.h"
#include "core/connect/RiruDodevar.h"
#include "core/connect/store/DBHelperConversation.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/SipContactDao.h"
#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "gui/connect/models/AvatarProvider.h"
#include "models/KivoGroup.h"
#include "models/KivoUser.h"
#include "qslog/QsLog.h"
#include "ui/mainwindow/chat/ChatPageBridge.h"
#include "ui/mainwindow/chat/ChatPageHtml.h"
#include "ui/mainwindow/chat/ChatPageLink.h"
#include "ui/mainwindow/chat/ChatPageSettings.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "util/Settings.h"
#include "util/picture/PictureCache.h"
#include "widget/ContactTextEdit.h"
#include "widget/ElidedLabel.h"
#include "widget/LinkOpener.h"
#include "widget/RichText.h"
#include "widget/Toast.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QWebElement>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

#include <algorithm>
#include <climits>

namespace {

// Group prefix for settings keys kept by this pane. It has to stay above fontSizeKey, because
// constants in one source file are initialised from top to bottom and that key is built from this
// one.
const QString settingsGroup = QStringLiteral("ChatWidget");

// Scrolling up into this many pixels from the top loads earlier messages.
constexpr int loadEarlierZone = 30;

// An attribute selector for an element id: ids hold uuids from the network,
// which must never be read as selector syntax.
QString idSelector(const QString& id)
{
    // Backslashes are doubled before quotes are escaped. The other way round, the backslash just
    // put before a quote would itself be doubled, leaving the quote bare to end the attribute
    // string early: a"b must become a\"b, not a\\"b.
    QString quoted = id;
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QStringLiteral("[id=\"") + quoted + QStringLiteral("\"]");
}

// A message's element carries the id "message-" plus its uuid. checkedMessageUuids() cuts the same
// prefix off again by its length, so the two must change together.
QString messageSelector(const QString& uuid)
{
    return idSelector(QStringLiteral("message-") + uuid);
}

// Key of the stored text size index, which storedFontSizeIndex() reads and setFontSizeIndex()
// writes.
const QString fontSizeKey = settingsGroup + QStringLiteral("/fontSizeIndex");

// A sender's picture as the provider holds it decoded (it decodes files off
// the GUI thread and tells avatarAvailable); null for the default picture.
QPixmap decodedAvatar(const QString& kivoId)
{
    // With no provider or an empty id the result is the same null pixmap as for a default picture,
    // so callers have one case to handle instead of three.
    AvatarProvider* provider = AvatarProvider::instance();
    if (!provider || kivoId.isEmpty())
        return QPixmap();
    const QPixmap avatar = provider->avatar(kivoId, QSqlDatabase());
    return provider->isDefaultAvatar(avatar) ? QPixmap() : avatar;
}

} // namespace

QWebPage* ChatWidget::page() const
{
    return ui->webView2->page();
}

// Returns the first match in the main frame, or a null element when there is none, which callers
// test with isNull(). Elements are looked up afresh each time instead of being kept, because
// replacing a message's fragment takes the old element out of the page.
QWebElement ChatWidget::findElement(const QString& selector) const
{
    return ui->webView2->page()->mainFrame()->findFirstElement(selector);
}

QWebElement ChatWidget::messageElement(const QString& uuid) const
{
    return findElement(messageSelector(uuid));
}

// Sets the source of the current time for rendered timestamps and for the read and acknowledged
// times stamped here. With an empty function the system time is used.
void ChatWidget::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
}

// --- The document ------------------------------------------------------------

void ChatWidget::setEmptyHtml()
{
    // The stored text size goes into the page as it is built, so a new page needs no
    // showFontSize() call to get its body class.
    m_htmlHead = ChatPageHtml::emptyPage(storedFontSizeIndex());
    // The base URL is empty, so relative addresses in the page have nothing to resolve against.
    // Resources need full addresses, as the spinner picture's qrc: address in the placeholder has.
    ui->webView2->setHtml(m_htmlHead, QUrl());
    // Loading a document clears the script window object, so the bridge has to be added again
    // after each setHtml(), and only after it.
    addJSObject();
}

ChatPageBridge* ChatWidget::pageBridge() const
{
    return m_pageBridge.data();
}

void ChatWidget::addJSObject()
{
    QWebFrame* frame = ui->webView2->page()->mainFrame();
    ChatPageSettings::hideStorageFromScripts(ui->webView2->page());
    // The bridge is created and connected once, then handed to each new document. Creating it on
    // every call would leave a further bridge with its own connection, and one right click could
    // then ask for the context menu more than once.
    if (!m_pageBridge) {
        m_pageBridge = new ChatPageBridge(this);
        connect(m_pageBridge, &ChatPageBridge::messageContextMenuRequested, this,
                &ChatWidget::messageContextMenuRequested);
    }
    frame->addToJavaScriptWindowObject(QStringLiteral("chatWidget"), m_pageBridge);
}

// Renders one message to its page fragment and also keeps the books: the uuid of an unread message
// goes into m_unreadMessageUuids and that of a highlighted one into m_searchResultUuids. Calling
// it just to look at the HTML therefore changes what the unread timer and the search work on.
QString ChatWidget::chatMessageToHtml(const core::connect::ChatMessage& message)
{
    // Events leave here early: they are turned into a line of text for the current user and never
    // enter the unread or search lists.
    if (message.type == core::connect::ChatMessage::Event) {
        const KivoUser me = KivoUserDao::me(QSqlDatabase::database());
        return ChatPageHtml::chatEventToHtml(core::connect::RiruDodevar::chatEventToStringStatic(
                                                 message.text, message.fromUserId, me, nullptr),
                                             careChannelMode());
    }
    ChatPageHtml::MessageContext context;
    context.conversationKivoId = m_currentConversation.kivoId;
    context.broadcastType = m_broadcastType;
    context.redirectRoleName = m_redirectRoleName;
    context.highlightPattern = m_highlightPattern;
    context.emoticonsEnabled = m_emoticonsEnabled;
    context.displayName = [this](const QString& id) { return displayName(id); };
    context.avatar = [](const QString& kivoId) { return decodedAvatar(kivoId); };
    context.now = m_clock ? m_clock() : QDateTime::currentDateTime();
    const ChatPageHtml::RenderedMessage rendered = ChatPageHtml::messageToHtml(message, context);
    if (rendered.unread)
        m_unreadMessageUuids.insert(message.metadata.uuid);
    // The same message may be rendered many times, for instance after each replaceChatMessage(),
    // so its uuid is appended only once. A uuid is not taken out here when the message no longer
    // matches; setHighlightPattern() empties the list for that.
    if (rendered.highlighted && !m_searchResultUuids.contains(message.metadata.uuid))
        m_searchResultUuids.append(message.metadata.uuid);
    return rendered.html;
}

QString ChatWidget::timestampToString(uint time) const
{
    return ChatPageHtml::timestampToString(time, m_clock ? m_clock() : QDateTime::currentDateTime());
}

QString ChatWidget::htmlUnescape(const QString& text)
{
    return ChatPageHtml::htmlUnescape(text);
}

QString ChatWidget::fontSizeIndexToCssClass(int index)
{
    return ChatPageHtml::fontSizeIndexToCssClass(index);
}

// Returns an index from 0 to 2 whatever the settings file holds. A missing or non-numeric value
// reads as 0, and so does one out of range: both 7 and -1 give 0.
int ChatWidget::storedFontSizeIndex()
{
    const int index = kx::SettingsFile::value(fontSizeKey, 0).toInt();
    return index < 0 || index > 2 ? 0 : index;
}

bool ChatWidget::setFontSizeIndex(int index)
{
    // The value is saved before anything is shown, so a failed write leaves the page and composer
    // at the old size. False means either an index outside 0 to 2 or a setting that could not be
    // written.
    if (index < 0 || index > 2 || !kx::SettingsFile::setValue(fontSizeKey, index))
        return false;
    showFontSize(index);
    return true;
}

// Applies a size to the page, the composer and the size buttons without storing it.
// setFontSizeIndex() uses it after saving, and onFontSizeButtonClicked() uses it to go back after
// a failed save.
void ChatWidget::showFontSize(int index)
{
    QWebElement body = findElement(QStringLiteral("body"));
    if (!body.isNull()) {
        // All three size classes are taken off first, since the size in force before is not passed
        // in and two classes left on the body would compete.
        for (int i = 0; i < 3; ++i)
            body.removeClass(ChatPageHtml::fontSizeIndexToCssClass(i));
        body.addClass(ChatPageHtml::fontSizeIndexToCssClass(index));
    }
    // The prompt keeps its own colour at every size.
    ui->textEdit->setStyleSheet(PlaceHolderTextEdit::promptStyleSheet() +
                                QStringLiteral("\nQTextEdit { border: none; font-size: %1; }")
                                    .arg(ChatPageHtml::fontSizeIndexToPoints(index)));
    ui->textEdit->repolish();
    // setChecked() does not emit clicked(), so showing the size here does not count as another
    // click on the button.
    if (QAbstractButton* button = m_fontSizeButtons->button(index))
        button->setChecked(true);
}

void ChatWidget::onFontSizeButtonClicked(int index)
{
    if (setFontSizeIndex(index))
        return;
    // The button clicked shows checked: the size in force is shown again.
    showFontSize(storedFontSizeIndex());
    Toast::showWarning(Settings::notSavedText(QStringLiteral("The font size")));
}

// --- Putting messages in -----------------------------------------------------

void ChatWidget::onMessageModelRowsInserted(const QModelIndex&, int start, int end, bool autoScroll)
{
    // A page of earlier messages is rendered as a whole when it has come.
    if (m_paging.readingPage())
        return;
    // The rows are joined into one string and put in with a single page operation, which keeps
    // them in model order in all three cases below. Prepending them one at a time would reverse
    // them.
    QString html;
    for (int row = start; row <= end; ++row)
        if (const core::connect::ChatMessage* message = m_messageModel->at(row))
            html += chatMessageToHtml(*message);
    QWebElement messages = findElement(QStringLiteral("#messages"));
    if (messages.isNull()) {
        QLOG_ERROR() << "Cannot get #messages element!";
        qDebug() << "Cannot get #messages element!";
        return;
    }
    // A message placed before the last by its time goes before the first
    // message that follows it on the page (an event's line has no element of
    // its own to find).
    QWebElement following;
    // Walks the rows after the inserted ones until one has an element on the page. If row 5 is
    // inserted into a model that then holds 8 rows, rows 6 and 7 are tried; at(8) returns null,
    // which ends the search, and the HTML is appended. For start 0 the search is skipped, because
    // the HTML goes to the front anyway.
    for (int row = end + 1; start > 0 && following.isNull(); ++row) {
        const core::connect::ChatMessage* next = m_messageModel->at(row);
        if (!next)
            break;
        following = findElement(messageSelector(next->metadata.uuid));
    }
    if (start == 0)
        messages.prependInside(html);
    else if (!following.isNull())
        following.prependOutside(html);
    else
        messages.appendInside(html);
    // No scroll to the bottom while earlier messages are loading, as that would pull the user away
    // from what was asked for, and none when one is already queued, since that one will take in
    // these rows too.
    if (autoScroll && !m_paging.loadingEarlier() && !m_paging.scrollQueued())
        autoScrollToBottom();
}

void ChatWidget::addHtmlMessage(const core::connect::ChatMessage& message, int append)
{
    QWebElement messages = findElement(QStringLiteral("#messages"));
    if (messages.isNull()) {
        QLOG_ERROR() << "Cannot get #messages element!";
        return;
    }
    // Any non-zero value puts the message at the end, and zero puts it at the front. Nothing is
    // scrolled, and the message model is not touched.
    if (append)
        messages.appendInside(chatMessageToHtml(message));
    else
        messages.prependInside(chatMessageToHtml(message));
}

// Swaps the message's whole element for a fresh rendering with the current highlight pattern,
// names and time. It needs the element to be on the page already; a message without one is logged
// and left out, not added.
void ChatWidget::replaceChatMessage(const core::connect::ChatMessage& message)
{
    const QString selector = messageSelector(message.metadata.uuid);
    QWebElement element = findElement(selector);
    if (element.isNull()) {
        QLOG_ERROR() << "Cannot replace message " << message.metadata.uuid << "selector:" << selector;
        return;
    }
    element.replace(chatMessageToHtml(message));
}

void ChatWidget::replaceHtmlStatus(const core::connect::ChatMessage& message)
{
    // A recall changes more than the footer can show, so any recall status other than 0 renders
    // the whole message again.
    if (message.recallStatus != 0) {
        replaceChatMessage(message);
        return;
    }
    const QString selector = messageSelector(message.metadata.uuid) + QStringLiteral(" p.status-footer");
    QWebElement element = findElement(selector);
    if (element.isNull()) {
        QLOG_ERROR() << "Cannot modify message status " << message.metadata.uuid << "selector:" << selector;
        return;
    }
    // The new markup has to hold a p.status-footer again, or the next status change would find
    // nothing to replace. The same goes for .ack-bar in replaceHtmlAckState().
    element.replace(ChatPageHtml::messageStatusToHtml(message));
}

void ChatWidget::replaceHtmlAckState(const core::connect::ChatMessage& message)
{
    const QString selector = messageSelector(message.metadata.uuid) + QStringLiteral(" .ack-bar");
    QWebElement element = findElement(selector);
    if (element.isNull()) {
        QLOG_ERROR() << "Cannot modify ack state " << message.metadata.uuid << "selector:" << selector;
        return;
    }
    element.replace(ChatPageHtml::ackStateToHtml(message));
}

// Changes the search pattern and redraws only the messages it affects: those highlighted before,
// then those whose text matches now. The list of results is not filled here but by
// chatMessageToHtml() during those redraws.
void ChatWidget::setHighlightPattern(const QString& pattern)
{
    if (pattern != m_highlightPattern) {
        m_highlightPattern = pattern;
        // The old results are copied before the list is emptied, because each redraw below may
        // append to m_searchResultUuids while the loop is running. With the new pattern already
        // set, a message that no longer matches loses its highlight and stays out of the list.
        const QVector<QString> previous = m_searchResultUuids;
        m_searchResultUuids.clear();
        m_searchResultIndex = 0;
        for (const QString& uuid : previous)
            if (const core::connect::ChatMessage* message = m_messageModel->message(uuid))
                replaceChatMessage(*message);
        if (!pattern.isEmpty()) {
            QRegExp rx(pattern, Qt::CaseInsensitive);
            rx.setMinimal(true);
            // An invalid expression ends the loop before its first row. A match in the text only
            // decides which messages to redraw; whether one counts as a result is up to the
            // renderer. Messages already redrawn above may be redrawn here, but their uuids are
            // not listed twice.
            for (int row = 0; rx.isValid() && row < m_messageModel->rowCount(); ++row) {
                const core::connect::ChatMessage* message = m_messageModel->at(row);
                if (message && rx.indexIn(message->text) >= 0)
                    replaceChatMessage(core::connect::ChatMessage(*message));
            }
        }
    }
    // This runs for an unchanged pattern as well, so asking for the same search again brings the
    // search controls back without redrawing anything.
    if (m_searchResultUuids.isEmpty())
        hideSearch();
    else if (!pattern.isEmpty())
        showSearch();
}

// --- Unread marks ------------------------------------------------------------

void ChatWidget::removeUnreadIndicator(const QString& uuid)
{
    // Only a left-hand bubble still marked unread matches, so calling this twice or for a message
    // not on the page does nothing. The uuid stays in m_unreadMessageUuids until
    // removeAllUnreadIndicators() empties it.
    QWebElement bubble = findElement(messageSelector(uuid) + QStringLiteral(" .chat-bubble.left.unread"));
    if (!bubble.isNull())
        bubble.removeClass(QStringLiteral("unread"));
}

void ChatWidget::removeAllUnreadIndicators()
{
    for (const QString& uuid : qAsConst(m_unreadMessageUuids))
        removeUnreadIndicator(uuid);
    m_unreadMessageUuids.clear();
}

void ChatWidget::delayedRemoveAllUnreadIndicators()
{
    // The timer is created on first use and started again by every call, so the wait counts from
    // the last one: calls at 0 and 3 seconds clear the marks at 7 seconds, all together.
    if (!m_removeUnreadIndicatorsTimer) {
        m_removeUnreadIndicatorsTimer = new QTimer(this);
        m_removeUnreadIndicatorsTimer->setSingleShot(true);
        connect(m_removeUnreadIndicatorsTimer, &QTimer::timeout, this,
                &ChatWidget::removeAllUnreadIndicators);
    }
    // The user gets a moment to see which messages were new.
    m_removeUnreadIndicatorsTimer->start(4000);
}

// --- Scrolling ---------------------------------------------------------------

// Runs from the event loop (queued or on a timer), so the page has laid out
// what was added; never a pass of the loop of its own inside the pane's code.
void ChatWidget::scrollToBottom()
{
    QWebFrame* frame = ui->webView2->page()->mainFrame();
    // The page lays out what was added only when asked or painted: reading
    // its height lays it out, so the maximum is that of the page with the
    // new message, not the one before it.
    frame->evaluateJavaScript(QStringLiteral("document.body.scrollHeight"));
    frame->setScrollBarValue(Qt::Vertical, frame->scrollBarMaximum(Qt::Vertical));
    // Tells the paging state that the queued scroll has run. Without this, autoScrollToBottom()
    // would go on seeing a scroll as queued and would ask for no other.
    m_paging.scrollDone();
}

// Folds a burst of requests into one scroll: the first queues it, and later ones return until
// scrollToBottom() has run.
void ChatWidget::autoScrollToBottom()
{
    if (m_paging.scrollQueued())
        return;
    m_paging.queueScroll();
    // The method is called by name, so it has to remain a slot or be marked invokable. Were it
    // renamed in the class alone, this would still compile, but the scroll would not run and the
    // queued mark would stay set.
    QMetaObject::invokeMethod(this, "scrollToBottom", Qt::QueuedConnection);
}

// Scrolls once things have been quiet for half a second. Each call starts the 500 ms again, so
// calls at 0 and 300 ms lead to one scroll at 800 ms.
void ChatWidget::delayedScrollToBottom()
{
    if (!m_scrollToBottomTimer) {
        m_scrollToBottomTimer = new QTimer(this);
        m_scrollToBottomTimer->setSingleShot(true);
        m_scrollToBottomTimer->setInterval(500);
        connect(m_scrollToBottomTimer, &QTimer::timeout, this, &ChatWidget::scrollToBottom);
    }
    m_scrollToBottomTimer->start();
}

void ChatWidget::scrollToTop()
{
    // Just below the zone that loads earlier messages.
    ui->webView2->page()->mainFrame()->setScrollBarValue(Qt::Vertical, loadEarlierZone + 5);
}

bool ChatWidget::isScrolledToBottom() const
{
    const QWebFrame* frame = ui->webView2->page()->mainFrame();
    return frame->scrollBarValue(Qt::Vertical) == frame->scrollBarMaximum(Qt::Vertical);
}

void ChatWidget::scrollToMessage(const QString& uuid)
{
    // A message missing from the model is only logged; the page is still searched, and the view
    // moves if an element with that uuid is there.
    if (!m_messageModel->message(uuid))
        QLOG_ERROR() << "Cannot scroll to message" << uuid << "because not present in model";
    QWebElement element = messageElement(uuid);
    if (!element.isNull())
        element.evaluateJavaScript(QStringLiteral("this.scrollIntoView(true);"));
}

void ChatWidget::onWebPageScrollRequested(int, int dy, const QRect&)
{
    const int value = ui->webView2->page()->mainFrame()->scrollBarValue(Qt::Vertical);
    // A positive dy means the content moves down, that is, the user scrolls up, and value - dy is
    // where the view will end. From 60, a dy of 40 ends at 20, inside the 30 pixel zone, and
    // loads; a dy of 20 ends at 40 and does not.
    if (dy > 0 && value - dy < loadEarlierZone) {
        qDebug() << "Loading previous messages";
        if (m_messageModel->rowCount() > 0 && m_messageModel->hasPreviousMessages())
            loadPreviousMessages();
    }
}

// --- The placeholder, the banner, the selection boxes --------------------------

void ChatWidget::updateMoreMessagesPlaceholderElement()
{
    QWebElement placeholder = findElement(QStringLiteral("#more-messages-placeholder"));
    if (m_messageModel->rowCount() > 0) {
        const QString text =
            m_messageModel->hasPreviousMessages()
                ? QStringLiteral("<a style='text-decoration: none; color: inherit;' href='") +
                      ChatPageHtml::LOAD_PREVIOUS_MESSAGES_PROTOCOL +
                      QStringLiteral(
                          "'>Click to load earlier messages <img src='qrc:/css/darir/img/spinner-16.gif' "
                          "alt=''/></a>")
                : QStringLiteral("No earlier messages");
        if (placeholder.isNull()) {
            QWebElement content = findElement(QStringLiteral("#content"));
            if (!content.isNull())
                content.prependInside(QStringLiteral("<p id='more-messages-placeholder'>") + text +
                                      QStringLiteral("</p>"));
        } else {
            placeholder.setInnerXml(text);
        }
    } else if (!placeholder.isNull()) {
        placeholder.removeFromDocument();
    }

    // The banner concerns unread messages earlier than the first one loaded. With no rows there is
    // no such message, and INT_MAX stands in for its id. An answer below 1 means there is none,
    // and the banner is hidden.
    const int first = m_messageModel->rowCount() > 0 ? m_messageModel->at(0)->id : INT_MAX;
    const int earliestUnread = core::connect::DBHelperConversation::earliestUnreadMessageId(
        m_currentConversation.id, m_messageModel->placeOf(first));
    QWebElement banner = findElement(QStringLiteral("#scroll-to-see-unread"));
    if (!banner.isNull())
        banner.setStyleProperty(QStringLiteral("display"),
                                earliestUnread < 1 ? QStringLiteral("none") : QStringLiteral("block"));
}

// The page's own script does the work, so this has an effect only when the loaded document defines
// that function. The same holds for the checked state and for reading the checked ids.
void ChatWidget::setMessageCheckboxesVisible(bool visible)
{
    ui->webView2->page()->mainFrame()->evaluateJavaScript(
        visible ? QStringLiteral("setMessageCheckboxesVisible(true)")
                : QStringLiteral("setMessageCheckboxesVisible(false)"));
}

void ChatWidget::setMessageCheckboxesChecked(bool checked)
{
    ui->webView2->page()->mainFrame()->evaluateJavaScript(
        checked ? QStringLiteral("setMessageCheckboxesChecked(true)")
                : QStringLiteral("setMessageCheckboxesChecked(false)"));
}

void ChatWidget::onSelectAllMessagesClicked()
{
    setMessageCheckboxesChecked(true);
}

void ChatWidget::onDeselectAllMessagesClicked()
{
    setMessageCheckboxesChecked(false);
}

QStringList ChatWidget::checkedMessageUuids() const
{
    // The script returns element ids, and dropping the first 8 characters, the length of
    // "message-", leaves the uuid: "message-ab12" gives "ab12". If the script returns no list, the
    // result is empty.
    QStringList uuids;
    const QVariantList ids = ui->webView2->page()
                                 ->mainFrame()
                                 ->evaluateJavaScript(QStringLiteral("getMessageIdsWithCheckboxChecked()"))
                                 .toList();
    for (const QVariant& id : ids)
        uuids.append(id.toString().mid(8)); // "message-"
    return uuids;
}

// --- News from the engine ----------------------------------------------------

void ChatWidget::onChatMessagesReceived(const core::connect::ChatMessage& message)
{
    // Id 0 stands for no stored conversation, so it is ruled out first; otherwise a message that
    // also carries 0 would pass the comparison.
    if (m_currentConversation.id == 0 || message.conversationId != m_currentConversation.id)
        return;
    m_messageModel->append(message);
    // The message is in the model by now in any case. When the window is in the background it
    // simply stays unread, and the user's own messages and special kinds are not marked as read at
    // all.
    if (!m_isForegroundWindow || message.isSentByUser() || !message.isNormalChatMessage())
        return;
    // The model may have refused it (or taken it as an update of one it had):
    // mark the message it holds under that uuid, never just the last row.
    core::connect::ChatMessage* held = m_messageModel->message(message.metadata.uuid);
    if (!held || held->readAt != 0)
        return;
    // The engine reads the stored row; it skips a copy already marked read.
    if (m_riruDodevar)
        m_riruDodevar->saveMessageAsRead(*held);
    // The time is set on the model's own copy, through the pointer, so that later renderings of
    // this message agree with what was handed to the engine. The mark already drawn is taken off
    // separately.
    held->readAt =
        static_cast<unsigned int>((m_clock ? m_clock() : QDateTime::currentDateTime()).toSecsSinceEpoch());
    removeUnreadIndicator(message.metadata.uuid);
}

void ChatWidget::onChatMessageSentByBackend(int messageId, int conversationId)
{
    const core::connect::ChatMessagePtr message =
        core::connect::DBHelperConversation::getMessage(messageId, QSqlDatabase::database());
    if (!message)
        return;
    // Only the open conversation gets the message in its model, while the signal below goes out
    // whichever conversation it belongs to.
    if (conversationId != 0 && conversationId == m_currentConversation.id)
        m_messageModel->append(*message);
    // A message the engine sent on the user's behalf (one that waited for a
    // multiparty chat, say) counts as sent for the rest of the window.
    if (!message->fromUserId.isEmpty() && message->fromUserId == KivoUserDao::myKivoId())
        emit chatMessageSent(*message);
}

void ChatWidget::onChatMessageStatusChanged(const QString&, const QString& uuid, int)
{
    const int row = m_messageModel->indexFromUuid(uuid);
    // A status for a message not on the page changes nothing here; the send
    // path's stand-in message for a conversation being created waits for it.
    if (row < 0)
        return;
    core::connect::ChatMessage* message = m_messageModel->at(row);
    // The news serves only as a prompt: the status passed in is ignored and the whole stored row
    // is read again and copied over the model's message. The engine must therefore have stored the
    // change before this runs.
    const core::connect::ChatMessagePtr stored =
        core::connect::DBHelperConversation::getMessage(message->id, QSqlDatabase::database());
    if (!stored)
        return;
    *message = *stored;
    m_messageModel->emitDataChanged(row);
    replaceHtmlStatus(*message);
}

void ChatWidget::onChatAckReceived(const QString&, const QString& uuid)
{
    const int row = m_messageModel->indexFromUuid(uuid);
    if (row < 0)
        return;
    core::connect::ChatMessage* message = m_messageModel->at(row);
    // Only the first acknowledgement counts. A repeated one, or one for a message that never asked
    // for it, leaves the recorded time as it was.
    if (!message->ackRequired || message->isAcked())
        return;
    const unsigned int now =
        static_cast<unsigned int>((m_clock ? m_clock() : QDateTime::currentDateTime()).toSecsSinceEpoch());
    message->ackReceivedAt = now;
    // An acknowledgement implies delivery, but a later status ("Read") stays.
    if (message->deliveryStatus < 200 || message->deliveryStatus > 299)
        message->setDeliveryStatus(200);
    // A receipt time already known is kept; only a missing one takes the time of the
    // acknowledgement.
    if (message->receivedAt == 0)
        message->receivedAt = now;
    m_messageModel->emitDataChanged(row);
    replaceHtmlAckState(*message);
    replaceHtmlStatus(*message);
}

void ChatWidget::onAttachmentStatusChanged(const core::connect::ChatMessageAttachmentSharedPtr& attachment)
{
    const QString selector =
        idSelector(QStringLiteral("attachment_%1_%2").arg(attachment->uuid).arg(attachment->id));
    QWebElement bar = findElement(selector + QStringLiteral(" .progress-bar"));
    if (bar.isNull())
        return;
    // Bit 4 is masked out before the comparison, so both 2 and 6 show the bar: 6 & ~4 is 2. Every
    // other status hides it and sets its width back to 0%, so that a later transfer does not start
    // with the old length showing.
    if ((attachment->status & ~4) == 2) {
        bar.setStyleProperty(QStringLiteral("display"), QStringLiteral("inline"));
        return;
    }
    bar.setStyleProperty(QStringLiteral("display"), QStringLiteral("none"));
    QWebElement value = findElement(selector + QStringLiteral(" .progress-bar-value"));
    if (!value.isNull())
        value.setStyleProperty(QStringLiteral("width"), QStringLiteral("0%"));
}

void ChatWidget::onAttachmentProgressChanged(const core::connect::ChatMessageAttachmentSharedPtr& attachment)
{
    const QString selector =
        idSelector(QStringLiteral("attachment_%1_%2").arg(attachment->uuid).arg(attachment->id));
    QWebElement bar = findElement(selector + QStringLiteral(" .progress-bar"));
    if (bar.isNull())
        return;
    // Progress shows the bar by itself, so it appears even if no status change has shown it
    // before.
    bar.setStyleProperty(QStringLiteral("display"), QStringLiteral("inline"));
    QWebElement value = findElement(selector + QStringLiteral(" .progress-bar-value"));
    if (!value.isNull())
        value.setStyleProperty(QStringLiteral("width"),
                               QString::number(attachment->progress) + QLatin1Char('%'));
}

void ChatWidget::onAvatarAvailable(const QString& kivoId)
{
    if (!AvatarProvider::instance() || kivoId.isEmpty())
        return;
    // One sender can have many messages on the page, so every picture with that id's class is
    // updated. The image source is built once for all of them, and not at all when none is shown.
    const QWebElementCollection images =
        page()->mainFrame()->findAllElements(QStringLiteral("img.avatar.kivo-id-") + kivoId);
    if (images.count() == 0)
        return;
    const QString source = ChatPageHtml::avatarSource(decodedAvatar(kivoId));
    for (QWebElement image : images)
        image.setAttribute(QStringLiteral("src"), source);
}

void ChatWidget::onThumbnailDecoded(const QByteArray& key)
{
    const QWebElementCollection images = page()->mainFrame()->findAllElements(
        QStringLiteral("img[data-thumbnail=\"") + QString::fromLatin1(key) + QStringLiteral("\"]"));
    if (images.count() == 0)
        return;
    const PictureCache::Picture thumbnail = PictureCache::kept(key);
    // A QWebElement is a handle to the page's element, so changing the loop's copy changes the
    // page.
    for (QWebElement image : images) {
        // Removing the attribute marks the picture as dealt with, even when decoding gave nothing,
        // so the same key does not find it again.
        image.removeAttribute(QStringLiteral("data-thumbnail"));
        // Bytes that hold no picture keep the file's icon.
        if (thumbnail.image.isNull())
            continue;
        image.setAttribute(QStringLiteral("src"),
                           ChatPageHtml::thumbnailDataUrl(thumbnail.image, thumbnail.format));
        image.setAttribute(QStringLiteral("width"), QString::number(thumbnail.image.width()));
        image.setAttribute(QStringLiteral("height"), QString::number(thumbnail.image.height()));
    }
}

// --- Links -------------------------------------------------------------------

void ChatWidget::onLinkClicked(const QUrl& url)
{
    const ChatPageLink link = ChatPageLink::parse(url);
    switch (link.kind) {
    case ChatPageLink::Attachment:
        emit attachmentClicked(link.first, link.second.toUInt());
        break;
    case ChatPageLink::Acknowledge:
        emit acknowledgeClicked(link.first);
        break;
    case ChatPageLink::ShowMessagesSince:
        showEarlierMesssages(link.first.toInt());
        break;
    case ChatPageLink::ShowEarlierUnread:
        loadEarlierMessagesSinceFirstUnread();
        break;
    case ChatPageLink::LoadPreviousMessages:
        loadPreviousMessages();
        break;
    case ChatPageLink::Respond:
        emit respondToParticipantTriggered(link.first);
        break;
    case ChatPageLink::ReportMeasurement:
        emit measurementRequestClicked(link.first, link.second);
        break;
    case ChatPageLink::External:
        LinkOpener::open(this, link.url);
        break;
    case ChatPageLink::Refused:
        QLOG_WARN() << "Chat page: not opening a link of scheme" << url.scheme();
        break;
    case ChatPageLink::None:
        break;
    }
}

// --- The composer ------------------------------------------------------------

void ChatWidget::setInputFieldsEnabled(bool enabled)
{
    for (QWidget* w :
         std::initializer_list<QWidget*>{ui->textEdit, ui->forYourInformationCheckBox, ui->asapCheckBox,
                                         ui->urgentCheckBox, ui->requireAcknowledgementcheckBox,
                                         ui->attachButton, ui->quickFormButton, ui->quickMessageButton})
        w->setEnabled(enabled);
    // The send button is hidden instead of greyed out like the other controls.
    ui->sendButton->setVisible(enabled);
}

void ChatWidget::resetInputWidgets()
{
    ui->textEdit->clear();
    resetPriority();
    ui->searchWidget->hide();
    m_searchText.clear();
    ui->uploadConversationFrame->hide();
    ui->inputFrame->show();
    cancelRespondingToParticipant();
    setRequestMeasurementMode(false, QString());
    // The mode is taken from m_currentConversation, so the new conversation has to be set before
    // this reset is called.
    setCareChannelMode(m_currentConversation.isCareChannel());
}

// Switches the composer between pager and normal mode. The limit is 160 characters for an address
// containing "smtp:" and 240 for any other pager; outside pager mode it is 0 and the text field
// gets -1, meaning no limit. m_charLimit is set before the label is updated from it.
void ChatWidget::setPagerMode(bool on, const QString& pagerAddress)
{
    m_charLimit = on ? (pagerAddress.contains(QLatin1String("smtp:")) ? 160 : 240) : 0;
    // A pager carries text alone, and only so much of it.
    ui->textEdit->setMaxLength(on ? m_charLimit : -1);
    ui->textEdit->setAttachmentsEnabled(!on);
    if (on)
        updateCharLimitLabel();
    const QString mode = on ? QStringLiteral("pager") : QString();
    ui->inputAreaHintFrame->setProperty("mode", mode);
    ui->inputAreaHintLabel->setProperty("mode", mode);
    ui->inputAreaHintLabel->setText(on ? tr("Sending unsecure messages to pager. Please do not include any "
                                            "patient information.")
                                       : QString());
    if (on) {
        // Takes the digits between a colon and an @ sign: ":12345@" gives 12345. Though the match
        // is a lazy one, the @ forces it to run through all the digits. Without such a part the
        // label is left empty.
        static const QRegularExpression number(QStringLiteral(":(\\d+?)@"));
        const QRegularExpressionMatch match = number.match(pagerAddress);
        ui->pagerNumberLabel->setText(match.hasMatch() ? match.captured(1) : QString());
        m_editParticipantsAction->setVisible(false);
    }
    for (QWidget* w :
         {static_cast<QWidget*>(ui->inputAreaHintFrame), static_cast<QWidget*>(ui->inputAreaHintLabel)}) {
        // Qt does not apply style sheet rules again when a dynamic property changes. Unpolishing
        // and polishing makes rules that select on "mode" take effect.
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
    // The mode has no flag of its own: it is read from the label that setPagerMode() shows and
    // hides, so nothing else may change that label's visibility. isHidden() tells whether it was
    // hidden explicitly, so the answer is right even while the window itself is not on screen.
    return !ui->charLimitLabel->isHidden();
}

// --- Recipients and topic ----------------------------------------------------

bool ChatWidget::addContact(const KivoContact& contact, const QString& logLine)
{
    // A contact is a duplicate only when both id and e-mail match. It is then refused with false,
    // with no chip and no signal.
    for (const KivoContact& c : qAsConst(m_contacts))
        if (c.kivoId == contact.kivoId && c.email == contact.email)
            return false;
    QLOG_INFO() << "Adding contact:" << logLine;
    m_contacts.append(contact);
    // The chip asks for the recipient's key (see setRiruDodevar).
    ui->participantsEdit->addContact(contact);
    emit selectedContactsChanged();
    return true;
}

// Works out what the text names, in a fixed order: a user, a group, a stored role or the user
// herself, and last an e-mail address. The id lookups come before the test for an @ sign, so a
// known id that contains one is still found as a user or group.
bool ChatWidget::addContact(const QString& kivoId)
{
    const KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, QSqlDatabase::database());
    if (!user.kivoId.isEmpty())
        return addContact(KivoContact(user), QStringLiteral("user ") + user.kivoId);
    const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, kivoId, QSqlDatabase::database());
    if (!group.kivoId.isEmpty()) {
        KivoContact contact;
        contact.kivoId = group.kivoId;
        contact.contactType = SipContact::Group;
        return addContact(contact, QStringLiteral("group ") + group.kivoId);
    }
    // A role stored as a contact, and the user herself in a personal group,
    // are recipients without a user row here.
    const int storedType = SipContactDao::typeForKivoId(kivoId, QSqlDatabase::database());
    // An empty id is excluded explicitly, since it could equal an own id that is not yet known. It
    // then falls through to the test for an @ sign and is refused.
    if (!kivoId.isEmpty() && (storedType == SipContact::Role || kivoId == KivoUserDao::myKivoId())) {
        KivoContact contact;
        contact.kivoId = kivoId;
        contact.contactType = storedType == SipContact::Role ? SipContact::Role : SipContact::User;
        return addContact(contact, QStringLiteral("id ") + kivoId);
    }
    if (!kivoId.contains(QLatin1Char('@'))) {
        // An id naming neither a user nor a group would be a recipient
        // nothing can be sent to.
        QLOG_ERROR() << "Cannot add an unknown contact as recipient, kivo id:" << kivoId;
        return false;
    }
    KivoContact contact;
    // An address has no kivo id, so that field stays empty, and selectedContactIds() falls back to
    // the e-mail. The log line carries a fixed text in place of the address.
    contact.email = kivoId;
    contact.contactType = SipContact::User;
    return addContact(contact, QStringLiteral("e-mail address"));
}

void ChatWidget::removeAllContacts()
{
    // Remembered before clearing, so that listeners hear of a change only when there was one.
    // Besides the contacts, this also ends any editing of participants or subject by putting the
    // read-only controls back.
    const bool had = !m_contacts.isEmpty();
    m_contacts.clear();
    ui->participantsEdit->clear();
    ui->participantsEdit->setReadOnly(true);
    ui->participantsEdit->show();
    ui->doneParticipantsEditButton->hide();
    ui->cancelParticipantsEditButton->hide();
    ui->editParticipantsButton->show();
    ui->chatCloseButton->show();
    // Visibility follows the text now in the subject label, so a new subject has to be set before
    // this call or be followed by setSubjectUi().
    ui->topicTitleLabel->setVisible(!ui->subjectLabel->text().trimmed().isEmpty());
    ui->subjectLineEdit->hide();
    if (had)
        emit selectedContactsChanged();
}

QSet<QString> ChatWidget::selectedContactIds() const
{
    QSet<QString> ids;
    // The set can mix kivo ids and e-mail addresses, and it can be smaller than m_contacts: two
    // contacts with the same id but different e-mails give one entry.
    for (const KivoContact& c : m_contacts)
        ids.insert(c.kivoId.isEmpty() ? c.email : c.kivoId);
    return ids;
}

void ChatWidget::setSubjectUi(const QString& subject)
{
    const QString trimmed = subject.trimmed();
    // The trimmed subject goes into the conversation held in memory and into both the label and
    // the edit field, whichever is visible, so switching between reading and editing shows the
    // same text. Nothing is stored or sent here.
    m_currentConversation.subject = trimmed;
    ui->subjectLabel->setText(trimmed);
    ui->subjectLineEdit->setText(trimmed);
    if (careChannelMode()) {
        // The patient button stands where the subject would.
        ui->topicTitleLabel->show();
        ui->subjectLabel->hide();
        return;
    }
    // When reading, an empty subject hides both title and label. When editing, the title stays
    // even for an empty subject, so that the field has its caption, and the label gives way to the
    // field.
    const bool reading = m_state != StateEditing;
    ui->topicTitleLabel->setVisible(!trimmed.isEmpty() || !reading);
    ui->subjectLabel->setVisible(reading && !trimmed.isEmpty());
}
