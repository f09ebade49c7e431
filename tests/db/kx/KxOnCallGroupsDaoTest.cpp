// kxlib's view of the on-call group list the desktop stores.
#include "duvoz/duvoz/dao/KxOnCallGroupsDao.h"

#include "duvoz/duvoz/model/KxSession.h"

#include "KxTableTest.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace kivo::test;
using kx::OnCallGroupsDao;

namespace {

// Rows go in through the desktop's Qt connection and come back through kxlib's, so a test sees
// what one side makes of the other's data. The group cache is static and outlives a test, so it is
// emptied on both sides of every test.
class KxOnCallGroupsDaoTest : public KxTableTest
{
protected:
    void SetUp() override
    {
        KxTableTest::SetUp();
        OnCallGroupsDao::clearCache();
    }
    void TearDown() override
    {
        OnCallGroupsDao::clearCache();
        KxTableTest::TearDown();
    }

    // Stored through the desktop's connection, as the desktop does.
    void store(const char* json)
    {
        // The list lives under one key, so a second store replaces the first and does not add to
        // it.
        qtExec(
            QStringLiteral("INSERT OR REPLACE INTO key_value (key, value) VALUES ('oncall_group_list', ?)"),
            {QString::fromUtf8(json)});
    }

    // Keeps the order and the duplicates that selectAll returns, so the expectations below check
    // both.
    std::vector<std::string> ids()
    {
        std::vector<std::string> ids;
        for (const kx::OnCallGroup& group : OnCallGroupsDao::selectAll(kx()))
            ids.push_back(group.kivoId);
        return ids;
    }
};

// A plain TEST without the fixture, since parsing needs no database or cache.
TEST(KxOnCallGroupsParse, IdsAndStampsOfAnArray)
{
    const struct
    {
        const char* json;
        // The expected id and stamp pairs. A missing or non-numeric stamp gives 0, a fraction is
        // cut (3.7 to 3), and an element without a non-empty string id is dropped while its
        // neighbours stay. Text that is no complete array gives no groups.
        std::vector<std::pair<std::string, int64_t>> groups;
    } cases[] = {
        {R"([{"kivo_id":"G1","last_updated_epoch":17},{"kivo_id":"G2"}])", {{"G1", 17}, {"G2", 0}}},
        {R"([{"kivo_id":"G1","last_updated_epoch":3.7}])", {{"G1", 3}}},
        {R"([{"kivo_id":"G1","last_updated_epoch":"5"}])", {{"G1", 0}}},
        // Stamps in milliseconds and past 2^31 come back whole.
        {R"([{"kivo_id":"G1","last_updated_epoch":1700000000123}])", {{"G1", 1700000000123LL}}},
        {R"([{"kivo_id":"G1","last_updated_epoch":2147483648}])", {{"G1", 2147483648LL}}},
        {R"([{"kivo_id":""},{"name":"x"},"G3",7,null,{"kivo_id":"G4"}])", {{"G4", 0}}},
        {R"([{"kivo_id":5}])", {}},
        {R"({"kivo_id":"G1"})", {}},
        {"[{\"kivo_id\":\"G1\"", {}},
        {"", {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.json);
        const std::vector<kx::OnCallGroup> groups = OnCallGroupsDao::parseJsonArray(each.json);
        // Must stop the test on a mismatch, because the loop indexes the expected groups with the
        // same i.
        ASSERT_EQ(groups.size(), each.groups.size());
        for (size_t i = 0; i < groups.size(); ++i) {
            EXPECT_EQ(groups[i].kivoId, each.groups[i].first);
            EXPECT_EQ(groups[i].lastUpdatedEpoch, each.groups[i].second);
        }
    }
}

TEST_F(KxOnCallGroupsDaoTest, AListWithoutGroupsIsReadAgainOnEveryCall)
{
    EXPECT_TRUE(ids().empty()); // nothing stored
    store(R"([{"kivo_id":"","last_updated_epoch":4}])");
    EXPECT_TRUE(ids().empty());
    // The stored row does have an element with an empty id and stamp 4, yet looking up the empty
    // id must not find it.
    EXPECT_TRUE(OnCallGroupsDao::groupWithId("", kx()).isEmpty());
    // An empty result does not count as loaded, so this new row is seen without clearing the
    // cache.
    store(R"([{"kivo_id":"G1","last_updated_epoch":4}])");
    EXPECT_EQ(ids(), std::vector<std::string>{"G1"});
}

TEST_F(KxOnCallGroupsDaoTest, OnceLoadedTheListStaysForTheSession)
{
    store(R"([{"kivo_id":"G1","last_updated_epoch":1},{"kivo_id":"G2","last_updated_epoch":2},
              {"kivo_id":"G1","last_updated_epoch":3}])");
    EXPECT_EQ(ids(), (std::vector<std::string>{"G1", "G2", "G1"}));
    EXPECT_EQ(OnCallGroupsDao::groupWithId("G1", kx()).lastUpdatedEpoch, 1); // the first match
    EXPECT_EQ(OnCallGroupsDao::groupWithId("G2", kx()).kivoId, "G2");
    // Ids are compared case-sensitively, and a miss gives an empty group with stamp 0.
    EXPECT_TRUE(OnCallGroupsDao::groupWithId("g2", kx()).isEmpty());
    EXPECT_EQ(OnCallGroupsDao::groupWithId("g2", kx()).lastUpdatedEpoch, 0);

    // Writing the row does not touch the cache: the old three entries stay and G7 is not found.
    store(R"([{"kivo_id":"G7"}])");
    EXPECT_EQ(ids(), (std::vector<std::string>{"G1", "G2", "G1"}));
    EXPECT_TRUE(OnCallGroupsDao::groupWithId("G7", kx()).isEmpty());
}

// The next user on the machine must not get the previous user's groups.
TEST_F(KxOnCallGroupsDaoTest, TheCacheEmptiesWhenASessionStartsOrFinishes)
{
    kx::Session* session = kx::Session::instance();
    // The session object is shared by the whole process, so the test needs it idle at the start
    // and leaves it idle at the end.
    ASSERT_EQ(session->state(), kx::Session::None);
    store(R"([{"kivo_id":"A1"}])");
    EXPECT_EQ(ids(), std::vector<std::string>{"A1"});

    session->notifySessionStarted();
    store(R"([{"kivo_id":"A2"}])");
    EXPECT_EQ(ids(), std::vector<std::string>{"A2"});

    // Finishing alone keeps the cache: the row already holds B1, but A2 is still returned until
    // the finished notification.
    session->notifySessionFinishing();
    store(R"([{"kivo_id":"B1"}])");
    EXPECT_EQ(ids(), std::vector<std::string>{"A2"}); // still the same session
    session->notifySessionFinished();
    EXPECT_EQ(ids(), std::vector<std::string>{"B1"});
    EXPECT_EQ(session->state(), kx::Session::None);
}

TEST_F(KxOnCallGroupsDaoTest, ReadsOnSeveralThreadsFillTheCacheOnce)
{
    store(R"([{"kivo_id":"G1","last_updated_epoch":1},{"kivo_id":"G2","last_updated_epoch":2}])");
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong] {
            // Each thread takes its own connection and does not share the fixture's.
            KxDatabase::Connection connection = KxDatabase::database();
            for (int i = 0; i < 50; ++i) {
                // A list seen half filled would fail the size or the lookup, and counts as wrong.
                if (OnCallGroupsDao::selectAll(*connection).size() != 2 ||
                    OnCallGroupsDao::groupWithId("G2", *connection).lastUpdatedEpoch != 2)
                    ++wrong;
            }
        });
    }
    // The threads hold a reference to the local counter, so they must end before it is read or
    // goes out of scope.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}

} // namespace
