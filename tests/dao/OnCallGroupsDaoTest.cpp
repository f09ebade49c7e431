// The on-call group list in the key/value table, its cache and its merges.
#include "dao/OnCallGroupsDao.h"

#include "dao/KeyValueDao.h"
#include "dao/KivoGroupDao.h"
#include "models/OnCallGroupCache.h"
#include "util/ThreadPool.h"
#include "json/qt-json/Json.h"

#include "DaoTest.h"
#include "MisshapenVariants.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace kivo::test;

namespace {

// Builds a well-typed group with one member and one shift. Without a name it is called after its
// id, so G1 becomes "Group G1", and tests that rename a group can tell the old entry from the new
// one. The epoch is the stamp by which the merges decide whether a group has changed.
QVariantMap entry(const QString& kivoId, qint64 epoch, const QString& name = QString())
{
    return {{"kivo_id", kivoId},
            {"name", name.isEmpty() ? QStringLiteral("Group ") + kivoId : name},
            {"oncall_type", true},
            {"last_updated_epoch", epoch},
            {"members", QVariantList{QStringLiteral("U1")}},
            {"shifts",
             QVariantList{QVariantMap{{"name", "All week"},
                                      {"end_date", "2099-12-31"},
                                      {"primary_members", QVariantList{QStringLiteral("U1")}},
                                      {"schedules", QVariantList{QVariantMap{{"enabled", true},
                                                                             {"week_day", "Mon"},
                                                                             {"start_time", "08:00"},
                                                                             {"end_time", "18:00"}}}}}}}};
}

// An item of a bulk update is the group itself with a status word added to it. The group passed in
// is left as it was.
QVariantMap update(const QString& status, const QVariantMap& group)
{
    QVariantMap item = group;
    item.insert(QStringLiteral("status"), status);
    return item;
}

// Compares three places that have to agree: the stored text in key_value, the cache in memory, and
// the group rows. The helpers read the first two without going through the DAO, so a check does
// not itself load or refresh what it looks at.
class OnCallGroupsDaoTest : public DaoTest
{
protected:
    void SetUp() override
    {
        DaoTest::SetUp();
        // The cache is static and outlives the fixture's database, so without this the groups of
        // one test would be served to the next.
        OnCallGroupsDao::clearCache();
    }
    void TearDown() override
    {
        OnCallGroupsDao::clearCache();
        DaoTest::TearDown();
    }

    // Reads the table itself, past the cache, to see what was really written.
    QVariant storedText()
    {
        return value(QStringLiteral("SELECT value FROM key_value WHERE key = 'oncall_group_list'"));
    }

    // The kivo ids of the stored list, in order.
    QStringList storedIds()
    {
        // The text is parsed as plain maps and not into OnCallGroup, so an entry without an id
        // would show here as an empty string.
        QStringList ids;
        for (const QVariant& group : Json::parse(storedText().toString()).toList())
            ids << group.toMap().value(QStringLiteral("kivo_id")).toString();
        return ids;
    }

    // Looks at the parsed groups as they are now; selectAll would fill an empty cache first and
    // hide that it was empty.
    static QStringList cachedIds()
    {
        QStringList ids;
        for (const OnCallGroup& group : OnCallGroupCache::groups())
            ids << group.kivoId;
        return ids;
    }

    static QStringList idsOf(const QList<OnCallGroup>& groups)
    {
        QStringList ids;
        for (const OnCallGroup& group : groups)
            ids << group.kivoId;
        return ids;
    }

    // Writes behind the DAO's back and leaves the cache untouched, so a test can tell by the ids
    // whether an answer came from the cache or from the table.
    void storeDirectly(const QVariantList& groups)
    {
        sql(QStringLiteral("INSERT OR REPLACE INTO key_value (key, value) VALUES ('oncall_group_list', ?)"),
            {Json::toJson(groups)});
    }

    // Makes every write of the list fail, as a full disk or a locked file would.
    void refuseListWrites()
    {
        // INSERT OR REPLACE fires insert triggers too, so a replaced list is refused like a new
        // one. The WHEN clause leaves the other keys writable.
        sql(QStringLiteral("CREATE TRIGGER refuse_oncall BEFORE INSERT ON key_value "
                           "WHEN NEW.key = 'oncall_group_list' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
};

TEST_F(OnCallGroupsDaoTest, AnEmptyListIsStoredButHoldsNoGroups)
{
    EXPECT_FALSE(OnCallGroupsDao::exists(db()));
    EXPECT_FALSE(OnCallGroupsDao::hasAny(db()));
    EXPECT_TRUE(OnCallGroupsDao::selectAll(db()).isEmpty());

    EXPECT_TRUE(OnCallGroupsDao::save({}, db()));
    EXPECT_EQ(storedText().toString(), "[]");
    // exists asks for the stored row and hasAny for groups in it; after an empty list is saved the
    // two answers differ.
    EXPECT_TRUE(OnCallGroupsDao::exists(db()));
    EXPECT_FALSE(OnCallGroupsDao::hasAny(db()));
    EXPECT_TRUE(OnCallGroupCache::isEmpty());
    EXPECT_TRUE(OnCallGroupCache::isJsonEmpty());

    // A list without groups is read again by every call, so one stored later shows.
    EXPECT_TRUE(OnCallGroupsDao::selectAll(db()).isEmpty());
    storeDirectly({entry("G1", 1)});
    EXPECT_TRUE(OnCallGroupsDao::hasAny(db()));
    EXPECT_EQ(idsOf(OnCallGroupsDao::selectAll(db())), QStringList{"G1"});
}

TEST_F(OnCallGroupsDaoTest, SavedGroupsAreServedFromTheCache)
{
    // The first stamp needs more than 32 bits, and the second is 2 to the power of 31, one more
    // than a signed 32-bit int holds. The third entry has no id.
    const QVariantList list{entry("G1", 1700000000123LL), entry("G2", 2147483648LL),
                            QVariantMap{{"name", "no id"}}};
    ASSERT_TRUE(OnCallGroupsDao::save(list, db()));
    EXPECT_EQ(storedText().toString(), Json::toJson(list));
    EXPECT_EQ(cachedIds(), (QStringList{"G1", "G2"}));
    // The raw list keeps all three entries as they came, while the parsed groups above leave out
    // the one without an id. The two sizes may therefore differ.
    EXPECT_EQ(OnCallGroupCache::groupsJson().size(), 3);

    EXPECT_EQ(OnCallGroupsDao::groupWithId(QStringLiteral("G2"), db()).name, "Group G2");
    // Ids are matched with their letter case, and a miss gives a group with an empty id.
    EXPECT_TRUE(OnCallGroupsDao::groupWithId(QStringLiteral("g2"), db()).kivoId.isEmpty());
    EXPECT_EQ(OnCallGroupsDao::lastUpdated(QStringLiteral("G1"), db()), 1700000000123ULL);
    EXPECT_EQ(OnCallGroupsDao::lastUpdated(QStringLiteral("G2"), db()), 2147483648ULL);
    // An unknown group reads as 0, the same as a stored group without a stamp.
    EXPECT_EQ(OnCallGroupsDao::lastUpdated(QStringLiteral("G3"), db()), 0u);

    // Readers do not go back to the table while the cache holds groups...
    storeDirectly({entry("G9", 9)});
    EXPECT_EQ(idsOf(OnCallGroupsDao::selectAll(db())), (QStringList{"G1", "G2"}));
    // ...and parse the stored text again once it is cleared.
    OnCallGroupsDao::clearObjectCache();
    // Dropping the parsed groups is enough to send the next reader back to the table.
    EXPECT_EQ(idsOf(OnCallGroupsDao::selectAll(db())), QStringList{"G9"});
    OnCallGroupsDao::clearCache();
    EXPECT_TRUE(OnCallGroupCache::isJsonEmpty());
    EXPECT_EQ(idsOf(OnCallGroupsDao::selectAll(db())), QStringList{"G9"});
    // The read after a full clear filled the raw list again along with the parsed groups.
    EXPECT_EQ(OnCallGroupCache::groupsJson().size(), 1);
}

TEST_F(OnCallGroupsDaoTest, DeletingRemovesTheFirstMatchAndKeepsTheOrder)
{
    // G1 is in the list twice, and the names tell which of the two is left.
    const QVariantList list{entry("G1", 1, "first"), entry("G2", 2), entry("G1", 3, "second"),
                            entry("G3", 4)};
    ASSERT_TRUE(OnCallGroupsDao::save(list, db()));
    const QString before = storedText().toString();
    // False means that nothing matched, and in that case the text is not changed.
    EXPECT_FALSE(OnCallGroupsDao::deleteWithId(QStringLiteral("G4"), db()));
    EXPECT_FALSE(OnCallGroupsDao::deleteWithId(QStringLiteral("g1"), db()));
    EXPECT_EQ(storedText().toString(), before);

    EXPECT_TRUE(OnCallGroupsDao::deleteWithId(QStringLiteral("G1"), db()));
    // The entry at the front is gone and the others have moved up without changing places, in the
    // table and in the cache alike.
    EXPECT_EQ(storedIds(), (QStringList{"G2", "G1", "G3"}));
    EXPECT_EQ(cachedIds(), (QStringList{"G2", "G1", "G3"}));
    // With the first G1 deleted, the lookup by id reaches the second.
    EXPECT_EQ(OnCallGroupsDao::groupWithId(QStringLiteral("G1"), db()).name, "second");
}

TEST_F(OnCallGroupsDaoTest, ASingleGroupIsAddedThenReplacedOnlyWhenItsStampChanges)
{
    ASSERT_TRUE(OnCallGroupsDao::save({entry("G1", 1), entry("G2", 2)}, db()));

    // A new group is appended, with its row (type on-call) and a key row.
    EXPECT_TRUE(OnCallGroupsDao::saveSingleGroup(entry("G3", 3), db()));
    EXPECT_EQ(storedIds(), (QStringList{"G1", "G2", "G3"}));
    KivoGroup row = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, QStringLiteral("G3"), db());
    EXPECT_EQ(row.name, "Group G3");
    EXPECT_EQ(row.groupType, KivoGroup::OnCall);
    // Marks the key row with a value of its own, so that a later update of the group which rewrote
    // the key would show.
    sql(QStringLiteral("UPDATE sip_contact SET public_key = 'kept key' WHERE contact_kivo_id = 'G3'"));

    // The same stamp changes nothing, not even the row.
    const QString before = storedText().toString();
    // The stamp alone decides: it is 3 on both sides, so the new name is ignored although the
    // content differs.
    EXPECT_FALSE(OnCallGroupsDao::saveSingleGroup(entry("G3", 3, "Renamed"), db()));
    EXPECT_EQ(storedText().toString(), before);
    EXPECT_EQ(KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, QStringLiteral("G3"), db()).name, "Group G3");

    // Another stamp replaces the entry where it stands and updates the row, not its key row.
    EXPECT_TRUE(OnCallGroupsDao::saveSingleGroup(entry("G2", 20, "Renamed"), db()));
    // G2 keeps its place in the middle; a replacement made by removing and appending would give
    // G1, G3, G2.
    EXPECT_EQ(storedIds(), (QStringList{"G1", "G2", "G3"}));
    EXPECT_EQ(OnCallGroupsDao::lastUpdated(QStringLiteral("G2"), db()), 20u);
    EXPECT_EQ(OnCallGroupsDao::groupWithId(QStringLiteral("G2"), db()).name, "Renamed");
    // G3 is updated as well because it is the group whose key row was marked above.
    EXPECT_TRUE(OnCallGroupsDao::saveSingleGroup(entry("G3", 30, "Renamed"), db()));
    row = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, QStringLiteral("G3"), db());
    EXPECT_EQ(row.name, "Renamed");
    EXPECT_EQ(row.publicKey, "kept key");

    // Neither stamp given reads as 0 on both sides: no change.
    ASSERT_TRUE(OnCallGroupsDao::save({QVariantMap{{"kivo_id", "G5"}}}, db()));
    // The name differs, but a missing stamp equals a missing stamp.
    EXPECT_FALSE(OnCallGroupsDao::saveSingleGroup(QVariantMap{{"kivo_id", "G5"}, {"name", "x"}}, db()));
    EXPECT_FALSE(OnCallGroupsDao::saveSingleGroup(QVariantMap(), db()));
}

// Stamps that differ only above 32 bits are different stamps.
TEST_F(OnCallGroupsDaoTest, StampsAreComparedWhole)
{
    ASSERT_TRUE(OnCallGroupsDao::save({entry("G1", 1)}, db()));
    // The new stamp is 4294967297, whose low 32 bits are 1, the same as the stored stamp. Compared
    // as 32-bit numbers the two would be equal and the update would be dropped.
    EXPECT_TRUE(OnCallGroupsDao::saveSingleGroup(entry("G1", (1LL << 32) + 1), db()));
    EXPECT_EQ(OnCallGroupsDao::lastUpdated(QStringLiteral("G1"), db()), (1ULL << 32) + 1);
    EXPECT_FALSE(OnCallGroupsDao::saveSingleGroup(entry("G1", (1LL << 32) + 1), db()));
}

TEST_F(OnCallGroupsDaoTest, BulkUpdates)
{
    ASSERT_TRUE(OnCallGroupsDao::save({entry("G1", 1), entry("G2", 2), entry("G3", 3)}, db()));
    const QString before = storedText().toString();

    // Removing groups that are not stored changes nothing and writes nothing.
    EXPECT_FALSE(OnCallGroupsDao::bulkUpdate(
        {update("unknown", entry("G8", 0)), update("unknown", entry("G9", 0))}, db()));
    EXPECT_EQ(storedText().toString(), before);
    // The result tells whether the list changed, so an empty update gives false without being an
    // error.
    EXPECT_FALSE(OnCallGroupsDao::bulkUpdate({}, db()));

    // Status words are exact.
    LogCapture::instance().clear();
    // The capital letter makes this an unknown status, so G4 is not added and the word is logged
    // as it came.
    EXPECT_FALSE(OnCallGroupsDao::bulkUpdate({update("Added", entry("G4", 4))}, db()));
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel,
        QStringLiteral("Unknown get_oncall_group_updates oncall_groups.status: 'Added'")));
    EXPECT_EQ(storedText().toString(), before);

    // Added, updated, unchanged and removed in one go.
    EXPECT_TRUE(OnCallGroupsDao::bulkUpdate(
        {update("added", entry("G4", 4)), update("updated", entry("G2", 22, "New name")),
         update("updated", entry("G3", 3, "Same stamp")), update("unknown", entry("G1", 0)),
         update("added", entry("G2", 23, "Added again"))},
        db()));
    // G1 is removed and G4 appended. G2 goes from stamp 2 to 22 and then to 23, since "added" for
    // a stored id replaces the entry and does not make a second one. G3 comes with its old stamp 3
    // and is passed over.
    EXPECT_EQ(storedIds(), (QStringList{"G2", "G3", "G4"}));
    EXPECT_EQ(cachedIds(), (QStringList{"G2", "G3", "G4"}));
    EXPECT_EQ(OnCallGroupsDao::groupWithId(QStringLiteral("G2"), db()).name, "Added again");
    EXPECT_EQ(OnCallGroupsDao::groupWithId(QStringLiteral("G3"), db()).name, "Group G3");
    // The row follows the last of the two changes to G2 within the one update.
    EXPECT_EQ(KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, QStringLiteral("G2"), db()).name,
              "Added again");
    // save writes the list without group rows, and the update of G3 was passed over, so no row was
    // ever made for it.
    EXPECT_FALSE(KivoGroupDao::existsWith(KivoGroupDao::KivoId, QStringLiteral("G3"), db()));
    EXPECT_TRUE(KivoGroupDao::existsWith(KivoGroupDao::KivoId, QStringLiteral("G4"), db()));

    // Removing every group stores an empty array and empties both caches; rows stay.
    EXPECT_TRUE(
        OnCallGroupsDao::bulkUpdate({update("unknown", entry("G2", 0)), update("unknown", entry("G3", 0)),
                                     update("unknown", entry("G4", 0))},
                                    db()));
    EXPECT_EQ(storedText().toString(), "[]");
    EXPECT_TRUE(OnCallGroupCache::isEmpty());
    EXPECT_TRUE(OnCallGroupCache::isJsonEmpty());
    EXPECT_FALSE(OnCallGroupsDao::hasAny(db()));
    // Leaving the on-call list does not delete the group itself.
    EXPECT_TRUE(KivoGroupDao::existsWith(KivoGroupDao::KivoId, QStringLiteral("G4"), db()));
}

TEST_F(OnCallGroupsDaoTest, AMalformedUpdateLeavesTheStoredListUnchanged)
{
    ASSERT_TRUE(OnCallGroupsDao::save({entry("G1", 1), entry("G2", 2)}, db()));
    const QString before = storedText().toString();

    // Three groups, each wrong in one member. The stamps differ from the stored ones or the id is
    // new, so an equal stamp cannot be the reason for the refusal.
    QVariantMap shiftsNotAList = entry("G1", 5);
    shiftsNotAList.insert(QStringLiteral("shifts"), QStringLiteral("every day"));
    QVariantMap stampAsText = entry("G2", 5);
    // The text "5" could be converted to a number, but a stamp has to arrive as one.
    stampAsText.insert(QStringLiteral("last_updated_epoch"), QStringLiteral("5"));
    QVariantMap numericId = entry("G3", 5);
    numericId.insert(QStringLiteral("kivo_id"), 3);
    const QVariantMap malformed[] = {shiftsNotAList, stampAsText, numericId};

    for (const QVariantMap& group : malformed) {
        SCOPED_TRACE(Json::toJson(group).toStdString());
        // The log is emptied each round so that the message found below belongs to this group and
        // not to an earlier one.
        LogCapture::instance().clear();
        EXPECT_FALSE(OnCallGroupsDao::saveSingleGroup(group, db()));
        EXPECT_FALSE(OnCallGroupsDao::bulkUpdate({update("updated", group)}, db()));
        EXPECT_EQ(storedText().toString(), before);
        EXPECT_EQ(cachedIds(), (QStringList{"G1", "G2"}));
        EXPECT_TRUE(LogCapture::instance().contains(
            QsLogging::ErrorLevel, QStringLiteral("Skipped a malformed on-call group update")));
    }
    // Here the items are not even maps: one is a text and the other an empty list.
    EXPECT_FALSE(OnCallGroupsDao::bulkUpdate({QStringLiteral("G1"), QVariantList{}}, db()));
    EXPECT_EQ(storedText().toString(), before);
    // save made no row for G1, so a row here could only come from one of the refused updates.
    EXPECT_FALSE(KivoGroupDao::existsWith(KivoGroupDao::KivoId, QStringLiteral("G1"), db()));

    // In a bulk update the well-formed entries still land, the malformed one not at all.
    EXPECT_TRUE(OnCallGroupsDao::bulkUpdate(
        {update("updated", shiftsNotAList), update("added", entry("G4", 4))}, db()));
    // The bad update of G1 did not hold up G4, and G1 keeps its place and its stamp 1.
    EXPECT_EQ(storedIds(), (QStringList{"G1", "G2", "G4"}));
    EXPECT_EQ(OnCallGroupsDao::lastUpdated(QStringLiteral("G1"), db()), 1u);
}

// The cache follows the stored text: a write that fails changes neither, nor
// the group rows written with it.
TEST_F(OnCallGroupsDaoTest, AFailedStoreLeavesTableRowsAndCacheAsTheyWere)
{
    ASSERT_TRUE(OnCallGroupsDao::save({entry("G1", 1)}, db()));
    const QString before = storedText().toString();
    refuseListWrites();

    // Four ways of writing the list are tried in turn, and each has to report the refusal.
    EXPECT_FALSE(OnCallGroupsDao::saveSingleGroup(entry("G2", 2), db()));
    EXPECT_FALSE(OnCallGroupsDao::bulkUpdate({update("unknown", entry("G1", 0))}, db()));
    EXPECT_FALSE(OnCallGroupsDao::save({entry("G3", 3)}, db()));
    EXPECT_FALSE(OnCallGroupsDao::deleteWithId(QStringLiteral("G1"), db()));

    EXPECT_EQ(storedText().toString(), before);
    EXPECT_EQ(cachedIds(), QStringList{"G1"});
    EXPECT_EQ(OnCallGroupCache::groupsJson().size(), 1);
    // A new group is stored with a group row and a key row. Both have to be undone when the list
    // is refused, or G2 would exist as a group that no on-call list mentions.
    EXPECT_FALSE(KivoGroupDao::existsWith(KivoGroupDao::KivoId, QStringLiteral("G2"), db()));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM sip_contact WHERE contact_kivo_id = 'G2'")).toInt(),
              0);

    sql(QStringLiteral("DROP TRIGGER refuse_oncall"));
    // The same update now succeeds, so the failed attempt left nothing behind that would make G2
    // look stored already.
    EXPECT_TRUE(OnCallGroupsDao::saveSingleGroup(entry("G2", 2), db()));
    EXPECT_EQ(storedIds(), (QStringList{"G1", "G2"}));
}

// A merge never stores only its own groups: with the cache empty it starts
// from the stored list.
TEST_F(OnCallGroupsDaoTest, AMergeStartsFromTheStoredListWhenTheCacheIsEmpty)
{
    // Written past the cache, which SetUp has emptied, so the merge can know G1 and G2 from the
    // table alone.
    storeDirectly({entry("G1", 1), entry("G2", 2)});
    EXPECT_TRUE(OnCallGroupsDao::saveSingleGroup(entry("G3", 3), db()));
    EXPECT_EQ(storedIds(), (QStringList{"G1", "G2", "G3"}));

    // This time only the raw list is dropped and the parsed groups stay. The merge has to take the
    // raw list from the table again.
    OnCallGroupsDao::clearJsonCache();
    EXPECT_TRUE(OnCallGroupsDao::bulkUpdate({update("added", entry("G4", 4))}, db()));
    EXPECT_EQ(storedIds(), (QStringList{"G1", "G2", "G3", "G4"}));

    // A damaged stored text is logged and the merge begins afresh.
    OnCallGroupsDao::clearCache();
    sql(QStringLiteral("UPDATE key_value SET value = '{broken' WHERE key = 'oncall_group_list'"));
    LogCapture::instance().clear();
    EXPECT_TRUE(OnCallGroupsDao::saveSingleGroup(entry("G5", 5), db()));
    // Nothing could be taken over from the unreadable text, so the new list holds the merged group
    // alone.
    EXPECT_EQ(storedIds(), QStringList{"G5"});
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel, QStringLiteral("The stored on-call group list is not a JSON array")));
}

// Updates arriving together on pool threads, each with its own connection,
// all land: none starts from a list another is about to replace.
TEST_F(OnCallGroupsDaoTest, ConcurrentMergesAllLand)
{
    // One group is stored beforehand, so a reader running beside the writers expects a list that
    // is not empty from the start.
    ASSERT_TRUE(OnCallGroupsDao::save({entry("base", 1)}, db()));
    constexpr int kThreads = 4;
    constexpr int kGroups = 12;
    Database& database = *m_database;
    // A starting line: each worker counts itself in and waits for the others, so that the merges
    // overlap and do not run one after another.
    std::atomic<int> ready{0};
    std::vector<std::future<bool>> workers;
    for (int t = 0; t < kThreads; ++t) {
        // launch::async forces a thread per worker. A deferred one would not start until get, and
        // the others would wait for it at the starting line without end.
        workers.push_back(std::async(std::launch::async, [&database, &ready, t] {
            // Cloned inside the worker because a Qt SQL connection may be used only in the thread
            // that created it.
            Database::OwnedConnection connection = database.clone2(QStringLiteral("OnCallMerge"), QString());
            ++ready;
            while (ready < kThreads)
                std::this_thread::yield();
            // Below, the call stands to the left of "&& ok", so it still runs after an earlier
            // failure and the remaining groups are merged too.
            bool ok = true;
            for (int i = 0; i < kGroups; ++i) {
                const QString id = QStringLiteral("T%1-%2").arg(t).arg(i);
                // Single and bulk merges take turns, so the two paths also compete with each other
                // and not just with themselves.
                if (i % 2 == 0)
                    ok = OnCallGroupsDao::saveSingleGroup(entry(id, i + 1), *connection) && ok;
                else
                    ok = OnCallGroupsDao::bulkUpdate({update("added", entry(id, i + 1))}, *connection) && ok;
                // Readers run alongside the writers.
                ok = !OnCallGroupsDao::selectAll(*connection).isEmpty() && ok;
            }
            return ok;
        }));
    }
    for (std::future<bool>& worker : workers) {
        ASSERT_EQ(worker.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        EXPECT_TRUE(worker.get());
    }

    const QStringList stored = storedIds();
    // The base group and 4 times 12 merged ones make 49. A merge that started from an outdated
    // list would drop another's group and leave fewer.
    EXPECT_EQ(stored.size(), 1 + kThreads * kGroups);
    // Compared in order as well, so the cache has to reflect the last list written.
    EXPECT_EQ(cachedIds(), stored);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kGroups; ++i) {
            const QString id = QStringLiteral("T%1-%2").arg(t).arg(i);
            EXPECT_TRUE(stored.contains(id)) << id.toStdString();
            EXPECT_TRUE(KivoGroupDao::existsWith(KivoGroupDao::KivoId, id, db())) << id.toStdString();
        }
    }
}

TEST_F(OnCallGroupsDaoTest, PreloadParsesOnThePool)
{
    storeDirectly({entry("G1", 1), entry("G2", 2)});
    OnCallGroupsDao::preloadAndParseAsync(db());
    // The preload runs on the global pool, so the cache may be looked at only once the pool is
    // idle.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    EXPECT_EQ(cachedIds(), (QStringList{"G1", "G2"}));

    // With the cache filled nothing is read.
    storeDirectly({entry("G9", 9)});
    OnCallGroupsDao::preloadAndParseAsync(db());
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    // G9 is in the table by now; seeing the old ids shows that the second preload left the filled
    // cache alone.
    EXPECT_EQ(cachedIds(), (QStringList{"G1", "G2"}));

    // A preload overtaken by a logout does not refill the cache afterwards.
    OnCallGroupsDao::clearCache();
    QMutex gate;
    // Locked before the job starts, so the job blocks on it and keeps its pool thread busy. The
    // mutex is local and has to outlive the job, which the wait for the pool below ensures.
    gate.lock();
    ThreadPool::staticStart([&gate] { QMutexLocker wait(&gate); });
    // The pool is shared by the whole process, so its thread count is kept and put back
    // afterwards.
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    QThreadPool::globalInstance()->setMaxThreadCount(1); // the preload queues behind the gate
    OnCallGroupsDao::preloadAndParseAsync(db());
    // The order makes the case: the preload is queued, the cache is cleared, and only then does
    // the gate open, so the preload runs after the clearing it must respect.
    OnCallGroupsDao::clearCache();
    gate.unlock();
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    QThreadPool::globalInstance()->setMaxThreadCount(threads);
    EXPECT_TRUE(OnCallGroupCache::isEmpty());
    // Only the overtaken preload is held back; an ordinary read still fills the cache from the
    // table.
    EXPECT_EQ(idsOf(OnCallGroupsDao::selectAll(db())), QStringList{"G9"});
}

// A group of the server's with a member of a type the readers cannot take,
// which they would read as empty, changes nothing stored: neither as an
// update of one group nor within the whole list.
TEST_F(OnCallGroupsDaoTest, AGroupWithAMemberOfTheWrongTypeIsRefusedAndTheStoredOneStays)
{
    // The group is filled out with the optional members too, so that the variants made from it
    // below have those places to spoil as well.
    QVariantMap full = entry(QStringLiteral("G1"), 2);
    // toMap returns a copy, so the changed shift has to be put back into the group afterwards.
    QVariantMap shift = full.value(QStringLiteral("shifts")).toList().first().toMap();
    shift.insert(QStringLiteral("start_date"), QStringLiteral("2024-01-01"));
    shift.insert(QStringLiteral("backup_members"), QVariantList{QStringLiteral("U2")});
    shift.insert(QStringLiteral("overrides"),
                 QVariantList{QVariantMap{{"enabled", true},
                                          {"date", "2024-02-01"},
                                          {"start_time", "09:00"},
                                          {"end_time", "10:00"},
                                          {"primary_members", QVariantList{QStringLiteral("U3")}},
                                          {"backup_members", QVariantList{QStringLiteral("U4")}},
                                          {"notes", "n"}}});
    full.insert(QStringLiteral("shifts"), QVariantList{shift});
    full.insert(
        QStringLiteral("member_notes"),
        QVariantList{QVariantMap{{"kivo_id", "U1"},
                                 {"notes", QVariantList{QVariantMap{{"author", "U2"}, {"note", "pager"}}}}}});
    full.insert(QStringLiteral("can_broadcast"), true);
    full.insert(QStringLiteral("parent_group"), QVariantMap{{"kivo_id", "G0"}});
    // Stored together with its group row, unlike with save, so that there is a row to compare
    // after each refusal.
    ASSERT_TRUE(OnCallGroupsDao::saveWithGroupRows({full}, db()));
    const QVariant before = storedText();
    const KivoGroup row = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, QStringLiteral("G1"), db());

    for (kivo::test::Misshapen each : kivo::test::misshapenVariants(full)) {
        SCOPED_TRACE(each.place.toStdString());
        // A later stamp, so that a well-typed group would replace the stored one.
        QVariantMap group = each.record.toMap();
        // The stored stamp is 2. Where the stamp itself is the spoiled member it is left alone, or
        // the variant would be repaired here.
        if (each.key != QLatin1String("last_updated_epoch"))
            group.insert(QStringLiteral("last_updated_epoch"), 3);
        bool failed = true;
        EXPECT_FALSE(OnCallGroupsDao::saveSingleGroup(group, db(), &failed));
        EXPECT_FALSE(OnCallGroupsDao::bulkUpdate({update(QStringLiteral("updated"), group)}, db(), &failed));
        // Within a whole list, too, one bad group is enough for the list to be refused.
        EXPECT_FALSE(OnCallGroupsDao::saveWithGroupRows({group}, db()));
        EXPECT_EQ(storedText(), before);
        const KivoGroup now = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, QStringLiteral("G1"), db());
        // The row is compared by fields that come from the group, so a refused list whose rows
        // were written all the same would show here.
        EXPECT_EQ(now.name, row.name);
        EXPECT_EQ(now.canBroadcast, row.canBroadcast);
        EXPECT_EQ(now.parentKivoId, row.parentKivoId);
    }
}

} // namespace
