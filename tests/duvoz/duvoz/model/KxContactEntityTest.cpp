/*
 * Wraps each kind of record in a contact entity and checks that the type number, the emptiness and
 * the shown name follow the wrapped record. The constructor used picks the type, and the members
 * for the other kinds stay at their defaults.
 */
#include "ModelTest.h"

#include "duvoz/duvoz/model/KxContactEntity.h"

using kx::ContactEntity;

namespace {

TEST(ContactEntityTest, ShowsTheRecordItWraps)
{
    kx::KivoUser user;
    user.kivoId = "k-1";
    user.lastName = "Oster";
    user.firstName = "Anna";
    kx::KivoGroup group;
    group.kivoId = "g-1";
    group.name = "Ward 3";
    group.acronym = "W3";
    kx::Multiparty chat;
    chat.kivoId = "mp-1";
    chat.cachedDisplayName = "Beta; Zeta"; // copied with the record, so no database is asked

    // The last two rows wrap default records: the type still tells the kind, but the entity is
    // empty and shows "". Only the entity built from nothing shows "unknown".
    const struct
    {
        const char* name;
        ContactEntity entity;
        int type;
        bool empty;
        const char* shown;
    } cases[] = {
        {"nothing", ContactEntity(), 0, true, "unknown"},
        {"user", ContactEntity(user), 1, false, "Oster, Anna"},
        {"group", ContactEntity(group), 2, false, "Ward 3"},
        {"multiparty", ContactEntity(chat), 3, false, "Beta; Zeta"},
        {"empty user", ContactEntity(kx::KivoUser()), 1, true, ""},
        {"empty group", ContactEntity(kx::KivoGroup()), 2, true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.entity.type, c.type) << c.name;
        EXPECT_EQ(c.entity.isEmpty(), c.empty) << c.name;
        EXPECT_EQ(c.entity.displayName(), c.shown) << c.name;
    }

    ContactEntity unknownKind;
    // 4 lies past the types in the table. Such an entity is empty and shows "", not the "unknown"
    // of type 0.
    unknownKind.type = 4;
    EXPECT_TRUE(unknownKind.isEmpty());
    EXPECT_EQ(unknownKind.displayName(), "");
}

TEST(ContactEntityTest, OnlyTheNamedMemberCarriesData)
{
    kx::KivoGroup group;
    group.kivoId = "g-1";
    const ContactEntity entity(group);
    EXPECT_TRUE(entity.user.kivoId.empty());
    EXPECT_TRUE(entity.multiparty.isEmpty());
    EXPECT_EQ(entity.group.kivoId, "g-1");
    // The id does not stand in for a missing name.
    EXPECT_EQ(entity.group.displayName(), "");
}

} // namespace
