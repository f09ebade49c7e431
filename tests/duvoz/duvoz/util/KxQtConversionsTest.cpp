/*
 * Checks how text, variants and JSON values cross between Qt and the standard library. Strings go
 * over and back, JSON numbers are checked for the Qt type they turn into, and refused values are
 * judged by both the returned null and the shared log capture. The last test covers the tolerant
 * readers of kx::json, where a failed lookup gives a null Json that can be handed straight to the
 * next lookup.
 */
#include "LogCapture.h"
#include "duvoz/duvoz/util/KxJson.h"
#include "duvoz/duvoz/util/KxQtConversions.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>

#include <limits>
#include <string>

using kx::Json;

namespace {

TEST(KxQtConversions, Utf8CrossesTheBoundaryIntactWithEmbeddedNul)
{
    EXPECT_EQ(kx::toQt(std::string("\xC3\xA9")), QString(QChar(0x00E9)));
    EXPECT_EQ(kx::toStd(QString(QChar(0x00E9))), std::string("\xC3\xA9"));

    // The explicit length is needed: built from the pointer alone, the string would end at the NUL
    // and hold just "a".
    const std::string withNul("a\0b", 3);
    EXPECT_EQ(kx::toQt(withNul).size(), 3);
    EXPECT_EQ(kx::toStd(kx::toQt(withNul)), withNul);
    // A character outside the basic plane: two UTF-16 units, four UTF-8 bytes.
    const std::string emoji("\xF0\x9F\x98\x80");
    EXPECT_EQ(kx::toQt(emoji).size(), 2);
    EXPECT_EQ(kx::toStd(kx::toQt(emoji)), emoji);
}

TEST(KxQtConversions, ToVariantKeepsFractionsAndWideIntegers)
{
    const QVariant converted = kx::toVariant(Json::parse(
        R"({"a":1.9,"b":[true,null],"c":"\u00e9","big":12345678901,"neg":-12345678901,)"
        R"("huge":18446744073709551615,"small":7,"minus":-7,"zero":0.0})"));
    // Stops the test here, because toMap() on another type gives an empty map and the later checks
    // would fail for a misleading reason.
    ASSERT_EQ(converted.userType(), QMetaType::QVariantMap);
    const QVariantMap map = converted.toMap();

    EXPECT_EQ(map.value("a").userType(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(map.value("a").toDouble(), 1.9);
    const QVariantList b = map.value("b").toList();
    ASSERT_EQ(b.size(), 2);
    EXPECT_EQ(b[0], QVariant(true));
    // A JSON null becomes an invalid QVariant but keeps its place, so the list still has two
    // elements.
    EXPECT_FALSE(b[1].isValid());
    EXPECT_EQ(map.value("c").toString(), QString(QChar(0x00E9)));

    // Integers take the narrowest of three types: 7 fits Int, 12345678901 needs LongLong, and 2^64
    // - 1 lies beyond the signed range and needs ULongLong.
    EXPECT_EQ(map.value("big").userType(), QMetaType::LongLong);
    EXPECT_EQ(map.value("big").toLongLong(), 12345678901LL);
    EXPECT_EQ(map.value("neg").toLongLong(), -12345678901LL);
    EXPECT_EQ(map.value("huge").userType(), QMetaType::ULongLong);
    EXPECT_EQ(map.value("huge").toULongLong(), std::numeric_limits<qulonglong>::max());
    EXPECT_EQ(map.value("small").userType(), QMetaType::Int);
    EXPECT_EQ(map.value("minus"), QVariant(-7));
    // The notation decides, not the value: 0.0 stays a Double although it is a whole number.
    EXPECT_EQ(map.value("zero").userType(), QMetaType::Double);
}

TEST(KxQtConversions, ToJsonAndBackGiveTheSameMap)
{
    QVariantMap inner;
    inner.insert("list", QVariantList{1, "two", QVariant(), 2.5});
    inner.insert("flag", false);
    QVariantMap map;
    map.insert("a", "x");
    map.insert("n", 2);
    // This is 2^53 + 1, the first whole number a double cannot hold. A detour through double would
    // give 9007199254740992.
    map.insert("id", qlonglong(9007199254740993LL));
    map.insert("inner", inner);
    map.insert(QString(QChar(0x00E9)), QStringList{"p", "q"});

    const Json json = kx::toJson(map);
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json.at("a"), "x");
    EXPECT_EQ(json.at("n"), 2);
    EXPECT_EQ(json.at("id").get<int64_t>(), 9007199254740993LL);

    // JSON has one kind of array, so the QStringList comes back as a QVariantList and the expected
    // map must say so.
    QVariantMap expected = map;
    expected.insert(QString(QChar(0x00E9)), QVariantList{"p", "q"});
    EXPECT_EQ(kx::toVariant(json).toMap(), expected);
    // An empty map has to differ from null, which is the answer for a refused value.
    EXPECT_EQ(kx::toJson(QVariantMap()), Json::object());
}

TEST(KxQtConversions, ToJsonWritesDateTimesAsIsoText)
{
    const QDateTime when(QDate(2024, 2, 29), QTime(13, 45, 7), Qt::UTC);
    EXPECT_EQ(kx::toJson({{"when", when}}).at("when"), "2024-02-29T13:45:07Z");
}

TEST(KxQtConversions, ToJsonRefusesValuesJsonCannotCarry)
{
    auto& capture = kivo::test::LogCapture::instance();
    // The nested case puts the byte array in a list inside a map, so the refusal must travel from
    // the innermost value up to the whole result.
    const struct {
        const char* name;
        QVariant value;
    } cases[] = {
        {"bytes", QByteArray("raw")},
        {"date", QDate(2024, 1, 1)},
        {"nan", std::numeric_limits<double>::quiet_NaN()},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"nested", QVariantMap{{"ok", 1}, {"bad", QVariantList{QByteArray("x")}}}},
    };
    for (const auto& c : cases) {
        // Without this, the error logged for one case would satisfy the check of the next.
        capture.clear();
        const Json json = kx::toJson({{"fine", 1}, {"value", c.value}});
        EXPECT_TRUE(json.is_null()) << c.name;
        EXPECT_TRUE(capture.contains(QsLogging::ErrorLevel, "kx::toJson()")) << c.name;
    }
}

TEST(KxQtConversions, DeepNestingIsCutNotACrash)
{
    // Wraps an empty array 2000 times; moving the inner array avoids copying the whole nest on
    // each pass.
    Json deep = Json::array();
    for (int i = 0; i < 2000; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    QVariant value = kx::toVariant(deep);
    int depth = 0;
    // Counts the lists that still hold an element. Without the cut the count would be 2000.
    while (value.userType() == QMetaType::QVariantList && !value.toList().isEmpty()) {
        value = value.toList().first();
        ++depth;
    }
    EXPECT_EQ(depth, 512);
}

TEST(KxJson, MissingOrMistypedMembersReadAsEmptyZeroOrFalse)
{
    const Json object = Json::parse(R"({"s":"text","i":7,"f":7.9,"neg":-7.9,"b":true,"n":null,)"
                                    R"("big":1e300,"wide":12345678901,"list":[1,"x"]})");
    using namespace kx::json;
    EXPECT_EQ(stringValue(object, "s"), "text");
    EXPECT_EQ(stringValue(object, "i"), "");
    EXPECT_EQ(stringValue(object, "missing"), "");
    EXPECT_EQ(intValue(object, "i"), 7);
    // Fractions are cut toward zero: -7.9 gives -7, where rounding down would give -8.
    EXPECT_EQ(intValue(object, "f"), 7);
    EXPECT_EQ(intValue(object, "neg"), -7);
    EXPECT_EQ(intValue(object, "s"), 0);
    EXPECT_EQ(intValue(object, "n"), 0);
    // Numbers beyond int stop at its maximum instead of wrapping; int64Value still reads
    // 12345678901 in full.
    EXPECT_EQ(intValue(object, "big"), std::numeric_limits<int>::max());
    EXPECT_EQ(intValue(object, "wide"), std::numeric_limits<int>::max());
    EXPECT_EQ(int64Value(object, "wide"), 12345678901LL);
    EXPECT_DOUBLE_EQ(numberValue(object, "f"), 7.9);
    EXPECT_DOUBLE_EQ(numberValue(object, "s"), 0.0);
    EXPECT_TRUE(boolValue(object, "b"));
    // A nonzero number does not count as true.
    EXPECT_FALSE(boolValue(object, "i"));
    EXPECT_FALSE(boolValue(object, "missing"));

    EXPECT_EQ(intValue(item(member(object, "list"), 0)), 1);
    EXPECT_EQ(stringValue(item(member(object, "list"), 1)), "x");
    // Index 2 is one past the end. Looking up a member in a string or an index in an object is
    // just as harmless.
    EXPECT_TRUE(item(member(object, "list"), 2).is_null());
    EXPECT_TRUE(member(member(object, "s"), "x").is_null());
    EXPECT_TRUE(item(object, 0).is_null());
}

} // namespace
