// The process-wide cache of parsed on-call groups.
#include "models/OnCallGroupCache.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using kivo::test::LogCapture;

namespace {

const QString twoGroups = QStringLiteral(
    R"([{"kivo_id":"G1","name":"One","last_updated_epoch":1},{"name":"no id"},{"kivo_id":"G2","name":"Two"}])");

class OnCallGroupCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OnCallGroupCache::clear();
        LogCapture::instance().clear();
    }
    void TearDown() override { OnCallGroupCache::clear(); }

    static QStringList cachedIds()
    {
        QStringList ids;
        for (const OnCallGroup& group : OnCallGroupCache::groups())
            ids << group.kivoId;
        return ids;
    }
};

TEST_F(OnCallGroupCacheTest, ParsingInstallsTheListAndItsRecordsTogether)
{
    EXPECT_TRUE(OnCallGroup::parseJson(twoGroups));
    EXPECT_EQ(cachedIds(), (QStringList{"G1", "G2"}));
    // The list keeps every entry as the server sent it; only records need an id.
    EXPECT_EQ(OnCallGroupCache::groupsJson().size(), 3);
    EXPECT_EQ(OnCallGroupCache::groups().at(0).lastUpdatedEpoch, 1u);

    // An empty text is the empty list.
    EXPECT_TRUE(OnCallGroup::parseJson(QString()));
    EXPECT_TRUE(OnCallGroupCache::isEmpty());
    EXPECT_TRUE(OnCallGroupCache::isJsonEmpty());
    EXPECT_TRUE(OnCallGroup::parseJson(QStringLiteral("[]")));
    EXPECT_TRUE(OnCallGroupCache::isEmpty());
}

// A damaged stored text would otherwise take every on-call group out of
// routing without a word.
TEST_F(OnCallGroupCacheTest, TextThatIsNoArrayIsLoggedAndKeepsTheCache)
{
    ASSERT_TRUE(OnCallGroup::parseJson(twoGroups));
    for (const char* text : {R"({"kivo_id":"G9"})", "[{\"kivo_id\":", "\"[]\"", "42"}) {
        SCOPED_TRACE(text);
        LogCapture::instance().clear();
        EXPECT_FALSE(OnCallGroup::parseJson(QString::fromUtf8(text)));
        EXPECT_EQ(cachedIds(), (QStringList{"G1", "G2"}));
        EXPECT_EQ(OnCallGroupCache::groupsJson().size(), 3);
        EXPECT_TRUE(LogCapture::instance().contains(
            QsLogging::ErrorLevel, QStringLiteral("The on-call group list is not a JSON array")));
    }
}

// A parse of text read before a logout or a newer list must not install it.
TEST_F(OnCallGroupCacheTest, AParseBasedOnAnOlderGenerationIsDropped)
{
    const quint64 before = OnCallGroupCache::generation();
    OnCallGroupCache::clear(); // a logout while the text was being parsed
    EXPECT_FALSE(OnCallGroup::parseJson(twoGroups, before));
    EXPECT_TRUE(OnCallGroupCache::isEmpty());

    const quint64 current = OnCallGroupCache::generation();
    EXPECT_TRUE(OnCallGroup::parseJson(twoGroups, current));
    EXPECT_EQ(cachedIds(), (QStringList{"G1", "G2"}));
    EXPECT_GT(OnCallGroupCache::generation(), current);

    // Each of the clears moves the generation on, so no earlier parse lands after it.
    for (void (*clear)() : {&OnCallGroupCache::clearJson, &OnCallGroupCache::clearGroups}) {
        const quint64 seen = OnCallGroupCache::generation();
        clear();
        EXPECT_FALSE(OnCallGroup::parseJson(twoGroups, seen));
    }
    OnCallGroupCache::clearJson();
    EXPECT_TRUE(OnCallGroupCache::isJsonEmpty());
    EXPECT_TRUE(OnCallGroupCache::isEmpty());
}

// Readers never see the records of one list with the JSON of another.
TEST_F(OnCallGroupCacheTest, ReadersAndWritersOnSeveralThreads)
{
    const QVariantList lists[] = {
        {QVariantMap{{"kivo_id", "A"}}},
        {QVariantMap{{"kivo_id", "B"}}, QVariantMap{{"kivo_id", "C"}}},
        {},
    };
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i)
                OnCallGroup::parseGroupList(lists[(i + t) % 3]);
        });
    }
    std::thread reader([&] {
        while (!stop) {
            const QList<OnCallGroup> groups = OnCallGroupCache::groups();
            for (const OnCallGroup& g : groups) {
                if (g.kivoId == QLatin1String("C") && groups.size() != 2)
                    ++mismatches;
            }
        }
    });
    for (std::thread& t : threads)
        t.join();
    stop = true;
    reader.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(OnCallGroupCache::groups().size(), OnCallGroupCache::groupsJson().size());
}

} // namespace
