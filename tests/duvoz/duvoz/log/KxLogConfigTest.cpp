/*
 * Saves and loads LogConfig through Settings, then looks at the four record-log switches in
 * LogDatabase. Those switches are static and outlive a test, so TearDown turns them off, and the
 * load test first turns them on to see load() change them.
 */
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/KxSettings.h"

#include "TempHome.h"

#include <gtest/gtest.h>

using namespace kivo::test;

namespace {

class KxLogConfigTest : public TempHomeTest
{
protected:
    void TearDown() override { kx::LogDatabase::setAllLogsEnabled(false, "test ends"); }

    // Not the negation of allOff(): with some switches on and others off both return false, so a
    // partly switched state fails either check.
    static bool allOn()
    {
        return kx::LogDatabase::isSipEnabled() && kx::LogDatabase::isWebEnabled() &&
               kx::LogDatabase::isChangeNotificationEnabled() && kx::LogDatabase::isPushNotificationEnabled();
    }
    static bool allOff()
    {
        return !kx::LogDatabase::isSipEnabled() && !kx::LogDatabase::isWebEnabled() &&
               !kx::LogDatabase::isChangeNotificationEnabled() && !kx::LogDatabase::isPushNotificationEnabled();
    }
};

// The level alone decides; the server's log-database flag is not consulted.
TEST_F(KxLogConfigTest, SavedLevelDecidesTheRecordLogs)
{
    // The field member is the flag passed to save() and stored is the text expected in the
    // settings: {3, false} still stores "true", {2, true} stores "false".
    const struct
    {
        int level;
        bool field;
        const char* stored;
    } cases[] = {{3, false, "true"}, {3, true, "true"}, {2, true, "false"}, {1, false, "false"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        kx::LogConfig::save({c.level, c.field});
        kx::Settings settings;
        EXPECT_EQ(settings.valueAsString("kxLogLevel", ""), std::to_string(c.level));
        EXPECT_EQ(settings.valueAsString("kxLogDatabaseEnabled", ""), c.stored);
        EXPECT_TRUE(c.level == 3 ? allOn() : allOff());
    }
}

TEST_F(KxLogConfigTest, LoadReadsTheLevelAndSwitchesByIt)
{
    kx::LogDatabase::setAllLogsEnabled(true, "test");
    // Nothing has been saved in this home yet, so load() falls back to level 1.
    const kx::LogConfig none = kx::LogConfig::load();
    EXPECT_EQ(none.level, 1);
    EXPECT_FALSE(none.logDatabaseEnabled);
    EXPECT_TRUE(allOff());

    {
        kx::Settings settings;
        settings.setValue("kxLogLevel", 3);
        // This flag contradicts the level; load() still returns it as true because the level is 3.
        settings.setValue("kxLogDatabaseEnabled", false);
        ASSERT_TRUE(settings.save());
    }
    const kx::LogConfig three = kx::LogConfig::load();
    EXPECT_EQ(three.level, 3);
    EXPECT_TRUE(three.logDatabaseEnabled);
    EXPECT_TRUE(allOn());
}

} // namespace
