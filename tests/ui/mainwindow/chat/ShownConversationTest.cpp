// The chat pane's records of the conversation shown and of the send's way,
// without a pane: which flags each step keeps, and which way a Send goes.
#include "ui/mainwindow/chat/ShownConversation.h"
#include "ui/mainwindow/chat/PendingSend.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// A multiparty conversation, stored, with every flag and the baseline set.
ShownConversation settledMultiparty()
{
    ShownConversation shown;
    shown.setConversation(7, QStringLiteral("uuid-7"));
    shown.subject = QStringLiteral("Rounds");
    shown.kivoId = QStringLiteral("MP1");
    shown.participantIds = {QStringLiteral("A1"), QStringLiteral("B2")};
    // Must come before the baseline and the flags are set, since showStored() clears them all. Its
    // argument is what isCareChannel() answers later.
    shown.showStored(true);
    // Copies the fields as they are at this moment, so they have to be filled in first.
    shown.keepAsBaseline();
    shown.storeOnFirstSend();
    shown.markParticipantsChanged();
    shown.acceptLargeGroup();
    shown.noteForwardingQuestionAsked();
    return shown;
}

// One row of the table: a step to apply, and what each query answers after it, in the order in
// which the checks below ask.
struct Step
{
    const char* name;
    std::function<void(ShownConversation&)> apply;
    bool storesOnFirstSend;
    bool participantsChanged;
    bool largeGroupAccepted;
    bool forwardingQuestionAsked;
    bool careChannel;
    bool baselineKept;
};

// Each step gets a fresh record with everything set, so an expected false proves that the step
// cleared the flag and an expected true that it left it alone. "settleParticipants", for example,
// turns participantsChanged() to false and leaves the other five.
TEST(ShownConversationTest, EachStepKeepsOnlyItsFlags)
{
    const Step steps[] = {
        // Leaving the conversation for one being started keeps it started
        // and keeps a change of recipients a change.
        {"clear", [](ShownConversation& s) { s.clear(); }, true, true, false, false, false, false},
        {"showStored", [](ShownConversation& s) { s.showStored(false); }, false, false, false, false, false,
         false},
        {"cancelStoreOnFirstSend", [](ShownConversation& s) { s.cancelStoreOnFirstSend(); }, false, true,
         true, true, true, true},
        {"settleParticipants", [](ShownConversation& s) { s.settleParticipants(); }, true, false, true, true,
         true, true},
        {"forgetForwardingQuestion", [](ShownConversation& s) { s.forgetForwardingQuestion(); }, true, true,
         true, false, true, true},
    };
    for (const Step& step : steps) {
        // Names the step in a failure message, as the checks are shared by all rows.
        SCOPED_TRACE(step.name);
        ShownConversation shown = settledMultiparty();
        step.apply(shown);
        EXPECT_EQ(shown.storesOnFirstSend(), step.storesOnFirstSend);
        EXPECT_EQ(shown.participantsChanged(), step.participantsChanged);
        EXPECT_EQ(shown.largeGroupAccepted(), step.largeGroupAccepted);
        EXPECT_EQ(shown.forwardingQuestionAsked(), step.forwardingQuestionAsked);
        EXPECT_EQ(shown.isCareChannel(), step.careChannel);
        // A dropped baseline shows as an empty kivoId, a kept one still as "MP1".
        EXPECT_EQ(shown.baseline().kivoId, step.baselineKept ? QStringLiteral("MP1") : QString());
    }
}

TEST(ShownConversationTest, ClearForgetsTheConversationItself)
{
    ShownConversation shown = settledMultiparty();
    // settledMultiparty() leaves this field empty, so it is filled here to make the check after
    // clear() mean something.
    shown.newConversationUuid = QStringLiteral("next");
    shown.clear();
    // An id of 0 stands for no stored conversation, in the record and in its baseline alike.
    EXPECT_EQ(shown.id, 0);
    EXPECT_TRUE(shown.uuid.isEmpty());
    EXPECT_TRUE(shown.newConversationUuid.isEmpty());
    EXPECT_TRUE(shown.subject.isEmpty());
    EXPECT_TRUE(shown.kivoId.isEmpty());
    EXPECT_TRUE(shown.participantIds.isEmpty());
    EXPECT_EQ(shown.baseline().id, 0);
    EXPECT_TRUE(shown.baseline().participantIds.isEmpty());
}

// Taking reads the flag and resets it in one call, so the answers run false, true, false and a
// second send cannot store the conversation again.
TEST(ShownConversationTest, TheSendThatStoresTheConversationTakesTheStepOnce)
{
    ShownConversation shown;
    EXPECT_FALSE(shown.takeStoreOnFirstSend());
    shown.storeOnFirstSend();
    EXPECT_TRUE(shown.takeStoreOnFirstSend());
    EXPECT_FALSE(shown.storesOnFirstSend());
    EXPECT_FALSE(shown.takeStoreOnFirstSend());
}

TEST(ShownConversationTest, TheBaselineIsTheChatAsKeptAndFollowsTheService)
{
    ShownConversation shown = settledMultiparty();
    // The user's edit of the chips is no part of the baseline.
    shown.participantIds.insert(QStringLiteral("C3"));
    // The baseline is a copy: it still holds two participants while the shown set has three.
    EXPECT_EQ(shown.baseline().participantIds, (QSet<QString>{QStringLiteral("A1"), QStringLiteral("B2")}));
    EXPECT_EQ(shown.baseline().id, 7);
    EXPECT_EQ(shown.baseline().uuid, QStringLiteral("uuid-7"));
    // Changes the baseline alone; the shown set keeps its three, including the user's C3.
    shown.setBaselineParticipants({QStringLiteral("A1")});
    EXPECT_EQ(shown.baseline().participantIds, QSet<QString>{QStringLiteral("A1")});
    EXPECT_EQ(shown.participantIds.size(), 3);
}

// The baseline takes over the shown id under two conditions: it has none of its own, and both
// carry the same kivoId. With ids 0 and 9 and "MP1" on both sides it becomes 9; a baseline of 7
// stays 7; with "MP2" shown it stays 0.
TEST(ShownConversationTest, AChatMadeBeforeItsConversationTakesTheStoredOne)
{
    struct Case
    {
        const char* name;
        int baselineId;
        QString shownKivoId;
        int expectedId;
    };
    const Case cases[] = {
        {"made before it was stored", 0, QStringLiteral("MP1"), 9},
        {"already stored", 7, QStringLiteral("MP1"), 7},
        {"another chat shown", 0, QStringLiteral("MP2"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShownConversation shown;
        shown.kivoId = QStringLiteral("MP1");
        // The id is set just for keepAsBaseline() to copy; setConversation() then replaces it with
        // 9 in the shown record.
        shown.id = c.baselineId;
        shown.keepAsBaseline();
        shown.kivoId = c.shownKivoId;
        shown.setConversation(9, QStringLiteral("uuid-9"));
        shown.baselineTakesStoredConversation();
        EXPECT_EQ(shown.baseline().id, c.expectedId);
    }
}

// The questions have a rank. Going to the shown conversation wins over all else, then a stored
// multiparty chat, whatever the recipients are. Without either, more than one recipient makes a
// group chat, and a single one is invited or gets a new conversation.
TEST(PendingSendRouteTest, TheSendGoesOneWay)
{
    using Route = PendingSend::Route;
    struct Case
    {
        const char* name;
        bool toShown;
        bool multipartyStored;
        int recipients;
        // Matters when neither of the first two flags is set: with a stored multiparty chat, one
        // invited recipient is still a change of participants.
        bool invited;
        Route expected;
    };
    const Case cases[] = {
        {"the shown conversation", true, false, 3, false, Route::ShownConversation},
        {"the shown conversation, the chat stored", true, true, 3, false, Route::ShownConversation},
        {"other recipients of the shown multiparty chat", false, true, 3, false, Route::ParticipantChange},
        {"one recipient of the shown multiparty chat", false, true, 1, true, Route::ParticipantChange},
        {"several new recipients", false, false, 2, false, Route::GroupChatCreation},
        {"a person typed as an address", false, false, 1, true, Route::Invitation},
        {"one new recipient", false, false, 1, false, Route::NewConversation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PendingSend::route(c.toShown, c.multipartyStored, c.recipients, c.invited), c.expected);
    }
}

TEST(PendingSendRouteTest, OnlyTheStoredConversationWithTheSameRecipientsAndTopicTakesTheSend)
{
    ShownConversation shown;
    shown.setConversation(4, QStringLiteral("uuid-4"));
    // The blanks and the capital are deliberate: topics are compared trimmed and without regard to
    // case, so "discharge" matches.
    shown.subject = QStringLiteral(" Discharge ");
    shown.participantIds = {QStringLiteral("A1"), QStringLiteral("B2")};
    const QSet<QString> same{QStringLiteral("A1"), QStringLiteral("B2")};
    EXPECT_TRUE(PendingSend::goesToShownConversation(shown, QStringLiteral("discharge"), same));
    EXPECT_FALSE(PendingSend::goesToShownConversation(shown, QStringLiteral("Rounds"), same));
    // The topic matches here, so the missing recipient B2 alone turns the send away.
    EXPECT_FALSE(
        PendingSend::goesToShownConversation(shown, QStringLiteral("Discharge"), {QStringLiteral("A1")}));
    // Recipients and topic still match, but without a stored conversation there is nothing to send
    // into.
    shown.id = 0;
    EXPECT_FALSE(PendingSend::goesToShownConversation(shown, QStringLiteral("Discharge"), same));
}

} // namespace
