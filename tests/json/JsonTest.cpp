#include "LogCapture.h"
#include "json/qt-json/Json.h"
#include "qslog/QsLog.h"

#include <QDateTime>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using kivo::test::LogCapture;

namespace {

QVariantList list(std::initializer_list<QVariant> items)
{
    return QVariantList(items);
}

QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> items)
{
    QVariantMap m;
    for (const auto& item : items)
        m.insert(item.first, item.second);
    return m;
}

struct ParseCase
{
    const char* name;
    QString text;
    QVariant expected;
    bool success;
};

TEST(JsonParseTest, LenientReaderTable)
{
    const ParseCase cases[] = {
        {"empty object", QStringLiteral("{}"), QVariantMap(), true},
        {"empty list", QStringLiteral("[]"), QVariantList(), true},
        {"trailing text ignored", QStringLiteral("{} tail"), QVariantMap(), true},
        {"missing and doubled commas", QStringLiteral("[1 2,,3,]"), list({1, 2, 3}), true},
        {"stray commas in object", QStringLiteral("{,\"a\":1 \"b\":2,}"), map({{"a", 1}, {"b", 2}}), true},
        {"duplicate key keeps last", QStringLiteral("{\"a\":1,\"a\":2}"), map({{"a", 2}}), true},
        {"first key character unchecked", QStringLiteral("{1a\":1}"), map({{"a", 1}}), true},
        {"unquoted key", QStringLiteral("{abc:1}"), QVariantMap(), false},
        {"literals", QStringLiteral(" [true,false,null] "), list({true, false, QVariant()}), true},
        {"literal needs no word end", QStringLiteral("[truex]"), QVariantList(), false},
        {"unknown escape dropped", QStringLiteral("\"a\\qb\""), QStringLiteral("ab"), true},
        {"unicode escape", QStringLiteral("\"\\u00e9\\/\\n\""), QStringLiteral("\u00e9/\n"), true},
        {"surrogate pair escapes", QStringLiteral("\"\\ud83d\\ude00\""), QStringLiteral("\U0001F600"), true},
        {"bad hex gives U+0000", QStringLiteral("\"\\uZZZZ\""), QString(QChar(0)), true},
        {"short unicode escape", QStringLiteral("\"\\u00\""), QVariant(), false},
        {"backslash at end", QStringLiteral("\"ab\\"), QVariant(), false},
        {"unterminated string", QStringLiteral("\"abc"), QVariant(), false},
        {"unterminated object", QStringLiteral("{\"a\":1"), QVariantMap(), false},
        {"unterminated list", QStringLiteral("[1,2"), QVariantList(), false},
        {"missing colon", QStringLiteral("{\"a\" 1}"), QVariantMap(), false},
        {"nested failure empties outer", QStringLiteral("{\"a\":[1,}"), QVariantMap(), false},
        {"closing bracket as value", QStringLiteral("]"), QVariant(), false},
        {"empty text", QStringLiteral(""), QVariant(), false},
        {"whitespace only", QStringLiteral(" \t\r\n"), QVariant(), false},
        {"plus is no number", QStringLiteral("+1"), QVariant(), false},
        {"raw non-ASCII kept", QStringLiteral("\"\u00e9\U0001F600\""), QStringLiteral("\u00e9\U0001F600"), true},
    };
    for (const ParseCase& c : cases) {
        bool ok = false;
        const QVariant value = Json::parse(c.text, ok);
        EXPECT_EQ(ok, c.success) << c.name;
        EXPECT_EQ(value, c.expected) << c.name;
        EXPECT_EQ(value.type(), c.expected.type()) << c.name;
    }
}

TEST(JsonParseTest, NullStringIsInvalidButSuccessful)
{
    bool ok = false;
    EXPECT_FALSE(Json::parse(QString(), ok).isValid());
    EXPECT_TRUE(ok);
    EXPECT_FALSE(Json::parse(QString(QLatin1String(""))).isValid());
}

TEST(JsonParseTest, NumbersKeepTheirValueAndWidth)
{
    const struct
    {
        QString text;
        QVariant expected;
    } cases[] = {
        {QStringLiteral("1.5"), 1.5},
        {QStringLiteral("2"), 2},
        {QStringLiteral("-3"), -3},
        {QStringLiteral("1e5"), 100000.0},
        {QStringLiteral("2E-2"), 0.02},
        {QStringLiteral("2147483647"), 2147483647},
        {QStringLiteral("2147483648"), QVariant(qlonglong(2147483648LL))},
        {QStringLiteral("12345678901"), QVariant(qlonglong(12345678901LL))},
        {QStringLiteral("-9223372036854775808"), QVariant(std::numeric_limits<qlonglong>::min())},
        {QStringLiteral("1600000000123"), QVariant(qlonglong(1600000000123LL))},
        {QStringLiteral("99999999999999999999"), 1e20},
        // -0 stays apart from 0, for the readers of whole numbers to refuse.
        {QStringLiteral("-0"), -0.0},
    };
    for (const auto& c : cases) {
        bool ok = false;
        const QVariant value = Json::parse(c.text, ok);
        EXPECT_TRUE(ok) << c.text.toStdString();
        EXPECT_EQ(value.type(), c.expected.type()) << c.text.toStdString();
        EXPECT_EQ(value, c.expected) << c.text.toStdString();
    }
    bool ok = false;
    EXPECT_TRUE(std::signbit(Json::parse(QStringLiteral("-0"), ok).toDouble()));

    // A malformed number or one past what a double holds is no number a
    // reader can take (NaN), never the 0 it used to be stored as.
    for (const char* text : {"1-2", "--", "1.2.3", "1e400", "-1e400"}) {
        const QVariant value = Json::parse(QLatin1String(text), ok);
        EXPECT_TRUE(ok) << text;
        EXPECT_EQ(value.type(), QVariant::Double) << text;
        EXPECT_FALSE(std::isfinite(value.toDouble())) << text;
    }
}

TEST(JsonParseTest, NestingIsBounded)
{
    const int limit = Json::MaxNestingDepth;
    bool ok = false;
    const QString deepest = QString(limit, QLatin1Char('[')) + QString(limit, QLatin1Char(']'));
    Json::parse(deepest, ok);
    EXPECT_TRUE(ok);

    const QString tooDeep = QString(limit + 1, QLatin1Char('[')) + QString(limit + 1, QLatin1Char(']'));
    EXPECT_EQ(Json::parse(tooDeep, ok), QVariant(QVariantList()));
    EXPECT_FALSE(ok);

    // Far past the limit (unclosed, mixed) fails the same way instead of exhausting the stack.
    QString hostile;
    for (int i = 0; i < 200000; ++i)
        hostile += (i % 2) ? QStringLiteral("{\"a\":") : QStringLiteral("[");
    Json::parse(hostile, ok);
    EXPECT_FALSE(ok);
}

TEST(JsonWriteTest, WriterTable)
{
    QVariantMap keys;
    keys.insert(QStringLiteral("b"), 1);
    keys.insert(QStringLiteral("a"), 2);
    keys.insert(QStringLiteral("B"), 3);
    const QDateTime when(QDate(2020, 2, 29), QTime(13, 5, 9), Qt::UTC);

    const struct
    {
        const char* name;
        QVariant value;
        QString expected;
    } cases[] = {
        {"invalid", QVariant(), QStringLiteral("null")},
        {"empty map", QVariantMap(), QStringLiteral("{}")},
        {"empty list", QVariantList(), QStringLiteral("[]")},
        {"key order", keys, QStringLiteral("{\"B\":3,\"a\":2,\"b\":1}")},
        {"escaped string", QStringLiteral("\u00e9/"), QStringLiteral("\"\\u00e9\\/\"")},
        {"controls and DEL", QStringLiteral("\t\x01\x7f\""), QStringLiteral("\"\\t\\u0001\x7f\\\"\"")},
        {"outside the basic plane", QStringLiteral("\U0001F600"), QStringLiteral("\"\\ud83d\\ude00\"")},
        {"escaped key", map({{"a\"b\u00e9", 1}}), QStringLiteral("{\"a\\\"b\\u00e9\":1}")},
        {"bools", list({true, false}), QStringLiteral("[true,false]")},
        {"int", -7, QStringLiteral("-7")},
        {"uint", 4294967295u, QStringLiteral("4294967295")},
        {"qint64", QVariant(qlonglong(-12345678901LL)), QStringLiteral("-12345678901")},
        {"quint64", QVariant(qulonglong(18446744073709551615ULL)), QStringLiteral("18446744073709551615")},
        {"double", 0.5, QStringLiteral("0.5")},
        {"large double", 1e20, QStringLiteral("1e+20")},
        {"infinity", std::numeric_limits<double>::infinity(), QStringLiteral("null")},
        {"nan", std::nan(""), QStringLiteral("null")},
        {"string list", QStringList{QStringLiteral("x"), QStringLiteral("\"")},
         QStringLiteral("[\"x\",\"\\\"\"]")},
        {"date-time", when, QStringLiteral("\"2020-02-29T13:05:09Z\"")},
        {"nested", map({{"m", map({{"l", list({1, QVariant(), QStringLiteral("s")})}})}}),
         QStringLiteral("{\"m\":{\"l\":[1,null,\"s\"]}}")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Json::toJson(c.value, Json::MapOrder), c.expected) << c.name;
        EXPECT_EQ(Json::toJson(c.value, Json::SortedOrder), c.expected) << c.name;
    }
}

TEST(JsonWriteTest, RoundTripKeepsLargeIdsAndText)
{
    QVariantMap tree;
    tree.insert(QStringLiteral("id"), qlonglong(9007199254740993LL));
    tree.insert(QStringLiteral("time"), qlonglong(1600000000123LL));
    tree.insert(QStringLiteral("text \"\u00e9\""), QStringLiteral("line\nbreak \U0001F600 \\ /"));
    tree.insert(QStringLiteral("ratio"), 0.1);
    tree.insert(QStringLiteral("list"), list({QVariantMap(), QVariantList(), QVariant()}));
    bool ok = false;
    const QString text = Json::toJson(tree);
    EXPECT_EQ(Json::parse(text, ok), QVariant(tree)) << text.toStdString();
    EXPECT_TRUE(ok);
    for (const QChar c : text)
        EXPECT_LT(c.unicode(), 0x80) << "writer output must be pure ASCII";
}

TEST(JsonWriteTest, UnsupportedTypeLogsAndWritesNothing)
{
    LogCapture::instance().clear();
    QVariantMap tree;
    tree.insert(QStringLiteral("x"), QByteArray("bytes"));
    tree.insert(QStringLiteral("y"), 1);
    EXPECT_EQ(Json::toJson(tree), QStringLiteral("{\"x\":,\"y\":1}"));
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                QStringLiteral("Json::toJson() unsupported QVariant type: ")));
}

TEST(JsonEscapeTest, EscapeAndUnescape)
{
    EXPECT_EQ(Json::escape(QStringLiteral("a\"b\\c/d\b\f\n\r\t")),
              QStringLiteral("a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t"));
    EXPECT_EQ(Json::escape(QString()), QString());
    EXPECT_EQ(Json::unescape(QStringLiteral("a\\\"b\\/c\\td\\u00e9")), QStringLiteral("a\"b/c\td\\u00e9"));
    // The backslash pair is replaced before the letters.
    EXPECT_EQ(Json::unescape(QStringLiteral("\\\\n")), QStringLiteral("\n"));
}

} // namespace
