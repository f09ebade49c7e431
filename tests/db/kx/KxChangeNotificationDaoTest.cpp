// The stored change notifications, kx_change_notification.
#include "duvoz/duvoz/dao/KxChangeNotificationDao.h"

#include "KxTableTest.h"

#include <ctime>
#include <set>
#include <string>

using namespace kivo::test;
using kx::ChangeNotification;
using kx::ChangeNotificationDao;

namespace {

using KxChangeNotificationDaoTest = KxTableTest;

// Tests the queue of change notifications: insert keeps one row per subject and kivo id, failures
// are appended to a row as text, and selectNext hands out the lowest id the caller hasn't set
// aside. Tests build records with this function, store them through the DAO and check the rows on
// the DAO or Qt side. Since insert fills in id, timestamp and errors on the record it is given,
// tests that look at those fields pass their own record, and the others use store.
ChangeNotification notification(const std::string& subject, const std::string& kivoId,
                                const std::string& json, bool hasPayload = false)
{
    ChangeNotification n;
    n.subject = subject;
    n.kivo_id = kivoId;
    n.json = json;
    n.has_payload = hasPayload;
    return n;
}

// Takes the notification by value, so what insert writes back lands in the copy and the caller
// gets only the row id, or 0 on failure.
int store(ChangeNotification n, SQLite::Database& database)
{
    return ChangeNotificationDao::insert(&n, database);
}

// A newer notification for the same record keeps the older row's place in
// the order, its time and its errors; the json and the payload flag are the
// newer one's, so the flag always tells what the stored json holds.
TEST_F(KxChangeNotificationDaoTest, ANewerNotificationForTheSameRecordTakesTheOlderRow)
{
    ChangeNotification first = notification("presence", "u7", R"({"kivo_id":"u7","payload":{}})", true);
    const int id = ChangeNotificationDao::insert(&first, kx());
    ASSERT_GT(id, 0);
    EXPECT_EQ(first.id, id);
    // Insert stamps the current time in seconds; the tolerance of 5 allows for a slow run.
    EXPECT_NEAR(static_cast<double>(first.timestamp), static_cast<double>(std::time(nullptr)), 5.0);
    // Puts in values that a fresh insert would not produce, so that the checks below can tell kept
    // fields from newly written ones.
    qtExec(QStringLiteral("UPDATE kx_change_notification SET timestamp = 1000, errors = '500' WHERE id = ?"),
           {id});

    ChangeNotification second = notification("presence", "u7", R"({"kivo_id":"u7"})", false);
    EXPECT_EQ(ChangeNotificationDao::insert(&second, kx()), id);
    EXPECT_EQ(second.id, id);
    // The older row's time and errors are also copied into the caller's record, so it matches the
    // stored row without another select.
    EXPECT_EQ(second.timestamp, 1000);
    EXPECT_EQ(second.errors, "500");
    EXPECT_EQ(qtCount(QStringLiteral("kx_change_notification")), 1);

    const ChangeNotification stored = ChangeNotificationDao::selectById(id, kx());
    EXPECT_EQ(stored.subject, "presence");
    EXPECT_EQ(stored.kivo_id, "u7");
    EXPECT_EQ(stored.json, R"({"kivo_id":"u7"})");
    EXPECT_FALSE(stored.has_payload);
    EXPECT_EQ(stored.timestamp, 1000);
    EXPECT_EQ(stored.errors, "500");
}

TEST_F(KxChangeNotificationDaoTest, RowsPerSubjectAndKivoId)
{
    const struct
    {
        const char* subject;
        const char* kivoId;
        // A repeated pair gives its old id and uses up no new one: after the second sync_contacts,
        // group/g1 still gets 2. Both parts of the pair count, so user/g1 is a row of its own, and
        // so is Group/g1 because case matters.
        int expectedId; // the id the insert gives
    } cases[] = {
        {"sync_contacts", "", 1}, {"sync_contacts", "", 1}, // no kivo id: one row per subject
        {"group", "g1", 2},       {"group", "g2", 3},       {"user", "g1", 4},
        {"group", "g1", 2},       {"Group", "g1", 5}, // compared as they are
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.subject) + "/" + c.kivoId);
        EXPECT_EQ(store(notification(c.subject, c.kivoId, "{}"), kx()), c.expectedId);
    }
    EXPECT_EQ(qtCount(QStringLiteral("kx_change_notification")), 5);
}

TEST_F(KxChangeNotificationDaoTest, ErrorCodesAreAppendedInOrder)
{
    const int failing = store(notification("group", "g1", "{}"), kx());
    const int fine = store(notification("group", "g2", "{}"), kx());
    // A repeated code is kept and a negative one is allowed; errorCodes() must turn the joined
    // text back into the same four numbers in the same order.
    for (int code : {500, 404, -3, 500})
        EXPECT_TRUE(ChangeNotificationDao::updateErrorCode(failing, code, kx()));
    const ChangeNotification row = ChangeNotificationDao::selectById(failing, kx());
    EXPECT_EQ(row.errors, "500, 404, -3, 500");
    EXPECT_EQ(row.errorCodes(), (std::vector<int>{500, 404, -3, 500}));
    EXPECT_EQ(ChangeNotificationDao::selectById(fine, kx()).errors, "");

    // A NULL text written by another client reads and appends as empty.
    qtExec(QStringLiteral("UPDATE kx_change_notification SET errors = NULL WHERE id = ?"), {fine});
    // The first code is stored without a leading separator, so the result is "201" and not ",
    // 201".
    EXPECT_TRUE(ChangeNotificationDao::updateErrorCode(fine, 201, kx()));
    EXPECT_EQ(ChangeNotificationDao::selectById(fine, kx()).errors, "201");

    EXPECT_TRUE(ChangeNotificationDao::clearErrors(failing, kx()));
    EXPECT_EQ(ChangeNotificationDao::selectById(failing, kx()).errors, "");
    // An id without a row gives false, so a caller can tell that nothing was recorded.
    EXPECT_FALSE(ChangeNotificationDao::updateErrorCode(999, 500, kx())) << "no such row";
}

TEST_F(KxChangeNotificationDaoTest, TheNextIsTheLowestIdNotSkipped)
{
    for (int n = 1; n <= 5; ++n)
        ASSERT_EQ(store(notification("group", "g" + std::to_string(n), "{}"), kx()), n);
    // Leaves ids 2 to 5. Removing the same id again returns false because no row was deleted.
    ASSERT_TRUE(ChangeNotificationDao::remove(1, kx()));
    EXPECT_FALSE(ChangeNotificationDao::remove(1, kx()));
    const struct
    {
        // Skipped ids needn't exist: {1, 2} names the removed row 1 and gives 3. With {3, 5} the
        // answer is 2, as a skipped id doesn't hide lower ones. Once all four remaining rows are
        // skipped, an empty notification with id 0 comes back.
        std::set<int> skipped;
        int expected; // 0: none
    } cases[] = {
        {{}, 2}, {{1, 2}, 3}, {{2, 3}, 4}, {{3, 5}, 2}, {{2, 3, 4, 5}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const ChangeNotification next = ChangeNotificationDao::selectNext(c.skipped, kx());
        EXPECT_EQ(next.id, c.expected);
        EXPECT_EQ(next.isEmpty(), c.expected == 0);
    }
    // Ids are never given again.
    EXPECT_EQ(store(notification("group", "g1", "{}"), kx()), 6);

    // Builds the statement text without running it, so the clauses themselves can be checked.
    const auto sql = [](const std::set<int>& skipped) {
        return kx::dao::selectStatement("*", "kx_change_notification",
                                        KxBaseDao<ChangeNotification>::columnNames,
                                        ChangeNotificationDao::nextQuery(skipped))
            .sql;
    };
    EXPECT_EQ(sql({}).find("WHERE"), std::string::npos);
    // The set is ordered, so {7, 2} is written as (2, 7). The double spaces are part of the
    // expected text.
    EXPECT_NE(sql({7, 2}).find("WHERE  id NOT IN (2, 7)  ORDER BY id LIMIT 1"), std::string::npos)
        << sql({7, 2});
}

TEST_F(KxChangeNotificationDaoTest, ErrorsOfTheDatabaseStoreNothing)
{
    // With the table gone, each call below must report failure through its neutral result: 0,
    // false or an empty notification.
    qtExec(QStringLiteral("DROP TABLE kx_change_notification"));
    ChangeNotification n = notification("group", "g1", "{}");
    EXPECT_EQ(ChangeNotificationDao::insert(&n, kx()), 0);
    EXPECT_EQ(n.id, 0);
    EXPECT_FALSE(ChangeNotificationDao::remove(1, kx()));
    EXPECT_TRUE(ChangeNotificationDao::selectNext({}, kx()).isEmpty());
    // A lower bound, so the test doesn't depend on how many statements each call attempts.
    EXPECT_GE(errorLines("DB exception for query"), 2);
}

} // namespace
