#include "ModelTest.h"

#include "duvoz/duvoz/model/KxMultiparty.h"
#include "duvoz/duvoz/util/KxJson.h"

#include <string>
#include <utility>
#include <vector>

using kivo::test::SignedInTest;
using kx::Multiparty;

namespace {

using MultipartyTest = SignedInTest;
using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs participantsOf(const Multiparty& chat)
{
    Pairs pairs;
    for (const Multiparty::Participant& p : chat.getParticipants())
        pairs.emplace_back(p.kivoId, p.role);
    return pairs;
}

TEST_F(MultipartyTest, TheSignedInUserJoinsOnlyAChatWithoutRoles)
{
    const struct
    {
        const char* name;
        const char* json;
        Pairs participants;
        int errorLines;
    } cases[] = {
        {"no roles",
         R"({"participants":[{"kivo_id":"k-a"},{"kivo_id":"k-b","role":""}]})",
         {{"k-a", ""}, {"k-b", ""}, {"k-me", ""}},
         0},
        {"me listed",
         R"({"participants":[{"kivo_id":"k-me"},{"kivo_id":"k-a"}]})",
         {{"k-a", ""}, {"k-me", ""}},
         0},
        {"one role",
         R"({"participants":[{"kivo_id":"k-a","role":"attending"},{"kivo_id":"k-b"}]})",
         {{"k-a", "attending"}, {"k-b", ""}},
         0},
        // A role on an item without an id still marks the chat as one with roles.
        {"role without id", R"({"participants":[{"role":"nurse"},{"kivo_id":"k-b"}]})", {{"k-b", ""}}, 0},
        {"duplicate id",
         R"({"participants":[{"kivo_id":"k-a","role":"first"},{"kivo_id":"k-a","role":"second"}]})",
         {{"k-a", "first"}},
         0},
        {"no participants", R"({"kivo_id":"mp-1"})", {{"k-me", ""}}, 0},
        {"participants not an array", R"({"participants":{"kivo_id":"k-a"}})", {{"k-me", ""}}, 0},
        {"mistyped items", R"({"participants":[7,"k-a",{"kivo_id":5,"role":1}]})", {{"k-me", ""}}, 0},
        {"invalid JSON", R"({"kivo_id":"mp-1", "participants":[)", {{"k-me", ""}}, 0},
    };
    for (const auto& c : cases) {
        kivo::test::LogCapture::instance().clear();
        const Multiparty chat = Multiparty::parseJson(c.json);
        EXPECT_EQ(participantsOf(chat), c.participants) << c.name;
        EXPECT_EQ(linesAt(QsLogging::ErrorLevel), c.errorLines) << c.name;
    }
}

TEST_F(MultipartyTest, KeysAndNameAreRead)
{
    const Multiparty chat = Multiparty::parseJson(R"({"kivo_id":"mp-1","name":"Ward round",
        "private_key":"-----BEGIN PRIVATE KEY-----","public_key":"-----BEGIN PUBLIC KEY-----",
        "participants":[{"kivo_id":"k-a","role":"lead"}]})");
    EXPECT_EQ(chat.type, kx::SipContact::MultipartyType);
    EXPECT_EQ(chat.kivoId, "mp-1");
    EXPECT_EQ(chat.name, "Ward round");
    EXPECT_EQ(chat.privateKey, "-----BEGIN PRIVATE KEY-----");
    EXPECT_EQ(chat.publicKey, "-----BEGIN PUBLIC KEY-----");
    EXPECT_FALSE(chat.isEmpty());
    EXPECT_TRUE(chat.cachedDisplayName.empty());

    const Multiparty invalid = Multiparty::parseJson("not json");
    EXPECT_TRUE(invalid.isEmpty());
    EXPECT_TRUE(invalid.name.empty());
}

// Every member the chat is read from, given a shape its reading refuses, is
// noted: the caller refuses the chat rather than blank its stored name.
TEST_F(MultipartyTest, EachMistypedMemberIsNoted)
{
    const kx::Json full = kx::json::parse(R"({"kivo_id":"mp-1","name":"Ward round","private_key":"p",
        "public_key":"q","participants":[{"kivo_id":"k-a","role":"lead"}]})");
    std::vector<std::string> misread;
    Multiparty::parseJson(kx::json::dump(full), &misread);
    EXPECT_TRUE(misread.empty());

    const struct
    {
        const char* place;
        kx::Json value;
    } wrong[] = {
        {"/name", 5},
        {"/name", kx::Json::array({"Ward 3"})},
        {"/name", kx::Json::object()},
        {"/name", std::string("Ward\0 3", 7)},
        {"/kivo_id", 9223372036854775807LL},
        {"/kivo_id", true},
        {"/private_key", kx::Json::object()},
        {"/public_key", 1.5},
        {"/participants", kx::Json::object()},
        {"/participants", "k-a"},
        {"/participants/0", "k-a"},
        {"/participants/0/kivo_id", 7},
        {"/participants/0/role", 2},
        {"/participants/0/role", false},
    };
    for (const auto& c : wrong) {
        kx::Json record = full;
        record[kx::Json::json_pointer(c.place)] = c.value;
        misread.clear();
        Multiparty::parseJson(kx::json::dump(record), &misread);
        EXPECT_EQ(misread.size(), 1u) << c.place << " = " << kx::json::dump(c.value);
    }
}

// Without a signed-in user there is nobody to add: the chat keeps the
// participants the server listed and never gains one with an empty id.
TEST_F(MultipartyTest, WithoutASessionNoEmptyParticipantIsAdded)
{
    kx::Session::instance()->reset();
    kivo::test::LogCapture::instance().clear();
    const Multiparty chat = Multiparty::parseJson(R"({"participants":[{"kivo_id":"k-a"}]})");
    EXPECT_EQ(participantsOf(chat), (Pairs{{"k-a", ""}}));
    EXPECT_FALSE(chat.contains(""));
    EXPECT_TRUE(logged(QsLogging::ErrorLevel, "BUG: kx::Session is not initalized, myKivoId is empty"));
}

TEST_F(MultipartyTest, ContainsIsExactOnTheKivoId)
{
    const Multiparty chat = Multiparty::parseJson(R"({"participants":[{"kivo_id":"k-A","role":"r"}]})");
    EXPECT_TRUE(chat.contains("k-A"));
    EXPECT_FALSE(chat.contains("k-a"));
    EXPECT_FALSE(chat.contains("k-A "));
    EXPECT_FALSE(chat.contains("k-me"));
}

TEST(MultipartyRecordTest, BuiltFromAContactKeyRowOfItsOwnTypeOnly)
{
    kx::SipContact row;
    row.kivoId = "mp-1";
    row.privateKey = "priv";
    row.publicKey = "pub";
    row.type = kx::SipContact::MultipartyType;
    const Multiparty chat(row);
    EXPECT_EQ(chat.kivoId, "mp-1");
    EXPECT_EQ(chat.privateKey, "priv");
    EXPECT_EQ(chat.publicKey, "pub");

    row.type = kx::SipContact::GroupType;
    const Multiparty notAChat(row);
    EXPECT_TRUE(notAChat.isEmpty());
    EXPECT_TRUE(notAChat.privateKey.empty() && notAChat.publicKey.empty());
    EXPECT_EQ(notAChat.type, kx::SipContact::MultipartyType);
    EXPECT_TRUE(notAChat.participants.empty());
}

// Without kxlib's database the names cannot be read: the failure is logged
// (without the ids) and the name stays empty, to be looked up next time.
TEST_F(MultipartyTest, DisplayNameWithoutADatabaseIsEmpty)
{
    Multiparty chat;
    chat.participants.insert({"k-o'brien", ""});
    kivo::test::LogCapture::instance().clear();
    EXPECT_EQ(chat.displayName(), "");
    EXPECT_TRUE(chat.cachedDisplayName.empty());
    EXPECT_TRUE(
        logged(QsLogging::ErrorLevel,
               "DB exception for query: 'SELECT u.display_name FROM kivo_user u WHERE u.kivo_id IN (?)'"));
    EXPECT_FALSE(kivo::test::LogCapture::instance().contains(QStringLiteral("o'brien")));

    chat.cachedDisplayName = "Kept";
    EXPECT_EQ(chat.displayName(), "Kept");
    EXPECT_EQ(Multiparty().displayName(), "");
}

} // namespace
