// The archive servers of groups: the destinations offered for an upload, the
// saved default, and the servers that keep a conversation.
#include "duvoz/duvoz/controller/kivostor/KxKivoStorClient.h"
#include "duvoz/duvoz/dao/KxKivoGroupDao.h"
#include "duvoz/duvoz/dao/KxKivoUserDao.h"
#include "duvoz/duvoz/dao/KxOnCallGroupsDao.h"
#include "duvoz/duvoz/dao/KxSipContactDao.h"
#include "duvoz/duvoz/dao/kivostor/KxKivoStorDao.h"
#include "duvoz/duvoz/model/KxMultiparty.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/util/VectorUtils.h"

#include "KxTableTest.h"

#include <string>
#include <vector>

using namespace kivo::test;
using kx::KivoStorClient;
using kx::KivoStorDao;
using Ids = std::vector<std::string>;

namespace {

TEST(VectorUtilsTest, TheSortedUnionKeepsEachIdOnce)
{
    const struct
    {
        Ids first;
        Ids second;
        Ids merged;
    } cases[] = {
        {{"a", "c"}, {"b", "c", "d"}, {"a", "b", "c", "d"}},
        {{}, {"a", "a"}, {"a"}},
        {{"a", "ab"}, {"a"}, {"a", "ab"}},
        {{"k2"}, {}, {"k2"}},
    };
    for (const auto& c : cases) {
        Ids first = c.first;
        VectorUtils::union_sorted(first, c.second);
        EXPECT_EQ(first, c.merged);
    }
}

// Me (u-me) in the top-level groups Cardiology and Wards and Wards' subgroup
// Night; Bob (u-bob) in Surgery. Archive servers: Cardiology and Surgery
// share k-1, Wards has k-2, Night k-3.
class KxKivoStorTest : public KxTableTest
{
protected:
    void SetUp() override
    {
        KxTableTest::SetUp();
        kx::Session::instance()->setProfile({"u-me", "me@clinic.example", "Me", "pw"});
        addUser("u-me");
        addUser("u-bob");
        addUser("u-eve");
        addGroup("g-card", "Cardiology");
        addGroup("g-wards", "Wards");
        addGroup("g-night", "Night", "g-wards");
        addGroup("g-surg", "Surgery");
        addGroup("g-oncall", "On call", "g-wards", 1);
        addGroup("g-oncall-own", "On call with its own", "g-card", 1);
        addGroup("g-listed", "Listed on call", "g-wards");
        addGroup("g-role", "Role", "g-wards", 2);
        member("u-me", "g-card");
        member("u-me", "g-wards");
        member("u-me", "g-night");
        member("u-bob", "g-surg");
        for (const auto& [server, group] :
             std::vector<std::pair<std::string, std::string>>{{"k-1", "g-card"},
                                                              {"k-1", "g-surg"},
                                                              {"k-2", "g-wards"},
                                                              {"k-3", "g-night"},
                                                              {"k-4", "g-oncall-own"}})
            ASSERT_TRUE(KivoStorDao::insertKivoStorForGroup(server, group));
        qtExec(
            QStringLiteral("INSERT OR REPLACE INTO key_value (key, value) VALUES ('oncall_group_list', ?)"),
            {QStringLiteral(R"([{"kivo_id":"g-listed"}])")});
        kx::Multiparty chat;
        chat.kivoId = "m-1";
        chat.participants.insert(kx::Multiparty::Participant("u-bob", ""));
        chat.participants.insert(kx::Multiparty::Participant("u-eve", ""));
        ASSERT_GT(KxBaseDao<kx::Multiparty>::insert(chat, kx()), 0);
        contact("m-1", kx::SipContact::MultipartyType);
    }

    void TearDown() override
    {
        kx::OnCallGroupsDao::clearCache();
        kx::Session::instance()->reset();
        KxTableTest::TearDown();
    }

    void contact(const std::string& kivoId, kx::SipContact::Type type)
    {
        kx::SipContact row;
        row.kivoId = kivoId;
        row.type = type;
        ASSERT_GT(KxBaseDao<kx::SipContact>::insert(row, kx()), 0);
    }
    void addUser(const std::string& kivoId)
    {
        kx::KivoUser user;
        user.kivoId = kivoId;
        user.email = kivoId + "@clinic.example";
        ASSERT_GT(KxBaseDao<kx::KivoUser>::insert(user, kx()), 0);
        contact(kivoId, kx::SipContact::UserType);
    }
    void addGroup(const std::string& kivoId, const std::string& name,
                  const std::string& parent = std::string(), int groupType = 0)
    {
        kx::KivoGroup group;
        group.kivoId = kivoId;
        group.name = name;
        group.parentKivoId = parent;
        group.groupType = groupType;
        ASSERT_GT(KxBaseDao<kx::KivoGroup>::insert(group, kx()), 0);
        // A top-level group may come without a parent (NULL) or with an
        // empty one, as the desktop's table access writes it: Cardiology the
        // first way, the others the second.
        if (parent.empty() && kivoId == "g-card")
            qtExec(QStringLiteral("UPDATE kivo_group SET parent_kivo_id = NULL WHERE kivo_id = ?"),
                   {QString::fromStdString(kivoId)});
        contact(kivoId, kx::SipContact::GroupType);
    }
    void member(const std::string& user, const std::string& group)
    {
        qtExec(QStringLiteral("INSERT INTO user_group (user_kivo_id, group_kivo_id) VALUES (?, ?)"),
               {QString::fromStdString(user), QString::fromStdString(group)});
    }

    static std::vector<std::string> shown(const std::vector<KivoStorClient::KivoStorPerGroup>& destinations)
    {
        std::vector<std::string> names;
        for (const auto& destination : destinations)
            names.push_back(destination.displayName() + " " + destination.groupKivoId);
        return names;
    }
};

TEST_F(KxKivoStorTest, TheServersOfAConversationFollowItsKindOfContact)
{
    const struct
    {
        const char* kivoId;
        Ids servers;
    } cases[] = {
        // Bob's and mine; the shared k-1 once.
        {"u-bob", {"k-1", "k-2", "k-3"}},
        {"u-eve", {"k-1", "k-2", "k-3"}},
        {"g-card", {"k-1"}},
        {"g-night", {"k-3"}},
        // On-call groups take their parent's unless they have their own; a
        // group in the stored on-call list counts as one.
        {"g-oncall", {"k-2"}},
        {"g-oncall-own", {"k-4"}},
        {"g-listed", {"k-2"}},
        {"g-role", {}},
        {"m-1", {"k-1", "k-2", "k-3"}},
        {"nobody", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KivoStorDao::kivoStorsForKivoId(c.kivoId), c.servers) << c.kivoId;

    // A subgroup's server is mine, though it is never offered for an upload.
    EXPECT_EQ(KivoStorDao::kivoStorsForUser("u-me"), (Ids{"k-1", "k-2", "k-3"}));
    EXPECT_EQ(KivoStorDao::kivoStorsForGroup("g-surg"), Ids{"k-1"});
    EXPECT_FALSE(KivoStorDao::insertKivoStorForGroup("k-9", "g-card")) << "one server per group";
    EXPECT_EQ(KivoStorDao::kivoStorsForGroup("g-card"), Ids{"k-1"});
    EXPECT_EQ(errorLines("DB exception for query"), 1);

    EXPECT_TRUE(KivoStorDao::deleteKivoStor("k-1"));
    EXPECT_FALSE(KivoStorDao::deleteKivoStor("k-1"));
    EXPECT_EQ(KivoStorDao::kivoStorsForKivoId("u-bob"), (Ids{"k-2", "k-3"}));
}

TEST_F(KxKivoStorTest, TheUserIsAskedUnlessOneDestinationOrASavedDefaultApplies)
{
    const std::vector<std::string> offered = shown(KivoStorClient::kivoStors(kx()));
    EXPECT_EQ(offered, (std::vector<std::string>{"Cardiology (k-1) g-card", "Wards (k-2) g-wards"}));
    EXPECT_TRUE(KivoStorClient::defaultKivoStor(kx()).isEmpty()) << "two destinations";
    EXPECT_TRUE(KivoStorClient::shouldShowKivoStorSelectionDialog(kx()));

    // One destination left: taken without asking.
    qtExec(
        QStringLiteral("DELETE FROM user_group WHERE user_kivo_id = 'u-me' AND group_kivo_id = 'g-wards'"));
    EXPECT_EQ(KivoStorClient::defaultKivoStor(kx()).groupKivoId, "g-card");
    EXPECT_FALSE(KivoStorClient::shouldShowKivoStorSelectionDialog(kx()));

    // A saved default for a group the user left: asked, though one is left.
    ASSERT_TRUE(KivoStorClient::setDefaultKivoStor({"k-2", "g-wards", "Wards"}, kx()));
    EXPECT_EQ(KivoStorClient::defaultGroupKivoId(kx()), "g-wards");
    EXPECT_TRUE(KivoStorClient::defaultKivoStor(kx()).isEmpty());
    EXPECT_TRUE(KivoStorClient::shouldShowKivoStorSelectionDialog(kx()));

    // A saved default still in force; its server is looked up through the group.
    member("u-me", "g-wards");
    const KivoStorClient::KivoStorPerGroup saved = KivoStorClient::defaultKivoStor(kx());
    EXPECT_EQ(saved.kivoStorKivoId, "k-2");
    EXPECT_EQ(saved.groupName, "Wards");
    EXPECT_EQ(KivoStorClient::KivoStorPerGroup({"1234", "g", ""}).displayName(), " (1234)");
}

} // namespace
