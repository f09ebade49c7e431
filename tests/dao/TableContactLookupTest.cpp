/*
 * Checks that ContactLookup, once the table-backed version is installed, answers from the user and
 * group tables. The tests fill the tables through the DAOs and read back through the lookup, both
 * directly and by way of records that use it for names and status.
 */
#include "dao/TableContactLookup.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"

#include "DaoTest.h"

using namespace kivo::test;

namespace {

class TableContactLookupTest : public DaoTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs first; the lookup is installed before any record asks for it.
        DaoTest::SetUp();
        TableContactLookup::install();
    }
};

TEST_F(TableContactLookupTest, RecordsReadTheTablesThroughIt)
{
    const auto lookup = ContactLookup::instance();
    EXPECT_TRUE(lookup->myKivoId().isEmpty());
    KivoUserDao::setMyId(QStringLiteral("K1000001"));
    EXPECT_EQ(lookup->myKivoId(), "K1000001");

    for (const KivoUser& u : fixtureUsers())
        ASSERT_TRUE(KivoUserDao::insert(u, db()));
    for (const KivoGroup& g : fixtureGroups())
        ASSERT_TRUE(KivoGroupDao::insert(g, db()));

    // The id holds a quote and both LIKE wildcards, and must be matched as plain text.
    EXPECT_EQ(lookup->userById(QStringLiteral("K'%_3"), db()).lastName, "李_100%");
    // As a LIKE pattern this would match K'%_3; an exact comparison finds nothing and gives an
    // empty record.
    EXPECT_TRUE(lookup->userById(QStringLiteral("K'%_"), db()).kivoId.isEmpty());
    EXPECT_EQ(lookup->groupById(QStringLiteral("G2000001"), db()).acronym, "CARD");
    EXPECT_TRUE(lookup->groupById(QStringLiteral("nobody"), db()).kivoId.isEmpty());

    // A child group is named after its parent, read through the lookup.
    const KivoGroup child = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, QStringLiteral("G2000002"), db());
    // CARD is the acronym of the parent, G2000001, so the parent's row has to be in the table too.
    EXPECT_EQ(child.displayName(db()), QStringLiteral("CARD \u00B7 Cath lab on call"));
    // The signed-in user, as the service describes them, is kept out of the lists.
    EXPECT_EQ(KivoUser::fromMap({{QStringLiteral("kivo_id"), QStringLiteral("K1000001")},
                                 {QStringLiteral("user_status"), QStringLiteral("active")}})
                  .accountStatus,
              KivoUser::Deleted);
}

} // namespace
