/*
 * Checks how group, role and contact records are filled from server maps and how they turn into
 * display names. The map tests pass a hand-made QVariantMap to fromMap and compare the resulting
 * fields, with no lookup involved. The name tests that need other records first create an
 * InstalledLookup and fill its tables, because a child group finds its parent there and a contact
 * finds its user or group there. The lookup's read counter then shows whether a name was taken
 * from the record's own cache or read again.
 */
#include "models/KivoGroup.h"
#include "FakeContactLookup.h"
#include "models/KivoContact.h"
#include "models/KivoRole.h"

#include <gtest/gtest.h>

#include <QVariant>

namespace {

using kivo::test::InstalledLookup;

// Keys are taken as Latin-1, so they have to stay plain ASCII like the server's keys. A key given
// twice keeps the later value, because QVariantMap::insert replaces.
QVariantMap groupMap(std::initializer_list<std::pair<const char*, QVariant>> values)
{
    QVariantMap map;
    for (const auto& v : values)
        map.insert(QLatin1String(v.first), v.second);
    return map;
}

TEST(KivoGroup, FromMapReadsEveryServerKey)
{
    // The server nests the parent as a map of its own; the group keeps just its kivo id, as
    // parentKivoId.
    QVariantMap parent;
    parent.insert(QStringLiteral("kivo_id"), QStringLiteral("G0"));
    const KivoGroup group = KivoGroup::fromMap(groupMap({
        {"kivo_id", QStringLiteral("G1")},
        {"name", QStringLiteral("Nurses")},
        {"acronym", QStringLiteral("NRS")},
        {"address", QStringLiteral("1 Main St")},
        {"city", QStringLiteral("Springfield")},
        {"state", QStringLiteral("IL")},
        {"zip", QStringLiteral("62701")},
        {"phone", QStringLiteral("555-0100")},
        {"fax", QStringLiteral("555-0101")},
        {"taxonomy_code", QStringLiteral("282N")},
        {"npi", QStringLiteral("1234567890")},
        {"belongs", true},
        {"open_membership", true},
        {"can_broadcast", true},
        {"can_group_message", true},
        {"parent_group", parent},
    }));
    EXPECT_EQ(group.kivoId, "G1");
    EXPECT_EQ(group.name, "Nurses");
    EXPECT_EQ(group.acronym, "NRS");
    EXPECT_EQ(group.address, "1 Main St");
    EXPECT_EQ(group.city, "Springfield");
    EXPECT_EQ(group.state, "IL");
    EXPECT_EQ(group.zip, "62701");
    EXPECT_EQ(group.phone, "555-0100");
    EXPECT_EQ(group.fax, "555-0101");
    EXPECT_EQ(group.taxonomyCode, "282N");
    EXPECT_EQ(group.npi, "1234567890");
    EXPECT_TRUE(group.belongs);
    EXPECT_TRUE(group.openMembership);
    EXPECT_TRUE(group.canBroadcast);
    EXPECT_TRUE(group.canMessage);
    EXPECT_FALSE(group.deleted);
    EXPECT_EQ(group.parentKivoId, "G0");
    EXPECT_EQ(group.groupType, KivoGroup::Regular);
    EXPECT_EQ(group.contactType, SipContact::Group);
}

TEST(KivoGroup, EmptyMapGivesAnEmptyRegularGroup)
{
    // Missing keys are no error: texts stay empty, flags stay false and the type falls back to a
    // regular group.
    const KivoGroup group = KivoGroup::fromMap({});
    EXPECT_TRUE(group.kivoId.isEmpty());
    EXPECT_TRUE(group.parentKivoId.isEmpty());
    EXPECT_FALSE(group.belongs || group.openMembership || group.canBroadcast || group.canMessage ||
                 group.deleted);
    EXPECT_EQ(group.groupType, KivoGroup::Regular);
    EXPECT_EQ(group.contactType, SipContact::Group);
}

TEST(KivoGroup, RoleAndOnCallFlags)
{
    // The role flag wins over the on-call flag: with both set the result is still RoleGroup with
    // contact type Role. On-call alone changes groupType but leaves the contact type at Group.
    const struct
    {
        bool role;
        bool onCall;
        int groupType;
        int contactType;
    } cases[] = {
        {false, false, KivoGroup::Regular, SipContact::Group},
        {false, true, KivoGroup::OnCall, SipContact::Group},
        {true, false, KivoGroup::RoleGroup, SipContact::Role},
        {true, true, KivoGroup::RoleGroup, SipContact::Role},
    };
    for (const auto& c : cases) {
        const KivoGroup group =
            KivoGroup::fromMap(groupMap({{"role_type", c.role}, {"oncall_type", c.onCall}}));
        // The two flags are printed as digits, so a failure marked 10 is the case with role set
        // and on-call clear.
        EXPECT_EQ(group.groupType, c.groupType) << c.role << c.onCall;
        EXPECT_EQ(group.contactType, c.contactType) << c.role << c.onCall;
    }
}

// Builds the group G1 "Nurses" below the given parent. An empty parent id makes it a top-level
// group.
KivoGroup child(const char* parentKivoId)
{
    KivoGroup group;
    group.kivoId = QStringLiteral("G1");
    group.name = QStringLiteral("Nurses");
    group.parentKivoId = QString::fromUtf8(parentKivoId);
    return group;
}

TEST(KivoGroup, ChildGroupShowsTheParentAcronymOnce)
{
    InstalledLookup lookup;
    KivoGroup icu;
    icu.kivoId = QStringLiteral("G0");
    icu.acronym = QStringLiteral("ICU");
    lookup->groups.insert(icu.kivoId, icu);

    const KivoGroup nurses = child("G0");
    // A default QSqlDatabase is enough here, since the fake lookup ignores the connection it is
    // handed.
    EXPECT_EQ(nurses.displayName(QSqlDatabase()), QString::fromUtf8("ICU \u00B7 Nurses"));
    EXPECT_EQ(lookup->groupReads, 1);
    EXPECT_EQ(nurses.displayName(QSqlDatabase()), QString::fromUtf8("ICU \u00B7 Nurses"));
    // The count is still 1 after the second call, so that name came from the cache filled by the
    // first.
    EXPECT_EQ(lookup->groupReads, 1);
    // Asked after displayName on purpose: debugName takes no database, and at this point the
    // cached name with the acronym is there to use.
    EXPECT_EQ(nurses.debugName(), QString::fromUtf8("ICU \u00B7 Nurses (G1)"));
}

TEST(KivoGroup, DisplayNameWithoutAParentToShow)
{
    InstalledLookup lookup;
    // This parent is found in the table but has an empty acronym, which is a different case from a
    // parent that is missing.
    KivoGroup noAcronym;
    noAcronym.kivoId = QStringLiteral("G9");
    lookup->groups.insert(noAcronym.kivoId, noAcronym);

    // Top level: the name, nothing read.
    EXPECT_EQ(child("").displayName(QSqlDatabase()), "Nurses");
    EXPECT_EQ(lookup->groupReads, 0);

    // A parent missing from the table: the plain name, not cached, asked again.
    const KivoGroup orphan = child("G404");
    EXPECT_EQ(orphan.displayName(QSqlDatabase()), "Nurses");
    EXPECT_EQ(orphan.displayName(QSqlDatabase()), "Nurses");
    EXPECT_TRUE(orphan.displayNameCache.isEmpty());
    // One read for each of the two calls on the orphan; the top-level group before them added
    // none.
    EXPECT_EQ(lookup->groupReads, 2);
    EXPECT_EQ(orphan.debugName(), "Nurses (G1)");

    // A parent without acronym still gives the separator.
    EXPECT_EQ(child("G9").displayName(QSqlDatabase()), QString::fromUtf8(" \u00B7 Nurses"));
}

TEST(KivoRole, FromMapFillsTheParentGroupsNames)
{
    QVariantMap parent;
    parent.insert(QStringLiteral("kivo_id"), QStringLiteral("G0"));
    parent.insert(QStringLiteral("name"), QStringLiteral("Intensive Care"));
    parent.insert(QStringLiteral("acronym"), QStringLiteral("ICU"));
    // Put in the map to show that a role copies just the id, name and acronym of its parent: the
    // phone is expected to stay empty below.
    parent.insert(QStringLiteral("phone"), QStringLiteral("555-0100"));
    const KivoRole role = KivoRole::fromMap(groupMap({{"kivo_id", QStringLiteral("R1")},
                                                      {"name", QStringLiteral("Charge Nurse")},
                                                      {"acronym", QStringLiteral("CN")},
                                                      {"parent_group", parent}}));
    EXPECT_FALSE(role.isEmpty());
    EXPECT_EQ(role.contactType, SipContact::Role);
    EXPECT_EQ(role.kivoId, "R1");
    EXPECT_EQ(role.name, "Charge Nurse");
    EXPECT_EQ(role.acronym, "CN");
    EXPECT_EQ(role.parentGroup.kivoId, "G0");
    EXPECT_EQ(role.parentGroup.name, "Intensive Care");
    EXPECT_EQ(role.parentGroup.acronym, "ICU");
    EXPECT_TRUE(role.parentGroup.phone.isEmpty());
    EXPECT_EQ(role.parentGroup.contactType, SipContact::Group);

    // A role from an empty map counts as empty, yet its contact type is already Role.
    const KivoRole empty = KivoRole::fromMap({});
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.contactType, SipContact::Role);
}

TEST(KivoContact, TakesTheEmailOnlyOfAUserWithoutKivoId)
{
    KivoUser user;
    user.email = QStringLiteral("new@example.org");
    user.publicKey = QStringLiteral("PEM");
    KivoContact contact(user);
    EXPECT_EQ(contact.email, "new@example.org");
    EXPECT_EQ(contact.contactType, SipContact::User);
    EXPECT_EQ(contact.publicKey, "PEM");
    EXPECT_EQ(contact.displayName(), "new@example.org");

    // The same user, now with a kivo id: the email is left out although the user still has one.
    user.kivoId = QStringLiteral("U1");
    EXPECT_TRUE(KivoContact(user).email.isEmpty());
}

TEST(KivoContact, DisplayNameReadsTheUserOrGroup)
{
    InstalledLookup lookup;
    lookup->addUser(QStringLiteral("U1"), QStringLiteral("Doe"), QStringLiteral("John"));
    KivoGroup icu;
    icu.kivoId = QStringLiteral("G0");
    icu.acronym = QStringLiteral("ICU");
    lookup->groups.insert(icu.kivoId, icu);
    // G1 points to G0 and both are in the table, so the contact's name below needs the group and
    // then its parent.
    KivoGroup nurses = child("G0");
    lookup->groups.insert(nurses.kivoId, nurses);

    KivoContact contact;
    contact.contactType = SipContact::User;
    contact.kivoId = QStringLiteral("U1");
    EXPECT_EQ(contact.displayName(), "Doe, John");

    contact.kivoId = QStringLiteral("U404");
    // The lookup returns a default user with an empty id for an unknown key, so the id shown has
    // to come from the contact itself.
    EXPECT_EQ(contact.displayName(), "Kivo ID U404");

    contact.contactType = SipContact::Group;
    contact.kivoId = QStringLiteral("G1");
    EXPECT_EQ(contact.displayName(), QString::fromUtf8("ICU \u00B7 Nurses"));
    contact.kivoId = QStringLiteral("G404");
    // Unlike an unknown user, an unknown group gets no fallback text.
    EXPECT_EQ(contact.displayName(), "");

    contact.contactType = SipContact::Multiparty;
    EXPECT_EQ(contact.displayName(), "");
}

} // namespace
