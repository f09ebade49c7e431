// The outbox's table, kx_web_request.
#include "duvoz/duvoz/dao/web/KxWebRequestDao.h"

#include "KxTableTest.h"

#include <set>
#include <string>

using namespace kivo::test;
using kx::WebRequest;
using kx::WebRequestDao;

namespace {

using KxWebRequestDaoTest = KxTableTest;

WebRequest request(int serverType, const std::string& path, const std::string& json, const std::string& uuid)
{
    WebRequest r;
    r.serverType = serverType;
    r.path = path;
    r.json = json;
    r.uuid = uuid;
    return r;
}

// A later post with the same uuid replaces only the stored body.
TEST_F(KxWebRequestDaoTest, TheSameUuidKeepsOneRowWithTheLaterBody)
{
    // insertOrUpdate gives the row's id twice, as its result and in the id field of the request
    // passed in, so both are compared.
    WebRequest first = request(0, "/services/a", R"({"n": 1})", "u-1");
    const int id = WebRequestDao::insertOrUpdate(&first, kx());
    ASSERT_GT(id, 0);
    EXPECT_EQ(first.id, id);
    // Server type and path differ from the first post on purpose: the stored row must still show 0
    // and "/services/a" at the end, with just the body taken from here.
    WebRequest second = request(1, "/services/b", R"({"n": 2})", "u-1");
    EXPECT_EQ(WebRequestDao::insertOrUpdate(&second, kx()), id);
    EXPECT_EQ(second.id, id);
    WebRequest other = request(0, "/services/a", "{}", "");
    const int otherId = WebRequestDao::insertOrUpdate(&other, kx());
    EXPECT_GT(otherId, id);
    WebRequest noUuid = request(0, "/services/a", "{}", "");
    EXPECT_GT(WebRequestDao::insertOrUpdate(&noUuid, kx()), otherId); // an empty uuid matches nothing

    EXPECT_EQ(qtCount(QStringLiteral("kx_web_request")), 3);
    const WebRequest stored = WebRequestDao::oldest({}, 0, kx());
    EXPECT_EQ(stored.id, id);
    EXPECT_EQ(stored.serverType, 0);
    EXPECT_EQ(stored.path, "/services/a");
    EXPECT_EQ(stored.json, R"({"n": 2})");
    EXPECT_EQ(stored.uuid, "u-1");
}

TEST_F(KxWebRequestDaoTest, TheOldestRowNotSkipped)
{
    // The table starts empty, so the ids run 1 to 6 and the cases below can name them as plain
    // numbers.
    for (int n = 1; n <= 6; ++n) {
        WebRequest r = request(0, "/services/a", "{}", "");
        ASSERT_EQ(WebRequestDao::insertOrUpdate(&r, kx()), n);
    }
    // The second call finds no row 1 left and returns false. From here on the lowest id is 2.
    ASSERT_TRUE(WebRequestDao::remove(1, kx()));
    EXPECT_FALSE(WebRequestDao::remove(1, kx()));
    // Skipping {3, 5} after id 2 leaves 4 and 6, so 4 is expected. Skipping {6} after id 5 leaves
    // nothing, which shows as id 0. A negative afterId acts like 0.
    const struct
    {
        std::set<int> skipped;
        int afterId;
        int expected;
    } cases[] = {
        {{}, 0, 2}, {{2, 3}, 0, 4}, {{3, 5}, 0, 2}, {{3, 5}, 2, 4}, {{}, 5, 6}, {{6}, 5, 0}, {{}, -3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.afterId);
        EXPECT_EQ(WebRequestDao::oldest(c.skipped, c.afterId, kx()).id, c.expected);
    }
}

} // namespace
