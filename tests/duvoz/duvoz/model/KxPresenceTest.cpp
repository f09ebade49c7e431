#include "ModelTest.h"

#include "duvoz/duvoz/model/KxPresence.h"

using kx::Presence;

namespace {

using PresenceTest = kivo::test::SignedInTest;

TEST_F(PresenceTest, WireWordsMatchByTheirBeginningInAnyCase)
{
    const struct
    {
        const char* word;
        Presence::Status status;
        bool known;
    } cases[] = {
        {"online", Presence::Online, true},
        {"ONLINE", Presence::Online, true},
        {"Online (mobile)", Presence::Online, true},
        {"away", Presence::Away, true},
        {"Away - back at 3", Presence::Away, true},
        {"dnd", Presence::DoNotDisturb, true},
        {"DND", Presence::DoNotDisturb, true},
        {"Do Not Disturb (surgery)", Presence::DoNotDisturb, true},
        {"offline", Presence::Offline, true},
        {"Offline", Presence::Offline, true},
        {"pager", Presence::Pager, true},
        {"PAGER only", Presence::Pager, true},
        {"invisible", Presence::Offline, false},
        {"on", Presence::Offline, false}, // shorter than any word
        {" online", Presence::Offline, false},
        {"", Presence::Offline, false},
        // Case folding is ASCII only: a multi-byte word is simply unknown.
        {"\xc3\x96nline", Presence::Offline, false},
    };
    for (const auto& c : cases) {
        kivo::test::LogCapture::instance().clear();
        EXPECT_EQ(Presence::statusFromString(c.word), c.status) << c.word;
        EXPECT_EQ(linesAt(QsLogging::ErrorLevel), c.known ? 0 : 1) << c.word;
        if (!c.known) {
            EXPECT_TRUE(
                logged(QsLogging::ErrorLevel, std::string("Unsupported presence status: '") + c.word + "'"));
        }
    }
}

TEST(PresenceRecordTest, DisplayWordsAndEmptiness)
{
    const struct
    {
        int status;
        const char* word;
    } cases[] = {
        {0, "Offline"}, {1, "Online"}, {2, "Away"}, {3, "Do Not Disturb"},
        {4, ""},        {5, "Pager"},  {6, ""},     {-1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Presence::statusToString(static_cast<Presence::Status>(c.status)), c.word) << c.status;

    Presence presence;
    EXPECT_EQ(presence.status, Presence::Offline);
    EXPECT_TRUE(presence.isEmpty());
    presence.kivoId = "k-1";
    EXPECT_FALSE(presence.isEmpty());
}

} // namespace
