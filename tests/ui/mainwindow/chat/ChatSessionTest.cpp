// The chat pane over a real session: signed in to the local test service,
// registered through a real Kamailio with the service's SIP side, the chat
// engine attached. What the page shows is read back from the page itself;
// afterwards every file the process left under HOME and the working folder
// is looked at.
#include "ChatSessionFixture.h"

#include "EventLoopWait.h"
#include "LogCapture.h"
#include "VerboseLogs.h"
#include "MessagingPeers.h"
#include "SheetRecorder.h"
#include "TempHome.h"
#include "Fault.h"

#include "core/connect/RiruDodevar.h"
#include "core/connect/store/DBHelperConversation.h"
#include "dao/ConversationDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/MessageStatusLogDao.h"
#include "dao/SipContactDao.h"
#include "session/HeadlessSession.h"
#include "util/SettingsHelper.h"
#include "util/UiThread.h"
#include "webclient/UserCredentials.h"
#include "webclient/WebClient.h"
#include "widget/ContactTextEdit.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QUuid>

namespace kivo::test {
namespace {

TEST_F(ChatSessionTest, AConversationShowsItsMessagesAndKeepsItsDraftAndNothingIsLeftInTheClear)
{
    const int conversationId = send(QStringLiteral("Bed 4 needs <b>review</b> & labs"));
    ASSERT_GT(conversationId, 0);
    EXPECT_EQ(send(QStringLiteral("Second note")), conversationId);

    pane = std::make_unique<ChatWidget>();
    pane->resize(920, 758);
    pane->setRiruDodevar(session->engine());
    QSignalSpy opened(pane.get(), &ChatWidget::conversationOpen);
    pane->openConversation(conversationId);
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(pane->currentConversation().kivoId, QStringLiteral("u2"));
    EXPECT_EQ(pageTexts(pane->form()->webView2),
              (QStringList{"Bed 4 needs <b>review</b> & labs", "Second note"}));

    // The draft outlives closing the pane.
    pane->form()->textEdit->setPlainText(QStringLiteral("Call me after rounds"));
    pane->closeConversation();
    EXPECT_EQ(pane->form()->textEdit->toPlainText(), QString());
    EXPECT_TRUE(pageTexts(pane->form()->webView2).isEmpty());
    pane->openConversation(conversationId);
    EXPECT_EQ(pane->form()->textEdit->toPlainText(), QStringLiteral("Call me after rounds"));
    EXPECT_EQ(pageTexts(pane->form()->webView2).size(), 2);

    // The page's scripts get no database and no local storage of their own.
    QWebFrame* frame = pane->form()->webView2->page()->mainFrame();
    EXPECT_EQ(frame->evaluateJavaScript(QStringLiteral("typeof window.openDatabase")).toString(),
              QStringLiteral("undefined"));
    frame->evaluateJavaScript(QStringLiteral("try { localStorage.setItem('k', 'secret'); } catch (e) {}"));

    pane.reset();
    session->logout();
    ASSERT_TRUE(
        processEventsUntil([&] { return session->state() == HeadlessSession::State::LoggedOut; }, 15000));

    QStringList plain;
    const QStringList homeFiles = filesUnder(home.path(), &plain);
    const QStringList workingFiles = filesUnder(workingFolder.path(), &plain);
    EXPECT_TRUE(plain.isEmpty()) << plain.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(workingFiles.isEmpty()) << workingFiles.join(QLatin1Char(' ')).toStdString();
    for (const QString& file : homeFiles) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_FALSE(file.contains(QStringLiteral("Databases.db")));
        EXPECT_FALSE(file.contains(QStringLiteral("WebpageIcons")));
        EXPECT_FALSE(file.contains(QStringLiteral("localstorage"), Qt::CaseInsensitive));
        EXPECT_FALSE(file.contains(QStringLiteral("ApplicationCache"), Qt::CaseInsensitive));
    }
    // The whole list, for the record of what a session leaves behind.
    std::cout << "Files under HOME after the session:\n  "
              << homeFiles.join(QStringLiteral("\n  ")).toStdString() << std::endl;
}

// The composer over a real session: Alice types and presses the send key, then
// drops a file on the pane and sends it; Bob, signing in afterwards, gets both
// from what the service kept for him.
TEST_F(ChatSessionTest, ATypedMessageAndADroppedFileReachASecondSession)
{
    const int conversationId = send(QStringLiteral("First note"));
    ASSERT_GT(conversationId, 0);
    ASSERT_TRUE(processEventsUntil([&] { return serviceSip->storedCount("u2") == 1; }, 10000));

    VerboseLogs verbose;
    LogCapture::instance().clear();
    pane = std::make_unique<ChatWidget>();
    pane->resize(920, 758);
    pane->setRiruDodevar(session->engine());
    pane->openConversation(conversationId);
    QSignalSpy sent(pane.get(), &ChatWidget::chatMessageSent);

    SpellTextEdit* input = pane->form()->textEdit;
    input->setFocus();
    QTest::keyClicks(input, QStringLiteral("Bed 4: labs <due> & ready"));
    QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(input->toPlainText(), QString());
    EXPECT_TRUE(processEventsUntil([&] { return serviceSip->storedCount("u2") == 2; }, 10000));

    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("ward round.txt"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("potassium 4.1");
    }
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    ASSERT_TRUE(mime.urls().first().toString().startsWith(QStringLiteral("file:///")));
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject*>(pane.get())->event(&drop);
    pane->sendMessage();
    ASSERT_EQ(sent.count(), 2);
    const auto withFile = sent.at(1).first().value<core::connect::ChatMessage>();
    ASSERT_EQ(withFile.attachments().size(), 1u);
    EXPECT_TRUE(processEventsUntil([&] { return !service.requests(QStringLiteral("put_file")).isEmpty(); }, 15000));
    EXPECT_TRUE(processEventsUntil([&] { return serviceSip->storedCount("u2") == 3; }, 15000));
    // The pane's and the engine's lines of the recipient and the file name
    // neither (names and file names may be patient data).
    const QString bobsName =
        KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("u2"), session->database()->database())
            .displayName();
    ASSERT_FALSE(bobsName.isEmpty());
    QStringList lines;
    for (const CapturedLine& line : LogCapture::instance().lines())
        if (line.level >= QsLogging::InfoLevel)
            lines << line.text;
    for (const char* told : {"Adding contact:", "Attaching file", "Creating attachment for"}) {
        const QStringList found = lines.filter(QLatin1String(told));
        EXPECT_FALSE(found.isEmpty()) << told;
        for (const QString& line : found) {
            EXPECT_FALSE(line.contains(bobsName)) << line.toStdString();
            EXPECT_FALSE(line.contains(QStringLiteral("ward round"))) << line.toStdString();
        }
    }

    ASSERT_NO_FATAL_FAILURE(signOutAliceAndMakeBobsSession());
    QStringList texts;
    int withAttachment = 0;
    QObject::connect(session.get(), &HeadlessSession::messageReceived,
                     [&](const core::connect::ChatMessage& m, const QString&) {
                         texts << m.text;
                         withAttachment += m.hasAttachment ? 1 : 0;
                     });
    session->start();
    ASSERT_TRUE(processEventsUntil([&] { return texts.size() >= 3; }, 30000)) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Bed 4: labs <due> & ready")));
    EXPECT_EQ(withAttachment, 1);
}

// A group chat the service refuses to create gives the user the pane and the
// typed text back.
TEST_F(ChatSessionTest, ARefusedGroupChatLeavesTheTypedTextInTheComposer)
{
    service.addFault(QStringLiteral("create_multiparty"), Fault::jsonError(500, QStringLiteral("No chats today")));
    pane = std::make_unique<ChatWidget>();
    pane->resize(920, 758);
    pane->setRiruDodevar(session->engine());
    pane->startNewConversation();
    // A third member known here; unknown ids are never recipients.
    ASSERT_NO_FATAL_FAILURE(storeHere(QStringLiteral("u3"), QStringLiteral("Carol"), QString()));
    ASSERT_TRUE(pane->addContact(QStringLiteral("u2")));
    ASSERT_TRUE(pane->addContact(QStringLiteral("u3")));
    SpellTextEdit* input = pane->form()->textEdit;
    input->setFocus();
    QTest::keyClicks(input, QStringLiteral("Handover at 7"));
    QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
    // While the service is asked, the pane waits with the text put aside.
    EXPECT_FALSE(pane->isEnabled());
    EXPECT_EQ(input->toPlainText(), QStringLiteral(" "));

    ASSERT_TRUE(processEventsUntil([&] { return pane->isEnabled(); }, 15000));
    EXPECT_EQ(input->toPlainText(), QStringLiteral("Handover at 7"));
    EXPECT_EQ(service.requests(QStringLiteral("create_multiparty")).size(), 1);
    EXPECT_EQ(pane->currentConversation().id, 0);
}

// A message to a person typed as an address waits for the invitation and then
// goes to the invited person's new account; a refused invitation gives the
// pane and the text back.
TEST_F(ChatSessionTest, ASendToAnAddressInvitesFirstAndARefusalKeepsTheText)
{
    pane = std::make_unique<ChatWidget>();
    pane->resize(920, 758);
    pane->setRiruDodevar(session->engine());
    SpellTextEdit* input = pane->form()->textEdit;
    SheetRecorder sheets;

    service.addFault(QStringLiteral("create_invitation"), Fault::jsonError(500, QStringLiteral("Not today")));
    pane->startNewConversation();
    ASSERT_TRUE(pane->addContact(QStringLiteral("new.person@example.org")));
    input->setPlainText(QStringLiteral("Welcome to the ward"));
    pane->sendMessage();
    EXPECT_FALSE(pane->isEnabled());
    ASSERT_TRUE(processEventsUntil([&] { return pane->isEnabled(); }, 15000));
    EXPECT_EQ(input->toPlainText(), QStringLiteral("Welcome to the ward"));
    EXPECT_EQ(service.requests(QStringLiteral("create_invitation")).size(), 1);

    service.clearFaults();
    QSignalSpy sent(pane.get(), &ChatWidget::chatMessageSent);
    pane->sendMessage();
    ASSERT_TRUE(processEventsUntil([&] { return !sent.isEmpty(); }, 15000));
    EXPECT_EQ(service.requests(QStringLiteral("create_invitation")).size(), 2);
    const auto message = sent.last().at(0).value<core::connect::ChatMessage>();
    EXPECT_EQ(message.text, QStringLiteral("Welcome to the ward"));
    EXPECT_TRUE(message.toUserId.startsWith(QStringLiteral("inv"))) << message.toUserId.toStdString();
    EXPECT_TRUE(pane->isEnabled());
    EXPECT_TRUE(input->toPlainText().trimmed().isEmpty());
    EXPECT_TRUE(sheets.texts.isEmpty()) << sheets.texts.join(QLatin1Char('|')).toStdString();
}

// The permission checks over the service: a conversation with a group Alice
// may not write to, or with a contact stored as removed, turns the composer
// off with the reason and asks the service again; the service's answer turns
// it back on once it allows writing, and leaves it off while it does not.
TEST_F(ChatSessionTest, ThePermissionChecksTurnTheComposerOffAndTheServicesAnswerOn)
{
    const QSqlDatabase db = QSqlDatabase::database();
    const auto storedConversation = [&db](const QString& kivoId, const QString& subject) {
        Conversation c;
        c.subject = subject;
        c.contactKivoId = kivoId;
        c.conversationUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        c.createdAt = QDateTime::currentDateTime().addSecs(-60);
        c.lastUpdated = QDateTime::currentDateTime();
        return ConversationDao::insert(c, db);
    };
    SipContact groupContact(SipContact::Group);
    groupContact.kivoId = QStringLiteral("g1");
    ASSERT_TRUE(SipContactDao::insertOrUpdate(groupContact, db));
    KivoGroup cardiology;
    cardiology.kivoId = QStringLiteral("g1");
    cardiology.name = QStringLiteral("Cardiology");
    ASSERT_TRUE(KivoGroupDao::insertOrUpdate(cardiology, db));
    const int groupConversation = storedConversation(QStringLiteral("g1"), QStringLiteral("Ward"));
    ASSERT_GT(groupConversation, 0);

    pane = std::make_unique<ChatWidget>();
    pane->resize(920, 758);
    pane->setRiruDodevar(session->engine());
    SpellTextEdit* input = pane->form()->textEdit;
    QSignalSpy groupAnswers(session->engine()->webClient(), &WebClient::getGroupInfoFinished);
    const QString groupReason =
        QStringLiteral("Cannot send a message: you are no longer allowed to communicate with this group (");

    // The service does not allow it either: the composer stays off.
    pane->openConversation(groupConversation);
    EXPECT_FALSE(input->isEnabled());
    EXPECT_TRUE(input->placeholderText().startsWith(groupReason)) << input->placeholderText().toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return !groupAnswers.isEmpty(); }, 15000));
    EXPECT_EQ(service.requests(QStringLiteral("get_group_info")).size(), 1);
    EXPECT_FALSE(input->isEnabled());
    EXPECT_FALSE(pane->form()->sendButton->isVisibleTo(pane.get()));

    // Once the service allows group messages, showing the conversation again
    // asks again and the answer turns the composer on.
    service.withState([](ServiceState& state) {
        TestGroup group = *state.group(QStringLiteral("g1"));
        group.canGroupMessage = true;
        state.addGroup(group);
    });
    pane->closeConversation();
    pane->openConversation(groupConversation);
    EXPECT_FALSE(input->isEnabled());
    ASSERT_TRUE(processEventsUntil([&] { return input->isEnabled(); }, 15000));
    EXPECT_EQ(service.requests(QStringLiteral("get_group_info")).size(), 2);
    EXPECT_TRUE(input->placeholderText().startsWith(QStringLiteral("Type a message here.")))
        << input->placeholderText().toStdString();
    EXPECT_TRUE(pane->form()->sendButton->isVisibleTo(pane.get()));
    EXPECT_TRUE(KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, QStringLiteral("g1"), db).canMessage);

    // Bob stored as removed: off with his name; the service still knows him
    // as a contact, and its answer turns the composer on.
    const int bobConversation = send(QStringLiteral("Before the change"));
    ASSERT_GT(bobConversation, 0);
    KivoUser bob = KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("u2"), db);
    ASSERT_FALSE(bob.kivoId.isEmpty());
    bob.accountStatus = KivoUser::Deleted;
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(bob, db));
    const int contactInfoBefore = service.requests(QStringLiteral("get_contact_info")).size();
    pane->openConversation(bobConversation);
    EXPECT_FALSE(input->isEnabled());
    EXPECT_EQ(input->placeholderText(), QStringLiteral("Cannot send a message: the recipient (") +
                                            bob.displayName() + QStringLiteral(") is no longer a contact"));
    ASSERT_TRUE(processEventsUntil([&] { return input->isEnabled(); }, 15000));
    EXPECT_EQ(service.requests(QStringLiteral("get_contact_info")).size(), contactInfoBefore + 1);
    EXPECT_NE(KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("u2"), db).accountStatus,
              KivoUser::Deleted);
    EXPECT_TRUE(input->placeholderText().startsWith(QStringLiteral("Type a message here.")));
}

class ChatActionsSessionTest : public ChatSessionTest
{
protected:
    ChatActionsSessionTest() { statusesToService = true; }

    // Answers "Yes" to the question the entry asks.
    void triggerMenuEntry(const QString& uuid, const QString& text)
    {
        SheetRecorder sheets;
        sheets.answer = true;
        std::unique_ptr<QMenu> menu(pane->createMessageMenu(uuid, nullptr));
        ASSERT_TRUE(menu) << uuid.toStdString();
        for (QAction* action : menu->actions())
            if (action->text() == text)
                action->trigger();
        EXPECT_EQ(sheets.texts.size(), 1) << text.toStdString();
    }

    static int serviceStatusCount(const testservice::ServiceSip& sip, const QString& uuid, const QByteArray& to,
                                  const QByteArray& status)
    {
        int n = 0;
        for (const auto& s : sip.statuses())
            n += s.callId == uuid.toLatin1() && s.to == to && s.from == "u1" && s.status == status ? 1 : 0;
        return n;
    }
};

// Alice recalls one message and deletes another from the pane's menu. Both
// statuses reach the service; the deletion comes back to her own devices
// only. Bob, signing in afterwards, finds the recalled message emptied and
// the deleted one still there.
TEST_F(ChatActionsSessionTest, RecallAndDeleteReachTheServiceAndTheSecondSession)
{
    QString error;
    const auto toRecall = session->sendText(QStringLiteral("u2"), QStringLiteral("Wrong bed: 12"), &error);
    ASSERT_TRUE(toRecall) << error.toStdString();
    const auto toDelete = session->sendText(QStringLiteral("u2"), QStringLiteral("Bed 14 <b>stable</b>"), &error);
    ASSERT_TRUE(toDelete) << error.toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return serviceSip->storedCount("u2") == 2; }, 10000));
    const QString recalled = toRecall->metadata.uuid;
    const QString deleted = toDelete->metadata.uuid;

    pane = std::make_unique<ChatWidget>();
    pane->resize(920, 758);
    pane->setRiruDodevar(session->engine());
    pane->openConversation(toRecall->conversationId);
    ASSERT_EQ(pageTexts(pane->form()->webView2), (QStringList{"Wrong bed: 12", "Bed 14 <b>stable</b>"}));

    ASSERT_NO_FATAL_FAILURE(triggerMenuEntry(recalled, QStringLiteral("Recall")));
    ASSERT_NO_FATAL_FAILURE(triggerMenuEntry(deleted, QStringLiteral("Delete")));
    EXPECT_TRUE(processEventsUntil(
        [&] {
            return serviceStatusCount(*serviceSip, recalled, "u2", "deleted; reason=recall") == 1 &&
                   serviceStatusCount(*serviceSip, deleted, "u1", "deleted; reason=user") == 1;
        },
        10000));
    // Both statuses were taken (220), so Alice's rows say they were told.
    const QSqlDatabase aliceDb = session->engine()->database();
    EXPECT_TRUE(processEventsUntil(
        [&] {
            return core::connect::DBHelperConversation::getMessageWithUuid(recalled, aliceDb)->recallStatus == 2 &&
                   core::connect::DBHelperConversation::getMessageWithUuid(deleted, aliceDb)->deleted == 2;
        },
        10000));
    EXPECT_EQ(pageTexts(pane->form()->webView2).size(), 1);
    EXPECT_FALSE(pane->messageModel()->message(deleted));

    ASSERT_NO_FATAL_FAILURE(signOutAliceAndMakeBobsSession());
    int received = 0;
    QObject::connect(session.get(), &HeadlessSession::messageReceived,
                     [&](const core::connect::ChatMessage&, const QString&) { ++received; });
    session->start();
    ASSERT_TRUE(processEventsUntil([&] { return received >= 2; }, 30000)) << received;
    const auto row = [&](const QString& uuid) {
        return core::connect::DBHelperConversation::getMessageWithUuid(uuid, session->engine()->database());
    };
    ASSERT_TRUE(processEventsUntil([&] { return row(recalled) && row(recalled)->recallStatus == 2; }, 15000));
    EXPECT_EQ(row(recalled)->text, QStringLiteral("Message recalled by the sender"));
    ASSERT_TRUE(row(deleted));
    EXPECT_EQ(row(deleted)->deleted, 0);
    EXPECT_EQ(row(deleted)->text, QStringLiteral("Bed 14 <b>stable</b>"));
}

// The store refuses Alice's recall and her deletion (a trigger stands for a
// full disk): the pane tells her each time, the page keeps the message as it
// was, and no status leaves.
TEST_F(ChatActionsSessionTest, ARecallOrDeletionTheStoreRefusesIsToldAndNothingLeaves)
{
    QString error;
    const auto sent = session->sendText(QStringLiteral("u2"), QStringLiteral("Wrong bed: 12"), &error);
    ASSERT_TRUE(sent) << error.toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return serviceSip->storedCount("u2") == 1; }, 10000));
    const QString uuid = sent->metadata.uuid;
    pane = std::make_unique<ChatWidget>();
    pane->resize(920, 758);
    pane->setRiruDodevar(session->engine());
    pane->openConversation(sent->conversationId);
    const QSqlDatabase aliceDb = session->engine()->database();
    ASSERT_TRUE(QSqlQuery(aliceDb).exec(
        QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON message WHEN OLD.id = %1 "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END")
            .arg(sent->id)));

    struct Case
    {
        const char* entry;
        const char* told;
    };
    const Case cases[] = {
        {"Recall", "The message could not be recalled. Please try again."},
        {"Delete", "The message could not be deleted. Please try again."},
    };
    for (const Case& c : cases) {
        SheetRecorder sheets;
        sheets.answer = true;
        std::unique_ptr<QMenu> menu(pane->createMessageMenu(uuid, nullptr));
        ASSERT_TRUE(menu);
        for (QAction* action : menu->actions())
            if (action->text() == QLatin1String(c.entry))
                action->trigger();
        ASSERT_EQ(sheets.texts.size(), 2) << c.entry;
        EXPECT_EQ(sheets.texts.at(1), QString::fromLatin1(c.told));
    }
    EXPECT_EQ(pageTexts(pane->form()->webView2), QStringList{QStringLiteral("Wrong bed: 12")});
    EXPECT_EQ(statusShown(pane->form()->webView2, uuid).contains(QStringLiteral("Recall")), false);
    const auto row = core::connect::DBHelperConversation::getMessageWithUuid(uuid, aliceDb);
    EXPECT_EQ(row->recallStatus, 0);
    EXPECT_EQ(row->deleted, 0);
    // Nothing went: a status would reach the service at once.
    processEventsFor(500);
    EXPECT_TRUE(serviceSip->statuses().isEmpty());
}

// The service can deliver neither Alice's recall nor her deletion (it
// answers 404): both are given up. The recalled message says on the page
// that its recall did not reach everyone, and both status logs keep why.
TEST_F(ChatActionsSessionTest, ARecallAndADeletionGivenUpAreShownAsNotDelivered)
{
    QString error;
    const auto toRecall = session->sendText(QStringLiteral("u2"), QStringLiteral("Wrong bed: 12"), &error);
    ASSERT_TRUE(toRecall) << error.toStdString();
    const auto toDelete = session->sendText(QStringLiteral("u2"), QStringLiteral("Bed 14 stable"), &error);
    ASSERT_TRUE(toDelete) << error.toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return serviceSip->storedCount("u2") == 2; }, 10000));
    // A 404 is final at once (not the minute after a registration when it
    // may pass).
    core::connect::DeliveryRetries::Settings retries;
    retries.notFoundAfterRegistrationMs = 0;
    session->engine()->setRetrySettings(retries);
    serviceSip->setDeletedStatusAnswer(404);
    QStringList notDelivered;
    QObject::connect(session->engine(), &core::connect::RiruDodevar::chatMessageDeletionNotDelivered,
                     [&](const QString& uuid, int) { notDelivered << uuid; });

    pane = std::make_unique<ChatWidget>();
    pane->resize(920, 758);
    pane->setRiruDodevar(session->engine());
    pane->openConversation(toRecall->conversationId);
    const QString recalled = toRecall->metadata.uuid;
    const QString deleted = toDelete->metadata.uuid;
    ASSERT_NO_FATAL_FAILURE(triggerMenuEntry(recalled, QStringLiteral("Recall")));
    ASSERT_NO_FATAL_FAILURE(triggerMenuEntry(deleted, QStringLiteral("Delete")));

    const QSqlDatabase aliceDb = session->engine()->database();
    const auto row = [&](const QString& uuid) {
        return core::connect::DBHelperConversation::getMessageWithUuid(uuid, aliceDb);
    };
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return row(recalled)->recallStatus == core::connect::RiruDodevar::ReportGivenUp &&
                   row(deleted)->deleted == core::connect::RiruDodevar::ReportGivenUp;
        },
        15000));
    EXPECT_EQ(statusShown(pane->form()->webView2, recalled), QStringLiteral("Recall did not reach everyone"));
    EXPECT_EQ(notDelivered, QStringList{deleted});
    const auto logged = [&](int id, const QString& text) {
        for (const MessageStatusLog::Entry& entry : MessageStatusLogDao::selectOneById(id, aliceDb).entries)
            if (entry.status == 404 && entry.text == text)
                return true;
        return false;
    };
    EXPECT_TRUE(logged(row(recalled)->id, QStringLiteral("Recall did not reach everyone")));
    EXPECT_TRUE(logged(row(deleted)->id, QStringLiteral("Deletion did not reach your other devices")));
}

// Opening a conversation whose contact has no key yet fetches it while the
// user writes: the first message then leaves without a download of its own.
TEST_F(ChatSessionTest, OpeningAConversationFetchesAMissingKeyBeforeTheFirstMessage)
{
    const QSqlDatabase db = QSqlDatabase::database();
    ASSERT_TRUE(SipContactDao::selectOneBy(SipContactDao::ContactKivoId, QStringLiteral("u2"), db)
                    .publicKey.isEmpty());
    Conversation conversation;
    conversation.contactKivoId = QStringLiteral("u2");
    conversation.contactType = SipContact::User;
    conversation.conversationUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    conversation.createdAt = conversation.lastUpdated = QDateTime::currentDateTimeUtc();
    const int conversationId = ConversationDao::insert(conversation, db);
    ASSERT_GT(conversationId, 0);
    EXPECT_EQ(service.requestCount(QStringLiteral("get_contact_pubkey")), 0);

    pane = std::make_unique<ChatWidget>();
    pane->setRiruDodevar(session->engine());
    pane->openConversation(conversationId);
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return !SipContactDao::selectOneBy(SipContactDao::ContactKivoId, QStringLiteral("u2"), db)
                        .publicKey.isEmpty();
        },
        15000));
    // Opening it again asks for nothing: the key is there.
    pane->closeConversation();
    pane->openConversation(conversationId);

    EXPECT_EQ(send(QStringLiteral("First note")), conversationId);
    ASSERT_TRUE(processEventsUntil([&] { return serviceSip->storedCount("u2") == 1; }, 10000));
    EXPECT_EQ(service.requestCount(QStringLiteral("get_contact_pubkey")), 1);
}

class ChatParticipantsSessionTest : public ChatSessionTest
{
protected:
    ChatParticipantsSessionTest()
    {
        morePeople << MessagingPeers::person(QStringLiteral("u3"), QStringLiteral("Carol"), QStringLiteral("Carol-pw-3"));
    }

    static KivoUser stored(const QString& kivoId)
    {
        return KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, QSqlDatabase::database());
    }

    // Edits the chips to exactly these people and presses Done; the question
    // that follows is answered with "Modify Existing".
    void changeParticipantsTo(const QStringList& kivoIds, SheetRecorder& sheets)
    {
        // What the menu's "Edit participants" does (the header's button opens the menu).
        pane->onEditParticipantsClicked();
        ASSERT_EQ(pane->state(), ChatWidget::StateEditing);
        pane->form()->participantsEdit->clear();
        for (const QString& id : kivoIds)
            pane->form()->participantsEdit->addContact(KivoContact(stored(id)));
        sheets.extra = true;
        QTest::mouseClick(pane->form()->doneParticipantsEditButton, Qt::LeftButton);
    }

    QStringList recipients() const
    {
        QStringList ids = pane->selectedContactIds().values();
        ids.sort();
        return ids;
    }
};

// "Modify Existing" on a conversation with Bob makes it a group chat at the
// service, keeps what Alice had typed, and the next send goes to the chat.
// A second change names a person the service does not know: it is left out,
// said so, and the change is asked for again. A third takes Carol out. The
// service's own copy, changed behind Alice's back, comes back to the pane.
TEST_F(ChatParticipantsSessionTest, ModifyExistingChangesTheChatAtTheServiceAndTheNextSendGoesThere)
{
    const int conversationId = send(QStringLiteral("First note"));
    ASSERT_GT(conversationId, 0);
    ASSERT_TRUE(processEventsUntil([&] { return !stored(QStringLiteral("u3")).kivoId.isEmpty(); }, 15000));
    // Dave is known here only; the service has never heard of him.
    ASSERT_NO_FATAL_FAILURE(storeHere(QStringLiteral("u9"), QStringLiteral("Dave"), QStringLiteral("Nobody")));

    pane = std::make_unique<ChatWidget>();
    pane->resize(920, 758);
    pane->setRiruDodevar(session->engine());
    const int presenceBefore = service.requestCount(QStringLiteral("get_presence_status"));
    pane->openConversation(conversationId);
    // Bob's presence is asked for, never Alice's own.
    ASSERT_TRUE(processEventsUntil(
        [&] { return service.requestCount(QStringLiteral("get_presence_status")) > presenceBefore; }, 15000));
    for (const HttpRequest& request : service.requests(QStringLiteral("get_presence_status")))
        EXPECT_EQ(request.data.value(QStringLiteral("kivo_id")).toString(), QStringLiteral("u2"));

    SpellTextEdit* input = pane->form()->textEdit;
    input->setFocus();
    QTest::keyClicks(input, QStringLiteral("Draft for the team"));
    QSignalSpy sent(pane.get(), &ChatWidget::chatMessageSent);
    QSignalSpy changed(pane.get(), &ChatWidget::conversationParticipantsChanged);
    SheetRecorder sheets;

    ASSERT_NO_FATAL_FAILURE(changeParticipantsTo({QStringLiteral("u2"), QStringLiteral("u3")}, sheets));
    EXPECT_EQ(sheets.texts,
              QStringList{QStringLiteral("Do you want to modify the existing conversation or create a new one?")});
    ASSERT_TRUE(processEventsUntil([&] { return pane->isEnabled(); }, 15000));
    ASSERT_EQ(service.requestCount(QStringLiteral("create_multiparty")), 1);
    const QString chatId = pane->currentConversation().kivoId;
    ASSERT_TRUE(chatId.startsWith(QStringLiteral("mp"))) << chatId.toStdString();
    EXPECT_EQ(serviceParticipants(chatId), (QStringList{"u1", "u2", "u3"}));
    EXPECT_EQ(pane->currentConversation().id, conversationId);
    EXPECT_EQ(ConversationDao::selectOneBy(ConversationDao::Id, conversationId, QSqlDatabase::database())
                  .contactKivoId,
              chatId);
    EXPECT_EQ(recipients(), (QStringList{"u1", "u2", "u3"}));
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_EQ(changed.last().at(0).toInt(), conversationId);
    // Editing sent nothing, and the typed text waits for the send key.
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(input->toPlainText(), QStringLiteral("Draft for the team"));

    input->setFocus();
    QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
    ASSERT_EQ(sent.count(), 1);
    auto message = sent.last().at(0).value<core::connect::ChatMessage>();
    EXPECT_EQ(message.toUserId, chatId);
    EXPECT_EQ(message.conversationId, conversationId);
    EXPECT_EQ(message.text, QStringLiteral("Draft for the team"));
    EXPECT_TRUE(input->toPlainText().trimmed().isEmpty());

    // Dave is left out by the service; Alice is told, and the change is made
    // again without him.
    sheets.texts.clear();
    ASSERT_NO_FATAL_FAILURE(changeParticipantsTo(
        {QStringLiteral("u1"), QStringLiteral("u2"), QStringLiteral("u3"), QStringLiteral("u9")}, sheets));
    ASSERT_TRUE(processEventsUntil(
        [&] { return service.requestCount(QStringLiteral("modify_multiparty")) == 2 && pane->isEnabled(); }, 15000));
    EXPECT_EQ(sheets.texts,
              (QStringList{QStringLiteral("Do you want to modify the existing conversation or create "
                                          "a new one?"),
                           QStringLiteral(
                               "Following participants were removed as they were not among your "
                               "contacts:\nNobody, Dave")}));
    EXPECT_EQ(recipients(), (QStringList{"u1", "u2", "u3"}));
    EXPECT_EQ(serviceParticipants(chatId), (QStringList{"u1", "u2", "u3"}));

    // Carol goes; the next message goes to the changed chat.
    const int changesBefore = changed.count();
    ASSERT_NO_FATAL_FAILURE(changeParticipantsTo({QStringLiteral("u1"), QStringLiteral("u2")}, sheets));
    ASSERT_TRUE(processEventsUntil(
        [&] { return service.requestCount(QStringLiteral("modify_multiparty")) == 3 && pane->isEnabled(); }, 15000));
    EXPECT_EQ(serviceParticipants(chatId), (QStringList{"u1", "u2"}));
    EXPECT_EQ(pane->currentConversation().participantIds, (QSet<QString>{"u1", "u2"}));
    EXPECT_EQ(changed.count(), changesBefore + 1);
    input->setFocus();
    QTest::keyClicks(input, QStringLiteral("Only us now"));
    QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
    ASSERT_EQ(sent.count(), 2);
    message = sent.last().at(0).value<core::connect::ChatMessage>();
    EXPECT_EQ(message.toUserId, chatId);
    EXPECT_EQ(message.text, QStringLiteral("Only us now"));

    // Bob adds Carol back at the service; the service's copy reaches the pane.
    service.withState([&](ServiceState& state) { state.chats.multiparties[chatId].participants << "u3"; });
    session->engine()->webClient()->getMultipartyChat(chatId, {}, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return recipients().size() == 3; }, 15000));
    EXPECT_EQ(recipients(), (QStringList{"u1", "u2", "u3"}));
    EXPECT_EQ(changed.count(), changesBefore + 2);
    EXPECT_EQ(service.requestCount(QStringLiteral("create_multiparty")), 1);

    // Bob takes Alice out: the service's answer (105) leaves her out here too.
    service.withState([&](ServiceState& state) { state.chats.multiparties[chatId].participants.removeAll("u1"); });
    session->engine()->webClient()->getMultipartyChat(chatId, {}, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return !recipients().contains(QStringLiteral("u1")); }, 15000));
    // Bob takes her back; her Edit is refused on the stored copy, which is
    // asked for again and lets her edit the next time.
    service.withState([&](ServiceState& state) { state.chats.multiparties[chatId].participants << "u1"; });
    sheets.texts.clear();
    sheets.extra = false;
    const int fetches = service.requestCount(QStringLiteral("get_multiparty"));
    pane->onEditParticipantsClicked();
    EXPECT_EQ(sheets.texts, QStringList{QStringLiteral("You are no longer a participant of this conversation")});
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return service.requestCount(QStringLiteral("get_multiparty")) > fetches &&
                   recipients().contains(QStringLiteral("u1"));
        },
        15000));
    pane->onEditParticipantsClicked();
    EXPECT_EQ(pane->state(), ChatWidget::StateEditing);
    EXPECT_EQ(sheets.texts.size(), 1);
}

// A recipient picked in a new conversation's editor has the key fetched as
// the name becomes a chip, before anything is sent; the send then needs no
// download of its own.
TEST_F(ChatSessionTest, ARecipientPickedInANewConversationHasTheKeyFetchedBeforeSend)
{
    const QSqlDatabase db = QSqlDatabase::database();
    const auto keyOfU2 = [&] {
        return SipContactDao::selectOneBy(SipContactDao::ContactKivoId, QStringLiteral("u2"), db).publicKey;
    };
    ASSERT_TRUE(keyOfU2().isEmpty());
    // The contacts arrive after the registration the fixture waits for; a
    // user not stored yet would still have a display name ("Kivo ID ").
    KivoUser u2;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            u2 = KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("u2"), db);
            return !u2.kivoId.isEmpty();
        },
        15000));

    pane = std::make_unique<ChatWidget>();
    pane->setRiruDodevar(session->engine());
    pane->startNewConversation();
    auto* editor = pane->findChild<ContactTextEdit*>(QStringLiteral("participantsEdit"));
    ASSERT_NE(editor, nullptr);
    // What picking the name from the editor's completion does.
    editor->addContact(KivoContact(u2));
    ASSERT_EQ(editor->kivoIds(), QSet<QString>{QStringLiteral("u2")});
    ASSERT_TRUE(processEventsUntil([&] { return !keyOfU2().isEmpty(); }, 15000));
    EXPECT_EQ(service.requestCount(QStringLiteral("get_contact_pubkey")), 1);
    EXPECT_EQ(serviceSip->storedCount("u2"), 0);

    send(QStringLiteral("First note"));
    ASSERT_TRUE(processEventsUntil([&] { return serviceSip->storedCount("u2") == 1; }, 10000));
    EXPECT_EQ(service.requestCount(QStringLiteral("get_contact_pubkey")), 1);
}

} // namespace
} // namespace kivo::test
