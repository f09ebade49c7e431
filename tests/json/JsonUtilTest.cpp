#include "json/JsonUtil.h"
#include "json/qt-json/Json.h"

#include <gtest/gtest.h>

namespace {

QVariantMap parseMap(const char* text)
{
    bool ok = false;
    const QVariant value = Json::parse(QString::fromUtf8(text), ok);
    EXPECT_TRUE(ok) << text;
    return value.toMap();
}

QVariantList parseList(const char* text)
{
    bool ok = false;
    const QVariant value = Json::parse(QString::fromUtf8(text), ok);
    EXPECT_TRUE(ok) << text;
    return value.toList();
}

TEST(JsonUtilEnvelopeTest, MessageEnvelopes)
{
    QVariantMap data;
    data.insert(QStringLiteral("text"), QStringLiteral("hi"));
    const QString u2u = QStringLiteral("u2u"), im = QStringLiteral("extended-im"), text = QStringLiteral("text");

    const struct
    {
        const char* name;
        QString actual, expected;
    } cases[] = {
        {"chat message", JsonUtil::formatMessage(u2u, im, text, QVariant(data)),
         QStringLiteral("{\"Message\":{\"Type\":\"u2u\",\"Command\":\"extended-im\",\"Subject\":\"text\","
                        "\"Data\":{\"text\":\"hi\"}}}")},
        {"invalid data", JsonUtil::formatMessage(u2u, im, text, QVariant()),
         QStringLiteral("{\"Message\":{\"Type\":\"u2u\",\"Command\":\"extended-im\",\"Subject\":\"text\","
                        "\"Data\":null}}")},
        {"string data", JsonUtil::formatMessage(u2u, im, text, QVariant(QStringLiteral("\u00e9\""))),
         QStringLiteral("{\"Message\":{\"Type\":\"u2u\",\"Command\":\"extended-im\",\"Subject\":\"text\","
                        "\"Data\":\"\\u00e9\\\"\"}}")},
        {"raw data text", JsonUtil::formatMessage(u2u, im, text, QStringLiteral("[1,2]"), false),
         QStringLiteral("{\"Message\":{\"Type\":\"u2u\",\"Command\":\"extended-im\",\"Subject\":\"text\","
                        "\"Data\":[1,2]}}")},
        {"escaped data text", JsonUtil::formatMessage(u2u, im, text, QStringLiteral("\"x\""), true),
         QStringLiteral("{\"Message\":{\"Type\":\"u2u\",\"Command\":\"extended-im\",\"Subject\":\"text\","
                        "\"Data\":\\\"x\\\"}}")},
        {"web envelope of empty map", JsonUtil::formatMessage(QVariant(QVariantMap()), false),
         QStringLiteral("{\"Message\":{\"Data\":{}}}")},
        {"web envelope of invalid", JsonUtil::formatMessage(QVariant(), true),
         QStringLiteral("{\"Message\":{\"Data\":null}}")},
        {"web envelope of data", JsonUtil::formatMessage(QVariant(data), true),
         QStringLiteral("{\"Message\":{\"Data\":{\"text\":\"hi\"}}}")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(JsonUtilEnvelopeTest, WordsCannotBreakTheEnvelope)
{
    // Placeholders and quotes in the words stay literal text of valid JSON.
    QVariantMap data;
    data.insert(QStringLiteral("n"), QStringLiteral("%1"));
    const QString envelope = JsonUtil::formatMessage(QStringLiteral("a\"b"), QStringLiteral("%4"),
                                                     QStringLiteral("%1%2"), QVariant(data));
    bool ok = false;
    const QVariantMap message = Json::parse(envelope, ok).toMap().value(QStringLiteral("Message")).toMap();
    ASSERT_TRUE(ok) << envelope.toStdString();
    EXPECT_EQ(message.value(QStringLiteral("Type")).toString(), QStringLiteral("a\"b"));
    EXPECT_EQ(message.value(QStringLiteral("Command")).toString(), QStringLiteral("%4"));
    EXPECT_EQ(message.value(QStringLiteral("Subject")).toString(), QStringLiteral("%1%2"));
    EXPECT_EQ(message.value(QStringLiteral("Data")).toMap(), data);

    // An empty data text would leave a dangling member; it is written as null.
    EXPECT_TRUE(Json::parse(JsonUtil::formatMessage(QStringLiteral("t"), QStringLiteral("c"), QStringLiteral("s"),
                                                    QString(), false))
                    .toMap()
                    .value(QStringLiteral("Message"))
                    .toMap()
                    .contains(QStringLiteral("Data")));
}

TEST(JsonUtilMaskTest, PasswordsAtEveryDepth)
{
    QVariantMap map = parseMap(R"({"Password":"a","user":{"PASSWORD":"b","name":"n"},)"
                               R"("list":[{"password":"c"},"plain",[{"pAssword":"d"}]],)"
                               R"("passwords":"e","nested":{"password":{"x":1}}})");
    bool changed = false;
    JsonUtil::maskPasswordKeys(map, &changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(Json::toJson(map),
              QStringLiteral(R"({"Password":"[masked]","list":[{"password":"[masked]"},"plain",)"
                             R"([{"pAssword":"[masked]"}]],"nested":{"password":"[masked]"},)"
                             R"("passwords":"e","user":{"PASSWORD":"[masked]","name":"n"}})"));

    QVariantMap clean = parseMap(R"({"name":"x","list":[1,{"a":2}]})");
    const QVariantMap before = clean;
    bool untouched = false;
    JsonUtil::maskPasswordKeys(clean, &untouched);
    EXPECT_FALSE(untouched);
    EXPECT_EQ(clean, before);
    // The flag is never cleared, and may be null.
    bool stays = true;
    JsonUtil::maskPasswordKeys(clean, &stays);
    EXPECT_TRUE(stays);
    JsonUtil::maskPasswordKeys(clean, nullptr);
}

TEST(JsonUtilMaskTest, SecretsForDiagnosticFiles)
{
    const QString pem = QStringLiteral("-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIB\n-----END ENCRYPTED PRIVATE KEY-----");
    const QString publicPem = QStringLiteral("-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----");
    QVariantMap data;
    data.insert(QStringLiteral("api_key"), QStringLiteral("k-123"));
    data.insert(QStringLiteral("temp_password"), QStringLiteral("t"));
    data.insert(QStringLiteral("private_key"), QStringLiteral("pk"));
    data.insert(QStringLiteral("public_key"), publicPem);
    data.insert(QStringLiteral("keys"), QVariantList{pem, QStringLiteral("other")});
    data.insert(QStringLiteral("key_pem"), pem);
    QVariantMap root;
    root.insert(QStringLiteral("Message"), QVariantMap{{QStringLiteral("Data"), data}});

    const QString masked = JsonUtil::maskSecretsInJsonText(Json::toJson(root));
    for (const char* secret : {"k-123", "\"t\"", "\"pk\"", "PRIVATE KEY"})
        EXPECT_FALSE(masked.contains(QLatin1String(secret))) << secret << " in " << masked.toStdString();
    EXPECT_TRUE(masked.contains(QStringLiteral("PUBLIC KEY"))) << "public keys are no secret";
    EXPECT_TRUE(masked.contains(QStringLiteral("other")));

    EXPECT_EQ(JsonUtil::maskSecretsInJsonText(QStringLiteral("[{\"password\":\"x\"}]")),
              QStringLiteral("[{\"password\":\"[masked]\"}]"));
    EXPECT_EQ(JsonUtil::maskSecretsInJsonText(QStringLiteral("{\"password\":\"sec")),
              QStringLiteral("[unreadable JSON text of 16 characters]"));
}

TEST(JsonUtilCleanTest, RemoveEmptyValueKeys)
{
    const struct
    {
        const char* input;
        const char* expected;
        bool changed;
    } cases[] = {
        {R"({"a":"","b":null,"c":{},"d":[],"e":0,"f":false,"g":{"h":""}})", R"({"e":0,"f":false,"g":{}})", true},
        {R"({"l":["",{},{"x":null,"y":1},[]]})", R"({"l":["",{},{"y":1},[]]})", true},
        {R"({"n":1,"s":"x","m":{"k":true}})", R"({"m":{"k":true},"n":1,"s":"x"})", false},
        {R"({})", R"({})", false},
    };
    for (const auto& c : cases) {
        QVariantMap map = parseMap(c.input);
        bool changed = false;
        JsonUtil::removeEmptyValueKeys(map, &changed);
        EXPECT_EQ(Json::toJson(map), QString::fromUtf8(c.expected)) << c.input;
        EXPECT_EQ(changed, c.changed) << c.input;
    }
}

TEST(JsonUtilCleanTest, DebugStrings)
{
    QVariantMap map = parseMap(R"({"b":"","password":"p","a":{"Password":"q","x":[]}})");
    const QVariantMap original = map;
    EXPECT_EQ(JsonUtil::toDebugString(map), QStringLiteral(R"({"a":{"Password":"[masked]"},"password":"[masked]"})"));
    EXPECT_EQ(map, original) << "the caller's map is not touched";

    EXPECT_EQ(JsonUtil::toDebugString(QVariantList()), QStringLiteral("[]"));
    EXPECT_EQ(JsonUtil::toDebugString(parseList(R"([{"password":"p","n":""}])")),
              QStringLiteral(R"([{"password":"[masked]"}])"));
    EXPECT_EQ(JsonUtil::toDebugString(parseList(R"([1,"",null])")), QStringLiteral(R"([1,"",null])"));
}

TEST(JsonUtilDateTimeTest, FixedFormat)
{
    const QDateTime leap = JsonUtil::parseDateTime(QStringLiteral("2020-02-29 13:05:09"));
    ASSERT_TRUE(leap.isValid());
    EXPECT_EQ(leap.date(), QDate(2020, 2, 29));
    EXPECT_EQ(leap.time(), QTime(13, 5, 9));
    EXPECT_EQ(leap.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(JsonUtil::formatDateTime(leap), QStringLiteral("2020-02-29 13:05:09"));
    for (const char* bad : {"2020-02-29T13:05:09", "2021-02-29 13:05:09", "", "2020-02-29"})
        EXPECT_FALSE(JsonUtil::parseDateTime(QString::fromLatin1(bad)).isValid()) << bad;
}

} // namespace
