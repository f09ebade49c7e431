#pragma once

#include "duvoz/duvoz/controller/kivostor/KxKivoStorClient.h"
#include "duvoz/duvoz/model/fhir/FhirResources.h"
#include "models/ChatMessage.h"
#include "models/Conversation.h"
#include "models/KivoContact.h"
#include "models/SendMessageParams.h"
#include "models/SipContact.h"
#include "ui/mainwindow/chat/MessagePaging.h"
#include "ui/mainwindow/chat/PendingSend.h"
#include "ui/mainwindow/chat/QuickMessageView.h"
#include "ui/mainwindow/chat/ShownConversation.h"
#include "ui/mainwindow/emoticons/EmoticonsPopup.h"
#include "webclient/ModifyMultipartyOperation.h"
#include "webclient/RecordImport.h"

#include <QDateTime>
#include <QFrame>
#include <QHash>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVector>

#include <functional>
#include <memory>
#include <string>

class AttachmentOpener;
class ChatMessageModel;
class KivoGroup;
class KivoUser;
class ChatPageBridge;
class QAction;
class QButtonGroup;
class QMenu;
class QMimeData;
class QTimer;
class QWebElement;
class QWebPage;
class MessageStatusLogView;
class Ui_ChatWidget;
class WebClient;

namespace core::connect {
class RiruDodevar;
}

// The conversation pane on the right of the main window: one conversation at
// a time, its messages as an HTML page in a web view, the composer below, the
// header with the participants and the topic above. It shows what the chat
// engine and the message model hold and hands what the user does to the
// engine; it runs no SQL of its own beyond the table readers it calls.
//
// The page keeps nothing on disk and loads nothing from the network (see
// ChatPageSettings).
class ChatWidget : public QFrame
{
    Q_OBJECT

public:
    enum State {
        StateInitial = 0,
        StateChating = 1,
        StateEditing = 2,
        StateDisplayingInfo = 3,
    };

    enum ChatType {
        ChatTypeParticipants = 0,
        ChatTypeGroup = 1,
    };

    enum SendKeyOption {
        SendOnShiftEnter = 0,
        SendOnEnter = 1,
    };

    // The open conversation, with what was settled for it (see ShownConversation).
    using CurrentConversation = ShownConversation;

    explicit ChatWidget(QWidget* parent = nullptr);
    ~ChatWidget() override;

    // Called once after login; null attaches nothing.
    void setRiruDodevar(core::connect::RiruDodevar* riruDodevar);
    void setForegroundWindow(bool foreground);
    bool isForegroundWindow() const { return m_isForegroundWindow; }

    // The page (see ChatPageHtml for the strings it is made of).
    QWebPage* page() const;
    ChatPageBridge* pageBridge() const;
    void setHighlightPattern(const QString& pattern);
    QString highlightPattern() const { return m_highlightPattern; }
    const QVector<QString>& searchResultUuids() const { return m_searchResultUuids; }
    int searchResultIndex() const { return m_searchResultIndex; }
    // Stores the size (0 to 2) and shows it. False when it is out of range or
    // the settings file did not take it: the size shown stays.
    [[nodiscard]] bool setFontSizeIndex(int index);
    static QString fontSizeIndexToCssClass(int index);
    QString timestampToString(uint time) const;
    static QString htmlUnescape(const QString& text);
    void replaceChatMessage(const core::connect::ChatMessage& message);
    void replaceHtmlStatus(const core::connect::ChatMessage& message);
    void replaceHtmlAckState(const core::connect::ChatMessage& message);
    void removeUnreadIndicator(const QString& uuid);
    void delayedRemoveAllUnreadIndicators();
    void autoScrollToBottom();
    bool isScrolledToBottom() const;
    void setMessageCheckboxesVisible(bool visible);
    void setMessageCheckboxesChecked(bool checked);
    QStringList checkedMessageUuids() const;
    void addHtmlMessage(const core::connect::ChatMessage& message, int append);
    void loadPreviousMessages(int conversationId, int messageId, bool keepScrollPosition);
    void loadEarlierMessagesSince(int firstId, int endId);
    void markLoadedUnreadMessagesInConversationAsRead(int conversationId);
    // Earlier pages come from an injectable clock in tests.
    void setClock(std::function<QDateTime()> clock);

    static SendKeyOption sendKeyOption();
    // False when the settings file did not take it.
    [[nodiscard]] static bool setSendKeyOption(SendKeyOption option);
    QString sendKeyCombinationString() const;

    // Why a file cannot be attached; empty when it can.
    static QString checkAttachment(const QString& path);
    // Takes the local files shown as images out of the composer's HTML and
    // returns their paths (also appended to `paths` when given).
    static QStringList removeAttachmentsFromHtml(QString* html, QStringList* paths = nullptr);
    bool hasAttachmentInTextEdit() const;
    // Whether the user may still write to the recipients.
    bool verifyRecipientsAreAllowed(const QSet<QString>& kivoIds);
    bool canCommunicateWithGroup(const KivoGroup& group, Conversation::BroadcastType type) const;
    bool checkCanCommunicateWithGroupAndUpdateUi(const KivoGroup& group, Conversation::BroadcastType type);
    bool isMultipartyAndUserNoLongerParticipant(const QString& kivoId) const;
    // True when sending to the group may go on.
    bool showSendingToGroupWarnings(const QString& groupKivoId);

    // Recipients. An invited person's address stands for its missing kivo id.
    static QSet<QString> userListToKivoIdSet(const QList<KivoContact>& contacts);
    // The name a participant, a sender or a contact is shown under.
    QString displayName(const QString& kivoId) const;
    // The names of the chips, sorted and joined.
    QString contactNames(const QString& separator) const;
    void getPresenceOfAllParticipants();
    bool hasContact(const QString& kivoId) const;
    // The list only; callers refresh the chips.
    void removeContact(const QString& kivoId);
    void resetParticipantsEdit();
    void handleParticipantsChange(const QSet<QString>& kivoIds);
    // Adds first, then removes, each in id order.
    static QList<ModifyMultipartyOperation> modifyOperations(const QSet<QString>& baseline,
                                                             const QSet<QString>& wanted);
    // The chat engine's request id; 0 when none was made.
    int modifyMultipartyChat(const QSet<QString>& participants, const QString& name);
    // Why the text typed in the participants field cannot be taken as one
    // address; empty when it can.
    static QString typedAddressProblem(const QString& address);
    // Actions on one message and on the open conversation
    // (ChatWidgetActions.cpp). The menu's entries act on the message whose
    // uuid it was opened for, whatever rows the model moved meanwhile.
    QMenu* createMessageMenu(const QString& uuid, QObject* owner);
    // The message of the last context menu; null when it has gone.
    core::connect::ChatMessage* contextMenuMessage() const;
    using MessageStatusLogViewFactory = std::function<MessageStatusLogView*()>;
    // Makes the details window on first use; without one the details are
    // only logged as not shown.
    void setMessageStatusLogViewFactory(MessageStatusLogViewFactory factory);
    MessageStatusLogView* messageStatusLogView() const { return m_messageStatusLogPopup.get(); }
    // Makes the quick messages drop-down on first use (ChatWidgetQuickMessages.cpp);
    // without one the composer's button opens nothing.
    void setQuickMessageViewFactory(QuickMessageView::Factory factory);
    QuickMessageView* quickMessageView() const { return m_quickMessagePopup.get(); }
    // What a click on a received attachment opens or saves.
    AttachmentOpener* attachmentOpener() const { return m_attachmentOpener; }
    void setMuteConversationActionChecked(bool muted);
    QAction* muteConversationAction() const { return m_muteConversationAction; }
    QAction* viewConversationDetailsAction() const { return m_viewConversationDetailsAction; }
    QAction* uploadConversationAction() const { return m_uploadConversationAction; }
    // The patient and destination of the upload frame's uploads
    // (ChatWidgetUpload.cpp); empty while none was chosen.
    const fhir::Patient& uploadPatient() const { return m_uploadPatient; }
    const kx::KivoStor& uploadTarget() const { return m_uploadTarget; }

    void setVisible(bool visible) override;
    // The narrowest width an open conversation's rows need (its header, the
    // composer, the search bar), whether they show yet or not.
    int openConversationWidth() const;

    // What the rest of the window asks of the pane.
    State state() const { return m_state; }
    QVariant stateData() const { return m_stateData; }
    ChatType chatType() const { return m_chatType; }
    const CurrentConversation& currentConversation() const { return m_currentConversation; }
    ChatMessageModel* messageModel() const { return m_messageModel; }
    Ui_ChatWidget* form() const { return ui; }
    QList<QAction*> conversationActions() const;
    bool isSentBroadcast() const { return m_broadcastType == 1 || m_broadcastType == 2; }
    bool isReceivedBroadcast() const { return m_broadcastType == 3; }
    bool isNewConversationMode() const;
    // The contact choice kept between startChatWithContact and
    // actuallyStartChatWithContact.
    QString pendingChatKivoId() const { return m_pendingChatKivoId; }
    int pendingChatBroadcastType() const { return m_pendingChatBroadcastType; }
    int broadcastType() const { return m_broadcastType; }
    // No stored conversation is shown: the next send starts one.
    bool createsNewConversationOnSend() const { return m_currentConversation.id == 0; }
    // The sends that wait for the service (see PendingSend), oldest first.
    const QList<PendingSend>& pendingSends() const { return m_pendingSends; }
    // The unsent text kept for a conversation (see draftKey); empty for none.
    QString draft(const QString& key) const { return m_typedTexts.value(key); }
    // Where the text of the shown conversation is kept when it is left: its
    // contact, else its one recipient, else its recipients together (a new
    // conversation with several); empty when it has none.
    QString draftKey() const;
    static QString draftKeyFor(const QString& contactKivoId, const QSet<QString>& recipients);
    int charLimit() const { return m_charLimit; }
    void setNewConversationUiVisible(bool visible);
    QSet<QString> selectedContactIds() const;
    void setPagerMode(bool on, const QString& pagerAddress);
    bool isPagerMode() const;
    bool isPagerBroadcastMode() const;

    // Composer modes beside plain messages.
    void setRequestMeasurementMode(bool on, const QString& actionText);
    bool isRequestMeasurementMode() const { return !m_measurementType.isEmpty(); }
    QString defaultRequestMeasurementText() const;
    bool isRespondToMode() const;
    QString respondToKivoId() const { return m_respondToKivoId; }
    bool emoticonsEnabled() const { return m_emoticonsEnabled; }
    // The emoji picker, once the emoticon button made it.
    EmoticonsPopup* emoticonsPopup() const { return m_emoticonsPopup.get(); }
    // The answer to a glucose request: its payload and its text.
    static QVariantMap glucoseAnswerPayload(int value, const QString& condition, const QDateTime& time);
    static QString glucoseAnswerText(int value, const QString& condition, const QDateTime& time);
    // A quick message, escaped by the drop-down, as the HTML put into the
    // input: its line breaks kept.
    static QString quickMessageHtml(const QString& message);

    void enterState(State state, const QVariant& value);
    void clearConversation();
    void setChatType(ChatType type);
    void emitConversationOpen(int conversationId);

    // False when the settings file did not take it: emoji stay as they were.
    [[nodiscard]] bool setEmoticonsEnabled(bool enabled);

public slots:
    void onEmoticonButtonClicked();
    void onEmoticonClicked(const QString& emoticonText);
    void onQuickMessageClicked(const QString& message);
    void onQuickMessageButtonClicked();
    void onSaveAsQuickMessageTriggered(const QString& text);
    void onGotQuickMessages();
    void handleMeasurementRequest(const QString& type, const QString& messageUuid);
    void onRespondToParticipantTriggered();
    // The user's choice of the one participant the next messages answer;
    // the hint strip names them. An id that names no user ends the reply.
    void respondToParticipant(const QString& kivoId);
    void cancelRespondingToParticipant();
    void cancelInputAreaHintFrame();
    void openConversation(int conversationId);
    void openConversationAndShowMessage(int messageId);
    void closeConversation();
    void startNewConversation();
    void editParticipantsAndTopic(bool topic = true);
    void onGotUserConfig();
    void sendMessage();
    void startChatWithContact(const QString& kivoId, bool isPagerBroadcast, bool openRecentConversation = false);
    void actuallyStartChatWithContact(const QString& kivoId = QString(), bool openRecentConversation = false);

    // Recipients and the header's reading form.
    bool addContact(const QString& kivoId);
    void removeAllContacts();
    void setSubjectUi(const QString& subject);

    // The composer.
    bool attachFile(const QString& path);
    void onAttachButtonClicked();
    void setPlaceholderText();
    void updateCharLimitLabel();
    void onInputTextChanged();
    // Page, history and search.
    void scrollToMessage(const QString& uuid);
    void onWebPageScrollRequested(int dx, int dy, const QRect& rectToScroll);
    void loadPreviousMessages();
    void showEarlierMesssages(int days);
    void loadEarlierMessagesSinceFirstUnread();
    void determineMessageHistoryAndSetLabelText();
    void setMessageHistoryLabelText(int days);
    void onAllMessagesMarkedAsRead();
    void showSearch();
    void hideSearch();
    void onLinkClicked(const QUrl& url);
    // The page's right click on a message.
    void onMessageContextMenuRequested(const QString& uuid);
    void onAckClicked(const QString& messageUuid);
    void onAttachmentClicked(const QString& messageUuid, uint attachmentId);
    void onPrintButtonClicked();

    // The header's Edit, Done and Cancel; Done is false when the edit is refused.
    void onEditParticipantsClicked();
    bool onDoneEditParticipantsClicked();
    void onCancelEditParticipantsClicked();
    void onModifyMultipartyChatFinished(int id, const QString& kivoId, const QString& errorMsg);
    // Care channel mode: the header speaks of the patient and the care team,
    // and the team is edited in the care-team editor.
    void setCareChannelMode(bool mode);
    bool careChannelMode() const { return m_careChannel.mode; }
    // Sends the edited care team as an update of the channel's encounter;
    // nothing when it did not change. The editor stays open until the
    // service took the team, and with the user's edit when it refused.
    void handleCareTeamChange();
    // The team as the pane shows it: the one the service last took from
    // here for this channel, until the service next tells of the channel's
    // chat or the stored team is no longer the one it replaced; else the
    // stored one.
    fhir::Participants shownCareTeam() const;
    void onInvitationCreated(int id, const KivoUser& kivoUser, const QString& connectionStatus, const QString& url);
    void onInvitationCreationFailed(int id, const QString& email, const QString& errorMsg);
    // The service's copy of a multiparty chat was stored.
    void onGetMultipartyChatFinished(const QString& kivoId, int errorCode, const QString& errorMsg);
    // Whether the clinical record of a fetched chat could be imported: a
    // care channel whose record could not says so, and why when it was too
    // large, under its patient.
    void onClinicalRecordImportFinished(const QString& kivoId, RecordImport result);
    void onNoContactParticipantsRemovedFromMultipartyChat(const QString& kivoId, const QStringList& removedUsers);
    void onUsersChanged(const QList<KivoUser>& users, int changeReason);

signals:
    void chatMessageSent(core::connect::ChatMessage msg);
    void conversationOpen(int conversationId);
    void selectedContactsChanged();
    void conversationParticipantsChanged(int conversationId);
    void makeChatVisibleRequested(bool visible);
    // What the page asks of the message actions and the composer, whose
    // handlers live elsewhere.
    void attachmentClicked(const QString& messageUuid, uint attachmentId);
    void acknowledgeClicked(const QString& messageUuid);
    void respondToParticipantTriggered(const QString& kivoId);
    void measurementRequestClicked(const QString& type, const QString& messageUuid);
    void messageContextMenuRequested(const QString& uuid);
    void deleteConversationTriggered();
    void newCareChannelTriggered();
    // "Save as Quick Message" of a message's menu, with the message's text.
    void saveAsQuickMessageTriggered(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void onNewConversationHintDialogFinished(int code);
    void onMeasurementMenuTriggered(QAction* action);
    void onPriorityToggled(bool checked);
    void onRequireAcknowledgementcheckBoxToggled(bool checked);
    void onConversationDeleted(int conversationId);
    void onChatMessageDeletedInConversation(const QString& uuid, int conversationId);
    void onSinglePartyChangedToMultiparty(int conversationId);
    void onMessageModelReset();
    void onMessageModelRowsInserted(const QModelIndex& parent, int start, int end, bool autoScroll);
    void onLoadedPreviousMessages(int count, const QString& previousFirstMessageUuid);
    void onChatMessagesReceived(const core::connect::ChatMessage& message);
    void onChatMessageSentByBackend(int messageId, int conversationId);
    void onChatMessageStatusChanged(const QString& toUserId, const QString& uuid, int status);
    void onChatAckReceived(const QString& fromUserId, const QString& uuid);
    void onAttachmentStatusChanged(const core::connect::ChatMessageAttachmentSharedPtr& attachment);
    void onAttachmentProgressChanged(const core::connect::ChatMessageAttachmentSharedPtr& attachment);
    void onAvatarAvailable(const QString& kivoId);
    // Puts a thumbnail decoded since the page was built in place of its file's icon.
    void onThumbnailDecoded(const QByteArray& key);
    void addJSObject();
    void onGetGroupInfoFinished(const QString& kivoId, int errorCode);
    void onUsersAdded(const QList<KivoUser>& users);
    void onUsersRemoved(const QList<QString>& userKivoIds);
    void removeAllUnreadIndicators();
    void scrollToBottom();
    void scrollToTop();
    void delayedScrollToBottom();
    void updateMoreMessagesPlaceholderElement();
    void onSelectAllMessagesClicked();
    void onDeselectAllMessagesClicked();
    void onFindNextClicked();
    void onFindPrevClicked();
    void onFontSizeButtonClicked(int index);
    // The emoji popup's switch: a choice not saved is said and the switch put back.
    void onEnableEmoticonsToggled(bool enabled);
    void onCopyMessageTriggered();
    void onCopySelectionTriggered();
    void onResendMessageTriggered();
    void onRecallMessageTriggered();
    void onDeleteMessageTriggered();
    void onViewMessageDetailsTriggered();
    void onViewConversationDetailsTriggered();
    void onMuteConversationTriggered();
    void onConversationMuteChanged(int conversationId, bool mute);
    // The upload of the conversation to an EMR (ChatWidgetUpload.cpp).
    void onUploadConversationTriggered();
    void onUploadSelectedMessagesClicked();
    void onUploadCompleteConversationClicked();
    void onEmrUploadFileClicked();
    void onUploadConversationCancelClicked();
    // Care channel mode (ChatWidgetCareChannel.cpp).
    void onPatientButtonClicked();

private:
    // The page, the composer and the size buttons at the size (0 to 2).
    void showFontSize(int index);
    static int storedFontSizeIndex();
    // The patient line, picture, location and the notice of a record that
    // could not be imported, on the header's patient button.
    void fillPatientButton();
    // The end of a care-team update: the pane usable again, the sent team
    // shown and the editor closed on success, the user told on failure with
    // the edit still in the editor; the draft is left alone.
    void onCareTeamChangeFinished(const QString& kivoId, const fhir::Participants& team,
                                  const fhir::Participants& replaced, const QString& errorMsg);
    // The service told of the chat's stored copy: a team sent from here
    // before is no longer newer than the stored one.
    void forgetSentCareTeam(const QString& kivoId);
    // The editor filled with the team shown, which becomes the edit's base.
    void fillCareTeamEditor();
    void wireUpload();
    // Shows the frame with the message check boxes in place of the composer,
    // or the composer again; a conversation not stored yet gets a popup.
    void setUploadConversationFrameVisible(bool visible);
    // Each true when an upload was started; with no archive server to send
    // to, the user is told and nothing is sent.
    bool sendUploadFileToEmrMessage(const kx::KivoStor& target, const fhir::Patient& patient,
                                    const Conversation& conversation, const QString& path);
    bool sendUploadMessagesToEmrMessage(const kx::KivoStor& target, const fhir::Patient& patient,
                                        const Conversation& conversation, const QStringList& uuids);
    // The patient search dialog over the pane; an accepted choice becomes the
    // upload's patient and destination.
    void searchUploadPatient();
    // The archive server the upload goes to: the chosen one, else one that
    // serves the conversation's contact; empty (the user told) when none.
    std::string emrUploadDestination(const kx::KivoStor& target, const Conversation& conversation);
    // An archive server that serves the contact; empty when none does.
    QString emrTargetKivoIdForContact(const QString& kivoId) const;

    MessageStatusLogView* createMessageStatusLogPopup();
    void centerOnWebview(QWidget* widget);

    void onStateEditingTransition(bool entering, const QVariant& value);
    void onStateDisplayingInfoTransition(bool entering, const QVariant& value);

    // The page.
    void setEmptyHtml();
    QString chatMessageToHtml(const core::connect::ChatMessage& message);
    QWebElement findElement(const QString& selector) const;
    void findInPage(bool backward);
    // The page element of a message, null when it is not in the page.
    QWebElement messageElement(const QString& uuid) const;

    // The composer.
    void setUpComposerModes();
    // The priority boxes and the acknowledgement request cleared
    // (ChatWidgetModes.cpp).
    void resetPriority();
    void restoreInputAreaHint();
    void saveTypedText();
    void restoreTypedText();
    // Every way out of the shown conversation starts here: its typed text is
    // kept as its draft, or, while a send of it waits, that send stops being
    // shown and goes on waiting (its answer sends it where it was typed for,
    // or gives the text back to that conversation's draft).
    void leaveShownConversation();
    // False when the conversation cannot be opened (the shown one stays).
    bool showConversation(int conversationId, bool reload);
    // Clears the conversation for a new one with other recipients: how it
    // was started (its broadcast kind, a large group accepted) carries over.
    void clearConversationForOtherRecipients();
    void setInputFieldsEnabled(bool enabled);
    void resetInputWidgets();
    // Done while editing a care team: false (and still editing) when the
    // team is refused.
    bool acceptCareTeamEdit();
    void setTextCursorAtEnd();
    bool passesSingleRecipientChecks(const QString& kivoId);
    // True when the user chose to write to the away recipient's forwarding
    // target instead (the composer then holds the message for the target),
    // or when the question was closed by an ending: either way nothing goes.
    bool redirectedToForwardingTarget(const QString& kivoId);
    static QString forwardingTargetName(const QString& kivoId);
    void appendFakeMessage(const core::connect::SendMessageParams& params);
    // The chat made by editing the participants of a stored conversation;
    // a send's chat is made by beginPendingSend.
    void createMultipartyChat(const QSet<QString>& participants, const QString& name);
    void onMultipartyChatCreated(const QString& multipartyKivoId, const QString& error, int conversationId,
                                 QSet<QString> participants, const QString& subject);
    // The waiting send (ChatWidgetPendingSend.cpp): begun by sendMessage, which
    // stops there; finished by the one answer that matches it.
    void beginPendingSend(PendingSend send);
    PendingSend* shownPendingSend();
    void finishPendingSend(int serial, const QString& recipientKivoId, const QString& error);
    void sendShownPendingSend(const PendingSend& send, const QString& recipientKivoId);
    void sendLeftPendingSend(const PendingSend& send, const QString& recipientKivoId);
    void giveBackToDraft(const PendingSend& send);
    bool showsConversationOf(const PendingSend& send) const;
    // A change of the shown multiparty chat took effect.
    void takeOverMultipartyChange(const QString& multipartyKivoId);
    // Puts typed HTML back into the input with the previews of its attachment.
    void setComposerHtml(const QString& html);
    bool acceptsDroppedFiles() const;
    void moveConversationToMultiparty(int conversationId, const QString& multipartyKivoId,
                                      const QSet<QString>& participants, const QString& subject);
    // The web client's request id; 0 when none was made.
    int createInvitation(const QString& email);
    // A contact or group dragged onto the pane; false for other drags.
    bool dropRecipient(const QMimeData* data);
    void disableInputFieldForGroup(const KivoGroup& group);
    void disableInputFieldForRemovedUser(const KivoUser& user);
    void verifyOnlineIfContactIsRemoved(const KivoUser& user);
    void verifyOnlineIfGroupIsRemoved(const KivoGroup& group);
    // Asks the service whether the user still belongs to the multiparty chat.
    void verifyOnlineIfMemberOfMultiparty(const QString& kivoId);
    void checkRecipientsOfShownConversation();
    bool concernsShownRecipient(const QString& kivoId) const;
    void recheckShownUser(const QString& kivoId);
    // The sent message; null when it was refused (the user was told).
    std::shared_ptr<core::connect::ChatMessage> sendToCurrentConversation(core::connect::SendMessageParams params,
                                                                          bool existing);

    bool addContact(const KivoContact& contact, const QString& logLine);
    // The broadcast kind of a conversation with the contact, after the
    // questions it needs; `cancelled` when the user declined one.
    int chooseConversationKind(const QString& kivoId, const SipContact& contact, bool isPagerBroadcast,
                               bool* cancelled);
    QStringList sortKivoIdsByDisplayNames(const QStringList& kivoIds) const;
    void onDeleteConversationAction();
    QString roleGroupName(int conversationId) const;

    Ui_ChatWidget* ui;
    State m_state = StateInitial;
    QVariant m_stateData;
    QString m_htmlHead;
    // Of the message whose context menu was opened last; never its row,
    // which loading or removing messages moves.
    QString m_contextMenuMessageUuid;
    MessageStatusLogViewFactory m_messageStatusLogViewFactory;
    std::unique_ptr<MessageStatusLogView> m_messageStatusLogPopup;
    QuickMessageView::Factory m_quickMessageViewFactory;
    std::unique_ptr<QuickMessageView> m_quickMessagePopup;
    bool m_emoticonsEnabled = true;
    // Made on first use, a window of its own; goes with the pane.
    std::unique_ptr<EmoticonsPopup> m_emoticonsPopup;
    QList<KivoContact> m_contacts;
    core::connect::RiruDodevar* m_riruDodevar = nullptr;
    CurrentConversation m_currentConversation;
    QList<PendingSend> m_pendingSends;
    int m_lastPendingSendSerial = 0;
    int m_broadcastType = 0;
    QString m_redirectRoleName;
    ChatMessageModel* m_messageModel;
    bool m_isForegroundWindow = true;
    ChatType m_chatType = ChatTypeParticipants;
    QSet<QString> m_unreadMessageUuids;
    QTimer* m_removeUnreadIndicatorsTimer = nullptr;
    QTimer* m_scrollToBottomTimer = nullptr;
    QMap<QString, QString> m_typedTexts;
    int m_shownEarlierDays = 0;
    bool m_acknowledgementRequested = false;
    QString m_searchText;
    QAction* m_newConversationAction = nullptr;
    QAction* m_editParticipantsAction = nullptr;
    QAction* m_deleteConversationAction = nullptr;
    QAction* m_uploadConversationAction = nullptr;
    QAction* m_muteConversationAction = nullptr;
    QAction* m_viewConversationDetailsAction = nullptr;
    QString m_respondToKivoId;
    int m_charLimit = 0;
    // A page from the model arrives as one insertion and is rendered whole by
    // onLoadedPreviousMessages.
    MessagePaging m_paging;
    QString m_measurementType;
    QString m_pendingChatKivoId;
    SipContact m_pendingChatContact;
    int m_pendingChatBroadcastType = 0;
    kx::KivoStor m_uploadTarget;
    fhir::Patient m_uploadPatient;
    // Care channel mode and the care team edited and sent from the pane; kept
    // by ChatWidgetCareChannel.cpp alone.
    struct CareChannel
    {
        bool mode = false;
        // The change of the care team the service accepted from this pane and
        // has not told of yet: the multiparty chat's kivo id, the team, and
        // the stored team it replaced. It goes when the service next tells
        // of the chat, whatever the team then is (someone may have put back
        // a member the change removed).
        struct SentTeam
        {
            QString kivoId;
            fhir::Participants team;
            fhir::Participants replaced;
        };
        SentTeam sentTeam;
        // The chats whose last fetch brought a clinical record that could not
        // be imported, with what became of it: their patient and location
        // may be out of date.
        QHash<QString, RecordImport> recordImportFailed;
        // The team the care-team editor was filled with: the user's edit is
        // what changed from it, applied to the team shown when Done is pressed.
        fhir::Participants editBase;
    };
    CareChannel m_careChannel;
    QVector<QString> m_foundMessageUuids;
    QString m_highlightPattern;
    QVector<QString> m_searchResultUuids;
    int m_searchResultIndex = 0;

    AttachmentOpener* m_attachmentOpener = nullptr;
    QMenu* m_conversationMenu = nullptr;
    QMenu* m_measurementMenu = nullptr;
    QButtonGroup* m_fontSizeButtons = nullptr;
    // Should a script ever reach QObject's deleteLater, the next page gets a
    // fresh bridge instead of a dangling one. A guarded pointer rather than a
    // slot on the bridge's destroyed(): the bridge, a child, also goes while
    // this widget is already down to its QWidget part.
    QPointer<ChatPageBridge> m_pageBridge;
    std::function<QDateTime()> m_clock;
};

// Users by display name, without regard to case.
bool displayNameLessThen(const KivoUser& a, const KivoUser& b);
