// What a kivo id names, looked up once per provider among the users, groups
// and multiparty chats of a migrated file.
#include "duvoz/duvoz/dao/KxContactEntityProvider.h"
#include "duvoz/duvoz/dao/KxKivoGroupDao.h"
#include "duvoz/duvoz/dao/KxKivoUserDao.h"
#include "duvoz/duvoz/dao/KxMultipartyDao.h"
#include "duvoz/duvoz/db/DatabaseBenchmark.h"

#include "KxTableTest.h"

#include <string>

using namespace kivo::test;
using kx::ContactEntity;
using kx::ContactEntityProvider;
using kx::SipContact;

namespace {

// Stores a few users, groups and one chat, then asks a ContactEntityProvider what an id stands
// for. The type passed along decides which tables are searched, and the first answer for an id,
// found or not, stays with that provider. So the order of lookups matters within one provider, and
// a test that wants independent answers must create a new one. Besides the answers, the tests
// count the statements kxlib ran, which shows whether a lookup reached the database or was served
// from memory.
class KxContactEntityProviderTest : public KxTableTest
{
protected:
    void SetUp() override
    {
        KxTableTest::SetUp();
        addUser("u-1", "Lee", "Ann");
        addUser("x-1", "Both", "Una"); // also a group's id
        addGroup("x-1", "Both group");
        addGroup("g-1", "Cardiology");
        // Makes the two name sources differ. Looked up as a user, u-1 is "Lee, Ann" from its last
        // and first name, while the chat it belongs to is expected to show "Ann Lee", the
        // display_name.
        qtExec(QStringLiteral("UPDATE kivo_user SET display_name = 'Ann Lee' WHERE kivo_id = 'u-1'"));
        kx::Multiparty chat;
        chat.kivoId = "m-1";
        chat.name = "Ward round";
        // The one participant is what the chat's displayed name is built from: the expected name
        // is "Ann Lee", not the stored "Ward round".
        chat.participants.insert(kx::Multiparty::Participant("u-1", ""));
        ASSERT_GT(KxBaseDao<kx::Multiparty>::insert(chat, kx()), 0);
    }

    // The assertion needs a void function and leaves just this helper when it fails. A fatal
    // failure during SetUp still keeps the test body from running.
    void addUser(const std::string& kivoId, const std::string& last, const std::string& first)
    {
        kx::KivoUser user;
        user.kivoId = kivoId;
        user.lastName = last;
        user.firstName = first;
        user.email = kivoId + "@clinic.example";
        ASSERT_GT(KxBaseDao<kx::KivoUser>::insert(user, kx()), 0);
    }
    void addGroup(const std::string& kivoId, const std::string& name)
    {
        kx::KivoGroup group;
        group.kivoId = kivoId;
        group.name = name;
        ASSERT_GT(KxBaseDao<kx::KivoGroup>::insert(group, kx()), 0);
    }

    // Statements kxlib ran since the last call.
    static unsigned reads()
    {
        unsigned count = 0;
        // The statistics are kept per entry with a count each, so the total is their sum. Clearing
        // them afterwards makes each call report just the statements since the previous one.
        for (const kx::DatabaseBenchmark::Stats& stats : kx::DatabaseBenchmark::performanceStats())
            count += stats.invocationCount;
        kx::DatabaseBenchmark::clearPerformanceStats();
        return count;
    }
};

TEST_F(KxContactEntityProviderTest, EachKindOfIdOnAFreshProvider)
{
    // The columns are the id, the type asked for, the kind expected and the displayed name. An id
    // that is not found gives Nothing with the name "unknown", even if another table holds it.
    const struct
    {
        const char* kivoId;
        SipContact::Type type;
        int entityType;
        const char* name;
    } cases[] = {
        {"u-1", SipContact::NoType, ContactEntity::User, "Lee, Ann"},
        {"u-1", SipContact::UserType, ContactEntity::User, "Lee, Ann"},
        {"g-1", SipContact::NoType, ContactEntity::Group, "Cardiology"},
        {"g-1", SipContact::GroupType, ContactEntity::Group, "Cardiology"},
        {"m-1", SipContact::NoType, ContactEntity::MultipartyChat, "Ann Lee"},
        {"m-1", SipContact::MultipartyType, ContactEntity::MultipartyChat, "Ann Lee"},
        // A user and a group share the id: any kind finds the user first.
        {"x-1", SipContact::NoType, ContactEntity::User, "Both, Una"},
        {"x-1", SipContact::GroupType, ContactEntity::Group, "Both group"},
        // Only the table the type names is read.
        {"u-1", SipContact::GroupType, ContactEntity::Nothing, "unknown"},
        {"g-1", SipContact::MultipartyType, ContactEntity::Nothing, "unknown"},
        {"m-1", SipContact::UserType, ContactEntity::Nothing, "unknown"},
        {"u-1", SipContact::RoleType, ContactEntity::Nothing, "unknown"},
        {"nobody", SipContact::NoType, ContactEntity::Nothing, "unknown"},
    };
    for (const auto& c : cases) {
        // Created inside the loop on purpose: u-1, g-1, m-1 and x-1 appear with several types, and
        // a shared provider would repeat the first answer for each.
        ContactEntityProvider provider;
        const ContactEntity& entity = provider.byKivoId(c.kivoId, c.type);
        EXPECT_EQ(entity.type, c.entityType) << c.kivoId << " as " << c.type;
        EXPECT_EQ(entity.displayName(), c.name) << c.kivoId << " as " << c.type;
    }
    EXPECT_EQ(errorLines("DB exception"), 0);
}

// The first answer stands for the provider's life, whatever is asked or
// written later; a new provider reads again.
TEST_F(KxContactEntityProviderTest, AnswersAreKeptForTheProvidersLife)
{
    ContactEntityProvider provider;
    // Asked for as a group first, x-1 stays a group for the untyped lookup after it, although a
    // fresh provider would find the user.
    EXPECT_EQ(provider.byKivoId("x-1", SipContact::GroupType).type, ContactEntity::Group);
    EXPECT_EQ(provider.byKivoId("x-1", SipContact::NoType).type, ContactEntity::Group);
    // A miss is kept too. Looking for u-1 among the chats finds nothing, and asking for it as a
    // user afterwards still gives Nothing although the user exists.
    EXPECT_EQ(provider.byKivoId("u-1", SipContact::MultipartyType).type, ContactEntity::Nothing);
    EXPECT_EQ(provider.byKivoId("u-1", SipContact::UserType).type, ContactEntity::Nothing);

    EXPECT_EQ(provider.byKivoId("late", SipContact::NoType).type, ContactEntity::Nothing);
    // The user is added after the miss, so the next line shows that a write does not refresh the
    // provider.
    addUser("late", "Late", "Lou");
    EXPECT_EQ(provider.byKivoId("late", SipContact::NoType).displayName(), "unknown");

    // Created while the first provider is still alive, which shows that answers belong to one
    // provider and are not shared between them.
    ContactEntityProvider next;
    EXPECT_EQ(next.byKivoId("late", SipContact::NoType).displayName(), "Late, Lou");
    EXPECT_EQ(next.byKivoId("x-1", SipContact::NoType).type, ContactEntity::User);
}

TEST_F(KxContactEntityProviderTest, EachIdIsReadAtMostOnce)
{
    // Counting has to be on before the first lookup. The call to reads() after it throws away
    // anything recorded so far, so the counts start at zero.
    kx::DatabaseBenchmark::setEnabled(true);
    reads();
    ContactEntityProvider provider;

    // A role is looked for nowhere.
    EXPECT_EQ(provider.byKivoId("u-1", SipContact::RoleType).type, ContactEntity::Nothing);
    EXPECT_EQ(reads(), 0u);

    // Unknown: user, group and chat tables, once.
    const ContactEntity& unknown = provider.byKivoId("nobody", SipContact::NoType);
    EXPECT_EQ(reads(), 3u);
    // The addresses are compared, not just the values: the second lookup, though of another type,
    // must return the very same object, and the earlier reference must still be valid.
    EXPECT_EQ(&provider.byKivoId("nobody", SipContact::UserType), &unknown);
    EXPECT_EQ(reads(), 0u);

    // A user ends the search at the first table.
    EXPECT_EQ(provider.byKivoId("x-1", SipContact::NoType).type, ContactEntity::User);
    EXPECT_EQ(reads(), 1u);
    // Naming the type saves a read: the group table alone is searched, so the count is 1. An
    // untyped first lookup of g-1 would go through the user table before it.
    EXPECT_EQ(provider.byKivoId("g-1", SipContact::GroupType).type, ContactEntity::Group);
    EXPECT_EQ(reads(), 1u);
    // Six more lookups, all for ids already answered, must run no statement. The untyped lookup of
    // g-1 is served by the answer from the typed one.
    for (int i = 0; i < 3; ++i) {
        provider.byKivoId("x-1", SipContact::NoType);
        provider.byKivoId("g-1", SipContact::NoType);
    }
    EXPECT_EQ(reads(), 0u);
}

} // namespace
