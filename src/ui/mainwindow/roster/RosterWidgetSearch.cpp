// The roster's search field: the contact lists' filter, and on the recent
// page a result list in three sections (participants, topics, messages)
// with the search options above it; the media browser's file-name filter.
#include "ui/mainwindow/roster/RosterWidget.h"

#include "duvoz/duvoz/dao/fhir/KxFhirDao.h"
#include "qslog/QsLog.h"
#include "ui/mainwindow/media/MediaFilesWidget.h"
#include "ui/mainwindow/roster/ContactListView.h"
#include "ui/mainwindow/roster/RecentItemRole.h"
#include "ui/mainwindow/roster/RecentListWidget.h"
#include "ui/mainwindow/roster/RecentSearch.h"
#include "ui/models/GroupListModel.h"
#include "ui/models/UserListModel.h"
#include "webclient/WebClient.h"
#include "widget/SearchLineEdit.h"

#include "ui_RosterWidget.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

namespace {

// Goes into every request to RecentSearch. The participants section is not bound by it, as that
// only filters rows already in the list.
constexpr int searchLimit = 20;

// Suspends the list's repainting for the life of the guard.
class NoRepaint
{
public:
    // The guard does not look at the state it finds. Of two nested guards on one widget, the inner
    // one's end would turn painting on again for both.
    explicit NoRepaint(QWidget* widget) : m_widget(widget) { m_widget->setUpdatesEnabled(false); }
    ~NoRepaint() { m_widget->setUpdatesEnabled(true); }
    // A copy would turn repainting on when it died, while the first guard still counted on it
    // being off.
    NoRepaint(const NoRepaint&) = delete;
    NoRepaint& operator=(const NoRepaint&) = delete;

private:
    QWidget* m_widget;
};

} // namespace

// Has to run once, before the first search: setRecentFilter uses m_recentSearch without a null
// test when it starts one. The search object is a child of the roster and goes with it.
void RosterWidget::connectSearchOptions()
{
    m_recentSearch = new RecentSearch(this);
    connect(m_recentSearch, &RecentSearch::topicsFound, this, &RosterWidget::onTopicsFound);
    connect(m_recentSearch, &RecentSearch::messagesFound, this, &RosterWidget::onMessagesFound);
    // The boxes and radio buttons are heard through clicked, which setChecked() does not emit. So
    // setSearchOptionsVisible and setSearchOptionsUnreadMode can set them without starting a
    // search for each change; toggled would call back into the filter.
    for (QCheckBox* box :
         {ui->searchParticipantsCheckBox, ui->searchSubjectsCheckBox, ui->searchMessagesCheckBox})
        connect(box, &QCheckBox::clicked, this, &RosterWidget::onSearchCategoryCheckBoxClicked);
    connect(ui->matchStartsWithRadioButton, &QRadioButton::clicked, this,
            &RosterWidget::onMatchRadioButtonClicked);
    connect(ui->matchFullWordsRadioButton, &QRadioButton::clicked, this,
            &RosterWidget::onMatchRadioButtonClicked);
    connect(ui->matchUnreadRadioButton, &QRadioButton::clicked, this, &RosterWidget::onMatchUnreadOnlyClicked);

    // textEdited reports the user's changes alone, so setting or clearing the field from code
    // starts no search.
    connect(ui->searchLineEdit, &QLineEdit::textEdited, this, &RosterWidget::onSearchTextEdited);
    connect(ui->searchLineEdit, &SearchLineEdit::clearButtonClicked, this, &RosterWidget::onSearchTextCleared);
}

// Gives "Found 0 topics" without a colon, as nothing follows, then "Found 1 topic:" and "Found 2
// topics:". The plural is a plain "s", so the word passed in must form its plural that way.
QString RosterWidget::formatFoundCountLabel(const QString& word, int count)
{
    return QStringLiteral("Found %1 %2%3%4")
        .arg(count)
        .arg(word, count == 1 ? QString() : QStringLiteral("s"),
             count == 0 ? QString() : QStringLiteral(":"));
}

// Any mode other than CareChannelsMode searches the regular conversations.
ChatMessageDao::ConversationType RosterWidget::searchKind() const
{
    return m_recentMode == CareChannelsMode ? ChatMessageDao::CareChannels
                                            : ChatMessageDao::RegularConversations;
}

// --- typing ---

void RosterWidget::onSearchTextEdited(const QString& text)
{
    switch (currentPage()) {
    case ContactsPage:
        setContactsFilter(text);
        break;
    case MediaPage:
        ui->mediaFilesWidget->setSearchFilter(text);
        break;
    default:
        // Typing a word leaves unread mode for the default options. That call still filters with
        // the previous m_searchText; the branches below then run with the new text.
        if (!text.trimmed().isEmpty() && ui->matchUnreadRadioButton->isChecked())
            setSearchOptionsUnreadMode(false);
        // m_searchText is the trimmed text of the last filter. Only the step from one character to
        // none rebuilds the list here; deleting "abc" in one go takes the other branch, where
        // setRecentFilter unhides the rows that are there.
        if (m_searchText.size() == 1 && text.isEmpty()) {
            // The last character went: the list comes back, the options stay as chosen.
            clearRecentListWidget();
            ui->recenListWidget->setHighlightPattern(QString());
            m_searchText.clear();
            populateRecentList(false);
        } else {
            // The true keeps the options in view when the text is blank, so they can still be
            // chosen without a word.
            setRecentFilter(text, true);
        }
        break;
    }
    // The chat's highlight came from the earlier text. It stays off until emitFoundMessages sends
    // a new pattern.
    emit chatHighlightChanged(QString(), {});
}

void RosterWidget::onSearchTextCleared()
{
    // The recent page needs more than an empty filter: its options go back to their defaults and
    // its list is filled anew.
    if (currentPage() == RecentPage)
        cancelRecentsSearch();
    else if (currentPage() == MediaPage)
        ui->mediaFilesWidget->setSearchFilter(QString());
    ui->searchLineEdit->clearFocus();
    emit chatHighlightChanged(QString(), {});
}

void RosterWidget::cancelRecentsSearch()
{
    clearRecentListWidget();
    // QLineEdit::clear() does not emit textEdited, so onSearchTextEdited does not run and filter a
    // second time in the middle of this.
    ui->searchLineEdit->clear();
    ui->recenListWidget->setHighlightPattern(QString());
    m_searchText.clear();
    setSearchOptionsVisible(false);
    populateRecentList(false);
}

// --- the recent search ---

QListWidgetItem* RosterWidget::headerItem(const QString& text)
{
    // Made without a parent list: it belongs to the caller until it is added to one.
    auto* item = new QListWidgetItem(text);
    // A header is read, never picked.
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

// Removes what a search added, the headers and the hits, and leaves the conversation rows alone,
// hidden or not. The members cleared here are plain pointers to rows the list owns, so they must
// not outlive those rows; that is why they are reset before the function returns.
void RosterWidget::clearSearchResults()
{
    // Whatever a search still had to find belongs to the results going now.
    if (m_recentSearch)
        m_recentSearch->cancel();
    m_messageHits = 0;
    // Taken out before they are deleted, so the list's current-row signal
    // never names a deleted row.
    for (QListWidgetItem* item : {m_participantsHeaderItem, m_topicsHeaderItem, m_messagesHeaderItem}) {
        // A header can be missing: a text under three letters gets no messages header, and before
        // the first search there is none at all.
        if (item)
            delete ui->recenListWidget->takeItem(ui->recenListWidget->row(item));
    }
    // takeItem() hands the row back to the caller, so it has to be deleted here. qAsConst keeps
    // the loop from detaching the container.
    for (QListWidgetItem* item : qAsConst(m_resultItems))
        delete ui->recenListWidget->takeItem(ui->recenListWidget->row(item));
    m_resultItems.clear();
    m_participantsHeaderItem = nullptr;
    m_topicsHeaderItem = nullptr;
    m_messagesHeaderItem = nullptr;
}

// Runs one whole search, for a new text as well as for changed options. Participants are matched
// at once among the rows present; topics and messages come later from RecentSearch. From top to
// bottom the list then holds the participants header, the conversation rows, the topics header
// with its hits, and the messages header with its hits. allowEmpty decides only whether the
// options stay visible without a search.
void RosterWidget::setRecentFilter(QString filter, bool allowEmpty)
{
    const bool unreadMode = ui->matchUnreadRadioButton->isChecked();
    const QString text = filter.trimmed();
    // Unread mode is a search in itself and needs no text.
    const bool active = unreadMode || !text.isEmpty();

    NoRepaint noRepaint(ui->recenListWidget);
    // From here on each way out of the function has to call connectRecenListWidget again, the
    // early returns included.
    disconnectRecenListWidget();
    clearSearchResults();
    for (int row = 0; row < ui->recenListWidget->count(); ++row) {
        QListWidgetItem* item = ui->recenListWidget->item(row);
        // Every row starts as no match. During a search all are hidden and searchParticipants
        // brings the matching ones back; without a search this same loop shows them all again.
        item->setData(MatchKindRole, 0);
        item->setHidden(active);
    }
    ui->recenListWidget->setHighlightPattern(text);
    m_searchText = text;
    // Kept with the results because the hits arrive later: onMessagesFound words its header by the
    // mode they were searched in, not by the button's state at that moment.
    m_searchShowsUnread = unreadMode;
    setSearchOptionsVisible(allowEmpty || active);
    if (!active) {
        connectRecenListWidget();
        return;
    }

    // Has to come before the other headers and hits are added, since it tests every row of the
    // list and would match those too.
    searchParticipants(text, unreadMode);
    m_topicsHeaderItem = headerItem(QString());
    ui->recenListWidget->addItem(m_topicsHeaderItem);

    const bool careChannels = m_recentMode == CareChannelsMode;
    const QString subjects = careChannels ? QStringLiteral("patients") : QStringLiteral("topics");
    RecentSearch::Request request;
    request.text = text;
    request.startsWith = ui->matchStartsWithRadioButton->isChecked();
    request.filter = searchKind();
    request.unread = unreadMode;
    request.beginMarker = RecentListWidget::delegateBeginHighlightMarker();
    request.endMarker = RecentListWidget::delegateEndHighlightMarker();
    request.limit = searchLimit;
    if (unreadMode) {
        // Unread mode looks for messages only, and it passes the length test below by: its text
        // may be short or empty.
        m_topicsHeaderItem->setText(QStringLiteral("Not searching %1").arg(subjects));
    } else if (text.size() < 3) {
        // The length is that of the trimmed text, so " ab " counts as 2. The hint takes the place
        // of the topics header, no messages header is made and nothing is started; the
        // participants found above stay on show.
        m_topicsHeaderItem->setText(QStringLiteral("Type 3 letters to search for messages"));
        connectRecenListWidget();
        return;
    } else if (ui->searchSubjectsCheckBox->isChecked()) {
        request.topics = true;
        m_topicsHeaderItem->setText(QStringLiteral("Searching %1...").arg(subjects));
    } else {
        m_topicsHeaderItem->setText(QStringLiteral("Not searching %1").arg(subjects));
    }

    // Added even when messages are not searched. onTopicsFound uses its row as the place where the
    // topic hits end.
    m_messagesHeaderItem = headerItem(QString());
    ui->recenListWidget->addItem(m_messagesHeaderItem);
    if (ui->searchMessagesCheckBox->isChecked()) {
        request.messages = true;
        m_messagesHeaderItem->setText(unreadMode ? QStringLiteral("Searching unread messages...")
                                                 : QStringLiteral("Searching messages..."));
    } else {
        m_messagesHeaderItem->setText(QStringLiteral("Not searching messages"));
    }
    // Reconnected before start(), because the slots that take the hits restore whichever state
    // they find.
    connectRecenListWidget();
    // The hits come back a step at a time (onTopicsFound, onMessagesFound).
    if (request.topics || request.messages)
        m_recentSearch->start(request);
}

void RosterWidget::onTopicsFound(const QVector<ChatMessageDao::Result>& hits)
{
    // No header means the results were cleared and no search took their place, so these hits have
    // nowhere to go.
    if (!m_topicsHeaderItem)
        return;
    NoRepaint noRepaint(ui->recenListWidget);
    // The state is remembered rather than assumed, so a list that was disconnected on entry stays
    // so afterwards.
    const bool connected = m_recentConnected;
    disconnectRecenListWidget();
    const bool careChannels = m_recentMode == CareChannelsMode;
    // Hits go in just above the messages header. With that header at row 13, three hits take rows
    // 13, 14 and 15 and the header moves to 16.
    int row =
        m_messagesHeaderItem ? ui->recenListWidget->row(m_messagesHeaderItem) : ui->recenListWidget->count();
    for (const ChatMessageDao::Result& result : hits) {
        // MatchKindRole tells the sections apart: 0 for no match, 1 for participants, 2 for topics
        // and 3 for messages.
        QListWidgetItem* item = createItemForMessage(result, 2, careChannels);
        ui->recenListWidget->insertItem(row++, item);
        // Recorded so that clearSearchResults can remove the row and emitFoundMessages can read
        // its message.
        m_resultItems.append(item);
    }
    // Counts this call's hits alone, unlike the messages, whose count grows from step to step.
    m_topicsHeaderItem->setText(formatFoundCountLabel(
        careChannels ? QStringLiteral("patient") : QStringLiteral("topic"), hits.size()));
    if (connected)
        connectRecenListWidget();
}

void RosterWidget::onMessagesFound(const QVector<ChatMessageDao::Result>& hits, bool finished)
{
    if (!m_messagesHeaderItem)
        return;
    NoRepaint noRepaint(ui->recenListWidget);
    const bool connected = m_recentConnected;
    disconnectRecenListWidget();
    // Each step's hits are older than the ones before: they go below them.
    for (const ChatMessageDao::Result& result : hits) {
        QListWidgetItem* item = createItemForMessage(result, 3);
        ui->recenListWidget->addItem(item);
        m_resultItems.append(item);
    }
    // The running total lets the header count up. With steps of 0, 3 and a final 2 hits it first
    // keeps "Searching messages...", then reads "Found 3 messages:" and then "Found 5 messages:".
    // A search that ends without hits reads "Found 0 messages".
    m_messageHits += hits.size();
    if (finished || m_messageHits > 0)
        m_messagesHeaderItem->setText(formatFoundCountLabel(
            m_searchShowsUnread ? QStringLiteral("unread message") : QStringLiteral("message"),
            m_messageHits));
    if (connected)
        connectRecenListWidget();
}

// Compares the text with each row's title and unhides the rows that match. It hides nothing
// itself: the caller must have hidden all rows and set their match kind to 0.
void RosterWidget::searchParticipants(const QString& text, bool unreadMode)
{
    QString header;
    if (unreadMode || !ui->searchParticipantsCheckBox->isChecked()) {
        header = QStringLiteral("Not searching participants");
    } else {
        // What the user typed is text to find, never a pattern.
        const QString literal = QRegularExpression::escape(text);
        // By default the text must open the title or follow white space: "smi" finds "Anna Smith"
        // but not "Goldsmith".
        const QString pattern = ui->matchFullWordsRadioButton->isChecked()
                                    ? QStringLiteral("\\b(%1)\\b").arg(literal)
                                    : QStringLiteral("(.*\\s+)?%1.*").arg(literal);
        // The pattern has to cover the whole title, so the dot must match line breaks too, or a
        // title holding one would fail.
        const QRegularExpression whole(QRegularExpression::anchoredPattern(pattern),
                                       QRegularExpression::CaseInsensitiveOption |
                                           QRegularExpression::DotMatchesEverythingOption);
        int found = 0;
        for (int row = 0; row < ui->recenListWidget->count(); ++row) {
            QListWidgetItem* item = ui->recenListWidget->item(row);
            if (!whole.match(item->text()).hasMatch())
                continue;
            ++found;
            if (item == m_showEarlierItem)
                continue;
            item->setData(MatchKindRole, 1);
            item->setHidden(false);
        }
        header = QStringLiteral("Found %1 %2%3 with participants%4")
                     .arg(found)
                     .arg(m_recentMode == CareChannelsMode ? QStringLiteral("care channel")
                                                           : QStringLiteral("conversation"),
                          found == 1 ? QString() : QStringLiteral("s"),
                          found == 0 ? QString() : QStringLiteral(":"));
    }
    m_participantsHeaderItem = headerItem(header);
    // Put in after the loop, as a row inserted at the top during it would shift the rows still to
    // be visited.
    ui->recenListWidget->insertItem(0, m_participantsHeaderItem);
}

QListWidgetItem* RosterWidget::createItemForMessage(const ChatMessageDao::Result& result, int matchKind,
                                                    bool careChannel)
{
    // The encounter is looked up only when the caller asks for care channels, which spares a
    // database query for each message hit. Without a stored encounter the hit is treated as an
    // ordinary message.
    const bool withEncounter =
        careChannel && !fhir::EncounterDao::selectOneByUuid(result.conversationUuid.toStdString()).isEmpty();
    QStringList participantIds;
    // A care channel is named by its care team, a message by its sender.
    QStringList names = withEncounter ? displayName(result.contactKivoId, 3, &participantIds)
                                      : displayName(result.fromUserId, 1, &participantIds);
    // Only the names are sorted. participantIds keeps its own order, so the two must not be paired
    // by index.
    std::sort(names.begin(), names.end());
    QString title = names.join(QStringLiteral("; "));
    if (result.isBroadcast != 0)
        title += QStringLiteral(" (Broadcast)");
    auto* item = new QListWidgetItem(title);
    item->setData(UnreadCountRole, result.unreadCount);
    item->setData(ConversationIdRole, result.conversationId);
    item->setData(ConversationUuidRole, result.conversationUuid);
    item->setData(ContactKivoIdRole, result.fromUserId);
    item->setData(ContactTypeRole, 1);
    // The timestamp is read as whole seconds since the epoch; milliseconds would give dates far in
    // the future.
    item->setData(TimeTextRole, timeText(QDateTime::fromSecsSinceEpoch(result.timestamp)));
    item->setData(ParticipantIdsRole, participantIds);
    item->setData(MutedRole, result.isMuted);
    item->setData(CareChannelRole, withEncounter);
    item->setData(SubjectRole, result.subject);
    item->setData(MatchKindRole, matchKind);
    // A care channel's hit opens the channel, showing its patient.
    if (withEncounter && populateItemForCareChannel(item, result.conversationUuid))
        return item;
    // Reached by ordinary hits and by care channels that populateItemForCareChannel turned down.
    // These roles tie the row to one message, and emitFoundMessages collects the UUID.
    item->setData(LastMessageTextRole, result.text);
    item->setData(LastMessageUuidRole, result.messageUuid);
    item->setData(MessageHitRole, true);
    item->setData(MessageIdRole, result.messageId);
    return item;
}

// Builds a regular expression, where the list's own highlight gets the plain text. With "starts
// with" chosen, "fev" becomes \bfev and also marks the start of "fever"; otherwise it becomes
// \bfev\b and marks the whole word only. The pattern is empty when messages are not searched.
QString RosterWidget::adjustedHighlightPatternForChat() const
{
    if (m_searchText.isEmpty() || !ui->searchMessagesCheckBox->isChecked())
        return QString();
    const QString literal = QRegularExpression::escape(m_searchText);
    return ui->matchStartsWithRadioButton->isChecked() ? QStringLiteral("\\b%1").arg(literal)
                                                     : QStringLiteral("\\b%1\\b").arg(literal);
}

// Passes on the hits that have arrived so far. Topic hits count too if they carry a message UUID;
// conversation rows matched by participant do not, as they are not in m_resultItems.
void RosterWidget::emitFoundMessages()
{
    QVector<QString> uuids;
    for (const QListWidgetItem* item : qAsConst(m_resultItems)) {
        const QString uuid = item->data(LastMessageUuidRole).toString();
        if (!uuid.isEmpty())
            uuids.append(uuid);
    }
    emit chatHighlightChanged(adjustedHighlightPatternForChat(), uuids);
}

// --- options ---

void RosterWidget::setSearchOptionsVisible(bool visible)
{
    ui->searchOptionsWidget->setVisible(visible);
    if (visible)
        return;
    // Hiding the options also puts them back to their defaults, so the next search does not start
    // with choices the user can no longer see. Showing them changes no choice.
    for (QCheckBox* box : {ui->searchParticipantsCheckBox, ui->searchSubjectsCheckBox, ui->searchMessagesCheckBox})
        box->setChecked(true);
    ui->matchStartsWithRadioButton->setChecked(true);
    emit chatHighlightChanged(QString(), {});
}

// Entering the mode leaves messages as the only category; leaving it turns all three on. For true,
// the "Unread" button must be checked already, since setRecentFilter reads the mode from the
// button and nothing here sets it.
void RosterWidget::setSearchOptionsUnreadMode(bool unreadMode)
{
    ui->searchParticipantsCheckBox->setChecked(!unreadMode);
    ui->searchSubjectsCheckBox->setChecked(!unreadMode);
    ui->searchMessagesCheckBox->setChecked(true);
    if (!unreadMode)
        ui->matchStartsWithRadioButton->setChecked(true);
    setRecentFilter(m_searchText, true);
}

void RosterWidget::onSearchOptionsChanged()
{
    // Runs the last text again, as only the options have changed.
    setRecentFilter(m_searchText, true);
}

void RosterWidget::onSearchCategoryCheckBoxClicked()
{
    // In unread mode a click on any box ends the mode, and all three boxes come on whichever was
    // clicked.
    if (ui->matchUnreadRadioButton->isChecked() || m_searchShowsUnread)
        setSearchOptionsUnreadMode(false);
    else
        onSearchOptionsChanged();
}

void RosterWidget::onMatchRadioButtonClicked()
{
    // The click has already unchosen "Unread": what the list shows tells
    // whether unread mode is being left.
    if (ui->matchUnreadRadioButton->isChecked() || m_searchShowsUnread)
        setSearchOptionsUnreadMode(false);
    else
        onSearchOptionsChanged();
}

void RosterWidget::onMatchUnreadOnlyClicked(bool)
{
    // A radio button emits clicked even when it is already chosen, so clicking "Unread" again
    // repeats the search.
    setSearchOptionsUnreadMode(true);
}

// --- contacts ---

void RosterWidget::setContactsFilter(const QString& filter)
{
    const QString text = filter.trimmed();
    // The options serve the recent page alone; hiding them here also resets them.
    setSearchOptionsVisible(false);
    if (!text.isEmpty()) {
        // One letter filters the local model only. From two letters on the web client is asked as
        // well, but just while its paged contact fetch is running.
        if (text.size() > 1 && m_webClient && m_webClient->isGetPagedContactsInProcess())
            m_webClient->searchContacts(text);
        // A text typed in any category but these two searches all contacts. The switch comes
        // before the model is chosen below, so that the test sees the view as the switch left it.
        if (m_currentCategory != GroupsCategory && m_currentCategory != OnCallGroupsCategory)
            onContactsCategoryAllClicked();
    }
    // The list view shows one of the two models; the other keeps no filter.
    if (ui->listView->model() == m_groupListModel)
        m_groupListModel->setFilter(text);
    else
        m_userListModel->setFilter(text);
    // With the filter gone, the chosen category's own click handler runs again to bring its list
    // back. All and Favorites are read from their buttons, the others from m_currentCategory.
    if (text.isEmpty()) {
        if (ui->allContactsCategoryButton->isChecked())
            onContactsCategoryAllClicked();
        else if (ui->favoritesCategoryButton->isChecked())
            onContactsCategoryFavoritesClicked();
        else if (m_currentCategory == OnCallGroupsCategory)
            onOnCallGroupsClicked();
        else if (m_currentCategory == PersonalGroupsCategory)
            onPersonalGroupsClicked();
        else
            onContactsCategoryGroupClicked();
    }
    // The category buttons are out of sight while a text filters the list.
    ui->contactsCategoryFrame->setVisible(text.isEmpty());
}
