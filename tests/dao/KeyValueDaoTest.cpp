/*
 * Tests the table of text values stored under text keys: exact round trips, the difference between
 * the writing calls, and how missing keys, empty values and failed reads can be told apart. The
 * plain select returns just the text, so a caller who must know more asks exists, or uses the form
 * that returns success and fills a value through a pointer.
 */
#include "dao/KeyValueDao.h"

#include "DaoTest.h"

#include <QJsonDocument>

using namespace kivo::test;

namespace {

using KeyValueDaoTest = DaoTest;

TEST_F(KeyValueDaoTest, DocumentsOfTheServiceRoundTripExactly)
{
    const QVariantMap values = fixture("key_values");
    ASSERT_EQ(values.size(), 3);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Values are stored as text, so strings go in unchanged and anything else as its JSON
        // text; the comparison is on that text, spaces and line breaks included.
        const QString text = it.value().type() == QVariant::String
                                 ? it.value().toString()
                                 : QString::fromUtf8(QJsonDocument::fromVariant(it.value()).toJson());
        ASSERT_TRUE(KeyValueDao::insertOrUpdate(it.key(), text, db())) << it.key().toStdString();
        EXPECT_EQ(KeyValueDao::select(it.key(), db()), text);
        EXPECT_TRUE(KeyValueDao::exists(it.key(), db()));
    }
    // This key holds a quote, a percent sign and an underscore, which must be treated as plain
    // characters and not as SQL syntax.
    EXPECT_EQ(KeyValueDao::select(QStringLiteral("it's 100%_odd \u00e4"), db()),
              QStringLiteral("value with a quote ' and \u00fc"));
    // Used as a LIKE pattern this would match the longer key above; as an exact comparison it
    // finds nothing.
    EXPECT_FALSE(KeyValueDao::exists(QStringLiteral("it's 100%"), db()));
    EXPECT_FALSE(KeyValueDao::exists(QStringLiteral("ESCALATED_CALL"), db())) << "keys compare with case";
    EXPECT_EQ(KeyValueDao::tableName(), "key_value");
}

TEST_F(KeyValueDaoTest, InsertKeepsAnExistingValueAndInsertOrUpdateReplacesIt)
{
    EXPECT_TRUE(KeyValueDao::insert(QStringLiteral("k"), QStringLiteral("old"), db()));
    // insert refuses a key that is already there, and the first value stays.
    EXPECT_FALSE(KeyValueDao::insert(QStringLiteral("k"), QStringLiteral("new"), db()));
    EXPECT_EQ(KeyValueDao::select(QStringLiteral("k"), db()), "old");
    EXPECT_TRUE(KeyValueDao::insertOrUpdate(QStringLiteral("k"), QStringLiteral("new"), db()));
    EXPECT_EQ(KeyValueDao::select(QStringLiteral("k"), db()), "new");
    EXPECT_TRUE(KeyValueDao::update(QStringLiteral("k"), QStringLiteral("newer"), db()));
    EXPECT_EQ(KeyValueDao::select(QStringLiteral("k"), db()), "newer");
    // Four writes under one key must still leave a single row.
    EXPECT_EQ(rows(QStringLiteral("key_value")), 1);
}

TEST_F(KeyValueDaoTest, MissingAndEmptyValues)
{
    // Updating a missing key succeeds but does not create it; insertOrUpdate is the call for that.
    EXPECT_TRUE(KeyValueDao::update(QStringLiteral("missing"), QStringLiteral("v"), db()));
    EXPECT_FALSE(KeyValueDao::exists(QStringLiteral("missing"), db()));
    EXPECT_EQ(rows(QStringLiteral("key_value")), 0);
    EXPECT_TRUE(KeyValueDao::select(QStringLiteral("missing"), db()).isEmpty());
    EXPECT_TRUE(KeyValueDao::delete_(QStringLiteral("missing"), db()));

    EXPECT_TRUE(KeyValueDao::insert(QStringLiteral("empty"), QString(), db()));
    // select gives the same empty text for a missing key and for an empty value, so only exists
    // shows that the row is there.
    EXPECT_TRUE(KeyValueDao::select(QStringLiteral("empty"), db()).isEmpty());
    EXPECT_TRUE(KeyValueDao::exists(QStringLiteral("empty"), db()));
    EXPECT_TRUE(KeyValueDao::delete_(QStringLiteral("empty"), db()));
    EXPECT_FALSE(KeyValueDao::exists(QStringLiteral("empty"), db()));
}

TEST_F(KeyValueDaoTest, AFailedReadIsToldApartFromAMissingKey)
{
    // Filled beforehand to prove that a read finding no key clears the variable instead of leaving
    // the old text in it.
    QString value = QStringLiteral("stale");
    EXPECT_TRUE(KeyValueDao::select(QStringLiteral("missing"), &value, db()));
    EXPECT_TRUE(value.isEmpty());
    ASSERT_TRUE(KeyValueDao::insert(QStringLiteral("k"), QStringLiteral("v"), db()));
    EXPECT_TRUE(KeyValueDao::select(QStringLiteral("k"), &value, db()));
    EXPECT_EQ(value, "v");

    const QString name = QStringLiteral("closedForKeyValue");
    {
        QSqlDatabase closed = m_database->clone(name, QString());
        closed.close();
        value = QStringLiteral("stale");
        // The key exists, so false can only mean that the read failed. The value is cleared in
        // this case too, so a caller never goes on with stale text.
        EXPECT_FALSE(KeyValueDao::select(QStringLiteral("k"), &value, closed));
        EXPECT_TRUE(value.isEmpty());
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace
