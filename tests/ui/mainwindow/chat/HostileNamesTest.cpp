// Names a peer or the server chose, put into the pane's warnings and
// questions: each sheet shows the name as written (no markup obeyed, nothing
// loaded) and the sheet's log lines leave the name out.
#include "ChatPaneFixture.h"

#include "LogCapture.h"
#include "SheetRecorder.h"
#include "VerboseLogs.h"

#include "dao/KivoUserDao.h"

#include <functional>

namespace kivo::test {
namespace {

// Runs a table of triggers, each making the pane put up one sheet with a markup-laden name in it,
// then checks the sheet and the captured log lines. SetUp stores that name for contact H1; the
// triggers refer to H1 or pass the name in directly. The cases share one pane and one database, so
// a row changed by an early case stays changed for the later ones.
class HostileNamesTest : public ChatPaneFixture
{
protected:
    void SetUp() override
    {
        ChatPaneFixture::SetUp();
        attachOfflineEngine();
        ASSERT_TRUE(
            KivoUserDao::insertOrUpdate(user(myId, QStringLiteral("Me"), QStringLiteral("Myself")), db()));
        ASSERT_NO_FATAL_FAILURE(contact(QStringLiteral("H1"), SipContact::User));
        // Written after contact(), so that H1 ends up with the hostile first and last name.
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(user(QStringLiteral("H1"), hostileFirst, hostileLast), db()));
    }

    // Shown as "last, first".
    const QString hostileFirst = QStringLiteral("<b>Zebulon</b> & Co");
    // The .invalid top-level domain is reserved and never resolves, so even an obeyed image tag
    // would reach no real host.
    const QString hostileLast = QStringLiteral("<img src=\"http://example.invalid/track.png\">");
    const QString hostileName = hostileLast + QStringLiteral(", ") + hostileFirst;
};

TEST_F(HostileNamesTest, ASheetShowsTheNameAsWrittenAndLogsItNot)
{
    struct Case
    {
        const char* caller;
        std::function<void()> trigger;
    };
    const std::vector<Case> cases = {
        {"the forwarding question",
         [&] {
             KivoUser bob = user(QStringLiteral("B2"), QStringLiteral("Bob"), QStringLiteral("Baker"));
             // Bob is away and forwards to H1, so a message to Bob raises a question that has to
             // name H1.
             bob.presenceStatus = KivoUser::Away;
             bob.forwardingKivoId = QStringLiteral("H1");
             ASSERT_TRUE(KivoUserDao::insertOrUpdate(bob, db()));
             pane->openConversation(conversationId);
             ui().textEdit->setPlainText(QStringLiteral("to Bob"));
             pane->sendMessage();
         }},
        {"a recipient who is no longer a contact",
         [&] {
             KivoUser gone = user(QStringLiteral("H1"), hostileFirst, hostileLast);
             // Only the account status differs from the row stored in SetUp; the name must stay
             // the same for the check on the sheet's text.
             gone.accountStatus = KivoUser::Deleted;
             ASSERT_TRUE(KivoUserDao::insertOrUpdate(gone, db()));
             EXPECT_FALSE(pane->verifyRecipientsAreAllowed({QStringLiteral("H1")}));
         }},
        {"participants the service left out",
         [&] {
             ASSERT_NO_FATAL_FAILURE(storeMultiparty("MP1", {{"ME", ""}, {"B2", ""}, {"H1", ""}}));
             pane->openConversation(conversation(QStringLiteral("MP1"), QStringLiteral("Handover"), 2000));
             pane->onNoContactParticipantsRemovedFromMultipartyChat(QStringLiteral("MP1"),
                                                                    {QStringLiteral("H1")});
         }},
        {"a measurement type the requester named",
         [&] { pane->handleMeasurementRequest(hostileName, QStringLiteral("any-uuid")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caller);
        VerboseLogs verbose;
        LogCapture::instance().clear();
        SheetRecorder sheets;
        // A failed ASSERT inside a trigger leaves only the lambda, not the test, so the count of
        // sheets is checked next before first() is used.
        c.trigger();
        ASSERT_EQ(sheets.texts.size(), 1);

        // Plain text, shown as written: nothing of it is obeyed or loaded.
        EXPECT_EQ(sheets.markup, QList<bool>{false});
        EXPECT_TRUE(sheets.texts.first().contains(hostileName)) << sheets.texts.first().toStdString();

        // The sheet did log, with its description in place of the name.
        int sheetLines = 0;
        for (const CapturedLine& line : LogCapture::instance().lines()) {
            // Without its first letter the word matches both "Popup" and "popup".
            if (!line.text.contains(QStringLiteral("opup")))
                continue;
            ++sheetLines;
            // One fragment comes from the last name and the other from the first, so a leak of
            // either half is noticed.
            EXPECT_FALSE(line.text.contains(QStringLiteral("example.invalid"))) << line.text.toStdString();
            EXPECT_FALSE(line.text.contains(QStringLiteral("Zebulon"))) << line.text.toStdString();
        }
        // Without a minimum, the two checks above would also pass when nothing had been logged.
        EXPECT_GE(sheetLines, 3);
        // Some triggers leave a conversation open; the next case starts without it.
        pane->closeConversation();
    }
}

} // namespace
} // namespace kivo::test
