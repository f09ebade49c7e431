/*
 * Builds the chat pane around a web page and a composer and wires what passes between them. The
 * constructor restricts the page, connects the model, the page, the buttons and the menus, and
 * ends by loading the empty page. setRiruDodevar then attaches the message engine and its web
 * client, whose signals arrive in the pane's slots. enterState switches the header between its
 * states, undoing the old one with the value it was entered with. The composer's Return key passes
 * through eventFilter, which either sends the message or lets the key through, by the stored
 * option.
 */
#include "ui/mainwindow/chat/ChatWidget.h"

#include "connect/ChatMessageModel.h"
#include "core/connect/RiruDodevar.h"
#include "duvoz/duvoz/dao/fhir/KxFhirDao.h"
#include "gui/connect/models/AvatarProvider.h"
#include "ui/fhir/CareChannelButton.h"
#include "ui/fhir/FhirParticipantsWidget.h"
#include "ui/mainwindow/chat/AttachmentOpener.h"
#include "ui/mainwindow/chat/ChatPageSettings.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "ui/mainwindow/chat/MessageStatusLogView.h"
#include "ui/mainwindow/chat/NewConversationHintFrame.h"
#include "util/Settings.h"
#include "util/picture/PictureCache.h"
#include "webclient/WebClient.h"
#include "widget/ContactTextEdit.h"
#include "widget/ElidedLabel.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTextEdit>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

#include <algorithm>

// Q_INIT_RESOURCE has to be called outside any namespace; the images live in
// a static library, so they are registered by hand before the form needs them.
static void registerChatResources()
{
    Q_INIT_RESOURCE(chat);
}

namespace {

// The group under which the send key is read, written and observed. It is part of the stored key,
// so renaming it would lose the user's choice.
const QString settingsGroup = QStringLiteral("ChatWidget");

} // namespace

// --- Construction ------------------------------------------------------------

ChatWidget::ChatWidget(QWidget* parent) : QFrame(parent), ui(new Ui_ChatWidget)
{
    // The comma expression gives the static a value, so the registration runs once per process,
    // for the first pane, and later panes skip it.
    static const bool resourcesRegistered = (registerChatResources(), true);
    Q_UNUSED(resourcesRegistered)
    ui->setupUi(this);

    ui->patientTopicButton->enableCompactLayoutMode();
    ui->patientTopicButton->hide();
    ui->newConversationFrame->hide();
    ui->uploadConversationFrame->hide();

    // The page: links come to the pane, nothing is kept or fetched.
    QWebPage* page = ui->webView2->page();
    // Done before the constructor loads the empty page, so that no content meets the engine's
    // default settings.
    ChatPageSettings::configurePage(page);
    // A clicked link is only reported through linkClicked. If the page followed it, the target
    // would take the place of the conversation.
    page->setLinkDelegationPolicy(QWebPage::DelegateAllLinks);
    ui->webView2->setContextMenuPolicy(Qt::NoContextMenu);
    // The view refuses drops so that a file dragged over the page reaches the pane behind it,
    // which accepts them (setAcceptDrops below).
    ui->webView2->setAcceptDrops(false);

    // Lets eventFilter see the composer's key presses before the composer does. The destructor has
    // to remove it again.
    ui->textEdit->installEventFilter(this);

    ui->quickFormButton->hide();
    ui->searchWidget->hide();
    ui->doneParticipantsEditButton->hide();
    ui->cancelParticipantsEditButton->hide();

    ui->participantsEdit->setPlaceholderText(tr("Type a name or email, separate with ;"));
    ui->subjectLineEdit->hide();
    // The list of participants is only shown at first; onStateEditingTransition opens it for
    // typing.
    ui->participantsEdit->setReadOnly(true);
    ui->participantsEdit->setMiniMode(false);
    ui->participantsEdit->show();
    ui->inputAreaHintFrame->hide();
    ui->cancelSendButton->hide();
    ui->fhirParticipantsWidget->hide();

    m_messageModel = new ChatMessageModel(this);
    connect(m_messageModel, &QAbstractItemModel::modelReset, this, &ChatWidget::onMessageModelReset);
    connect(m_messageModel, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& parent, int first, int last) {
                onMessageModelRowsInserted(parent, first, last, true);
            });
    connect(m_messageModel, &ChatMessageModel::loadedPreviousMessages, this,
            &ChatWidget::onLoadedPreviousMessages);

    // The signal comes each time the page's window object is cleared, which takes away whatever
    // was added to the old one, so the bridge must be added again each time. Connected before the
    // empty page is loaded, so the first page has it too.
    connect(page->mainFrame(), &QWebFrame::javaScriptWindowObjectCleared, this, &ChatWidget::addJSObject);
    // There may be no provider yet when the pane is built; this pane then hears nothing about
    // avatars that arrive later.
    if (AvatarProvider* avatars = AvatarProvider::instance())
        connect(avatars, &AvatarProvider::avatarAvailable, this, &ChatWidget::onAvatarAvailable);
    connect(PictureCache::instance(), &PictureCache::decoded, this, &ChatWidget::onThumbnailDecoded);
    // Queued: what a link starts (a question, a progress dialog) runs event
    // loops of its own, which must never run inside the page's mouse handling.
    connect(ui->webView2, &QWebView::linkClicked, this, &ChatWidget::onLinkClicked, Qt::QueuedConnection);
    connect(page, &QWebPage::scrollRequested, this, &ChatWidget::onWebPageScrollRequested);
    connect(ui->searchButton, &QPushButton::clicked, this, &ChatWidget::showSearch);
    connect(ui->searchCloseButton, &QPushButton::clicked, this, &ChatWidget::hideSearch);
    connect(ui->searchNextButton, &QPushButton::clicked, this, &ChatWidget::onFindNextClicked);
    connect(ui->searchPrevButton, &QPushButton::clicked, this, &ChatWidget::onFindPrevClicked);
    connect(ui->searchLineEdit, &QLineEdit::returnPressed, this, &ChatWidget::onFindNextClicked);
    connect(ui->selectAllMessagesButton, &QPushButton::clicked, this,
            &ChatWidget::onSelectAllMessagesClicked);
    connect(ui->deselectAllMessagesButton, &QPushButton::clicked, this,
            &ChatWidget::onDeselectAllMessagesClicked);

    connect(ui->chatCloseButton, &QPushButton::clicked, this, &ChatWidget::closeConversation);
    connect(ui->doneParticipantsEditButton, &QPushButton::clicked, this, &ChatWidget::onDoneEditParticipantsClicked);
    connect(ui->cancelParticipantsEditButton, &QPushButton::clicked, this,
            &ChatWidget::onCancelEditParticipantsClicked);
    connect(ui->patientTopicButton, &CareChannelButton::clicked, this, &ChatWidget::onPatientButtonClicked);
    connect(ui->newConversationFrame, &NewConversationHintFrame::openConversationRequested, this,
            &ChatWidget::openConversation);
    connect(ui->newConversationFrame, &NewConversationHintFrame::closeClicked, this, &ChatWidget::closeConversation);
    connect(ui->newConversationFrame, &NewConversationHintFrame::newConversationClicked, this,
            [this] { actuallyStartChatWithContact(QString(), false); });
    // The click can move the focus to the button; it is handed back once sendMessage returns, so
    // the user can type on.
    connect(ui->sendButton, &QPushButton::clicked, this, [this] {
        sendMessage();
        ui->textEdit->setFocus(Qt::OtherFocusReason);
    });

    connect(ui->textEdit, &QTextEdit::textChanged, this, &ChatWidget::onInputTextChanged);
    // Files dropped or pasted on the input and pasted pictures.
    connect(ui->textEdit, &SpellTextEdit::fileDropped, this, &ChatWidget::attachFile);
    connect(ui->attachButton, &QPushButton::clicked, this, &ChatWidget::onAttachButtonClicked);
    setAcceptDrops(true);

    // The pane owns these actions and the menu merely refers to them, so their visibility and
    // checked state can be changed here without going through the menu.
    const auto action = [this](const char* icon, const QString& text) {
        return new QAction(QIcon(QString::fromLatin1(icon)), text, this);
    };
    m_editParticipantsAction = action(":/gfx/toolbar-icons/gray/Add User-24.png", tr("Edit participants"));
    m_editParticipantsAction->setVisible(false);
    connect(m_editParticipantsAction, &QAction::triggered, this, &ChatWidget::onEditParticipantsClicked);
    m_deleteConversationAction = action(":/gfx/toolbar-icons/gray/Delete-24.png", tr("Delete conversation"));
    m_deleteConversationAction->setVisible(false);
    connect(m_deleteConversationAction, &QAction::triggered, this, &ChatWidget::deleteConversationTriggered);
    m_muteConversationAction =
        action(":/gfx/toolbar-icons/gray/Speaker Muted-24.png", tr("Mute conversation"));
    m_uploadConversationAction =
        action(":/gfx/toolbar-icons/gray/Upload-24.png", tr("Upload conversation to EMR"));
    m_uploadConversationAction->setVisible(true);
    m_viewConversationDetailsAction =
        action(":/gfx/toolbar-icons/gray/View Details-24.png", tr("View conversation details"));
    m_viewConversationDetailsAction->setVisible(false);

    setPagerMode(false, QString());

    m_conversationMenu = new QMenu(this);
    // Unlike the actions made above, this one is created by the menu and belongs to it.
    m_newConversationAction =
        m_conversationMenu->addAction(QIcon(QStringLiteral(":/gfx/toolbar-icons/gray/Plus-24.png")),
                                      tr("New conversation"), this, &ChatWidget::startNewConversation);
    m_conversationMenu->addActions({m_editParticipantsAction, m_deleteConversationAction,
                                    m_muteConversationAction, m_uploadConversationAction,
                                    m_viewConversationDetailsAction});
    ui->editParticipantsButton->setMenu(m_conversationMenu);

    m_fontSizeButtons = new QButtonGroup(this);
    m_fontSizeButtons->setExclusive(true);
    // The ids are the font size indexes that ChatPageHtml takes: 0 is "font-small" at 9.75pt, 1
    // "font-medium" at 12pt, 2 "font-large" at 14pt. idClicked passes the same number on, so the
    // ids must stay in step with those functions.
    m_fontSizeButtons->addButton(ui->fontSmallButton, 0);
    m_fontSizeButtons->addButton(ui->fontMediumButton, 1);
    m_fontSizeButtons->addButton(ui->fontLargeButton, 2);
    // The composer takes the stored size as the page does, not only once a
    // size button is clicked.
    showFontSize(storedFontSizeIndex());
    connect(m_fontSizeButtons, &QButtonGroup::idClicked, this, &ChatWidget::onFontSizeButtonClicked);

    m_measurementMenu = new QMenu(this);
    for (const QString& entry : {tr("Glucose Measurement"), tr("BP Measurement"), tr("Weight Measurement"),
                                 tr("Temperature Measurement"), tr("Pulse Oximeter Measurement")})
        m_measurementMenu->addAction(entry);
    ui->requestMeasurementButton->setMenu(m_measurementMenu);
    ui->requestMeasurementButton->hide();
    setUpComposerModes();

    setPlaceholderText();

    // The actions on messages and on the conversation (ChatWidgetActions.cpp).
    // The menu opens once the page's script call has returned: its event loop
    // never runs inside the page's JavaScript.
    connect(this, &ChatWidget::messageContextMenuRequested, this, &ChatWidget::onMessageContextMenuRequested,
            Qt::QueuedConnection);
    connect(this, &ChatWidget::acknowledgeClicked, this, &ChatWidget::onAckClicked);
    connect(this, &ChatWidget::attachmentClicked, this, &ChatWidget::onAttachmentClicked);
    m_attachmentOpener = new AttachmentOpener(this);
    connect(ui->printButton, &QPushButton::clicked, this, &ChatWidget::onPrintButtonClicked);
    connect(m_muteConversationAction, &QAction::triggered, this, &ChatWidget::onMuteConversationTriggered);
    connect(m_viewConversationDetailsAction, &QAction::triggered, this,
            &ChatWidget::onViewConversationDetailsTriggered);
    // No conversation is open yet, so the mute action starts unchecked.
    setMuteConversationActionChecked(false);
    wireUpload();

    // Until a conversation is opened or started, the page is the empty one.
    setEmptyHtml();
}

ChatWidget::~ChatWidget()
{
    // The composer outlives the form: the focus leaving it as the pane goes
    // brings its prompt back, which must not tell this pane any more, nor
    // hand its keys to a filter whose form is gone.
    ui->textEdit->disconnect(this);
    ui->textEdit->removeEventFilter(this);
    // The popups are windows of their own: closing one moves the focus and
    // sends events to the pane's children, so they go while the pane is whole.
    m_emoticonsPopup.reset();
    m_quickMessagePopup.reset();
    m_messageStatusLogPopup.reset();
    // Frees only the structure of pointers that setupUi filled. The widgets are children of the
    // pane and are deleted later, by the base class destructor, which is why a late event from one
    // of them must not reach a slot that reads ui.
    delete ui;
}

QList<QAction*> ChatWidget::conversationActions() const
{
    // These are the live actions, in menu order with "New conversation" first, not copies: a
    // caller that hides or disables one changes the pane's menu as well, and must not delete them.
    return m_conversationMenu->actions();
}

// --- The chat engine ---------------------------------------------------------

void ChatWidget::setRiruDodevar(core::connect::RiruDodevar* riruDodevar)
{
    // Call this once for an engine. Apart from the userAdded connection, which is unique, a second
    // call with the same object connects the signals again and their slots would run twice.
    // Connections to an earlier engine are not taken back here.
    m_riruDodevar = riruDodevar;
    // Null is accepted and stored: the pane then has no engine and nothing is connected.
    if (!m_riruDodevar)
        return;
    using core::connect::RiruDodevar;
    // Every user who becomes a recipient, whether the pane added them or the
    // user typed them into a new conversation's editor, has the key fetched
    // while the message is written, so the first message does not wait for
    // it. The engine skips groups, the user and keys it has.
    connect(ui->participantsEdit, &ContactTextEdit::userAdded, m_riruDodevar, &RiruDodevar::prefetchPublicKey,
            Qt::UniqueConnection);
    connect(m_riruDodevar, &RiruDodevar::chatMessagesReceived, this, &ChatWidget::onChatMessagesReceived);
    connect(m_riruDodevar, &RiruDodevar::singlePartyChangedToMultiparty, this,
            &ChatWidget::onSinglePartyChangedToMultiparty);
    connect(m_riruDodevar, &RiruDodevar::conversationDeleted, this, &ChatWidget::onConversationDeleted);
    connect(m_riruDodevar, &RiruDodevar::chatMessageDeletedInConversation, this,
            &ChatWidget::onChatMessageDeletedInConversation);
    connect(m_riruDodevar, &RiruDodevar::chatMessageSentByBackend, this,
            &ChatWidget::onChatMessageSentByBackend);
    connect(m_riruDodevar, &RiruDodevar::chatMessageStatusChanged, this,
            &ChatWidget::onChatMessageStatusChanged);
    connect(m_riruDodevar, &RiruDodevar::chatAckReceived, this, &ChatWidget::onChatAckReceived);
    connect(m_riruDodevar, &RiruDodevar::chatMessageAttachmentStatusChanged, this,
            &ChatWidget::onAttachmentStatusChanged);
    connect(m_riruDodevar, &RiruDodevar::chatMessageAttachmentProgressChanged, this,
            &ChatWidget::onAttachmentProgressChanged);
    connect(m_riruDodevar, &RiruDodevar::allMessagesMarkedAsRead, this,
            &ChatWidget::onAllMessagesMarkedAsRead);
    connect(m_riruDodevar, &RiruDodevar::modifyMultipartyChatFinished, this,
            &ChatWidget::onModifyMultipartyChatFinished);
    connect(m_riruDodevar, &RiruDodevar::conversationMuteChanged, this, &ChatWidget::onConversationMuteChanged);
    // The placeholder names the send key; the key itself is read at each press.
    if (Settings* settings = Settings::instance())
        settings->observeValueInGroup(settingsGroup, QStringLiteral("sendKey"), this, "setPlaceholderText");

    // The client belongs to the engine and can be null. The participants editor and the new
    // conversation frame are then given none, and the pane gets no user, group or invitation
    // results.
    if (WebClient* webClient = m_riruDodevar->webClient()) {
        connect(webClient, &WebClient::gotUserConfig, this, &ChatWidget::onGotUserConfig);
        connect(webClient, &WebClient::getGroupInfoFinished, this, &ChatWidget::onGetGroupInfoFinished);
        connect(webClient, &WebClient::usersAdded, this, &ChatWidget::onUsersAdded);
        connect(webClient, &WebClient::usersRemoved, this, &ChatWidget::onUsersRemoved);
        connect(webClient, &WebClient::usersChanged, this, &ChatWidget::onUsersChanged);
        connect(webClient, &WebClient::getMultipartyChatFinished, this, &ChatWidget::onGetMultipartyChatFinished);
        connect(webClient, &WebClient::clinicalRecordImportFinished, this,
                &ChatWidget::onClinicalRecordImportFinished);
        connect(webClient, &WebClient::noContactParticipantsRemovedFromMultipartyChat, this,
                &ChatWidget::onNoContactParticipantsRemovedFromMultipartyChat);
        connect(webClient, &WebClient::invitationCreated, this, &ChatWidget::onInvitationCreated);
        connect(webClient, &WebClient::invitationCreationFailed, this, &ChatWidget::onInvitationCreationFailed);
        ui->participantsEdit->setWebClient(webClient);
        ui->newConversationFrame->setWebClient(webClient);
    }
}

// --- States ------------------------------------------------------------------

void ChatWidget::enterState(State state, const QVariant& value)
{
    // Entering the current state again does nothing, and the new value is dropped too: while
    // participants are being edited with false, a call with true does not open the topic.
    if (state == m_state)
        return;
    // The old state is left before the new one is entered, and with its own stored value. Editing
    // entered with true showed the topic's line edit, so leaving must also get true to hide it
    // again.
    if (m_state == StateEditing)
        onStateEditingTransition(false, m_stateData);
    else if (m_state == StateDisplayingInfo)
        onStateDisplayingInfoTransition(false, m_stateData);

    if (state == StateEditing)
        onStateEditingTransition(true, value);
    else if (state == StateDisplayingInfo)
        onStateDisplayingInfoTransition(true, value);

    // Recorded last: whatever the transition handlers call still sees the state being left in
    // m_state.
    m_state = state;
    m_stateData = value;
}

void ChatWidget::editParticipantsAndTopic(bool topic)
{
    // The flag travels as the state's value; onStateEditingTransition reads it back with toBool,
    // on entering and again on leaving.
    enterState(StateEditing, topic);
}

void ChatWidget::onStateDisplayingInfoTransition(bool entering, const QVariant&)
{
    // The hint frame and the splitter take each other's place, so they always get opposite values.
    ui->newConversationFrame->setVisible(entering);
    ui->splitter->setVisible(!entering);
}

// Runs for both directions, and its later blocks overrule the earlier ones, so their order
// matters: first what every editing session changes, then the topic's widgets, then the tidying
// after leaving, and last the care channel's own layout. Leaving with true and a blank subject,
// for example, first shows the subject label and then hides it again.
void ChatWidget::onStateEditingTransition(bool entering, const QVariant& value)
{
    // Only this type of chat opens its list for typing; for another type the read-only flag is
    // left as it was.
    if (m_chatType == ChatTypeParticipants)
        ui->participantsEdit->setReadOnly(!entering);
    ui->participantsEdit->setVisible(true);
    ui->doneParticipantsEditButton->setVisible(entering);
    ui->cancelParticipantsEditButton->setVisible(entering);
    ui->editParticipantsButton->setVisible(!entering);
    ui->chatCloseButton->setVisible(!entering);
    if (!entering)
        setSubjectUi(ui->subjectLineEdit->text());

    // True means that the topic is edited along with the participants: the label and the line edit
    // swap places.
    if (value.toBool()) {
        ui->topicTitleLabel->setVisible(entering);
        ui->subjectLabel->setVisible(!entering);
        ui->subjectLineEdit->setVisible(entering);
    }
    if (!entering && !careChannelMode()) {
        // Back to reading: "Topic:" only over a topic, whichever way the
        // editing ended (Done, X, another conversation).
        const bool topic = !ui->subjectLabel->text().trimmed().isEmpty();
        // A subject of blanks alone counts as none after trimming, and both labels are hidden.
        ui->topicTitleLabel->setVisible(topic);
        ui->subjectLabel->setVisible(topic);
    }

    // From here on only a care channel is concerned; what follows replaces the visibility set
    // above.
    if (!careChannelMode())
        return;
    ui->topicTitleLabel->show();
    // The patient button stands where the subject would.
    ui->subjectLabel->hide();
    ui->subjectLineEdit->hide();
    // In a care channel the care team's own widget stands in for the participants editor while
    // editing, so one of the two is shown and the other hidden.
    ui->participantsEdit->setVisible(!entering);
    // Filled on each entry and before it is shown, so the user does not see what an earlier
    // editing session left in it.
    if (entering)
        fillCareTeamEditor();
    ui->fhirParticipantsWidget->setVisible(entering);
}

bool ChatWidget::isNewConversationMode() const
{
    // The mode has no member of its own: the Done button's enabled flag holds it. Code that
    // enables or disables that button for another reason would switch the mode as well.
    return !ui->doneParticipantsEditButton->isEnabled();
}

void ChatWidget::setNewConversationUiVisible(bool visible)
{
    // Writes the flag that isNewConversationMode reads. With true the button loses its text and is
    // disabled, and the mode is on; with false it reads "Start" and can be clicked.
    ui->doneParticipantsEditButton->setText(visible ? QString() : tr("Start"));
    ui->doneParticipantsEditButton->setEnabled(!visible);
}

void ChatWidget::setVisible(bool visible)
{
    // show() and hide() come through this override too, so they also emit the signal. It is sent
    // after the change and even if the visibility was already the same, so a receiver that answers
    // by calling setVisible on the pane would set off another one.
    QFrame::setVisible(visible);
    emit makeChatVisibleRequested(visible);
}

int ChatWidget::openConversationWidth() const
{
    // A row's layout counts the row's shown children even while the row is
    // hidden; the style sheet's paddings count once the rows are polished.
    int width = 0;
    for (QFrame* row : {ui->headerFrame, ui->searchWidget, ui->inputFrame}) {
        row->ensurePolished();
        // The widest row decides, not the sum: rows that need 400, 250 and 380 pixels give 400.
        width = std::max(width, row->minimumSizeHint().width());
    }
    return width;
}

// --- The send key ------------------------------------------------------------

ChatWidget::SendKeyOption ChatWidget::sendKeyOption()
{
    const int stored =
        Settings::valueInGroup(settingsGroup, QStringLiteral("sendKey"), SendOnShiftEnter).toInt();
    // Shift+Enter is both the default and the fallback: a stored number that is neither option is
    // read as SendOnShiftEnter, so a caller never gets a value outside the two.
    return stored == SendOnEnter ? SendOnEnter : SendOnShiftEnter;
}

bool ChatWidget::setSendKeyOption(SendKeyOption option)
{
    // A running settings object is preferred, since it is the one that setRiruDodevar registers
    // the placeholder's observer with. Without one the value is written by the static function.
    // Either way the result tells whether the write succeeded.
    if (Settings* settings = Settings::instance())
        return settings->setValueInGroup(settingsGroup, QStringLiteral("sendKey"), int(option));
    return Settings::writeValueInGroup(settingsGroup, QStringLiteral("sendKey"), int(option));
}

bool ChatWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->textEdit && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Key_Return is the main key and Key_Enter the one on the keypad; both count.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            const bool shift = key->modifiers().testFlag(Qt::ShiftModifier);
            // With SendOnShiftEnter, Shift+Return sends and Return alone breaks the line; with
            // SendOnEnter it is the other way round. Other modifiers are not looked at, so
            // Ctrl+Return counts as Return without Shift.
            const bool sends = sendKeyOption() == SendOnShiftEnter ? shift : !shift;
            if (sends) {
                sendMessage();
                event->accept();
                // Returning true keeps the key from the composer, which would otherwise insert a
                // line break after the message was sent.
                return true;
            }
        }
    }
    // A Return that does not send ends up here as well and goes on to the composer as an ordinary
    // line break.
    return QFrame::eventFilter(watched, event);
}
