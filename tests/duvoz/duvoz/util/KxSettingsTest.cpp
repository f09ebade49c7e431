/*
 * Checks that settings are kept as text, how that text is read back as numbers and flags, and that
 * only save() makes changes reach the store. Plain QSettings objects serve as a second reader, so
 * the tests see what was really stored. They need a store that is empty at the start, for which
 * they rely on the fixture. A separate test checks the form of generated UUIDs.
 */
#include "TempHome.h"
#include "duvoz/duvoz/util/KxSettings.h"
#include "duvoz/duvoz/util/KxUuid.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSettings>

#include <set>

using kivo::test::TempHomeTest;

namespace {

using KxSettings = TempHomeTest;

TEST_F(KxSettings, EveryValueIsStoredAsText)
{
    {
        kx::Settings settings;
        settings.setValue("flag", true);
        settings.setValue("off", false);
        settings.setValue("count", -42);
        settings.setValue("name", std::string("Zo\xC3\xA9"));
        settings.setValue("literal", "text");
        ASSERT_TRUE(settings.save());
    }
    // Another reader of the same store sees texts at the top level.
    QSettings raw;
    EXPECT_EQ(raw.value("flag").toString(), "true");
    EXPECT_EQ(raw.value("off").toString(), "false");
    EXPECT_EQ(raw.value("count").toString(), "-42");
    EXPECT_EQ(raw.value("name").toString(), QString::fromUtf8("Zo\xC3\xA9"));
    EXPECT_EQ(raw.value("literal").toString(), "text");

    // A fresh object has to load the saved values. The defaults passed below differ from the
    // expected results, so falling back to one would fail.
    const kx::Settings settings;
    EXPECT_EQ(settings.valueAsString("flag", "x"), "true");
    EXPECT_TRUE(settings.valueAsBool("flag", false));
    EXPECT_FALSE(settings.valueAsBool("off", true));
    EXPECT_EQ(settings.valueAsInt("count", 0), -42);
    EXPECT_EQ(settings.valueAsString("name", ""), "Zo\xC3\xA9");
}

TEST_F(KxSettings, TextsReadAsNumbersAndFlagsTheWayAtoiAndExactMatchDo)
{
    // Numbers use the leading digits after any blanks, so "12abc" gives 12, and values outside int
    // stop at its limits. Only the exact text "true" is a true flag; "True" is not.
    const struct {
        const char* text;
        int asInt;
        bool asBool;
    } cases[] = {
        {"12abc", 12, false}, {"abc", 0, false},   {"  7", 7, false},
        {"-3", -3, false},    {"True", 0, false},  {"true", 0, true},
        {"", 0, false},       {"99999999999", 2147483647, false},
        {"-99999999999", -2147483647 - 1, false},
    };
    kx::Settings settings;
    for (const auto& c : cases) {
        settings.setValue("key", std::string(c.text));
        // The default 5 is no expected result: text without a number gives 0, as the default is
        // for missing keys.
        EXPECT_EQ(settings.valueAsInt("key", 5), c.asInt) << c.text;
        // Passing the opposite of the expected flag exposes a wrong fallback.
        EXPECT_EQ(settings.valueAsBool("key", !c.asBool), c.asBool) << c.text;
    }
}

TEST_F(KxSettings, MissingKeysGiveDefaultsAndWriteNothing)
{
    {
        const kx::Settings settings;
        EXPECT_EQ(settings.valueAsInt("missing", 17), 17);
        EXPECT_TRUE(settings.valueAsBool("missing", true));
        EXPECT_EQ(settings.valueAsString("missing", "d"), "d");
        EXPECT_FALSE(settings.contains("missing"));
    }
    // Reading a missing key must not store its default.
    EXPECT_TRUE(QSettings().allKeys().isEmpty());

    {
        // Setting and removing show at once in the same object, even before save().
        kx::Settings settings;
        settings.setValue("gone", 1);
        EXPECT_TRUE(settings.contains("gone"));
        settings.remove("gone");
        EXPECT_FALSE(settings.contains("gone"));
        settings.setValue("unsaved", 2);
    }
    // Changes nobody saved, and so nobody heard the answer of, go with the object.
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
}

TEST(KxUuid, GeneratesDistinctLowerCaseUuidsWithoutBraces)
{
    // The fixed 4 marks a random (version 4) UUID, and 8, 9, a or b carries the variant bits.
    const QRegularExpression form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string uuid = kx::Uuid::generate();
        EXPECT_TRUE(form.match(QString::fromStdString(uuid)).hasMatch()) << uuid;
        // insert() reports false for a value already in the set.
        EXPECT_TRUE(seen.insert(uuid).second) << uuid;
    }
}

} // namespace
