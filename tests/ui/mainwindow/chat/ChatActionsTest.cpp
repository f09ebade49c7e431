// The actions on a message and on the open conversation: the menu's rules as
// tables, then the pane offscreen with a chat engine over an unstarted SIP
// layer (what it does is stored and queued), a recording attachment manager
// and a recording details window.
#include "ChatPaneFixture.h"

#include "EventLoopWait.h"
#include "RecordingDefaultHandler.h"
#include "SheetRecorder.h"

#include "core/connect/AttachmentManager.h"
#include "core/connect/ChatEngineServices.h"
#include "dao/ConversationDao.h"
#include "models/ChatMessageAttachment.h"
#include "ui/mainwindow/chat/AttachmentOpener.h"
#include "ui/mainwindow/chat/ChatMessageActions.h"
#include "ui/mainwindow/chat/MessageStatusLogView.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebElement>

namespace kivo::test {
namespace {

using core::connect::ChatMessage;
using core::connect::ChatMessageAttachment;
namespace Actions = ChatMessageActions;

// Tests the message actions at two levels. The rule tests call the functions of ChatMessageActions
// with hand-made messages from ruleMessage() and compare menus, texts and sizes. The pane tests
// store messages, open the conversation, then click links or trigger menu entries, and read the
// outcome from the model, the database, the page and the recording helpers. Those helpers replace
// what would leave the test: transfers, the details window, questions and the desktop's programs.
// Data needed when the conversation opens must be stored first; a message added afterwards has to
// be appended to the model as well.
ChatMessage ruleMessage(bool mine, int status, int recall, const QString& text = QStringLiteral("Bed 4"))
{
    ChatMessage m;
    m.fromUserId = mine ? QStringLiteral("ME") : QStringLiteral("B2");
    m.toUserId = mine ? QStringLiteral("B2") : QStringLiteral("ME");
    m.text = text;
    m.deliveryStatus = status;
    m.recallStatus = recall;
    return m;
}

// ChatMessage holds the user's id in a static, and ruleMessage() uses "ME" for the user's side. It
// is cleared afterwards so that other tests do not inherit it.
class ChatActionRulesTest : public ::testing::Test
{
protected:
    void SetUp() override { ChatMessage::setUserId(QStringLiteral("ME")); }
    void TearDown() override { ChatMessage::setUserId(QString()); }
};

TEST_F(ChatActionRulesTest, TheMenuOffersWhatTheMessageAllows)
{
    using E = Actions::Entry;
    Actions::MenuSituation plain;
    Actions::MenuSituation selection;
    selection.hasSelection = true;
    Actions::MenuSituation broadcast;
    broadcast.sentBroadcast = true;
    broadcast.sendEnabled = true;
    broadcast.senderDisplayName = QStringLiteral("Baker, Bob");
    // A copy that differs only in sendEnabled, so a missing Respond entry can have no other cause.
    Actions::MenuSituation broadcastSendOff = broadcast;
    broadcastSendOff.sendEnabled = false;
    // Resend appears for the user's own messages with status 0, 408 or 1000, but not with 200, 202
    // or 298. Recall status 2 takes away both Resend and Recall. Text made only of spaces has no
    // Copy or Save entry, and neither has a recalled message from someone else. Respond needs a
    // sent broadcast, another person's message and sending switched on, all at once.
    const struct
    {
        const char* name;
        ChatMessage message;
        Actions::MenuSituation situation;
        QList<E> entries;
    } cases[] = {
        {"mine delivered", ruleMessage(true, 200, 0), plain, {E::Copy, E::SaveAsQuickMessage, E::Recall, E::Delete, E::ViewDetails}},
        {"mine waiting at the server", ruleMessage(true, 202, 0), plain, {E::Copy, E::SaveAsQuickMessage, E::Recall, E::Delete, E::ViewDetails}},
        {"mine read", ruleMessage(true, 298, 0), plain, {E::Copy, E::SaveAsQuickMessage, E::Recall, E::Delete, E::ViewDetails}},
        {"mine sending", ruleMessage(true, 0, 0), plain, {E::Resend, E::Copy, E::SaveAsQuickMessage, E::Recall, E::Delete, E::ViewDetails}},
        {"mine timed out", ruleMessage(true, 408, 0), plain, {E::Resend, E::Copy, E::SaveAsQuickMessage, E::Recall, E::Delete, E::ViewDetails}},
        {"mine without a key", ruleMessage(true, 1000, 0), plain, {E::Resend, E::Copy, E::SaveAsQuickMessage, E::Recall, E::Delete, E::ViewDetails}},
        {"mine recalled", ruleMessage(true, 408, 2), plain, {E::Copy, E::SaveAsQuickMessage, E::Delete, E::ViewDetails}},
        {"theirs", ruleMessage(false, 0, 0), plain, {E::Copy, E::SaveAsQuickMessage, E::Delete, E::ViewDetails}},
        {"theirs recalled", ruleMessage(false, 0, 2), plain, {E::Delete, E::ViewDetails}},
        {"only spaces", ruleMessage(false, 0, 0, QStringLiteral("   ")), plain, {E::Delete, E::ViewDetails}},
        {"a selection", ruleMessage(false, 0, 0, QStringLiteral(" ")), selection, {E::CopySelection, E::Delete, E::ViewDetails}},
        {"theirs in a sent broadcast", ruleMessage(false, 0, 0), broadcast, {E::Respond, E::Copy, E::SaveAsQuickMessage, E::Delete, E::ViewDetails}},
        {"mine in a sent broadcast", ruleMessage(true, 200, 0), broadcast, {E::Copy, E::SaveAsQuickMessage, E::Recall, E::Delete, E::ViewDetails}},
        {"sending switched off", ruleMessage(false, 0, 0), broadcastSendOff, {E::Copy, E::SaveAsQuickMessage, E::Delete, E::ViewDetails}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Actions::menuEntries(c.message, c.situation), c.entries) << c.name;
    EXPECT_EQ(Actions::entryText(E::Respond, broadcast), QStringLiteral("Respond to Baker, Bob"));
    EXPECT_EQ(Actions::entryText(E::ViewDetails, plain), QStringLiteral("View Message Details"));
}

TEST_F(ChatActionRulesTest, QuestionsAttachmentClicksDetailsAndMute)
{
    // With recall status 0 the recipient keeps the message, so the question warns of that. Once a
    // recall has begun, with status 1, the second sentence is dropped.
    EXPECT_EQ(Actions::deleteQuestion(ruleMessage(true, 200, 0)),
              QStringLiteral("Are you sure you want to delete this message?\nIt will be still visible to the recipient"));
    EXPECT_EQ(Actions::deleteQuestion(ruleMessage(true, 200, 1)),
              QStringLiteral("Are you sure you want to delete this message?"));

    // The position in the list is the attachment status: 1 and 3 upload, 4 and 8 open, 5 and 7
    // download, and the others do nothing.
    const QList<Actions::AttachmentAction> byStatus{
        Actions::NoAttachmentAction, Actions::UploadAttachment,   Actions::NoAttachmentAction,
        Actions::UploadAttachment,   Actions::OpenAttachment,     Actions::DownloadAttachment,
        Actions::NoAttachmentAction, Actions::DownloadAttachment, Actions::OpenAttachment,
        Actions::NoAttachmentAction};
    for (int status = 0; status < byStatus.size(); ++status)
        EXPECT_EQ(Actions::attachmentAction(status), byStatus.at(status)) << status;

    EXPECT_EQ(Actions::contactTypeToString(4), QStringLiteral("role"));
    // A type without a name is shown with its number instead of being left blank.
    EXPECT_EQ(Actions::contactTypeToString(7), QStringLiteral("unexpected SipContact::Type (7)"));
    // The width jumps from 400 to 550 when the available width reaches 600, while the height stays
    // at 360.
    EXPECT_EQ(Actions::statusLogWindowSize(599), QSize(400, 360));
    EXPECT_EQ(Actions::statusLogWindowSize(600), QSize(550, 360));
    // Half of the spare room goes on each side in whole pixels: 10 + (601 - 400) / 2 = 110 and 20
    // + (401 - 360) / 2 = 40.
    EXPECT_EQ(Actions::centeredOn(QPoint(10, 20), QSize(601, 401), QSize(400, 360)), QPoint(110, 40));
    EXPECT_EQ(Actions::muteActionText(true, true), QStringLiteral("Unmute Care Channel"));
    EXPECT_EQ(Actions::muteActionText(false, false), QStringLiteral("Mute Conversation"));
    // The icon shows what a click would do, not the present state: an unmuted conversation gets
    // the muted speaker.
    EXPECT_TRUE(Actions::muteActionIcon(false).endsWith(QStringLiteral("Speaker Muted-24.png")));
    EXPECT_TRUE(Actions::muteActionIcon(true).endsWith(QStringLiteral("Speaker-24.png")));

    Conversation c;
    c.id = 7;
    c.conversationUuid = QStringLiteral("c-uuid");
    c.subject = QStringLiteral("Rounds");
    c.createdAt = QDateTime(QDate(2024, 3, 15), QTime(9, 30), Qt::UTC);
    c.contactKivoId = QStringLiteral("B2");
    c.contactType = 7;
    c.redirectKivoId = QStringLiteral("R9");
    c.isMuted = true;
    // Only the contact is given a name in the rows. The redirect id stays a plain "R9", although
    // this lookup would return "Unknown user" for it.
    const auto rows = Actions::conversationDetailsRows(c, [](const QString& id) {
        return id == QLatin1String("B2") ? QStringLiteral("Baker, Bob") : QStringLiteral("Unknown user");
    });
    const QList<Actions::Row> expected{
        {"Database ID", "7"},
        {"Conversation ID", "c-uuid"},
        {"Subject", "Rounds"},
        {"Created At", "2024-03-15T09:30:00Z"},
        {"Contact Kivo Id", "B2 (Baker, Bob)"},
        {"Contact Type", "unexpected SipContact::Type (7)"},
        {"Redirect Kivo Id", "R9"},
        {"Broadcast Type", "none"},
        {"Muted", "true"},
    };
    EXPECT_EQ(rows, expected);
}

// Transfers the engine asks for, by attachment id.
class RecordingAttachments : public core::connect::ChatAttachmentManager
{
public:
    // Refuses every creation: the result is a null pointer, and the reason is written only if the
    // caller passed somewhere to put it.
    core::connect::ChatMessageAttachmentSharedPtr createAttachment(const QString&, const QString&,
                                                                   QString* error) override
    {
        if (error)
            *error = QStringLiteral("not here");
        return {};
    }
    // Nothing is transferred. The id is recorded and the status moves to Sending, as if an upload
    // had begun, and success is reported.
    bool sendAttachment(const core::connect::ChatMessageAttachmentSharedPtr& a, const QString&) override
    {
        uploads << a->id;
        a->status = ChatMessageAttachment::Sending;
        return true;
    }
    // The counterpart for downloads: the status moves to Downloading and stays there, since
    // nothing finishes the transfer.
    bool downloadAttachment(const core::connect::ChatMessageAttachmentSharedPtr& a) override
    {
        downloads << a->id;
        a->status = ChatMessageAttachment::Downloading;
        return true;
    }
    QList<unsigned int> uploads;
    QList<unsigned int> downloads;
};

// The details window the main window would give the pane.
class RecordingStatusLog : public MessageStatusLogView
{
public:
    // The window is a member and not a separate heap object, so it lives exactly as long as this
    // view.
    QWidget* widget() override { return &window; }
    void setWindowTitle(const QString& title) override { window.setWindowTitle(title); }
    void setHorizontalHeader(const QString& first, const QString& second) override { header = QStringList{first, second}; }
    // Only the rows are emptied; the header and the last populate() call stay readable.
    void clear() override { rows.clear(); }
    void addRow(const QString& field, const QString& value) override { rows << Actions::Row(field, value); }
    // The four arguments are kept as strings, so a test can compare them in one step.
    void populate(int messageId, const QString& uuid, const QString& conversationUuid, int total) override
    {
        populated = QStringList{QString::number(messageId), uuid, conversationUuid, QString::number(total)};
    }
    QWidget window;
    QStringList header;
    QList<Actions::Row> rows;
    QStringList populated;
};

class ChatActionsTest : public ChatPaneFixture
{
protected:
    void SetUp() override
    {
        ChatPaneFixture::SetUp();
        // The engine is attached after the base SetUp, which prepares the pane. It then gets the
        // recording manager, so uploads and downloads end up in the lists of this fixture.
        engine = &attachOfflineEngine();
        engine->setAttachmentManager(&attachments);
    }

    void TearDown() override
    {
        // The pane lets go of the engine before the base fixture is taken down.
        pane->setRiruDodevar(nullptr);
        ChatPaneFixture::TearDown();
    }

    // Texts "m1".."mN", oldest first; their uuids.
    QStringList addMessages(int n)
    {
        QStringList uuids;
        for (int i = 1; i <= n; ++i) {
            // Odd numbers come from Bob and even ones from the user, so "m1" and "m3" are his and
            // "m2" is the user's own.
            ChatMessage m = chat(QStringLiteral("m%1").arg(i), i % 2 ? QStringLiteral("B2") : myId);
            m.metadata.uuid = QStringLiteral("uuid-%1").arg(i);
            // One minute apart, starting at 1700000060 for "m1", so the order by time is the order
            // of the numbers.
            m.timestamp = 1700000000u + static_cast<unsigned>(i) * 60u;
            m.deliveryStatus = 200;
            add(m);
            uuids << m.metadata.uuid;
        }
        return uuids;
    }

    // Counts every non-zero value of deleted, so a deletion of the wrong message shows up as well.
    int deletedCount() { return count(QStringLiteral("message"), QStringLiteral("deleted <> 0"), {}); }

    // The attribute selector takes the uuid as a quoted string, so characters that the "#id" form
    // would need escaped do no harm. If nothing matches, the element is null and has no classes.
    QWebElement bubble(const QString& uuid) const
    {
        return ui().webView2->page()->mainFrame()->findFirstElement(
            QStringLiteral("[id=\"message-%1\"] div.chat-bubble").arg(uuid));
    }

    core::connect::RiruDodevar* engine = nullptr;
    RecordingAttachments attachments;
};

// The menu opened on one message keeps to it while a page of earlier messages
// loads under it, shifting every row.
TEST_F(ChatActionsTest, AMenuOpenedOnAMessageActsOnItWhileEarlierMessagesLoad)
{
    // Opening shows the newest ten of the fifteen, "m6" to "m15", which puts "m8" in row 2.
    const QStringList uuids = addMessages(15);
    pane->openConversation(conversationId);
    ASSERT_EQ(pane->messageModel()->rowCount(), 10);
    const QString target = uuids.at(7); // "m8", row 2 of the page
    ASSERT_EQ(pane->messageModel()->indexFromUuid(target), 2);

    SheetRecorder sheets;
    sheets.answer = true;
    QString atOldRow;
    bool markedWhileOpen = false;
    // Queued before the menu is requested, so that it runs while that call is still busy with the
    // open menu. The checks after the call rely on what it collects.
    QTimer::singleShot(0, [&] {
        markedWhileOpen = bubble(target).classes().contains(QStringLiteral("selected"));
        // Brings in the five earlier messages "m1" to "m5". Row 2 then holds "m3" and "m8" has
        // moved to row 7, so a menu that remembered its row would delete the wrong message.
        pane->loadPreviousMessages();
        atOldRow = pane->messageModel()->at(2)->metadata.uuid;
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        QAction* remove = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == QLatin1String("Delete"))
                remove = action;
        ASSERT_TRUE(remove);
        // Making the entry active first lets Return choose it, the way a user at the keyboard
        // would.
        menu->setActiveAction(remove);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    pane->onMessageContextMenuRequested(target);

    EXPECT_TRUE(markedWhileOpen);
    // 10 + 5 loaded rows, less the deleted one.
    ASSERT_EQ(pane->messageModel()->rowCount(), 14);
    EXPECT_NE(atOldRow, target);
    ASSERT_EQ(sheets.texts.size(), 1);
    EXPECT_EQ(sheets.texts.first(),
              QStringLiteral("Are you sure you want to delete this message?\nIt will be still visible to the recipient"));
    EXPECT_EQ(deletedCount(), 1);
    EXPECT_EQ(count(QStringLiteral("message"), QStringLiteral("deleted = 1 AND uuid = ?"), {target}), 1);
    EXPECT_FALSE(pane->messageModel()->message(target));
    // The message now in the old row has to be untouched, which shows that the deletion went by
    // uuid.
    EXPECT_TRUE(pane->messageModel()->message(atOldRow));
    EXPECT_FALSE(shownTexts().contains(QStringLiteral("m8")));
    EXPECT_TRUE(shownTexts().contains(QStringLiteral("m9")));
}

TEST_F(ChatActionsTest, RecallAsksAndReachesTheEngineAndDeclinedQuestionsChangeNothing)
{
    const QStringList uuids = addMessages(4);
    pane->openConversation(conversationId);
    const QString mine = uuids.at(1); // "m2", sent by the user
    SheetRecorder sheets;

    // The menu is made without a parent, so the unique_ptr has to delete it.
    std::unique_ptr<QMenu> menu(pane->createMessageMenu(mine, nullptr));
    ASSERT_TRUE(menu);
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    EXPECT_EQ(texts, (QStringList{"Copy", "Save as Quick Message", "Recall", "Delete", "View Message Details"}));

    // "No" to both questions.
    for (QAction* action : menu->actions())
        if (action->text() == QLatin1String("Recall") || action->text() == QLatin1String("Delete"))
            action->trigger();
    EXPECT_EQ(sheets.texts.size(), 2);
    // Both questions were asked and declined, so no row may carry a recall or delete mark.
    EXPECT_EQ(count(QStringLiteral("message"), QStringLiteral("recall_status <> 0 OR deleted <> 0"), {}), 0);

    sheets.answer = true;
    for (QAction* action : menu->actions())
        if (action->text() == QLatin1String("Recall"))
            action->trigger();
    EXPECT_EQ(sheets.texts.last(), QStringLiteral("Are you sure you want to recall this message?"));
    // The recall is stored with status 1, and the copy in the model has to change as well, or the
    // page would keep showing the old state.
    EXPECT_EQ(count(QStringLiteral("message"), QStringLiteral("recall_status = 1 AND uuid = ?"), {mine}), 1);
    EXPECT_NE(pane->messageModel()->message(mine)->recallStatus, 0);

    // Copy puts the message's own text on the clipboard, never the page.
    QGuiApplication::clipboard()->clear();
    // "m3" comes from Bob, so Copy is tried here on a received message.
    std::unique_ptr<QMenu> theirs(pane->createMessageMenu(uuids.at(2), nullptr));
    for (QAction* action : theirs->actions())
        if (action->text() == QLatin1String("Copy"))
            action->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("m3"));

    // A uuid not in the page opens nothing.
    EXPECT_FALSE(pane->createMessageMenu(QStringLiteral("not-here"), nullptr));
}

TEST_F(ChatActionsTest, AcknowledgingARequestSendsItOnceAndMarksTheBar)
{
    ChatMessage asked = chat(QStringLiteral("Please confirm"));
    asked.metadata.uuid = QStringLiteral("ack-me");
    asked.ackRequired = true;
    add(asked);
    pane->openConversation(conversationId);
    ASSERT_EQ(pane->messageModel()->rowCount(), 1);
    // Attached after the conversation is open, so only changes caused by the acknowledgement are
    // counted.
    QSignalSpy changed(pane->messageModel(), &QAbstractItemModel::dataChanged);

    // The page reports clicks as links, with the action and the uuid in the path. This goes the
    // same way a click on the bar would.
    pane->onLinkClicked(QUrl(QStringLiteral("/acknowledge/ack-me")));
    const ChatMessage* shown = pane->messageModel()->message(QStringLiteral("ack-me"));
    ASSERT_TRUE(shown);
    EXPECT_NE(shown->ackSentAt, 0u);
    EXPECT_EQ(changed.count(), 1);
    // The model alone is not enough: the time must also be in the database, or the request would
    // come back when the conversation is opened again.
    EXPECT_EQ(count(QStringLiteral("message"), QStringLiteral("ack_sent_at <> 0 AND uuid = 'ack-me'"), {}), 1);
    const QString bar = ui().webView2->page()->mainFrame()
                            ->findFirstElement(QStringLiteral("[id=\"message-ack-me\"] .ack-bar"))
                            .toPlainText();
    EXPECT_EQ(bar, QStringLiteral("Acknowledged"));

    // Again: nothing more.
    const unsigned int first = shown->ackSentAt;
    // Calls the handler directly, without the link. An unchanged time and a change count of 1 show
    // that the second request was ignored.
    pane->onAckClicked(QStringLiteral("ack-me"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(shown->ackSentAt, first);
}

TEST_F(ChatActionsTest, AnAttachmentClickDependsOnItsState)
{
    // Opened while still empty, which is why the message is later both stored and appended to the
    // model by hand.
    pane->openConversation(conversationId);
    QTemporaryDir folder;
    const QString own = folder.filePath(QStringLiteral("scan.txt"));
    {
        QFile file(own);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("scan");
    }
    ChatMessage m = chat(QStringLiteral("files"), myId);
    m.metadata.uuid = QStringLiteral("with-files");
    // One attachment for each status from 0 to 9, with id 100 + status, so a recorded id such as
    // 103 tells at once that status 3 caused it.
    for (int status = 0; status <= 9; ++status) {
        auto a = core::connect::ChatMessageAttachmentSharedPtr::create();
        a->id = static_cast<unsigned int>(100 + status);
        a->uuid = m.metadata.uuid;
        a->status = status;
        a->fileName = QStringLiteral("f%1").arg(status);
        // All ten point at the same existing file, so the two that are opened, 104 and 108, give
        // the same address twice.
        a->originalPath = own;
        m.addAttachment(a);
    }
    // Stored as well: the engine reads the message an upload belongs to.
    add(m);
    pane->messageModel()->append(m);
    QList<QUrl> opened;
    core::connect::AttachmentManager manager(nullptr);
    manager.setDefaultHandler(std::make_unique<RecordingDefaultHandler>(&opened));
    for (int status = 0; status <= 9; ++status)
        pane->onLinkClicked(QUrl(QStringLiteral("/attachment/with-files/%1").arg(100 + status)));

    EXPECT_EQ(attachments.uploads, (QList<unsigned int>{101, 103}));
    EXPECT_EQ(attachments.downloads, (QList<unsigned int>{105, 107}));
    // The user's own file, as sent: opened without a question.
    EXPECT_EQ(opened, (QList<QUrl>{QUrl::fromLocalFile(own), QUrl::fromLocalFile(own)}));

    // A recalled message's files stay shut, with a word why.
    pane->messageModel()->message(QStringLiteral("with-files"))->recallStatus = 2;
    QStringList warnings;
    QTimer poll;
    // The warning is modal and holds up the click until it is closed. The timer fires inside the
    // box's own event loop, keeps its text and dismisses it.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            warnings << box->text();
            box->reject();
        }
    });
    poll.start(5);
    pane->onLinkClicked(QUrl(QStringLiteral("/attachment/with-files/105")));
    EXPECT_EQ(warnings, QStringList{QStringLiteral("This message has been recalled")});
    // Still the two downloads from before, so the click on the recalled message started none.
    EXPECT_EQ(attachments.downloads.size(), 2);
}

// A desktop with no application for the file and no opener: the warning
// says why, not only the log.
class NoOpenerDefaultHandler : public platform::DefaultHandler
{
public:
    // Fails with a fixed reason, which the warning is expected to repeat. The error pointer must
    // not be null.
    bool open(const QUrl&, QString* error) override
    {
        *error = QStringLiteral("xdg-open is not installed");
        return false;
    }
    // Reports that no application is set up, so that the attempt goes on to open(), which fails
    // too.
    ViewerStart startViewer(const QString&, Viewer*, QString*) override { return ViewerStart::NoApplication; }
};

TEST_F(ChatActionsTest, AnAttachmentNothingCanOpenSaysWhy)
{
    pane->openConversation(conversationId);
    QTemporaryDir folder;
    const QString own = folder.filePath(QStringLiteral("values.csv"));
    {
        QFile file(own);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("1,2,3\n");
    }
    ChatMessage m = chat(QStringLiteral("a file"), myId);
    m.metadata.uuid = QStringLiteral("with-a-file");
    auto a = core::connect::ChatMessageAttachmentSharedPtr::create();
    a->id = 300;
    a->uuid = m.metadata.uuid;
    // Sent is a status in which a click opens the file, and originalPath makes it the user's own
    // copy, so nothing has to be decrypted.
    a->status = core::connect::ChatMessageAttachment::Sent;
    a->fileName = QStringLiteral("values.csv");
    a->originalPath = own;
    m.addAttachment(a);
    add(m);
    pane->messageModel()->append(m);
    core::connect::AttachmentManager manager(nullptr);
    manager.setDefaultHandler(std::make_unique<NoOpenerDefaultHandler>());

    SheetRecorder sheets;
    pane->onLinkClicked(QUrl(QStringLiteral("/attachment/with-a-file/300")));
    // The warning may appear only after the click has returned, so events are processed until its
    // text has been recorded.
    ASSERT_TRUE(processEventsUntil([&] { return !sheets.texts.isEmpty(); }));
    EXPECT_EQ(sheets.texts, QStringList{QStringLiteral("The file cannot be opened.\n"
                                                       "No application is set up for this type of file,\n"
                                                       "and xdg-open is not installed.")});
}

TEST_F(ChatActionsTest, MuteFollowsTheEngineAndDetailsGoToTheStatusLogWindow)
{
    SheetRecorder sheets;
    // No conversation is open yet, so there is nothing stored to mute and only the explanation
    // appears.
    pane->muteConversationAction()->trigger();
    EXPECT_EQ(sheets.texts, QStringList{QStringLiteral(
                                "Cannot change mute status before sending at least one message in the conversation")});

    const QStringList uuids = addMessages(2);
    // Set before the conversation is opened, so that the pane loads it with this uuid.
    sql(QStringLiteral("UPDATE conversation SET conversation_uuid = 'conversation-1' WHERE id = ?"), {conversationId});
    pane->openConversation(conversationId);
    EXPECT_EQ(pane->muteConversationAction()->text(), QStringLiteral("Mute Conversation"));
    pane->muteConversationAction()->trigger();
    EXPECT_EQ(pane->muteConversationAction()->text(), QStringLiteral("Unmute Conversation"));
    // The state is also kept as a property of the action, which must change together with the
    // text.
    EXPECT_TRUE(pane->muteConversationAction()->property("mute_checked").toBool());
    EXPECT_TRUE(ConversationDao::selectOneBy(ConversationDao::Id, conversationId, db()).isMuted);

    // Without a window to show them in, details are not shown.
    pane->viewConversationDetailsAction()->trigger();
    auto* log = new RecordingStatusLog;
    int made = 0;
    // Counts how often the pane asks for a window. One request by the end of the test shows that
    // the view made for the conversation's details is used again for those of a message.
    pane->setMessageStatusLogViewFactory([&] {
        ++made;
        return log;
    });
    pane->viewConversationDetailsAction()->trigger();
    EXPECT_EQ(log->window.windowTitle(), QStringLiteral("Conversation Details"));
    EXPECT_EQ(log->header, (QStringList{"Field", "Value"}));
    // One row for each entry of conversationDetailsRows(), from the database id at 0 to the mute
    // state at 8.
    ASSERT_EQ(log->rows.size(), 9);
    EXPECT_EQ(log->rows.at(0), Actions::Row(QStringLiteral("Database ID"), QString::number(conversationId)));
    EXPECT_EQ(log->rows.at(8), Actions::Row(QStringLiteral("Muted"), QStringLiteral("true")));
    EXPECT_TRUE(log->window.isVisible());
    EXPECT_EQ(log->window.size(), Actions::statusLogWindowSize(ui().webView2->width()));

    std::unique_ptr<QMenu> menu(pane->createMessageMenu(uuids.at(0), nullptr));
    // The last entry is View Message Details, as the menu table above has it.
    menu->actions().last()->trigger();
    const ChatMessage* first = pane->messageModel()->message(uuids.at(0));
    EXPECT_EQ(log->window.windowTitle(), QStringLiteral("Message Details"));
    // Message details go through populate() instead of single rows. The message id comes first,
    // then the two uuids, with 0 as the total.
    EXPECT_EQ(log->populated, (QStringList{QString::number(first->id), uuids.at(0),
                                           pane->currentConversation().uuid, QStringLiteral("0")}));
    EXPECT_EQ(made, 1);
}

// Opening the menu on a message offers the reply; it changes no target. Only
// the user's pick of the entry does, and the strip then names the person.
TEST_F(ChatActionsTest, TheContextMenuChangesNoTarget)
{
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(user(QStringLiteral("C3"), QStringLiteral("Cy"), QStringLiteral("Cole")),
                                            db()));
    // Marked as a broadcast before it is opened, since only a sent broadcast offers a reply to one
    // person.
    sql(QStringLiteral("UPDATE conversation SET is_broadcast = 1 WHERE id = ?"), {conversationId});
    const QStringList uuids = addMessages(2);
    const QString fromBob = uuids.at(0);
    pane->openConversation(conversationId);
    ASSERT_TRUE(pane->isSentBroadcast());
    // The state is tried both empty and already set, because a menu could just as well clear a
    // chosen target as set one.
    const struct
    {
        const char* name;
        QString before;
    } cases[] = {{"no reply chosen", QString()}, {"replying to Cy", QStringLiteral("C3")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case without a target, so that the state checked is the one set up here.
        pane->cancelInputAreaHintFrame();
        if (!c.before.isEmpty())
            pane->respondToParticipant(c.before);
        // isHidden() tells whether the strip itself was hidden, whatever its parent windows do, so
        // it also works while the pane is not on screen.
        const bool stripShown = !ui().inputAreaHintFrame->isHidden();
        const QString strip = ui().inputAreaHintLabel->text();
        std::unique_ptr<QMenu> menu(pane->createMessageMenu(fromBob, nullptr));
        ASSERT_TRUE(menu);
        QAction* respond = nullptr;
        for (QAction* action : menu->actions())
            if (action->text().startsWith(QStringLiteral("Respond to ")))
                respond = action;
        ASSERT_TRUE(respond);
        // Closes the menu without choosing anything. From here on the target, the mode and the
        // strip must be as they were before.
        menu.reset();
        EXPECT_EQ(pane->respondToKivoId(), c.before);
        EXPECT_EQ(pane->isRespondToMode(), !c.before.isEmpty());
        EXPECT_EQ(!ui().inputAreaHintFrame->isHidden(), stripShown);
        EXPECT_EQ(ui().inputAreaHintLabel->text(), strip);
    }
    // The pick sets the target, and the strip says so.
    std::unique_ptr<QMenu> menu(pane->createMessageMenu(fromBob, nullptr));
    for (QAction* action : menu->actions())
        if (action->text().startsWith(QStringLiteral("Respond to ")))
            action->trigger();
    // The last case left "C3" as the target, so this also shows that a pick replaces an earlier
    // one.
    EXPECT_EQ(pane->respondToKivoId(), QStringLiteral("B2"));
    EXPECT_FALSE(ui().inputAreaHintFrame->isHidden());
    EXPECT_TRUE(ui().inputAreaHintLabel->text().contains(QStringLiteral("Baker, Bob")))
        << ui().inputAreaHintLabel->text().toStdString();
}

// A received attachment: the question, the copy decrypted after the click
// has returned, and nothing that could run handed to the default program.
TEST_F(ChatActionsTest, AReceivedAttachmentIsAskedForDecryptedAfterTheClickAndNeverRunsAProgram)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    core::connect::AttachmentManager manager(nullptr);
    manager.setAttachmentDirectory(folder.filePath(QStringLiteral("encrypted")));
    manager.setDecryptedDirectory(folder.filePath(QStringLiteral("decrypted")));
    // The pane reaches the manager through instance(), so this local one must be the current one,
    // or its folders and handler would not be used.
    ASSERT_EQ(core::connect::AttachmentManager::instance(), &manager);
    pane->openConversation(conversationId);
    QList<QUrl> opened;
    AttachmentOpener* opener = pane->attachmentOpener();
    manager.setDefaultHandler(std::make_unique<RecordingDefaultHandler>(&opened));
    QStringList revealed;
    opener->setReveal([&](const QString& path) { revealed << path; });
    AttachmentOpener::Choice choice = AttachmentOpener::Choice::Open;
    QStringList asked;
    // choice is captured by reference, so each case below sets its own answer without a new
    // provider.
    opener->setChoiceProvider([&](QWidget*, const QString& fileName) {
        asked << fileName;
        return choice;
    });
    const QString savedAs = folder.filePath(QStringLiteral("saved copy.pdf"));
    opener->setSavePathProvider([&](QWidget*, const QString&, const QString&) { return savedAs; });

    const struct
    {
        const char* name;
        QString fileName;
        // Made from a C string, so it ends at the first zero byte: the program case holds three
        // bytes.
        QByteArray content;
        AttachmentOpener::Choice choice;
        // Whether the default program should be handed the file. It is false for the last four
        // cases although Open is chosen; "notes.txt" has a harmless suffix and is held back for
        // what it contains.
        bool opened;
    } cases[] = {
        {"a document opened", QStringLiteral("scan.pdf"), "%PDF-1.4 potassium 4.1", AttachmentOpener::Choice::Open, true},
        {"a document saved", QStringLiteral("scan.pdf"), "%PDF-1.4 potassium 4.2", AttachmentOpener::Choice::SaveAs, false},
        {"nothing chosen", QStringLiteral("scan.pdf"), "%PDF-1.4", AttachmentOpener::Choice::Cancel, false},
        {"a shell script", QStringLiteral("rounds.sh"), "#!/bin/sh\necho hi\n", AttachmentOpener::Choice::Open, false},
        {"a desktop entry", QStringLiteral("rounds.desktop"), "[Desktop Entry]\nExec=sh\n", AttachmentOpener::Choice::Open, false},
        {"a program", QStringLiteral("setup.exe"), "MZ\x90\x00", AttachmentOpener::Choice::Open, false},
        {"a script named as text", QStringLiteral("notes.txt"), "#!/bin/sh\nrm -rf ~\n", AttachmentOpener::Choice::Open, false},
    };
    // Goes up by one for each case and gives its message a uuid of its own, so a link cannot reach
    // the message of another case.
    unsigned int id = 500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = folder.filePath(QStringLiteral("source-") + c.fileName);
        {
            QFile file(source);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
        }
        ChatMessage m = chat(QStringLiteral("file"), QStringLiteral("B2"));
        m.metadata.uuid = QStringLiteral("received-%1").arg(id);
        // Makes the encrypted copy from the source, which is then removed. Whatever is opened or
        // saved later can come only from that copy.
        const auto a = manager.createAttachment(source, m.metadata.uuid, nullptr);
        ASSERT_TRUE(a);
        ASSERT_TRUE(QFile::remove(source));
        // As received: only the encrypted copy is here.
        a->originalPath.clear();
        // The manager was given a name beginning with "source-", so the name the sender would have
        // used is put back. The question is expected to show it.
        a->fileName = c.fileName;
        a->status = ChatMessageAttachment::Downloaded;
        m.addAttachment(a);
        add(m);
        pane->messageModel()->append(m);

        choice = c.choice;
        asked.clear();
        opened.clear();
        revealed.clear();
        // A copy left by an earlier case must not pass for one saved by this case.
        QFile::remove(savedAs);
        SheetRecorder sheets;
        // Attached before the click, so that the signal cannot be missed.
        QSignalSpy finished(opener, &AttachmentOpener::finished);
        pane->onLinkClicked(QUrl(QStringLiteral("/attachment/%1/%2").arg(m.metadata.uuid).arg(a->id)));
        // Nothing was decrypted inside the click.
        EXPECT_TRUE(opened.isEmpty());
        ASSERT_TRUE(processEventsUntil([&] { return !finished.isEmpty(); }, 15000));
        EXPECT_EQ(asked, QStringList{c.fileName});
        // The handler must be called exactly once for the case to be opened, and never for the
        // others.
        EXPECT_EQ(opened.size(), c.opened ? 1 : 0);
        if (c.opened) {
            const QString path = opened.first().toLocalFile();
            // The readable copy must lie in the folder set aside for decrypted files, and the
            // attachment must remember where it is.
            EXPECT_TRUE(path.startsWith(folder.filePath(QStringLiteral("decrypted")))) << path.toStdString();
            QFile copy(path);
            ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
            EXPECT_EQ(copy.readAll(), c.content);
            EXPECT_EQ(a->decryptedPath, path);
        }
        if (c.choice == AttachmentOpener::Choice::SaveAs) {
            QFile saved(savedAs);
            ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
            EXPECT_EQ(saved.readAll(), c.content);
            EXPECT_EQ(revealed, QStringList{savedAs}) << "shown in the file manager";
        }
        // Open was chosen but the file must not be opened: exactly these cases give one warning.
        // Saving and cancelling give none.
        const bool refused = c.choice == AttachmentOpener::Choice::Open && !c.opened;
        EXPECT_EQ(sheets.texts.size(), refused ? 1 : 0) << sheets.texts.join('|').toStdString();
        if (refused) {
            EXPECT_TRUE(sheets.texts.first().contains(QStringLiteral("could run as a program")))
                << sheets.texts.first().toStdString();
        }
        ++id;
    }
}

// Save As offers the file's type and starts where the user saved last; a
// file whose encrypted copy went bad is offered for download again.
TEST_F(ChatActionsTest, SaveAsStartsWhereTheUserSavedLastAndADamagedFileIsOfferedAgain)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    core::connect::AttachmentManager manager(nullptr);
    manager.setAttachmentDirectory(folder.filePath(QStringLiteral("encrypted")));
    manager.setDecryptedDirectory(folder.filePath(QStringLiteral("decrypted")));
    QList<QUrl> opened;
    manager.setDefaultHandler(std::make_unique<RecordingDefaultHandler>(&opened));
    pane->openConversation(conversationId);
    AttachmentOpener* opener = pane->attachmentOpener();
    // The last folder is kept in a static. Clearing it makes the first suggestion fall back to the
    // documents folder, whatever ran before.
    AttachmentOpener::setSaveFolder(QString());
    AttachmentOpener::Choice choice = AttachmentOpener::Choice::SaveAs;
    opener->setChoiceProvider([&](QWidget*, const QString&) { return choice; });
    QStringList suggested, filters, offers;
    int saves = 0;
    // The paths asked for are "chosen 1/copy.pdf", "chosen 2/copy.pdf" and so on, so each save
    // goes to a different folder and the remembered one can be recognised.
    opener->setSavePathProvider([&](QWidget*, const QString& path, const QString& filter) {
        suggested << path;
        filters << filter;
        return folder.filePath(QStringLiteral("chosen %1/copy.pdf").arg(++saves));
    });
    opener->setReveal([](const QString&) {});
    bool download = true;
    opener->setDownloadOfferProvider([&](QWidget*, const QString& text) {
        offers << text;
        return download;
    });

    const QString source = folder.filePath(QStringLiteral("source.pdf"));
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4 scan");
    }
    ChatMessage m = chat(QStringLiteral("file"), QStringLiteral("B2"));
    m.metadata.uuid = QStringLiteral("received-save");
    const auto a = manager.createAttachment(source, m.metadata.uuid, nullptr);
    ASSERT_TRUE(a);
    // Without an original path the attachment counts as received, so it has to be decrypted from
    // the stored copy.
    a->originalPath.clear();
    a->fileName = QStringLiteral("scan.pdf");
    a->status = ChatMessageAttachment::Downloaded;
    m.addAttachment(a);
    add(m);
    pane->messageModel()->append(m);
    const QUrl link(QStringLiteral("/attachment/received-save/%1").arg(a->id));

    for (int round = 0; round < 2; ++round) {
        // The folder has to exist before the save, since the provider only names a path in it.
        QDir().mkpath(folder.filePath(QStringLiteral("chosen %1").arg(round + 1)));
        QSignalSpy finished(opener, &AttachmentOpener::finished);
        pane->onLinkClicked(link);
        ASSERT_TRUE(processEventsUntil([&] { return !finished.isEmpty(); }, 15000));
    }
    EXPECT_EQ(filters, (QStringList{QStringLiteral("pdf Files (*.pdf);;All Files (*.*)"),
                                QStringLiteral("pdf Files (*.pdf);;All Files (*.*)")}));
    ASSERT_EQ(suggested.size(), 2);
    EXPECT_EQ(suggested[0],
              QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(QStringLiteral("scan.pdf")));
    // The second suggestion joins the folder of the first save with the attachment's own name, not
    // with "copy.pdf" as chosen there.
    EXPECT_EQ(suggested[1], folder.filePath(QStringLiteral("chosen 1/scan.pdf")));
    EXPECT_TRUE(offers.isEmpty());

    // The encrypted copy went bad: no file is written, the download is offered.
    {
        QFile file(a->localPath);
        // A single extra byte at the end is enough for the encrypted copy to be refused as
        // damaged.
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("x");
    }
    // Kept aside, because the path in the record may be cleared once the damaged copy is dropped.
    const QString damaged = a->localPath;
    for (const AttachmentOpener::Choice each : {AttachmentOpener::Choice::SaveAs, AttachmentOpener::Choice::Open}) {
        choice = each;
        // The offer is declined in the first pass and accepted in the second. The order matters:
        // declining leaves the damaged copy in place for Open to run into.
        download = each == AttachmentOpener::Choice::Open;
        // saves is 2 after the two good rounds, so the first pass prepares "chosen 3". The later
        // check that no copy.pdf is there then cannot succeed merely for want of a folder.
        QDir().mkpath(folder.filePath(QStringLiteral("chosen %1").arg(saves + 1)));
        QSignalSpy finished(opener, &AttachmentOpener::finished);
        pane->onLinkClicked(link);
        ASSERT_TRUE(processEventsUntil([&] { return !finished.isEmpty(); }, 15000));
        // The second argument of the signal carries the reason, and it must be the same for saving
        // and for opening.
        EXPECT_EQ(finished.first().at(1).toString(),
                  QStringLiteral("The attachment (encrypted) file is corrupted"));
    }
    const QString corrupted = QStringLiteral("The attachment file is corrupted.\nWould you like to download it again?");
    EXPECT_EQ(offers, (QStringList{corrupted, corrupted}));
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("chosen 3/copy.pdf"))));
    // "Download": the damaged copy is gone and the record says it failed
    // until a download brings it (here there is no server to ask).
    EXPECT_FALSE(QFile::exists(damaged));
    EXPECT_TRUE(a->localPath.isEmpty() || !QFile::exists(a->localPath));
    EXPECT_EQ(a->status, ChatMessageAttachment::DownloadFailed);
    // Open was chosen in the second pass, yet nothing of the damaged file may reach the default
    // program.
    EXPECT_TRUE(opened.isEmpty());
}

} // namespace
} // namespace kivo::test

