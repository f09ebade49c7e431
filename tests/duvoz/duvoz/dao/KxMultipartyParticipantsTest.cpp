#include "duvoz/duvoz/dao/KxMultipartyDao.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using kx::Multiparty;
using kx::MultipartyDao;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries entriesOf(const Multiparty& chat)
{
    Entries entries;
    for (const Multiparty::Participant& p : chat.participants)
        entries.emplace_back(p.kivoId, p.role);
    return entries;
}

Multiparty chatWith(const Entries& entries)
{
    Multiparty chat;
    for (const auto& [id, role] : entries)
        chat.participants.insert(Multiparty::Participant(id, role));
    return chat;
}

Entries read(const std::string& text)
{
    Multiparty chat;
    MultipartyDao::addParticipantsFromText(text, &chat);
    return entriesOf(chat);
}

TEST(KxMultipartyParticipants, WrittenInSetOrderWithRolesAfterATilde)
{
    const Multiparty chat = chatWith({{"B", ""}, {"", "lost"}, {"A", "r1"}});
    EXPECT_EQ(MultipartyDao::participantsText(chat), "A~r1;B");
    EXPECT_EQ(read("A~r1;B"), (Entries{{"A", "r1"}, {"B", ""}}));
    EXPECT_EQ(MultipartyDao::participantsText(Multiparty()), "");
}

TEST(KxMultipartyParticipants, StoredTexts)
{
    const struct
    {
        const char* text;
        Entries expected;
    } cases[] = {
        {"", {}},
        {"A", {{"A", ""}}},
        {"A;;B", {{"A", ""}, {"B", ""}}},
        {"A;B;", {{"A", ""}, {"B", ""}}},
        {";A", {{"A", ""}}},
        {"A~r1~x", {{"A", "r1"}}},
        {"A~", {{"A", ""}}},
        // The first entry of an id wins.
        {"A~r1;A~r2", {{"A", "r1"}}},
        // An entry that starts with "~" has an empty id; a write drops it again.
        {"~r;B", {{"", "r"}, {"B", ""}}},
        // A "%" that is not one of the table's escapes is an older text's own.
        {"50%;A~x%41", {{"50%", ""}, {"A", "x%41"}}},
        {"A~100%", {{"A", "100%"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read(c.text), c.expected) << c.text;
}

// Ids and roles come from the server as free text: every character survives
// the stored text, where ";" and "~" would otherwise split entries.
TEST(KxMultipartyParticipants, SeparatorsInsideIdsAndRolesSurvive)
{
    const Entries entries = {{"a;b", "night~shift"}, {"c~d", "50% ; r"}, {"e%3B", "%7E"}, {"plain", ""}};
    const std::string text = MultipartyDao::participantsText(chatWith(entries));
    EXPECT_EQ(text, "a%3Bb~night%7Eshift;c%7Ed~50%25 %3B r;e%253B~%257E;plain");
    Entries expected = entries;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(read(text), expected);
}

TEST(KxMultipartyParticipants, FillingMergesWithTheParticipantsHeld)
{
    Multiparty chat = chatWith({{"A", "kept"}, {"Z", ""}});
    MultipartyDao::addParticipantsFromText("A~other;B~r", &chat);
    EXPECT_EQ(entriesOf(chat), (Entries{{"A", "kept"}, {"B", "r"}, {"Z", ""}}));
}

} // namespace
