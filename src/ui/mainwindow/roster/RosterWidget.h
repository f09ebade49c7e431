#pragma once

#include "dao/ChatMessageDao.h"
#include "models/ChatMessage.h"
#include "models/Conversation.h"
#include "ui/mainwindow/media/MediaFileDescription.h"
#include "widget/PopupSheet.h"

#include <QFrame>
#include <QPointer>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

class KivoGroup;
class QLayout;
class GroupListModel;
class KivoProfileMenu;
class MediaFilesWidget;
class ProfileButton;
class QAction;
class QListWidgetItem;
class QPushButton;
class RecentListWidget;
class RecentSearch;
class RosterAwayMessage;
class SearchLineEdit;
class UserListModel;
class WebClient;

namespace Ui {
class RosterWidget;
}

namespace core::connect {
class RiruDodevar;
}

// The left pane of the main window: three pages (contacts, media files,
// recent conversations) behind three tab buttons, the search field above
// them, the main menu and the "New Conversation" button. It tells the main
// window and the chat view what the user picked through its signals and
// follows the chat engine, the web client and the chat view through the
// slots the main window connects. GUI thread only; it reads the database
// through the default connection.
//
// The recent page lists conversations (or care channels) newest first: a
// first page of 20, then one at a time until every unread one is listed;
// later changes move, add or change single rows (RosterWidgetRecent.cpp).
class RosterWidget : public QFrame
{
    Q_OBJECT
public:
    enum Page { ContactsPage = 0, MediaPage = 1, RecentPage = 2 };
    enum RecentMode { ConversationsMode = 0, CareChannelsMode = 1 };
    // The contacts page's categories; a parent is shown by the back row.
    enum CategoryIndex {
        AllCategory = 0,
        GroupsCategory = 1,
        FavoritesCategory = 2,
        SentInvitationsCategory = 3,
        ReceivedInvitationsCategory = 4,
        SingleGroupCategory = 5,
        OnCallGroupsCategory = 6,
        SingleOnCallGroupCategory = 7,
        PersonalGroupsCategory = 8,
        SinglePersonalGroupCategory = 9,
    };

    explicit RosterWidget(QWidget* parent = nullptr);
    ~RosterWidget() override;

    void setRiruDodevar(core::connect::RiruDodevar* engine);
    void setWebClient(WebClient* webClient);
    // Builds the main menu on "menuButton".
    void setProfileButton(ProfileButton* button);

    // How a delete is confirmed: PopupSheet::execQuestion over the window
    // by default; tests answer themselves.
    using Question = std::function<bool(QWidget* parent, const QString& text)>;
    void setQuestion(Question question);

    int currentPage() const;
    int recentMode() const { return m_recentMode; }
    int openConversationId() const { return m_openConversationId; }
    RecentListWidget* recentList() const;
    QListWidgetItem* showEarlierItem() const { return m_showEarlierItem; }
    // The main menu and its feature-dependent entries; null before setProfileButton.
    KivoProfileMenu* mainMenu() const { return m_mainMenu; }
    QAction* newCareChannelAction() const { return m_newCareChannelAction; }
    QAction* searchPatientsAction() const { return m_searchPatientsAction; }
    QAction* uploadFileAction() const { return m_uploadFileAction; }
    QAction* uploadToKivoStorAction() const { return m_uploadToKivoStorAction; }
    QAction* uploadToEmrAction() const { return m_uploadToEmrAction; }
    QAction* sendFaxAction() const { return m_sendFaxAction; }
    // The roster's side of "Away".
    RosterAwayMessage* awayMessage() const { return m_awayMessage; }
    // The browser of the Media Files page.
    MediaFilesWidget* mediaFilesWidget() const;

    // The conversation's title: display names sorted and joined with "; ",
    // " (Broadcast)" after a broadcast's.
    QString titleOf(const Conversation& conversation, QStringList* participantIds);
    // The names behind a contact: a user's, a group's, or every participant
    // of a multiparty chat; the error texts for what cannot be resolved.
    QStringList displayName(const QString& kivoId, int contactType, QStringList* participantIds);
    // A row for the conversation, not yet in the list.
    QListWidgetItem* createItemForConversation(const Conversation& conversation, bool careChannel);
    // A care channel's row from its stored encounter: the patient's name and
    // picture, the demographics and location line, the room; false, the row
    // untouched, when the encounter is not stored.
    bool populateItemForCareChannel(QListWidgetItem* item, const QString& conversationUuid);
    // Rows 1 onward; null when the conversation or message has none.
    QListWidgetItem* itemForConversation(int conversationId) const;
    QListWidgetItem* itemForMessageUuid(const QString& uuid) const;
    // The preview of a newest message: its text, "(recalled)", or the first
    // attachment's name when it has no text.
    static QString previewOf(const core::connect::ChatMessage& message);
    // "MMM d, yyyy\nh:mm ap" in English, whatever the system's language.
    static QString timeText(const QDateTime& time);

    // The first page of the recent list, and every page after it.
    static constexpr int firstPageSize = 20;

    // --- categories (RosterWidgetCategories.cpp) ---
    int currentCategory() const { return m_currentCategory; }
    // The top of the category's parents: 0, 1 or 2, -1 for none.
    int mainCategoryIndex(int index) const;
    // The kivo id the group chat button opens.
    QString groupChatTarget() const { return m_groupChatTarget; }

    // --- search (RosterWidgetSearch.cpp) ---
    // "Found 1 patient:", "Found 0 topics": the count, the word, plural
    // unless 1, a colon unless 0.
    static QString formatFoundCountLabel(const QString& word, int count);
    // A hit row of the recent search: a message (match kind 3) or a
    // conversation whose subject matched (2).
    // A search hit; a care channel's topic hit (`careChannel`) shows the
    // channel's patient when its encounter is stored.
    QListWidgetItem* createItemForMessage(const ChatMessageDao::Result& result, int matchKind,
                                          bool careChannel = false);
    // The pattern the chat view marks the search text with: the text taken
    // literally, at word starts ("Starts with") or as whole words; empty
    // when no text or messages are not searched.
    QString adjustedHighlightPatternForChat() const;
    QString searchText() const { return m_searchText; }
    // The three section headers; null while no recent search is shown.
    QListWidgetItem* participantsHeaderItem() const { return m_participantsHeaderItem; }
    QListWidgetItem* topicsHeaderItem() const { return m_topicsHeaderItem; }
    QListWidgetItem* messagesHeaderItem() const { return m_messagesHeaderItem; }
    // The search of topics and messages, which answers away from the GUI thread.
    RecentSearch* recentSearch() const { return m_recentSearch; }
    QWidget* searchOptionsWidget() const;
    SearchLineEdit* searchLineEdit() const;

signals:
    void contactClicked(QString kivoId, bool isPagerBroadcast);
    void conversationClicked(int conversationId);
    void messageClicked(int messageId);
    void newConversationClicked();
    // The media browser's selected file, for the viewer beside the roster.
    void mediaFileViewerRequested(const MediaFileDescription& mediaFile);
    // The chat view is asked to close the conversation before it is deleted.
    void closeConversationRequested(int conversationId);
    // What the chat view marks: the search pattern and the uuids of the
    // messages found; both empty when the search ends or changes.
    void chatHighlightChanged(QString pattern, QVector<QString> foundMessageUuids);

public:
    // How often the list was moved for a whole message dump.
    int recentListUpdatesForDumps() const { return m_recentListUpdates; }

public slots:
    void setRecentBadge(int number);
    void showContacts();
    void showMediaFiles();
    void showRecent();
    void onSyncContactsClicked();
    void onSyncContactsStarted();
    void onGotAllContacts(QString error, bool failed);
    void onPagedContactsProgress(int currentPage, int totalPages, QString groupKivoId);
    void onGotUserConfig();
    void onApplicationIdleUnlocked();
    void onNewConversationClicked();
    void execNewCareChannelDialog();
    void onInviteClicked();
    void onSendToNonKivoContactClicked();
    void onOnCallSchedulesMenuClicked();
    void onOnNewCareChannelMenuClicked();
    void onSearchPatientsMenuClicked();
    // The main menu's "Upload File" entries: the media page, then its flow.
    void onUploadToKivoStorClicked();
    void onUploadToEmrClicked();
    void onSendFaxClicked();
    // "Away" of the presence menu: the away-message editor, and the
    // presence sent when it is done.
    void onAwayPresenceStatusSet();

    // --- recent list ---
    void populateRecentList(bool loadMore);
    void clearRecentListWidget();
    void onChatMessageReceived(core::connect::ChatMessage msg);
    // The messages of a dump are put in the list at its end.
    void onMessageDumpFinished();
    void onChatMessageSent(core::connect::ChatMessage msg);
    void onChatMessageStatusChanged(QString toUserId, QString uuid, int status);
    void onConversationUnreadCountChanged(int conversationId);
    void onConversationMuteChanged(int conversationId, bool mute);
    void onConversationParticipantsChanged(int conversationId);
    void removeConversation(int conversationId);
    void onAllMessagesMarkedAsRead();
    // The chat view opened a conversation, or closed one (-1).
    void onConversationOpen(int conversationId);
    // Whether the chat view's window is in front, as the chat view last said.
    void setChatForegroundWindow(bool foreground) { m_chatInForeground = foreground; }
    // The chat view's own "Delete": the conversation open there.
    void deleteOpenConversation();
    void onRecentCategoryConversationsClicked();
    void onRecentCategoryCareChannelsClicked();
    void onRecentCustomContextMenuRequested(const QPoint& pos);
    void deleteAllConversation();

    // --- categories ---
    bool showCategory(int index);
    void setContactCategoryTabChecked(int mainIndex);
    void onContactsCategoryAllClicked();
    void onContactsCategoryGroupClicked();
    void onContactsCategoryFavoritesClicked();
    void onReceivedInvitationsClicked();
    void onSentInvitationsClicked();
    void onOnCallGroupsClicked();
    void onPersonalGroupsClicked();
    void onCategoryBackClicked();
    void onGroupClicked(const QString& kivoId);
    void onOnCallGroupClicked(const QString& kivoId);
    void onPersonalGroupClicked(int id);
    void configureGroupChatButton(const KivoGroup& group);
    void onGroupChatButtonClicked();
    void onJoinLeaveGroupClicked(const QString& kivoId, const QString& displayName, bool join);
    void onPersonalGroupContextMenuRequested(const QPoint& pos);
    void onNewPersonalGroupClicked();
    void editPersonalGroup();
    void deletePersonalGroup();
    void refreshInvitationButtons();
    void onInvitationStatusChanged(const QString& uuid);
    void onInvitationClicked(const QString& uuid);

    // --- search ---
    void setRecentFilter(QString filter, bool allowEmpty = false);
    void setContactsFilter(const QString& filter);
    void onSearchTextEdited(const QString& text);
    void onSearchTextCleared();
    void cancelRecentsSearch();
    void setSearchOptionsVisible(bool visible);
    void setSearchOptionsUnreadMode(bool unreadMode);
    void onSearchOptionsChanged();
    void onSearchCategoryCheckBoxClicked();
    void onMatchRadioButtonClicked();
    void onMatchUnreadOnlyClicked(bool checked);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onRecentItemClicked(QListWidgetItem* item);
    void onRecentCurrentItemChanged(QListWidgetItem* item, QListWidgetItem* previous);
    void onTopicsFound(const QVector<ChatMessageDao::Result>& hits);
    void onMessagesFound(const QVector<ChatMessageDao::Result>& hits, bool finished);

private:
    KivoProfileMenu* newMenu(QWidget* parent);
    void setRecentModeChecked(int mode);
    void setCareChannelButtonsVisible(bool visible);
    // Clears the search and shows the page with its tab checked; false when
    // the page was already in front.
    bool bringToFront(int page, QPushButton* tab);

    void createOrMoveToTopConversation(const core::connect::ChatMessage& msg);
    void setPreviewFrom(QListWidgetItem* item, const core::connect::ChatMessage& message,
                        const QDateTime& time);
    void makeCurrent(QListWidgetItem* item);
    void connectRecenListWidget();
    void disconnectRecenListWidget();
    // Toggles the mute of the row's conversation through the engine.
    void muteConversationOf(QListWidgetItem* item);
    // Asks, closes the conversation in the chat view, takes its row out and
    // deletes the conversation through the engine.
    void deleteConversation(int conversationId, bool careChannel);
    // False when the engine could not store the deletion.
    bool deleteThroughEngine(int conversationId, bool careChannel);
    // A non-empty `logDescription` is what the sheet's log lines quote in
    // place of a text that names someone.
    bool ask(const PopupSheet::Text& text, const QString& logDescription = QString());
    bool isRecentSearchActive() const;
    void connectSearchOptions();
    void createCategories();
    static void updateStyleSheet(QWidget* widget);
    static void setLayoutVisible(QLayout* layout, bool visible);
    void clearSearchResults();
    void searchParticipants(const QString& text, bool unreadMode);
    QListWidgetItem* headerItem(const QString& text);
    ChatMessageDao::ConversationType searchKind() const;
    void emitFoundMessages();
    static QSqlDatabase db();

    core::connect::RiruDodevar* m_engine = nullptr;
    std::vector<core::connect::ChatMessage> m_heldDuringDump;
    int m_recentListUpdates = 0;
    WebClient* m_webClient = nullptr;
    RosterAwayMessage* m_awayMessage = nullptr;
    QPointer<ProfileButton> m_profileButton;
    Question m_question;

    std::unique_ptr<Ui::RosterWidget> ui;
    UserListModel* m_userListModel = nullptr;
    GroupListModel* m_groupListModel = nullptr;

    KivoProfileMenu* m_mainMenu = nullptr;
    QAction* m_newCareChannelAction = nullptr;
    QAction* m_searchPatientsAction = nullptr;
    QAction* m_uploadFileAction = nullptr;
    QAction* m_uploadToKivoStorAction = nullptr;
    QAction* m_uploadToEmrAction = nullptr;
    QAction* m_sendFaxAction = nullptr;

    QListWidgetItem* m_showEarlierItem = nullptr;

    struct Category
    {
        QString title;
        int parent;
        QWidget* widget;
        void (RosterWidget::*entry)();
    };
    QVector<Category> m_categories;
    int m_currentCategory = -1;
    // The personal group row whose menu was opened last.
    int m_personalGroupRow = -1;
    QString m_groupChatTarget;

    QString m_searchText;
    // A recent search is shown exactly while the participants header exists.
    QListWidgetItem* m_participantsHeaderItem = nullptr;
    QListWidgetItem* m_topicsHeaderItem = nullptr;
    QListWidgetItem* m_messagesHeaderItem = nullptr;
    // Topic and message hits, in the list.
    QList<QListWidgetItem*> m_resultItems;
    RecentSearch* m_recentSearch = nullptr;
    // The message hits of the search shown.
    int m_messageHits = 0;
    // The list shows unread messages rather than a text search.
    bool m_searchShowsUnread = false;
    int m_openConversationId = 0;
    // What the chat view last said it shows; 0 for nothing.
    int m_chatConversationId = 0;
    // Care channels until the constructor switches to conversations, which fills the list.
    int m_recentMode = CareChannelsMode;
    bool m_chatInForeground = false;
    bool m_recentConnected = false;
};
