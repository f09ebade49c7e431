// The secure text to someone without an account, against the local test
// service: Alice signed in (the web client tests' fixture) with her chat
// engine over her own database and no SIP layer, so a member's message is
// stored and waits for its resend; every sheet answered by a script.

#include "ui/invite/SendToNonKivoContactDialog.h"

#include "SheetScript.h"
#include "SignedInWebTest.h"

#include "Fault.h"
#include "core/connect/RiruDodevar.h"
#include "core/connect/WebNonMemberMessageSender.h"
#include "dao/KivoUserDao.h"
#include "widget/PlaceHolderTextEdit.h"
#include "widget/PopupSheet.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

using namespace kivo::test;
using core::connect::RiruDodevar;

SheetScript::Step answerSheet()
{
    return [](PopupSheet* sheet) { sheet->performPrimaryAction(); };
}

// Adds a chat engine to the signed-in client, so that both ways out of the dialog can be followed:
// a member's message ends as a row in the database, anyone else's as a request to the service.
// Tests go through open(), a click on ok() and then look at these two places.
class SendToNonKivoContactDialogTest : public SignedInWebTest
{
protected:
    void SetUp() override
    {
        SignedInWebTest::SetUp();
        // The own id is static state of the class, not of the fixture, so TearDown() has to reset
        // it for the tests that follow. It is the same id the engine is given below.
        KivoUserDao::setMyId(QStringLiteral("u100"));
        engine = std::make_unique<RiruDodevar>(nullptr, nullptr, client.get());
        engine->setDatabase(db());
        KivoUser me;
        me.kivoId = QStringLiteral("u100");
        engine->setUser(me);
        window = std::make_unique<QWidget>();
        window->resize(600, 400);
        window->show();
    }

    void TearDown() override
    {
        // Taken down against the order of use: the dialog was given the window, the engine and the
        // client, and the engine was given the client, which belongs to the base fixture.
        dialog.reset();
        window.reset();
        engine.reset();
        KivoUserDao::setMyId(QString());
        SignedInWebTest::TearDown();
    }

    // The message text comes before the optional subject, so three strings read as recipient,
    // text, subject. An earlier dialog is replaced, and with it the buttons and signals a test may
    // have held on to.
    SendToNonKivoContactDialog* open(const QString& recipient, const QString& text,
                                     const QString& subject = QString())
    {
        dialog = std::make_unique<SendToNonKivoContactDialog>(client.get(), engine.get(), window.get());
        dialog->findChild<QLineEdit*>(QStringLiteral("emailOrMobileLineEdit"))->setText(recipient);
        dialog->findChild<QLineEdit*>(QStringLiteral("subjectLineEdit"))->setText(subject);
        dialog->findChild<PlaceHolderTextEdit*>(QStringLiteral("messagePlainTextEdit"))->setPlainText(text);
        dialog->show();
        return dialog.get();
    }

    // Looked up anew at each call, since every open() builds another dialog.
    QPushButton* ok() const
    {
        return dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok);
    }

    // Takes phone and mobile separately, because only the mobile number counts when a member is
    // looked for.
    void storeUser(const QString& kivoId, const QString& email, const QString& mobile, const QString& phone,
                   KivoUser::AccountStatus status)
    {
        KivoUser user;
        user.kivoId = kivoId;
        user.email = email;
        user.mobile = mobile;
        user.phone = phone;
        user.accountStatus = status;
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(user, db()));
    }

    // Counts refused requests as well as successful ones.
    int nonMemberCalls() const { return service.requestCount(QStringLiteral("kivo_message_to_nonkivo_user")); }

    std::unique_ptr<RiruDodevar> engine;
    std::unique_ptr<QWidget> window;
    // Declared last and therefore destroyed first, ahead of the window and engine it was built
    // with.
    std::unique_ptr<SendToNonKivoContactDialog> dialog;
};

// The recipient is an e-mail address, a mobile number or neither; the
// message is checked after it. Nothing is sent in any of these.
TEST_F(SendToNonKivoContactDialogTest, TheRecipientIsClassifiedBeforeTheMessageIsChecked)
{
    const QString invalid = QStringLiteral("You need to enter a valid email or mobile number");
    const QString noText = QStringLiteral("You need to enter a message text");
    const struct
    {
        QString recipient;
        QString email, mobile;
    } cases[] = {
        {QStringLiteral("a@b.co"), QStringLiteral("a@b.co"), QString()},
        {QStringLiteral(" A@B.CO "), QStringLiteral("A@B.CO"), QString()},
        // One address and nothing else, as the login takes it: no blank in the domain.
        {QStringLiteral("a@ b.co"), QString(), QString()},
        {QStringLiteral("a@b.c"), QString(), QString()},
        {QStringLiteral("a @b.co"), QString(), QString()},
        {QStringLiteral("+1234567"), QString(), QStringLiteral("+1234567")},
        {QStringLiteral("1234567890123"), QString(), QStringLiteral("1234567890123")},
        {QStringLiteral("123456"), QString(), QString()},
        {QStringLiteral("12345678901234"), QString(), QString()},
        {QStringLiteral("123-4567"), QString(), QString()},
        {QStringLiteral("123 4567"), QString(), QString()},
        {QString(), QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recipient.toStdString());
        // A message of blanks stops even a valid recipient, so nothing is sent, and the text of
        // the sheet tells which of the two checks was reached.
        open(c.recipient, QStringLiteral("   "));
        SheetScript script(window.get(), {answerSheet()});
        QTest::mouseClick(ok(), Qt::LeftButton);
        ASSERT_EQ(script.seen().size(), 1u);
        EXPECT_EQ(script.seen()[0].title, QStringLiteral("Missing values"));
        const bool valid = !c.email.isEmpty() || !c.mobile.isEmpty();
        EXPECT_EQ(script.seen()[0].info, valid ? noText : invalid);
        // The classification can be read from the dialog even after it refused to send.
        EXPECT_EQ(dialog->email(), c.email);
        EXPECT_EQ(dialog->mobile(), c.mobile);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(ok()->isEnabled());
    }
    // Counted once for all rows together.
    EXPECT_EQ(nonMemberCalls(), 0);
}

// A member found by e-mail or by mobile, and not inactive, gets a chat
// message through the engine; anyone else goes to the service.
TEST_F(SendToNonKivoContactDialogTest, AMemberGetsAChatMessageAndOthersTheService)
{
    storeUser(QStringLiteral("u601"), QStringLiteral("jo@example.test"), QString(), QString(), KivoUser::Active);
    // Pending is enough for a chat message; of the members stored here, only Kim is shut out by
    // her status.
    storeUser(QStringLiteral("u602"), QString(), QStringLiteral("+15550602"), QString(), KivoUser::Pending);
    // The number stands in the phone field alone, which must not make this user a match.
    storeUser(QStringLiteral("u603"), QString(), QString(), QStringLiteral("+15550603"), KivoUser::Active);
    storeUser(QStringLiteral("u604"), QStringLiteral("kim@example.test"), QString(), QString(), KivoUser::Inactive);
    const struct
    {
        const char* name;
        QString recipient;
        QString member; // empty: through the service
    } cases[] = {
        {"an active member by e-mail, in other letters", QStringLiteral("JO@example.test"), QStringLiteral("u601")},
        {"a pending member by mobile", QStringLiteral("+15550602"), QStringLiteral("u602")},
        {"a member whose phone, not mobile, is the number", QStringLiteral("+15550603"), QString()},
        {"an inactive member", QStringLiteral("kim@example.test"), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The count runs on over the rows, so each one is measured from its own start.
        const int callsBefore = nonMemberCalls();
        open(c.recipient, QStringLiteral("Results are in"), QStringLiteral("Labs"));
        // Attached between open() and the click: before, this row's dialog does not exist, and
        // later a signal sent within the click would be missed.
        QSignalSpy sent(dialog.get(), &SendToNonKivoContactDialog::messageSent);
        SheetScript script(window.get(), {});
        QTest::mouseClick(ok(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !dialog->isVisible(); }));
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(script.unexpected(), 0);
        if (!c.member.isEmpty()) {
            ASSERT_EQ(sent.count(), 1);
            // The signal carries the id of the stored message, which leads to its row in the
            // database.
            const int id = sent.at(0).at(0).toInt();
            EXPECT_EQ(value(QStringLiteral("SELECT to_user_id FROM message WHERE id = %1").arg(id)).toString(),
                      c.member);
            EXPECT_EQ(value(QStringLiteral("SELECT message FROM message WHERE id = %1").arg(id)).toString(),
                      QStringLiteral("Results are in"));
            // A member's message must not go to the service as well, or it would arrive twice.
            EXPECT_EQ(nonMemberCalls(), callsBefore);
        } else {
            // The signal belongs to chat messages; a text taken by the service closes the dialog
            // without it.
            EXPECT_EQ(sent.count(), 0);
            EXPECT_EQ(nonMemberCalls(), callsBefore + 1);
        }
        // Lets this row's requests finish before the next row takes its count.
        ASSERT_TRUE(waitUntilIdle());
    }
}

// Someone without an account: the service's message, the person stored with
// the kivo id the server gave, and the message stored waiting for them (202).
TEST_F(SendToNonKivoContactDialogTest, APersonWithoutAnAccountGetsTheServicesMessage)
{
    open(QStringLiteral(" lee@nowhere.test "), QStringLiteral("Please call the ward"), QStringLiteral("Ward 4"));
    QSignalSpy sent(dialog.get(), &SendToNonKivoContactDialog::messageSent);
    SheetScript script(window.get(), {});
    QTest::mouseClick(ok(), Qt::LeftButton);
    // Disabled within the click, so a double click cannot send the text twice.
    EXPECT_FALSE(ok()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(sent.count(), 0);
    EXPECT_EQ(script.unexpected(), 0);

    const QList<HttpRequest> calls = service.requests(QStringLiteral("kivo_message_to_nonkivo_user"));
    ASSERT_EQ(calls.size(), 1);
    const QVariantMap data = calls[0].data;
    // The address arrives without the blanks it was typed with.
    EXPECT_EQ(data.value(QStringLiteral("recipient_details")).toMap().value(QStringLiteral("email")).toString(),
              QStringLiteral("lee@nowhere.test"));
    EXPECT_EQ(data.value(QStringLiteral("subject")).toString(), QStringLiteral("Ward 4"));
    EXPECT_EQ(data.value(QStringLiteral("body")).toString(), QStringLiteral("Please call the ward"));
    // The id sent with the request becomes the uuid of the stored message, and the queries below
    // find the row by it.
    const QString callId = data.value(QStringLiteral("call_id")).toString();
    ASSERT_FALSE(callId.isEmpty());

    const KivoUser person = KivoUserDao::selectOneByEmailNotDeleted(QStringLiteral("lee@nowhere.test"), db());
    ASSERT_TRUE(person.kivoId.startsWith(QStringLiteral("nm-"))) << person.kivoId.toStdString();
    // Stored as inactive, the person is not taken for a member the next time, so another text to
    // the same address goes through the service again.
    EXPECT_EQ(person.accountStatus, KivoUser::Inactive);
    EXPECT_EQ(value(QStringLiteral("SELECT to_user_id FROM message WHERE uuid = '%1'").arg(callId)).toString(),
              person.kivoId);
    EXPECT_EQ(value(QStringLiteral("SELECT delivery_status FROM message WHERE uuid = '%1'").arg(callId)).toInt(), 202);
}

// A refusal is said with the server's text, OK comes back, and a second OK
// goes through the same sender.
TEST_F(SendToNonKivoContactDialogTest, AFailedSendCanBeTriedAgain)
{
    // The fault covers a single request; the second click meets a service that works normally.
    service.addFault(QStringLiteral("kivo_message_to_nonkivo_user"),
                     Fault::jsonError(110, QStringLiteral("Number <blocked>")));
    open(QStringLiteral("+15550777"), QStringLiteral("Hello"));
    {
        // Lives in a block of its own, so that it is gone before the second script starts on the
        // same window.
        SheetScript script(window.get(), {answerSheet()});
        QTest::mouseClick(ok(), Qt::LeftButton);
        // OK is enabled again only after the sheet is dealt with, so both are waited for before
        // the second click.
        ASSERT_TRUE(waitFor([&] { return script.seen().size() == 1 && ok()->isEnabled(); }));
        EXPECT_EQ(script.seen()[0].title, QStringLiteral("Error"));
        EXPECT_TRUE(script.seen()[0].info.contains(QStringLiteral("Cannot send message:\n")))
            << script.seen()[0].info.toStdString();
        // The server's text is shown unaltered, angle brackets included, with the code behind it:
        // "Number <blocked>" and 110 give "Number <blocked> (code 110)".
        EXPECT_TRUE(script.seen()[0].info.contains(QStringLiteral("Number <blocked> (code 110)")))
            << script.seen()[0].info.toStdString();
    }
    EXPECT_TRUE(dialog->isVisible());
    // Kept to compare after the second try, which must use this object and not create another one.
    const auto* sender = dialog->nonMemberSender();
    ASSERT_NE(sender, nullptr);

    SheetScript script(window.get(), {});
    QTest::mouseClick(ok(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->nonMemberSender(), sender);
    // The refused request and the repeated one.
    EXPECT_EQ(nonMemberCalls(), 2);
}

// Cancel while the service is asked: the dialog goes, and the reply that
// comes later still stores the person and the message.
TEST_F(SendToNonKivoContactDialogTest, TheReplyAfterCancelIsStillStored)
{
    // Keeps the reply back until the dialog is gone.
    service.addFault(QStringLiteral("kivo_message_to_nonkivo_user"), Fault::hold());
    open(QStringLiteral("max@nowhere.test"), QStringLiteral("Late"));
    SheetScript script(window.get(), {});
    QTest::mouseClick(ok(), Qt::LeftButton);
    // The request has to have arrived before the cancel, or there would be nothing held to
    // release.
    ASSERT_TRUE(waitFor([&] { return nonMemberCalls() == 1; }));
    dialog->reject();
    // Destroys the dialog as well, so what happens to the reply cannot depend on it; client,
    // engine and database live on in the fixture.
    dialog.reset();
    // One released reply confirms that the request was still open when the dialog went.
    EXPECT_EQ(service.releaseHeld(QStringLiteral("kivo_message_to_nonkivo_user")), 1);
    ASSERT_TRUE(waitUntilIdle());
    const KivoUser person = KivoUserDao::selectOneByEmailNotDeleted(QStringLiteral("max@nowhere.test"), db());
    ASSERT_FALSE(person.kivoId.isEmpty());
    // The same state as after an undisturbed send: the message is addressed to the new person and
    // waits with 202.
    EXPECT_EQ(value(QStringLiteral("SELECT delivery_status FROM message WHERE to_user_id = '%1'").arg(person.kivoId))
                  .toInt(),
              202);
    // The late reply must not bring up a sheet for a dialog that is no longer there.
    EXPECT_EQ(script.unexpected(), 0);
}

} // namespace
