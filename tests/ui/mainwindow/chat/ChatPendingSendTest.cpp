// The user moves on while a send waits for the service: a group chat being
// created, a participant change of a multiparty chat, an invitation of a
// person typed as an address; the user opens another conversation, closes
// the pane, starts a chat with a contact or logs out (the main window, and
// the pane with it, goes); the service answers yes, no, or never (the client
// then gives up). The text is sent only to the participants it was typed
// for, or comes back in that conversation's draft, and no other draft
// changes. One session per kind, one pane per case.
#include "ChatSessionFixture.h"

#include "Fault.h"
#include "PdfText.h"
#include "RequestTimeouts.h"
#include "StoredMessages.h"

#include "dao/KivoUserDao.h"
#include "ui/mainwindow/chat/ExtPrintPreviewDialog.h"
#include "webclient/WebClient.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

namespace kivo::test {
namespace {

enum class Kind { GroupChatCreation, ParticipantChange, Invitation };
enum class Move { OpensAnotherConversation, ClosesThePane, StartsAChatWithAContact, LogsOut };
enum class Answer { Yes, No, Never };

const char* name(Move move)
{
    switch (move) {
    case Move::OpensAnotherConversation:
        return "opens another conversation";
    case Move::ClosesThePane:
        return "closes the pane";
    case Move::StartsAChatWithAContact:
        return "starts a chat with a contact";
    case Move::LogsOut:
        return "logs out";
    }
    return "";
}

const char* name(Answer answer)
{
    switch (answer) {
    case Answer::Yes:
        return "yes";
    case Answer::No:
        return "no";
    case Answer::Never:
        return "never";
    }
    return "";
}

class ChatPendingSendTest : public ChatSessionTest
{
protected:
    ChatPendingSendTest()
    {
        morePeople << MessagingPeers::person(QStringLiteral("u3"), QStringLiteral("Carol"),
                                             QStringLiteral("Carol-pw-3"))
                   << MessagingPeers::person(QStringLiteral("u4"), QStringLiteral("Dave"),
                                             QStringLiteral("Dave-pw-4"));
    }

    void SetUp() override
    {
        ChatSessionTest::SetUp();
        if (HasFatalFailure())
            return;
        // Bob's conversation, the one the user moves to; its draft must stay.
        bobConversation = send(QStringLiteral("Hello Bob"));
        ASSERT_GT(bobConversation, 0);
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return !stored(QStringLiteral("u3")).kivoId.isEmpty() &&
                       !stored(QStringLiteral("u4")).kivoId.isEmpty();
            },
            15000));
    }

    static KivoUser stored(const QString& kivoId)
    {
        return KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, QSqlDatabase::database());
    }

    static QString operation(Kind kind)
    {
        switch (kind) {
        case Kind::GroupChatCreation:
            return QStringLiteral("create_multiparty");
        case Kind::ParticipantChange:
            return QStringLiteral("modify_multiparty");
        case Kind::Invitation:
            return QStringLiteral("create_invitation");
        }
        return QString();
    }

    SpellTextEdit* input() const { return pane->form()->textEdit; }
    QStringList shownTexts() const { return pageTexts(pane->form()->webView2); }

    // A new pane in which Bob's conversation has a draft, as the main
    // window's pane after the user wrote to Bob and went on.
    void freshPane()
    {
        pane = std::make_unique<ChatWidget>();
        pane->resize(920, 758);
        pane->setRiruDodevar(session->engine());
        pane->openConversation(bobConversation);
        input()->setPlainText(bobsDraft);
    }

    // A group chat with Bob and Carol, made by a send of the pane and shown.
    void showNewGroupChat(int serial, QString* chatId)
    {
        pane->startNewConversation();
        ASSERT_TRUE(pane->addContact(QStringLiteral("u2")));
        ASSERT_TRUE(pane->addContact(QStringLiteral("u3")));
        input()->setPlainText(QStringLiteral("Group chat %1").arg(serial));
        session->engine()->setPendingRequestTimeoutMs(answeredTimeoutMs);
        pane->sendMessage();
        ASSERT_TRUE(processEventsUntil(
            [&] { return pane->isEnabled() && pane->currentConversation().id > 0; }, 15000));
        *chatId = pane->currentConversation().kivoId;
        ASSERT_TRUE(chatId->startsWith(QStringLiteral("mp"))) << chatId->toStdString();
    }

    // The user's Send of `text` for this kind; the draft key it is typed under.
    void sendThatWaits(Kind kind, int serial, const QString& text, QString* key, QString* chatId,
                       int* conversationId)
    {
        switch (kind) {
        case Kind::GroupChatCreation:
            pane->startNewConversation();
            ASSERT_TRUE(pane->addContact(QStringLiteral("u2")));
            ASSERT_TRUE(pane->addContact(QStringLiteral("u3")));
            *key = ChatWidget::draftKeyFor(QString(), {QStringLiteral("u2"), QStringLiteral("u3")});
            break;
        case Kind::ParticipantChange: {
            ASSERT_NO_FATAL_FAILURE(showNewGroupChat(serial, chatId));
            *conversationId = pane->currentConversation().id;
            *key = *chatId;
            // Dave dropped on the pane joins the recipients of the next send.
            QMimeData mime;
            mime.setData(QStringLiteral("application/contact"), "u4");
            QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            static_cast<QObject*>(pane.get())->event(&drop);
            ASSERT_TRUE(pane->hasContact(QStringLiteral("u4")));
            break;
        }
        case Kind::Invitation:
            pane->startNewConversation();
            *key = QStringLiteral("new.person.%1@example.org").arg(serial);
            ASSERT_TRUE(pane->addContact(*key));
            break;
        }
        input()->setPlainText(text);
        session->engine()->setPendingRequestTimeoutMs(caseTimeoutMs);
        pane->sendMessage();
        ASSERT_EQ(pane->pendingSends().size(), 1);
        EXPECT_FALSE(pane->isEnabled());
        EXPECT_EQ(pane->pendingSends().first().draftKey, *key);
    }

    void moveOn(Move move)
    {
        switch (move) {
        case Move::OpensAnotherConversation:
            pane->openConversation(bobConversation);
            break;
        case Move::ClosesThePane:
            pane->closeConversation();
            break;
        case Move::StartsAChatWithAContact:
            // What the roster's contact and the hint frame's "Start New
            // Conversation" do.
            pane->startChatWithContact(QStringLiteral("u3"), false, false);
            pane->actuallyStartChatWithContact();
            break;
        case Move::LogsOut:
            pane.reset();
            break;
        }
    }

    void runTable(Kind kind)
    {
        int serial = 0;
        for (const Move move : {Move::OpensAnotherConversation, Move::ClosesThePane,
                                Move::StartsAChatWithAContact, Move::LogsOut}) {
            for (const Answer answer : {Answer::Yes, Answer::No, Answer::Never}) {
                ++serial;
                SCOPED_TRACE(std::string(name(move)) + ", the service answers " + name(answer));
                ASSERT_NO_FATAL_FAILURE(runCase(kind, move, answer, serial));
            }
        }
        // Long after: every text that went is there once, and nothing of a
        // pane that went with the logout was sent at all.
        for (const QString& text : qAsConst(sentTexts))
            EXPECT_EQ(messagesWithText(text).size(), 1) << text.toStdString();
        for (const QString& text : qAsConst(unsentTexts))
            EXPECT_TRUE(messagesWithText(text).isEmpty()) << text.toStdString();
    }

    void runCase(Kind kind, Move move, Answer answer, int serial)
    {
        ASSERT_NO_FATAL_FAILURE(freshPane());
        const QString text = QStringLiteral("Case %1: potassium 5.9, repeat at noon").arg(serial);
        // The engine gives up a multiparty request the service never answers;
        // one that is answered is never given up, however loaded the machine.
        caseTimeoutMs = answer == Answer::Never ? 500 : answeredTimeoutMs;
        const int requestsBefore = service.requestCount(operation(kind));
        switch (answer) {
        case Answer::Yes:
            service.addFault(operation(kind), Fault::hold());
            break;
        case Answer::No:
            service.addFault(operation(kind), Fault::jsonError(500, QStringLiteral("Not today")));
            break;
        case Answer::Never:
            service.addFault(operation(kind), Fault::silence());
            break;
        }
        QString key;
        QString chatId;
        int conversationId = 0;
        ASSERT_NO_FATAL_FAILURE(sendThatWaits(kind, serial, text, &key, &chatId, &conversationId));
        std::unique_ptr<QSignalSpy> sent;
        moveOn(move);
        if (pane) {
            sent = std::make_unique<QSignalSpy>(pane.get(), &ChatWidget::chatMessageSent);
            // Moving on sent nothing and filed the text nowhere else.
            EXPECT_TRUE(pane->isEnabled());
            EXPECT_TRUE(messagesWithText(text).isEmpty());
            EXPECT_EQ(pane->draft(QStringLiteral("u2")), bobsDraft);
            EXPECT_FALSE(input()->toPlainText().contains(text));
            if (move == Move::OpensAnotherConversation) {
                EXPECT_EQ(input()->toPlainText(), bobsDraft);
            }
        }

        switch (answer) {
        case Answer::Yes:
            ASSERT_TRUE(processEventsUntil(
                [&] { return service.requestCount(operation(kind)) > requestsBefore; }, 15000));
            EXPECT_EQ(service.releaseHeld(operation(kind)), 1);
            break;
        case Answer::No:
            break;
        case Answer::Never:
            // The silence is the service's answer to this request, not to a later one.
            ASSERT_TRUE(processEventsUntil(
                [&] { return service.requestCount(operation(kind)) > requestsBefore; }, 15000));
            if (kind == Kind::Invitation) {
                // Until the client has given up every try, so that none
                // takes the next case's answer.
                ASSERT_TRUE(processEventsUntil(
                    [&] {
                        timeouts->expire();
                        return (!pane || pane->pendingSends().isEmpty()) &&
                               session->engine()->webClient()->outstandingRequestCount() == 0;
                    },
                    15000));
            }
            break;
        }

        if (!pane) {
            // The pane, and every draft with it, went at the logout: nothing
            // may go out on its behalf.
            unsentTexts << text;
            return;
        }
        ASSERT_TRUE(processEventsUntil([&] { return pane->pendingSends().isEmpty(); }, 15000));
        EXPECT_EQ(pane->draft(QStringLiteral("u2")), bobsDraft);
        EXPECT_TRUE(pane->draft(QStringLiteral("u3")).isEmpty());
        if (move == Move::OpensAnotherConversation)
            EXPECT_EQ(input()->toPlainText(), bobsDraft);
        else
            EXPECT_FALSE(input()->toPlainText().contains(text));

        if (answer != Answer::Yes) {
            // Back in the draft of the conversation it was typed in, sent nowhere.
            EXPECT_EQ(pane->draft(key), text);
            EXPECT_TRUE(messagesWithText(text).isEmpty());
            EXPECT_TRUE(sent->isEmpty());
            unsentTexts << text;
            return;
        }
        ASSERT_TRUE(processEventsUntil([&] { return !messagesWithText(text).isEmpty(); }, 15000));
        const QList<QPair<QString, int>> stored = messagesWithText(text);
        ASSERT_EQ(stored.size(), 1);
        ASSERT_EQ(sent->size(), 1);
        EXPECT_EQ(sent->first().first().value<core::connect::ChatMessage>().text, text);
        EXPECT_TRUE(pane->draft(key).isEmpty());
        const QString recipient = stored.first().first;
        switch (kind) {
        case Kind::GroupChatCreation:
            ASSERT_TRUE(recipient.startsWith(QStringLiteral("mp"))) << recipient.toStdString();
            EXPECT_EQ(serviceParticipants(recipient), (QStringList{"u1", "u2", "u3"}));
            break;
        case Kind::ParticipantChange:
            EXPECT_EQ(recipient, chatId);
            EXPECT_EQ(stored.first().second, conversationId);
            EXPECT_EQ(serviceParticipants(chatId), (QStringList{"u1", "u2", "u3", "u4"}));
            break;
        case Kind::Invitation:
            EXPECT_TRUE(recipient.startsWith(QStringLiteral("inv"))) << recipient.toStdString();
            break;
        }
        EXPECT_NE(stored.first().second, bobConversation);
        sentTexts << text;
    }

    const QString bobsDraft = QStringLiteral("Draft for Bob: call me after rounds");
    static constexpr int answeredTimeoutMs = 120000;
    int caseTimeoutMs = answeredTimeoutMs;
    int bobConversation = 0;
    std::unique_ptr<RequestTimeouts> timeouts;
    QStringList sentTexts;
    QStringList unsentTexts;
};

TEST_F(ChatPendingSendTest, TheUserMovesOnWhileAGroupChatIsCreated)
{
    runTable(Kind::GroupChatCreation);
}

TEST_F(ChatPendingSendTest, TheUserMovesOnWhileTheParticipantsChange)
{
    runTable(Kind::ParticipantChange);
}

TEST_F(ChatPendingSendTest, TheUserMovesOnWhileAnInvitationIsMade)
{
    // The web client gives up a request the service never answers when the
    // test moves its clock.
    timeouts = std::make_unique<RequestTimeouts>(*session->engine()->webClient());
    runTable(Kind::Invitation);
}

// Printing right after a send that started a new conversation, and after a
// group chat a send created: the printout holds that conversation's messages
// only, each once.
TEST_F(ChatPendingSendTest, APrintoutAfterASendHoldsOnlyThatConversationEachMessageOnce)
{
    ASSERT_NO_FATAL_FAILURE(freshPane());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    int printed = 0;
    // What the print button shows, exported to a PDF file and read back.
    const auto print = [&] {
        const QString path = folder.filePath(QStringLiteral("print-%1.pdf").arg(++printed));
        QTimer::singleShot(0, [&, path] {
            auto* dialog = qobject_cast<ExtPrintPreviewDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            dialog->setFileNameProvider([path](QWidget*) { return path; });
            dialog->exportToPdfAction()->trigger();
        });
        pane->form()->printButton->click();
        return pdfText(path);
    };
    ASSERT_EQ(shownTexts(), QStringList{QStringLiteral("Hello Bob")});

    // From Bob's conversation to a new one with Carol.
    pane->startNewConversation();
    ASSERT_TRUE(pane->addContact(QStringLiteral("u3")));
    input()->setPlainText(QStringLiteral("Carol: bed 7 is yours"));
    pane->sendMessage();
    ASSERT_GT(pane->currentConversation().id, 0);
    QString text = print();
    EXPECT_EQ(text.count(QStringLiteral("Carol: bed 7 is yours")), 1) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Hello Bob"))) << text.toStdString();

    // A group chat made by the send: the stand-in gives way to the message.
    pane->startNewConversation();
    ASSERT_TRUE(pane->addContact(QStringLiteral("u2")));
    ASSERT_TRUE(pane->addContact(QStringLiteral("u3")));
    input()->setPlainText(QStringLiteral("Team: handover at seven"));
    pane->sendMessage();
    ASSERT_TRUE(
        processEventsUntil([&] { return pane->isEnabled() && pane->currentConversation().id > 0; }, 15000));
    EXPECT_EQ(pane->messageModel()->rowCount(), 1);
    EXPECT_EQ(shownTexts(), QStringList{QStringLiteral("Team: handover at seven")});
    text = print();
    EXPECT_EQ(text.count(QStringLiteral("Team: handover at seven")), 1) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Carol: bed 7"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Hello Bob"))) << text.toStdString();
}

} // namespace
} // namespace kivo::test
