// Users who change while the pane shows them: the senders' names on the page,
// the composer of a conversation whose contact was deleted or is back, and
// the contact details of the hint frame.
#include "ChatPaneFixture.h"

#include "dao/KivoUserDao.h"
#include "ui/mainwindow/chat/ContactDetailsView.h"
#include "ui/mainwindow/chat/NewConversationHintFrame.h"

#include <QTextEdit>

namespace kivo::test {
namespace {

class RecordingDetails : public ContactDetailsView
{
public:
    explicit RecordingDetails(QWidget* holder) : m_widget(new QWidget(holder)) {}
    QWidget* widget() override { return m_widget; }
    void setUser(const KivoUser& user) override { shownUsers << user.displayName(); }
    void setGroup(const KivoGroup&) override {}
    void setPatient(const fhir::Patient&) override {}

    QStringList shownUsers;

private:
    QWidget* m_widget;
};

class ChatPermissionsTest : public ChatPaneFixture
{
protected:
    // The sender line of each received message on the page, in order.
    QStringList receivedSenders() const
    {
        return ui().webView2->page()->mainFrame()
            ->evaluateJavaScript(QStringLiteral(
                "(function() { var out = []; var nodes = document.querySelectorAll('div.message.received "
                "span.sender'); for (var i = 0; i < nodes.length; ++i) out.push(nodes[i].textContent); "
                "return out; })()"))
            .toStringList();
    }

    QStringList sentSenders() const
    {
        return ui().webView2->page()->mainFrame()
            ->evaluateJavaScript(QStringLiteral(
                "(function() { var out = []; var nodes = document.querySelectorAll('div.message.sent "
                "span.sender'); for (var i = 0; i < nodes.length; ++i) out.push(nodes[i].textContent); "
                "return out; })()"))
            .toStringList();
    }

    void usersChanged(const QList<KivoUser>& users, int reason)
    {
        QMetaObject::invokeMethod(pane.get(), "onUsersChanged", Q_ARG(QList<KivoUser>, users), Q_ARG(int, reason));
    }
};

TEST_F(ChatPermissionsTest, AChangedUserRenamesTheMessagesReceivedFromHimButAPresenceChangeDoesNot)
{
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(user(myId, QStringLiteral("Me"), QStringLiteral("Myself")), db()));
    addChat(QStringLiteral("from Bob"));
    addChat(QStringLiteral("to Bob"), myId);
    addChat(QStringLiteral("Bob again"));
    pane->openConversation(conversationId);
    ASSERT_EQ(receivedSenders(), (QStringList{"Baker, Bob", "Baker, Bob"}));

    KivoUser robert = user(QStringLiteral("B2"), QStringLiteral("Robert"), QStringLiteral("Baker <b>&"));
    usersChanged({robert}, 2);
    EXPECT_EQ(receivedSenders(), (QStringList{"Baker, Bob", "Baker, Bob"}));

    usersChanged({robert}, 1);
    // As plain text: the markup in the name is shown, not obeyed.
    EXPECT_EQ(receivedSenders(), (QStringList{"Baker <b>&, Robert", "Baker <b>&, Robert"}));
    // The user's own change leaves "Me" on her messages.
    usersChanged({user(myId, QStringLiteral("Mia"), QStringLiteral("Myself"))}, 1);
    EXPECT_EQ(sentSenders(), QStringList{"Me"});
}

// The decision: a composer that comes back on first looks at the
// stored account status, whichever signal brought the user.
TEST_F(ChatPermissionsTest, AChangedUserTurnsTheComposerOffOrOnByTheStoredAccountStatus)
{
    pane->openConversation(conversationId);
    ASSERT_TRUE(ui().textEdit->isEnabled());
    const QString placeholder = ui().textEdit->placeholderText();

    KivoUser bob = user(QStringLiteral("B2"), QStringLiteral("Bob"), QStringLiteral("Baker"));
    bob.accountStatus = KivoUser::Deleted;
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(bob, db()));
    // A presence change looks at nothing else.
    usersChanged({bob}, 2);
    EXPECT_TRUE(ui().textEdit->isEnabled());
    usersChanged({bob}, 1);
    EXPECT_FALSE(ui().textEdit->isEnabled());
    EXPECT_EQ(ui().textEdit->placeholderText(),
              QStringLiteral("Cannot send a message: the recipient (Baker, Bob) is no longer a contact"));

    // The record announced says active, the stored one still deleted: off.
    KivoUser announced = bob;
    announced.accountStatus = KivoUser::Active;
    usersChanged({announced}, 1);
    EXPECT_FALSE(ui().textEdit->isEnabled());

    ASSERT_TRUE(KivoUserDao::insertOrUpdate(announced, db()));
    // Another user's change does not concern this conversation.
    usersChanged({user(QStringLiteral("C3"), QStringLiteral("Carol"), QStringLiteral("Cole"))}, 1);
    EXPECT_FALSE(ui().textEdit->isEnabled());
    usersChanged({announced}, 1);
    EXPECT_TRUE(ui().textEdit->isEnabled());
    EXPECT_EQ(ui().textEdit->placeholderText(), placeholder);
}

TEST_F(ChatPermissionsTest, TheHintFrameShowsTheChangedDetailsOfItsContactOnly)
{
    RecordingDetails* details = nullptr;
    ui().newConversationFrame->setContactDetailsFactory([&details](QWidget* holder, std::function<void()>) {
        details = new RecordingDetails(holder);
        return details;
    });
    ASSERT_TRUE(details);
    pane->startChatWithContact(QStringLiteral("B2"), false);
    ASSERT_EQ(ui().newConversationFrame->toKivoId(), QStringLiteral("B2"));
    details->shownUsers.clear();

    usersChanged({user(QStringLiteral("C3"), QStringLiteral("Carol"), QStringLiteral("Cole")),
                  user(QStringLiteral("B2"), QStringLiteral("Robert"), QStringLiteral("Baker"))},
                 2);
    EXPECT_EQ(details->shownUsers, QStringList{"Baker, Robert"});
}

} // namespace
} // namespace kivo::test
