// kxlib's multiparty chat names its participants from the user table that the
// desktop writes: the names are read through kxlib's connection from a file
// migrated by the database layer, so this test lives with the migrations.
#include "duvoz/duvoz/model/KxMultiparty.h"
#include "duvoz/duvoz/model/KxSession.h"

#include "MainDatabase.h"

#include <QSqlError>
#include <QSqlQuery>

#include <future>
#include <string>

using namespace kivo::test;

namespace {

class KxMultipartyDisplayNameTest : public MainDatabaseTest
{
protected:
    void SetUp() override
    {
        MainDatabaseTest::SetUp();
        kx::Session::instance()->setProfile({testKivoId.toStdString(), "me@clinic.example", "Me", "pw"});
        openMigratedCopy();
    }
    void TearDown() override
    {
        kx::Session::instance()->reset();
        MainDatabaseTest::TearDown();
    }

    // As the desktop's user table code writes it, through the Qt connection;
    // a null name writes NULL.
    void putUser(const QString& kivoId, const QString& displayName)
    {
        QSqlQuery query(m_database->database());
        ASSERT_TRUE(
            query.prepare(QStringLiteral("INSERT OR REPLACE INTO kivo_user (kivo_id, email, display_name, "
                                         "status) VALUES (:kivo_id, :email, :display_name, 'active')")));
        query.bindValue(QStringLiteral(":kivo_id"), kivoId);
        query.bindValue(QStringLiteral(":email"), kivoId + QStringLiteral("@clinic.example"));
        query.bindValue(QStringLiteral(":display_name"),
                        displayName.isNull() ? QVariant() : QVariant(displayName));
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    }

    static kx::Multiparty chatOf(const std::string& participantsJson)
    {
        return kx::Multiparty::parseJson(R"({"kivo_id":"mp-1","name":"Ward round","participants":)" +
                                         participantsJson + "}");
    }
};

TEST_F(KxMultipartyDisplayNameTest, NamesAreSortedByteByByteAndJoined)
{
    putUser(QStringLiteral("k-z"), QStringLiteral("Zeta"));
    putUser(QStringLiteral("k-a"), QStringLiteral("alpha"));
    putUser(QStringLiteral("k-b"), QStringLiteral("Beta"));
    putUser(QStringLiteral("k-u"), QStringLiteral("\u00c4rztin"));
    putUser(QStringLiteral("k-null"), QString());
    putUser(QStringLiteral("k-empty"), QStringLiteral(""));
    putUser(QStringLiteral("k-other"), QStringLiteral("Not in the chat"));
    putUser(testKivoId, QStringLiteral("Me"));

    const struct
    {
        const char* name;
        const char* participants;
        const char* expected;
    } cases[] = {
        {"three", R"([{"kivo_id":"k-z","role":"a"},{"kivo_id":"k-a"},{"kivo_id":"k-b"}])",
         "Beta; Zeta; alpha"},
        // Without roles the signed-in user is one of them.
        {"with me", R"([{"kivo_id":"k-z"},{"kivo_id":"k-a"}])", "Me; Zeta; alpha"},
        {"non-ASCII last", R"([{"kivo_id":"k-u","role":"a"},{"kivo_id":"k-a"}])", "alpha; \xc3\x84rztin"},
        // Users without a row or without a name add nothing.
        {"unknown and nameless",
         R"([{"kivo_id":"k-b","role":"a"},{"kivo_id":"k-x"},{"kivo_id":"k-null"},)"
         R"({"kivo_id":"k-empty"}])",
         "Beta"},
        {"nobody known", R"([{"kivo_id":"k-x","role":"a"}])", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chatOf(c.participants).displayName(), c.expected) << c.name;
}

// Ids come from the server: a quote in one is an id like any other, and a
// crafted id cannot widen the query to other users.
TEST_F(KxMultipartyDisplayNameTest, IdsAreValuesNeverSql)
{
    putUser(QStringLiteral("k-o'brien"), QStringLiteral("O'Brien"));
    putUser(QStringLiteral("k-b"), QStringLiteral("Beta"));
    putUser(QStringLiteral("k-secret"), QStringLiteral("Hidden"));
    LogCapture::instance().clear();

    EXPECT_EQ(chatOf(R"([{"kivo_id":"k-o'brien","role":"a"},{"kivo_id":"k-b"}])").displayName(),
              "Beta; O'Brien");
    EXPECT_EQ(chatOf(R"([{"kivo_id":"x') OR 1=1 --","role":"a"}])").displayName(), "");
    EXPECT_EQ(chatOf(R"([{"kivo_id":"k-b","role":"a"},{"kivo_id":"' OR kivo_id LIKE '%"}])").displayName(),
              "Beta");
    EXPECT_EQ(countLines(QsLogging::ErrorLevel, QStringLiteral("DB exception")), 0);
}

TEST_F(KxMultipartyDisplayNameTest, ANameIsKeptOnceFoundAndSoughtAgainUntilThen)
{
    kx::Multiparty chat = chatOf(R"([{"kivo_id":"k-a","role":"a"},{"kivo_id":"k-b"}])");
    EXPECT_EQ(chat.displayName(), "");

    putUser(QStringLiteral("k-b"), QStringLiteral("Beta"));
    EXPECT_EQ(chat.displayName(), "Beta"); // an empty result was not kept

    putUser(QStringLiteral("k-a"), QStringLiteral("Alpha"));
    EXPECT_EQ(chat.displayName(), "Beta"); // a found one is
    const kx::Multiparty copy = chat;
    EXPECT_EQ(copy.displayName(), "Beta"); // and travels with the record
    EXPECT_EQ(chatOf(R"([{"kivo_id":"k-a","role":"a"},{"kivo_id":"k-b"}])").displayName(), "Alpha; Beta");
}

// The SIP worker names chats too: another thread reads through its own
// kxlib connection and sees what the desktop committed.
TEST_F(KxMultipartyDisplayNameTest, AnotherThreadReadsTheSameNames)
{
    putUser(QStringLiteral("k-a"), QStringLiteral("Alpha"));
    putUser(QStringLiteral("k-b"), QStringLiteral("Beta"));
    const kx::Multiparty chat = chatOf(R"([{"kivo_id":"k-a","role":"a"},{"kivo_id":"k-b"}])");
    auto name = std::async(std::launch::async, [chat] { return chat.displayName(); });
    ASSERT_EQ(name.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(name.get(), "Alpha; Beta");
}

} // namespace
