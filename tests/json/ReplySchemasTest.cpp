#include "KivoTestPaths.h"
#include "LogCapture.h"
#include "TempHome.h"
#include "qslog/QsLog.h"
#include "json/JsonSchemaValidator.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using kivo::test::LogCapture;

namespace {

QString fixture(const QString& schemaName, const char* kind)
{
    QFile file(QStringLiteral(KIVO_SCHEMA_FIXTURES_DIR "/") + schemaName + QLatin1Char('.') +
               QLatin1String(kind) + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

class ReplySchemasTest : public kivo::test::TempHomeTest
{
protected:
    void SetUp() override
    {
        QsLogging::Logger::instance().setLoggingLevel(QsLogging::SupportLevel);
        LogCapture::instance().clear();
        JsonSchemaValidator::ignoreValidation = false;
        JsonSchemaValidator::saveDebuggingInfoToDisk = false;
    }
};

// Each numbered schema is embedded, accepts a reply that has what its handler
// reads and refuses one that lacks it.
TEST_F(ReplySchemasTest, EveryNumberedSchemaIsEmbeddedWithAPassingAndAFailingFixture)
{
    for (int number = 0; number < JsonSchemaValidator::SchemaCount; ++number) {
        const auto schema = JsonSchemaValidator::Schema(number);
        const QString name = JsonSchemaValidator::schemaResourceName(schema);
        const QString passing = fixture(name, "pass");
        const QString failing = fixture(name, "fail");
        ASSERT_FALSE(passing.isEmpty()) << "no passing fixture for " << name.toStdString();
        ASSERT_FALSE(failing.isEmpty()) << "no failing fixture for " << name.toStdString();
        LogCapture::instance().clear();
        EXPECT_TRUE(JsonSchemaValidator::validate(passing, schema)) << name.toStdString();
        EXPECT_FALSE(
            LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("JSON schema error")))
            << name.toStdString();
        EXPECT_FALSE(JsonSchemaValidator::validate(failing, schema)) << name.toStdString();
        EXPECT_TRUE(
            LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("JSON schema error")))
            << name.toStdString();
        EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("Cannot open embedded schema file")))
            << name.toStdString();
        EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("Cannot parse schema")))
            << name.toStdString();
    }
}

TEST_F(ReplySchemasTest, WhatTheRepliesOfTheHandlersMustCarry)
{
    const QString security = QStringLiteral(
        R"("security_settings":{"inactivity_time":30,"enforce_pin":false,"login_failure_attempts":5%1})");
    const QString login = QStringLiteral(
        R"({"Message":{"Data":{"kivo_id":"u1","current_version":"88","app_subscriptions":[]%1,%2}}})");
    const QString user = QStringLiteral(
        R"({"kivo_id":"u2","sip_uri":"sip:u2@x","first_name":"B","last_name":"C","primary_email":"b@x"%1})");
    const struct
    {
        JsonSchemaValidator::Schema schema;
        QString reply;
        bool valid;
    } cases[] = {
        {JsonSchemaValidator::LoginResponseSchema,
         login.arg(QStringLiteral(R"(,"config_changed":true)"),
                   security.arg(QStringLiteral(R"(,"lock_out_time":15)"))),
         true},
        {JsonSchemaValidator::LoginResponseSchema,
         login.arg(QString(), security.arg(QStringLiteral(R"(,"lock_out_time":15)"))), false},
        {JsonSchemaValidator::LoginResponseSchema,
         login.arg(QStringLiteral(R"(,"config_changed":true)"), security.arg(QString())), false},
        // No handler reads the subscriptions: an entry without a name passes, one of another kind does not.
        {JsonSchemaValidator::LoginResponseSchema,
         login
             .arg(QStringLiteral(R"(,"config_changed":true)"),
                  security.arg(QStringLiteral(R"(,"lock_out_time":15)")))
             .replace(QStringLiteral("\"app_subscriptions\":[]"),
                      QStringLiteral("\"app_subscriptions\":[{}]")),
         true},
        {JsonSchemaValidator::LoginResponseSchema,
         login
             .arg(QStringLiteral(R"(,"config_changed":true)"),
                  security.arg(QStringLiteral(R"(,"lock_out_time":15)")))
             .replace(QStringLiteral("\"app_subscriptions\":[]"),
                      QStringLiteral("\"app_subscriptions\":[7]")),
         false},
        {JsonSchemaValidator::GetQuickMessagesResponseSchema,
         QStringLiteral(
             R"({"Message":{"Data":{"quick_messages":[{"uuid":"q","category":"c","message":"m"}]}}})"),
         true},
        {JsonSchemaValidator::GetQuickMessagesResponseSchema,
         QStringLiteral(
             R"({"Message":{"Data":{"quick_messages":[{"category":"c","message":"m","order":1}]}}})"),
         false},
        {JsonSchemaValidator::GetKeyPairResponseSchema,
         QStringLiteral(R"({"Message":{"Error":{"error_code":"104","error_msg":"No key pair"}}})"), true},
        {JsonSchemaValidator::PutFileResponseSchema,
         QStringLiteral(R"({"Message":{"Data":{"saved_file_name":"f"}}})"), true},
        {JsonSchemaValidator::PutFileResponseSchema, QStringLiteral(R"({"Message":{"Data":{}}})"), false},
        // Memberships are checked for what the handlers read of them.
        {JsonSchemaValidator::GetAllContactsResponseSchema,
         QStringLiteral(R"({"Message":{"Data":{"kivo_users":[%1]}}})")
             .arg(user.arg(QStringLiteral(R"(,"shared_groups":[{"kivo_id":"g1","access_type":"member"}])"))),
         true},
        {JsonSchemaValidator::GetAllContactsResponseSchema,
         QStringLiteral(R"({"Message":{"Data":{"kivo_users":[%1]}}})")
             .arg(user.arg(QStringLiteral(R"(,"shared_groups":[{"access_type":"member"}])"))),
         false},
        {JsonSchemaValidator::GetContactInfoResponseSchema,
         QStringLiteral(R"({"Message":{"Data":{"kivo_user":%1}}})")
             .arg(user.arg(QStringLiteral(R"(,"shared_groups":[{"kivo_id":"g1"}])"))),
         false},
        {JsonSchemaValidator::GetGroupContactsResponseSchema,
         QStringLiteral(R"({"Message":{"Data":{"kivo_users":[%1]}}})")
             .arg(user.arg(QStringLiteral(R"(,"shared_groups":["g1"])"))),
         false},
        // A find-user reply names the user's members under "properties", so they are checked.
        {JsonSchemaValidator::FindKivoUserResponseSchema,
         QStringLiteral(
             R"({"Message":{"Data":{"user":{"kivo_id":"u2"},"challenge":{"question":"q","answer":"a"}}}})"),
         true},
        {JsonSchemaValidator::FindKivoUserResponseSchema,
         QStringLiteral(R"({"Message":{"Data":{"user":{"kivo_id":2}}}})"), false},
        {JsonSchemaValidator::FindKivoUserResponseSchema,
         QStringLiteral(R"({"Message":{"Data":{"challenge":{"question":["q"]}}}})"), false},
        // Members no schema names are accepted.
        {JsonSchemaValidator::PutFileResponseSchema,
         QStringLiteral(R"({"Message":{"Data":{"saved_file_name":"f","size":3},"Extra":1}})"), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonSchemaValidator::validate(c.reply, c.schema), c.valid)
            << JsonSchemaValidator::schemaResourceName(c.schema).toStdString() << " "
            << c.reply.toStdString();
}

} // namespace
