#include "LogCapture.h"
#include "TempHome.h"
#include "json/JsonSchemaValidator.h"
#include "json/JsonUtil.h"
#include "qslog/QsLog.h"
#include "util/SettingsHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using kivo::test::LogCapture;

namespace {

const QString serviceReplyWithoutErrorText = QStringLiteral(R"({"Message":{"Error":{}}})");

class JsonSchemaValidatorTest : public kivo::test::TempHomeTest
{
protected:
    void SetUp() override
    {
        SettingsHelper::setDataDir(home.filePath(QStringLiteral("data")));
        QsLogging::Logger::instance().setLoggingLevel(QsLogging::SupportLevel);
        LogCapture::instance().clear();
        JsonSchemaValidator::ignoreValidation = false;
        JsonSchemaValidator::saveDebuggingInfoToDisk = false;
    }

    void TearDown() override
    {
        JsonSchemaValidator::ignoreValidation = false;
        JsonSchemaValidator::saveDebuggingInfoToDisk = false;
        SettingsHelper::setDataDir(QString());
    }

    QString dumpFolder() const { return home.filePath(QStringLiteral("data/FailedJsonValidation")); }

    QStringList dumps() const { return QDir(dumpFolder()).entryList(QDir::Files, QDir::Name); }

    static QStringList errorLines()
    {
        QStringList texts;
        for (const auto& line : LogCapture::instance().lines()) {
            if (line.level == QsLogging::ErrorLevel)
                texts << line.text;
        }
        return texts;
    }

    QString writeFile(const QString& name, const QByteArray& content)
    {
        QFile file(home.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }
};

TEST_F(JsonSchemaValidatorTest, EnvelopesOfTheClientPassTheirSchemas)
{
    QVariantMap data;
    data.insert(QStringLiteral("text"), QStringLiteral("hi"));
    const QString message = JsonUtil::formatMessage(QStringLiteral("u2u"), QStringLiteral("extended-im"),
                                                    QStringLiteral("text"), QVariant(data));
    EXPECT_TRUE(JsonSchemaValidator::validate(message, JsonSchemaValidator::MessageSchema));
    EXPECT_TRUE(JsonSchemaValidator::validate(JsonUtil::formatMessage(QVariant(), false),
                                              JsonSchemaValidator::EmptyMessageSchema));
    EXPECT_TRUE(JsonSchemaValidator::validate(JsonUtil::formatMessage(QVariant(data), false),
                                              JsonSchemaValidator::ServiceMessageSchema));
    EXPECT_TRUE(JsonSchemaValidator::validate(
        QStringLiteral(R"({"Message":{"Error":{"error_code":"E1","error_msg":"No such user"}}})"),
        JsonSchemaValidator::ServiceMessageSchema));
    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(JsonSchemaValidatorTest, RepliesWithNumbersBeyond32BitsPass)
{
    // A server time in milliseconds and an id beyond 32 bits, in an ordinary reply.
    const QString reply = QStringLiteral(
        R"({"Message":{"Data":{"server_time":1733980000123,"message_id":9007199254740993,"count":2}}})");
    EXPECT_TRUE(JsonSchemaValidator::validate(reply, JsonSchemaValidator::ServiceMessageSchema));
    EXPECT_TRUE(JsonSchemaValidator::validate(reply, JsonSchemaValidator::EmptyMessageSchema));
    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(JsonSchemaValidatorTest, BrokenRepliesAreRefusedWithPathsLogged)
{
    const struct
    {
        const char* name;
        QString json;
        JsonSchemaValidator::Schema schema;
        QString logged;
    } cases[] = {
        {"error without text", serviceReplyWithoutErrorText, JsonSchemaValidator::ServiceMessageSchema,
         QStringLiteral("JSON schema error: Message.Error.error_msg Property is required.")},
        {"data not an object", QStringLiteral(R"({"Message":{"Data":[]}})"), JsonSchemaValidator::ServiceMessageSchema,
         QStringLiteral("JSON schema error: Message.Data Expected 'object' but got 'array'.")},
        {"message without subject", QStringLiteral(R"({"Message":{"Type":"u2u","Command":"c","Subject":"","Data":1}})"),
         JsonSchemaValidator::MessageSchema, QStringLiteral("JSON schema error: Message.Subject Value must not be null")},
        {"no envelope", QStringLiteral(R"({"Data":{}})"), JsonSchemaValidator::EmptyMessageSchema,
         QStringLiteral("JSON schema error: Message Property is required.")},
        {"root of the wrong kind", QStringLiteral("[]"), JsonSchemaValidator::EmptyMessageSchema,
         QStringLiteral("JSON schema error:  Expected 'object' but got 'array'.")},
    };
    for (const auto& c : cases) {
        LogCapture::instance().clear();
        EXPECT_FALSE(JsonSchemaValidator::validate(c.json, c.schema)) << c.name;
        EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel, c.logged))
            << c.name << "\n" << errorLines().join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_TRUE(dumps().isEmpty()) << "no dumps unless asked for";
}

TEST_F(JsonSchemaValidatorTest, IgnoreFlagExcusesSchemaBreaksButNeverSyntax)
{
    JsonSchemaValidator::ignoreValidation = true;
    EXPECT_TRUE(JsonSchemaValidator::validate(serviceReplyWithoutErrorText, JsonSchemaValidator::ServiceMessageSchema));
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("JSON schema error:")));

    LogCapture::instance().clear();
    EXPECT_FALSE(JsonSchemaValidator::validate(QStringLiteral(R"({"Message":{"password":"hunter2",}})"),
                                               JsonSchemaValidator::ServiceMessageSchema));
    const QString logged = errorLines().join(QLatin1Char('\n'));
    EXPECT_TRUE(logged.contains(QStringLiteral("Cannot parse json:  4 Line: 1, column: 34, Trailing comma not allowed. size: 35")))
        << logged.toStdString();
    EXPECT_FALSE(logged.contains(QStringLiteral("hunter2")));
    EXPECT_FALSE(logged.contains(QStringLiteral("Message"))) << "the text itself is never logged";

    EXPECT_FALSE(JsonSchemaValidator::validate(QString(), JsonSchemaValidator::ServiceMessageSchema));
}

TEST_F(JsonSchemaValidatorTest, EmptyTextAndBadSchemas)
{
    EXPECT_FALSE(JsonSchemaValidator::validate(QString(), QStringLiteral("{}")));
    EXPECT_TRUE(errorLines().isEmpty());

    const struct
    {
        QString schema;
        QString logged;
    } cases[] = {
        {QStringLiteral("[]"), QStringLiteral("Schema root must be a dictionary")},
        {QStringLiteral("{"), QStringLiteral("Cannot parse schema:  8 Line: 1, column: 2, Dictionary keys must be quoted.")},
        {QStringLiteral("{\"type\":\"any\",}"), QStringLiteral("Cannot parse schema:  4")},
    };
    for (const auto& c : cases) {
        LogCapture::instance().clear();
        EXPECT_FALSE(JsonSchemaValidator::validate(QStringLiteral("{}"), c.schema));
        EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel, c.logged))
            << errorLines().join(QLatin1Char('\n')).toStdString();
    }

    for (int schema : {-1, 35}) {
        LogCapture::instance().clear();
        EXPECT_FALSE(JsonSchemaValidator::validate(QStringLiteral("{}"), JsonSchemaValidator::Schema(schema)));
        EXPECT_TRUE(LogCapture::instance().contains(
            QsLogging::ErrorLevel,
            QStringLiteral("Warning: non-existing embedded schema requested:  %1").arg(schema)))
            << errorLines().join(QLatin1Char('\n')).toStdString();
    }

    EXPECT_EQ(JsonSchemaValidator::schemaResourceName(JsonSchemaValidator::PutFileResponseSchema),
              QStringLiteral("services/put_file_response.schema"));
}

TEST_F(JsonSchemaValidatorTest, FailedChecksAreDumpedMaskedAndPrivate)
{
    JsonSchemaValidator::saveDebuggingInfoToDisk = true;
    const QString reply = QStringLiteral(
        R"({"Message":{"Data":{"api_key":"AK-777","private_key":"-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----","password":"pw-555"},"Error":{}}})");
    EXPECT_FALSE(JsonSchemaValidator::validate(reply, JsonSchemaValidator::ServiceMessageSchema));
    EXPECT_FALSE(JsonSchemaValidator::validate(QStringLiteral("[]"), JsonSchemaValidator::EmptyMessageSchema));

    const QStringList files = dumps();
    ASSERT_EQ(files.size(), 2) << files.join(QLatin1Char(',')).toStdString();
    const QRegularExpression name(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d-(\d+)\.txt$)"));
    QList<int> counters;
    for (const QString& file : files) {
        const auto match = name.match(file);
        ASSERT_TRUE(match.hasMatch()) << file.toStdString();
        counters << match.captured(1).toInt();
        EXPECT_EQ(QFileInfo(dumpFolder() + QLatin1Char('/') + file).permissions(),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    }
    std::sort(counters.begin(), counters.end());
    EXPECT_EQ(counters[1], counters[0] + 1);
    EXPECT_EQ(QFileInfo(dumpFolder()).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
                  | QFileDevice::WriteUser | QFileDevice::ExeUser);

    QStringList contents;
    for (const QString& file : files) {
        QFile dump(dumpFolder() + QLatin1Char('/') + file);
        ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
        contents << QString::fromUtf8(dump.readAll());
    }
    const QString rule = QString(80, QLatin1Char('='));
    const QString first = contents.filter(QStringLiteral("error_msg")).value(0);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_TRUE(first.startsWith(rule + QStringLiteral("\nJSON instance:\n") + rule + QLatin1Char('\n')));
    EXPECT_TRUE(first.contains(rule + QStringLiteral("\nJSON schema:\n") + rule + QLatin1Char('\n')));
    EXPECT_TRUE(first.endsWith(rule + QStringLiteral("\nErrors:\n") + rule
                               + QStringLiteral("\nMessage.Error.error_msg: Property is required.\n")));
    for (const char* secret : {"AK-777", "pw-555", "PRIVATE KEY"})
        EXPECT_FALSE(first.contains(QLatin1String(secret))) << secret;
    EXPECT_TRUE(first.contains(QStringLiteral("[masked]")));

    const QString rootError = contents.filter(QStringLiteral("got 'array'")).value(0);
    EXPECT_TRUE(rootError.endsWith(QStringLiteral("\n: Expected 'object' but got 'array'.\n"))) << rootError.toStdString();
}

TEST_F(JsonSchemaValidatorTest, ConcurrentFailuresGetDistinctDumps)
{
    JsonSchemaValidator::saveDebuggingInfoToDisk = true;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 5; ++i)
                JsonSchemaValidator::validate(serviceReplyWithoutErrorText, JsonSchemaValidator::ServiceMessageSchema);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(dumps().size(), 20);
}

// Every received message is checked against its schema: the schema is read
// and parsed once, however many checks on however many threads use it.
TEST_F(JsonSchemaValidatorTest, EmbeddedSchemaIsReadOnceForEveryCheckOnEveryThread)
{
    const QString valid = QStringLiteral(R"({"Message":{"Error":{"Code":0,"Text":"ok"}}})");
    const bool expected = JsonSchemaValidator::validate(valid, JsonSchemaValidator::ServiceMessageSchema);
    const int loadsBefore = JsonSchemaValidator::embeddedSchemaLoads();
    std::vector<std::thread> threads;
    std::atomic<int> differing{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                if (JsonSchemaValidator::validate(valid, JsonSchemaValidator::ServiceMessageSchema) != expected)
                    ++differing;
                QString reason;
                if (JsonSchemaValidator::validatePrivateBody(valid, JsonSchemaValidator::ServiceMessageSchema,
                                                             &reason) != expected)
                    ++differing;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(differing.load(), 0);
    EXPECT_EQ(JsonSchemaValidator::embeddedSchemaLoads(), loadsBefore);
}

TEST_F(JsonSchemaValidatorTest, OnlyTheNewestDumpsAreKept)
{
    JsonSchemaValidator::saveDebuggingInfoToDisk = true;
    ASSERT_TRUE(QDir().mkpath(dumpFolder()));
    // Not a dump: never counted or removed.
    QFile other(dumpFolder() + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();

    const int total = JsonSchemaValidator::MaxKeptDumps + 5;
    for (int i = 0; i < total; ++i)
        EXPECT_FALSE(
            JsonSchemaValidator::validate(serviceReplyWithoutErrorText, JsonSchemaValidator::ServiceMessageSchema));

    const QRegularExpression name(QStringLiteral(R"(-(\d+)\.txt$)"));
    QList<int> numbers;
    for (const QString& file : dumps()) {
        if (file == QLatin1String("notes.txt"))
            continue;
        numbers << name.match(file).captured(1).toInt();
    }
    ASSERT_EQ(numbers.size(), JsonSchemaValidator::MaxKeptDumps);
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers.last() - numbers.first(), JsonSchemaValidator::MaxKeptDumps - 1) << "the oldest five went";
    EXPECT_TRUE(QFileInfo::exists(dumpFolder() + QStringLiteral("/notes.txt")));
}

TEST_F(JsonSchemaValidatorTest, FilesTypesAndTypeNames)
{
    const QString schemaPath = writeFile(QStringLiteral("s.schema"), QByteArray("{\"type\":\"array\"}\0garbage", 25));
    const QString jsonPath = writeFile(QStringLiteral("j.json"), "[1]");
    const QString badJson = writeFile(QStringLiteral("b.json"), "{}");
    EXPECT_TRUE(JsonSchemaValidator::validateBothFromFile(jsonPath, schemaPath)) << "text after NUL is cut";
    EXPECT_FALSE(JsonSchemaValidator::validateBothFromFile(badJson, schemaPath));
    EXPECT_FALSE(JsonSchemaValidator::validateBothFromFile(home.filePath(QStringLiteral("none.json")), schemaPath));
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("Cannot open json file: ")));
    EXPECT_FALSE(JsonSchemaValidator::validateSchemaFromFile(QStringLiteral("[]"), home.filePath(QStringLiteral("none"))));
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("Cannot open schema file: ")));

    EXPECT_FALSE(JsonSchemaValidator::hasSchemaForTypeName(QStringLiteral("/chat-message")));
    LogCapture::instance().clear();
    EXPECT_FALSE(JsonSchemaValidator::validateSchemaForTypeName(QStringLiteral("{}"), QStringLiteral("/chat-message")));
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel,
        QStringLiteral("Cannot open schema for type  \"/chat-message\" ( \":/data/json-schema/types/chat-message.schema\" )")))
        << errorLines().join(QLatin1Char('\n')).toStdString();

    const QString arrayRoot = writeFile(QStringLiteral("a.schema"), "[]");
    const QString broken = writeFile(QStringLiteral("c.schema"), "{");
    EXPECT_TRUE(JsonSchemaValidator::setTypes({schemaPath, arrayRoot, broken, home.filePath(QStringLiteral("none"))}));
    EXPECT_EQ(JsonSchemaValidator::typeCount(), 1);
    EXPECT_TRUE(JsonSchemaValidator::setTypes({}));
    EXPECT_EQ(JsonSchemaValidator::typeCount(), 0);
}

} // namespace
