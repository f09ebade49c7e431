/*
 * Checks the names, ids and roles that a multi-party chat reports, and which kind of contact a
 * ContactEntity holds. Names are looked up by id in the fixture's lookup, while ids and roles come
 * from the chat's own participants. The two differ: the chat lists five participants and the
 * lookup knows four of them, so GONE has an id and a role but no name.
 */
#include "models/MultiPartyChat.h"
#include "FakeContactLookup.h"
#include "models/ContactEntity.h"

#include <gtest/gtest.h>

#include <QVariant>

namespace {

using kivo::test::InstalledLookup;

class MultiPartyChatTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lookup->myId = QStringLiteral("ME");
        lookup->addUser(QStringLiteral("ME"), QStringLiteral("Self"), QStringLiteral("My"));
        lookup->addUser(QStringLiteral("A"), QStringLiteral("Adams"), QStringLiteral("Ann"));
        lookup->addUser(QStringLiteral("B"), QStringLiteral("Brown"), QStringLiteral("Bob"));
        // The id is one non-ASCII letter, two bytes in UTF-8. Decoding those bytes as Latin-1
        // would give two characters and miss this user.
        lookup->addUser(QString::fromUtf8("\xC3\x98"), QString::fromUtf8("\xC3\x98stergaard"),
                        QStringLiteral("Ole"));

        chat.kivoId = "M1";
        // Set order is ascending kivo id, byte by byte.
        chat.participants.insert({"B", "owner"});
        chat.participants.insert({"ME", ""});
        chat.participants.insert({"A", ""});
        chat.participants.insert({"GONE", "member"});
        chat.participants.insert({"\xC3\x98", "nurse"});
    }

    InstalledLookup lookup;
    MultiPartyChat chat;
};

TEST_F(MultiPartyChatTest, DisplayNamesInParticipantOrder)
{
    // The ids sort as A, B, GONE, ME and then the non-ASCII one, whose first byte 0xC3 lies above
    // the ASCII letters. GONE is passed over without leaving a blank entry.
    EXPECT_EQ(chat.displayNames(true), QStringList({"Adams, Ann", "Brown, Bob", "Self, My",
                                                    QString::fromUtf8("\xC3\x98stergaard, Ole")}));
    EXPECT_EQ(chat.displayNames(false),
              QStringList({"Adams, Ann", "Brown, Bob", QString::fromUtf8("\xC3\x98stergaard, Ole")}));

    // Before login nobody is left out as self.
    lookup->myId.clear();
    EXPECT_EQ(chat.displayNames(false).size(), 4);

    EXPECT_TRUE(MultiPartyChat().displayNames(true).isEmpty());
}

TEST_F(MultiPartyChatTest, IdsAndRolesOfEveryParticipant)
{
    EXPECT_EQ(chat.participantIds(), QSet<QString>({"A", "B", "ME", "GONE", QString::fromUtf8("\xC3\x98")}));

    QMap<QString, QString> roles;
    roles.insert("A", "");
    roles.insert("B", "owner");
    roles.insert("ME", "");
    roles.insert("GONE", "member");
    roles.insert(QString::fromUtf8("\xC3\x98"), "nurse");
    // An empty role is still an entry: A and ME map to empty text instead of being left out.
    EXPECT_EQ(chat.userRoles(), roles);
}

TEST_F(MultiPartyChatTest, BuiltFromTheKxRecord)
{
    // Through the base reference the constructor taking a kx::Multiparty is chosen, not the copy
    // constructor.
    const kx::Multiparty& base = chat;
    const MultiPartyChat copy(base);
    EXPECT_EQ(copy.kivoId, "M1");
    EXPECT_EQ(copy.type, kx::SipContact::MultipartyType);
    EXPECT_EQ(copy.participantIds().size(), 5);
}

TEST(ContactEntity, HoldsWhatTheKivoIdNames)
{
    const ContactEntity none;
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.type, ContactEntity::None);
    // Even in an empty entity the three records carry their own contact types.
    EXPECT_EQ(none.user.contactType, SipContact::User);
    EXPECT_EQ(none.group.contactType, SipContact::Group);
    EXPECT_EQ(none.multiparty.type, kx::SipContact::MultipartyType);

    KivoUser user;
    user.kivoId = QStringLiteral("U1");
    const ContactEntity fromUser(user);
    EXPECT_FALSE(fromUser.isEmpty());
    EXPECT_EQ(fromUser.type, ContactEntity::User);
    EXPECT_EQ(fromUser.user.kivoId, "U1");
    EXPECT_TRUE(fromUser.group.kivoId.isEmpty());

    KivoGroup group;
    group.kivoId = QStringLiteral("G1");
    const ContactEntity fromGroup(group);
    EXPECT_EQ(fromGroup.type, ContactEntity::Group);
    EXPECT_EQ(fromGroup.group.kivoId, "G1");
    EXPECT_TRUE(fromGroup.user.kivoId.isEmpty());

    kx::Multiparty chat;
    chat.kivoId = "M1";
    chat.participants.insert({"A", ""});
    const ContactEntity fromChat(chat);
    EXPECT_EQ(fromChat.type, ContactEntity::MultipartyChat);
    EXPECT_EQ(fromChat.multiparty.kivoId, "M1");
    EXPECT_TRUE(fromChat.multiparty.contains("A"));

    // Travels in queued signals and variants.
    const QVariant variant = QVariant::fromValue(fromChat);
    // value() yields a default-constructed entity when the types do not match, so the id proves
    // that the content came through.
    EXPECT_EQ(variant.value<ContactEntity>().multiparty.kivoId, "M1");
}

} // namespace
