// The recipient field asks the server while the contact list is still
// downloading, against the test service and a real database.
#include "ContactsFixture.h"
#include "Typing.h"

#include "util/QObjectLocator.h"
#include "widget/ContactLineEdit.h"
#include "completion/KexiCompleter.h"
#include "widget/ContactTextEdit.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QTest>

namespace kivo::test {
namespace {

class ContactSearchTest : public ContactsTest
{
protected:
    void SetUp() override
    {
        ContactsTest::SetUp();
        // Josephine is on the service only; the download of the contacts is held.
        service.withState([](ServiceState& state) {
            TestUser josephine;
            josephine.kivoId = QStringLiteral("u300");
            josephine.email = QStringLiteral("josephine@example.test");
            josephine.password = QStringLiteral("pw");
            josephine.firstName = QStringLiteral("Josephine");
            josephine.lastName = QStringLiteral("Quill");
            state.addUser(josephine);
        });
        service.addFault(QStringLiteral("get_paged_contacts"), Fault::hold());
        locator = std::make_unique<QObjectLocator>();
        locator->insert(QStringLiteral("webClient"), client.get());
    }

    void TearDown() override
    {
        field.reset();
        locator.reset();
        ContactsTest::TearDown();
    }

    QStringList searches() const
    {
        QStringList texts;
        for (const HttpRequest& request : service.requests(QStringLiteral("search_contacts")))
            texts << request.data.value(QStringLiteral("search_by")).toString();
        return texts;
    }

    std::unique_ptr<QObjectLocator> locator;
    std::unique_ptr<ContactTextEdit> field;
};

TEST_F(ContactSearchTest, ASingleWordIsSearchedOnTheServerWhileTheDownloadRuns)
{
    client->continueGetPagedContacts(true, true);
    ASSERT_TRUE(client->isGetPagedContactsInProcess());

    // The session's web client is found in the registry.
    field = std::make_unique<ContactTextEdit>();
    EXPECT_EQ(field->lineEdit()->webClient(), client.get());
    field->show();
    QApplication::setActiveWindow(field.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(field.get()));
    field->lineEdit()->setFocus();
    ASSERT_TRUE(waitFor([&] { return field->lineEdit()->hasFocus(); }));

    type(QStringLiteral("jo"));
    ASSERT_TRUE(waitFor([&] { return searches().size() == 1; }));
    EXPECT_EQ(searches(), QStringList{QStringLiteral("jo")});

    // What the server found arrives as new users and is offered at once.
    ASSERT_TRUE(waitFor([&] {
        for (const KivoUser& user : field->lineEdit()->candidates()) {
            if (user.kivoId == QLatin1String("u300"))
                return true;
        }
        return false;
    }));
    EXPECT_TRUE(field->completer()->popup()->isVisible());

    // Two words, one letter, or a text the last search holds: no search.
    type(QStringLiteral(" q"));
    field->lineEdit()->setText(QStringLiteral("jo"));
    press(Qt::Key_Backspace);
    field->lineEdit()->setText(QStringLiteral("x"));
    type(QStringLiteral("o"));
    press(Qt::Key_Backspace);
    // Answered, with only the held download left on the wire.
    ASSERT_TRUE(waitFor([&] { return client->outstandingRequestCount() == 1; }));
    EXPECT_EQ(searches(), (QStringList{QStringLiteral("jo"), QStringLiteral("xo")}));

    // Once the download has ended nothing is searched.
    EXPECT_EQ(service.releaseHeld(QStringLiteral("get_paged_contacts")), 1);
    ASSERT_TRUE(waitFor([&] { return !client->isGetPagedContactsInProcess(); }));
    field->lineEdit()->clear();
    type(QStringLiteral("zy"));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(searches().size(), 2);
}

} // namespace
} // namespace kivo::test
