/*
 * The tests cover a table that holds two kinds of texts: those from the server, which carry a
 * uuid, and the user's own, whose uuid is NULL. BaseDao does the plain insert, update and record
 * conversion, while QuickMessageDao adds the statements that depend on uuid, order or id. A fetch
 * is replayed as its steps, first deleting the rows with a uuid and then inserting the new texts.
 * Many checks therefore turn on whether a uuid is stored as NULL or as a text.
 */
#include "dao/QuickMessageDao.h"

#include "DaoTest.h"

using namespace kivo::test;
using core::connect::QuickMessage;
using QuickMessageBaseDao = BaseDao<QuickMessage>;

namespace {

class QuickMessageDaoTest : public DaoTest
{
protected:
    void SetUp() override
    {
        // The tests compare whole row counts and highest orders, so any row left by the migrations
        // would distort them. A failed ASSERT in SetUp keeps GoogleTest from running the test
        // body.
        DaoTest::SetUp();
        ASSERT_EQ(rows(QStringLiteral("quick_message")), 0) << "the migrations leave no texts behind";
    }

    // The texts of a get_quick_messages reply, as its handler stores them: the
    // order when it reads as a number, else 0.
    static QList<QuickMessage> serviceTexts()
    {
        QList<QuickMessage> texts;
        // A level missing from the reply becomes an empty map or list instead of an error. The
        // caller therefore checks the number of texts before using them.
        const QVariantList list = fixture("quick_messages")
                                      .value(QStringLiteral("Message"))
                                      .toMap()
                                      .value(QStringLiteral("Data"))
                                      .toMap()
                                      .value(QStringLiteral("quick_messages"))
                                      .toList();
        for (const QVariant& entry : list) {
            const QVariantMap map = entry.toMap();
            QuickMessage text;
            text.uuid = map.value(QStringLiteral("uuid")).toString();
            text.category = map.value(QStringLiteral("category")).toString();
            text.message = map.value(QStringLiteral("message")).toString();
            bool ok = false;
            const int order = map.value(QStringLiteral("order")).toInt(&ok);
            text.displayOrder = ok ? order : 0;
            texts.append(text);
        }
        return texts;
    }

    // The uuid is left unset, which is what marks a text as the user's own for deleteHavingUuid.
    static QuickMessage ownText(const QString& message, int order)
    {
        QuickMessage text;
        text.message = message;
        text.displayOrder = order;
        return text;
    }

    // Reads the table with its own query, so the result does not depend on the selects of
    // QuickMessageDao. Ordering by id lets tests rely on positions. The query is checked with
    // EXPECT because GoogleTest's ASSERT macros cannot be used in a function that returns a value.
    QList<QuickMessage> stored()
    {
        QList<QuickMessage> texts;
        QSqlQuery query(db());
        EXPECT_TRUE(query.exec(QStringLiteral("SELECT * FROM quick_message ORDER BY id")));
        while (query.next())
            texts.append(QuickMessageBaseDao::fromRecord(query.record(), QString()));
        return texts;
    }
};

TEST_F(QuickMessageDaoTest, AFetchReplacesTheServersTextsAndKeepsTheUsersOwn)
{
    // Inserted first, the user's text has the lowest id and is expected at after[0].
    const int own = QuickMessageBaseDao::insert(ownText(QStringLiteral("My own text"), 1), db());
    ASSERT_GT(own, 0);
    QuickMessage old;
    // The new reply does not contain this uuid, so the row has to disappear through the delete and
    // not by being overwritten.
    old.uuid = QStringLiteral("dropped-by-the-server");
    old.message = QStringLiteral("Old server text");
    ASSERT_GT(QuickMessageBaseDao::insert(old, db()), 0);

    const QList<QuickMessage> texts = serviceTexts();
    ASSERT_EQ(texts.size(), 4);
    // The delete must come before the inserts, since the new texts have uuids as well and would be
    // removed with the old ones.
    ASSERT_TRUE(QuickMessageDao::deleteHavingUuid(db()));
    for (const QuickMessage& text : texts)
        ASSERT_GT(QuickMessageBaseDao::insert(text, db()), 0);

    const QList<QuickMessage> after = stored();
    // One text of the user and four from the server. The old server text would make it six.
    ASSERT_EQ(after.size(), 5);
    EXPECT_EQ(after[0].id, own);
    EXPECT_EQ(after[0].message, "My own text");
    EXPECT_TRUE(after[0].uuid.isNull()) << "still not on the server";
    for (int i = 0; i < texts.size(); ++i) {
        // The user's own text takes position 0, so server text i is found at i + 1.
        const QuickMessage& row = after[i + 1];
        EXPECT_GT(row.id, own);
        EXPECT_EQ(row.message, texts[i].message);
        EXPECT_EQ(row.displayOrder, texts[i].displayOrder);
        EXPECT_EQ(row.uuid, texts[i].uuid);
        EXPECT_EQ(row.category, texts[i].category);
    }
    EXPECT_EQ(after[3].displayOrder, 3) << "an order given as text";
    EXPECT_EQ(after[4].displayOrder, 0) << "an order that is no number";
    EXPECT_EQ(QuickMessageDao::maximumOrder(db()), 3);
}

TEST_F(QuickMessageDaoTest, OnlyRowsWithoutAUuidSurviveTheDeleteOfTheServersTexts)
{
    // An empty uuid is not the same as none: of the three rows the delete removes '' and 'u-1' and
    // keeps only NULL.
    sql(QStringLiteral("INSERT INTO quick_message (message, display_order, uuid) VALUES "
                       "('null uuid', 1, NULL), ('empty uuid', 2, ''), ('server uuid', 3, 'u-1')"));
    ASSERT_TRUE(QuickMessageDao::deleteHavingUuid(db()));
    const QList<QuickMessage> left = stored();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].message, "null uuid");
}

TEST_F(QuickMessageDaoTest, AnUpdateWritesEveryColumnByIdAndKeepsAMissingUuidNull)
{
    const int id = QuickMessageBaseDao::insert(ownText(QStringLiteral("Draft"), 4), db());
    ASSERT_GT(id, 0);
    // The text is read back to obtain its id, by which update finds the row.
    QuickMessage text = stored().first();
    // Quotes and a percent sign must arrive as plain characters and not affect the statement.
    text.message = QStringLiteral("Edited 'text' 100%");
    text.displayOrder = 9;
    text.category = QStringLiteral("status");
    ASSERT_TRUE(QuickMessageBaseDao::update(text, db()));
    // Asked in SQL, because the difference matters there: a uuid stored as '' would let
    // deleteHavingUuid remove the user's text.
    EXPECT_EQ(value(QStringLiteral("SELECT uuid IS NULL FROM quick_message WHERE id = ?"), {id}), 1);

    // The server accepted it.
    text.uuid = QStringLiteral("u-9");
    ASSERT_TRUE(QuickMessageBaseDao::update(text, db()));
    const QuickMessage after = stored().first();
    EXPECT_EQ(after.id, id);
    EXPECT_EQ(after.message, text.message);
    EXPECT_EQ(after.displayOrder, 9);
    EXPECT_EQ(after.uuid, "u-9");
    EXPECT_EQ(after.category, "status");
    EXPECT_EQ(QuickMessageDao::maximumOrder(db()), 9);
}

TEST_F(QuickMessageDaoTest, InsertLetsSQLiteChooseTheIdAndRefusesATextlessMessage)
{
    sql(QStringLiteral("INSERT INTO quick_message (id, message, display_order) VALUES (5, 'five', 1)"));
    QuickMessage text = ownText(QStringLiteral("Not five"), 2);
    // The id in the record is already taken. If insert passed it on, it would clash with row 5;
    // instead the row gets a higher id, which is the return value.
    text.id = 5;
    const int id = QuickMessageBaseDao::insert(text, db());
    EXPECT_GT(id, 5);
    EXPECT_EQ(value(QStringLiteral("SELECT message FROM quick_message WHERE id = 5")), "five");
    EXPECT_EQ(value(QStringLiteral("SELECT message FROM quick_message WHERE id = ?"), {id}), "Not five");

    // A null message is refused, and 0 stands for failure since a successful insert returns a
    // positive id.
    EXPECT_EQ(QuickMessageBaseDao::insert(ownText(QString(), 3), db()), 0);
    EXPECT_EQ(rows(QStringLiteral("quick_message")), 2);
}

TEST_F(QuickMessageDaoTest, TheHighestOrderIsZeroForAnEmptyTableAndOnFailure)
{
    EXPECT_EQ(QuickMessageDao::maximumOrder(db()), 0);
    // The higher order goes in first, so returning the order of the latest row would give 2
    // instead of 7.
    ASSERT_GT(QuickMessageBaseDao::insert(ownText(QStringLiteral("a"), 7), db()), 0);
    ASSERT_GT(QuickMessageBaseDao::insert(ownText(QStringLiteral("b"), 2), db()), 0);
    EXPECT_EQ(QuickMessageDao::maximumOrder(db()), 7);

    const QString name = QStringLiteral("closedForQuickMessages");
    {
        // The clone lives in its own block because Qt wants no QSqlDatabase object left for a
        // connection when removeDatabase is called.
        QSqlDatabase closed = m_database->clone(name, QString());
        closed.close();
        // A failed query gives the same 0 as an empty table, so callers cannot tell them apart
        // here. The delete does report its failure.
        EXPECT_EQ(QuickMessageDao::maximumOrder(closed), 0);
        EXPECT_FALSE(QuickMessageDao::deleteHavingUuid(closed));
    }
    QSqlDatabase::removeDatabase(name);
}


TEST_F(QuickMessageDaoTest, TextsComeHighestOrderFirstAndGoOrTakeTheirUuidById)
{
    // The orders 1, 7, 3 are inserted so that neither ascending nor descending ids would produce
    // the expected High, Mid, Low.
    const int low = QuickMessageBaseDao::insert(ownText(QStringLiteral("Low"), 1), db());
    const int high = QuickMessageBaseDao::insert(ownText(QStringLiteral("High"), 7), db());
    const int mid = QuickMessageBaseDao::insert(ownText(QStringLiteral("Mid"), 3), db());
    QStringList order;
    for (const QuickMessage& text : QuickMessageDao::selectByDisplayOrder(db()))
        order << text.message;
    EXPECT_EQ(order, (QStringList{QStringLiteral("High"), QStringLiteral("Mid"), QStringLiteral("Low")}));

    ASSERT_TRUE(QuickMessageDao::updateUuid(mid, QStringLiteral("u-3"), db()));
    EXPECT_EQ(value(QStringLiteral("SELECT uuid FROM quick_message WHERE id = ?"), {mid}), "u-3");
    // An empty uuid is stored as NULL, so the delete of the server's texts keeps the row.
    ASSERT_TRUE(QuickMessageDao::updateUuid(mid, QString(), db()));
    EXPECT_EQ(value(QStringLiteral("SELECT uuid IS NULL FROM quick_message WHERE id = ?"), {mid}), 1);

    ASSERT_TRUE(QuickMessageDao::deleteById(high, db()));
    EXPECT_EQ(stored().size(), 2);
    // stored() sorts by id, so Low, the first one inserted, leads although its order is the
    // lowest.
    EXPECT_EQ(stored().first().id, low);
}

} // namespace
