/*
 * Checks that the full-text indexes over messages and conversations follow their rows while these
 * are added, edited, hidden, shown again and removed. The databases come from the migration
 * scripts, and the steps write only to the message and conversation tables, so the schema itself
 * has to keep the indexes current. Two tests hand a list of steps to run(), which executes each
 * one, compares the whole index with a freshly built one and then searches for single words. Steps
 * build on the rows left by earlier ones, so their order matters. The last test fills an older
 * schema first and upgrades it afterwards.
 */
#include "MigrationApplier.h"
#include "SqliteDb.h"

#include <gtest/gtest.h>

using kivo::test::MigrationApplier;
using kivo::test::SqliteDb;

namespace {

using Ids = std::vector<std::string>;

// The ids are texts in ascending order, as search() returns them; an empty list means that the
// word must not be found.
struct Probe
{
    const char* word;
    Ids ids;
};

// An empty what marks a step that continues the one before it. Without probes, a step is still
// checked by the comparison of the whole index.
struct Step
{
    const char* what;
    const char* sql;
    std::vector<Probe> probes;
};

// The full-text tables index external content: SQLite cannot tell by itself
// whether the index still matches the rows. After every step the tests compare
// the index, token by token, with a fresh index of exactly the rows that ought
// to be searchable, and run FTS5's own integrity check.
class FullTextIndexTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(MigrationApplier(db.handle(), QStringLiteral("12")).apply());
        // An fts5vocab table of type instance has one row for each occurrence of a token, with its
        // term, row id and offset. The schema name main is needed because the vocabulary table
        // lives in temp and the index does not. expectIndexHolds finds the table by name, as the
        // index name followed by _vocab.
        db.exec(QStringLiteral("CREATE VIRTUAL TABLE temp.chat_message_fts_vocab "
                               "USING fts5vocab(main, chat_message_fts, instance)"));
        db.exec(QStringLiteral("CREATE VIRTUAL TABLE temp.conversation_fts_vocab "
                               "USING fts5vocab(main, conversation_fts, instance)"));
    }

    Ids search(const QString& index, const char* word)
    {
        // A table name cannot be bound as a parameter, so it is put into the text, while the word
        // is bound. With the table name on its left, MATCH searches all columns of the index.
        return db.column(QStringLiteral("SELECT rowid FROM %1 WHERE %1 MATCH ?1 ORDER BY rowid").arg(index),
                         {QString::fromUtf8(word)});
    }

    // The rows that ought to be searchable are given by a query of (id, text).
    void expectIndexHolds(const QString& index, const QString& searchableRows)
    {
        // Built anew on each call, so that nothing from an earlier step can hide a difference. It
        // uses the default tokenizer, which must split the texts of these tests just as the index
        // under test does.
        db.exec(QStringLiteral("DROP TABLE IF EXISTS temp.expected_fts"));
        db.exec(QStringLiteral("CREATE VIRTUAL TABLE temp.expected_fts USING fts5(text)"));
        // The first column of the query becomes the rowid, which the vocabulary table shows as
        // doc; it must therefore be the id of the row.
        db.exec(QStringLiteral("INSERT INTO temp.expected_fts (rowid, text) ") + searchableRows);
        db.exec(QStringLiteral("DROP TABLE IF EXISTS temp.expected_vocab"));
        db.exec(QStringLiteral("CREATE VIRTUAL TABLE temp.expected_vocab "
                               "USING fts5vocab(temp, expected_fts, instance)"));
        // The column name is not compared, so the indexed column need not be called text as it is
        // in expected_fts.
        const QString actual = QStringLiteral("SELECT term, doc, offset FROM temp.%1_vocab").arg(index);
        const QString expected = QStringLiteral("SELECT term, doc, offset FROM temp.expected_vocab");
        // EXCEPT works in one direction only, so it is run both ways. If message 1 changed from
        // 'alpha bravo' to 'foxtrot bravo' and its old tokens stayed, alpha in doc 1 at offset 0
        // would appear here; a missing foxtrot would appear in the second query.
        EXPECT_EQ(db.rows(actual + QStringLiteral(" EXCEPT ") + expected), std::vector<std::vector<std::string>>())
            << "stale entries in " << index.toStdString();
        EXPECT_EQ(db.rows(expected + QStringLiteral(" EXCEPT ") + actual), std::vector<std::vector<std::string>>())
            << "entries missing from " << index.toStdString();
        // FTS5 takes its commands as inserts into a column named after the table itself. tryExec
        // gives back the error text, so an empty one means that the check passed.
        EXPECT_EQ(db.tryExec(QStringLiteral("INSERT INTO %1 (%1) VALUES ('integrity-check')").arg(index)),
                  QString());
    }

    void run(const QString& index, const QString& searchableRows, const std::vector<Step>& steps)
    {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            // A statement that fails ends the run, since later steps rely on its rows. A wrong
            // index or search result is only recorded, and the remaining steps still run.
            ASSERT_TRUE(db.exec(QString::fromUtf8(step.sql)));
            expectIndexHolds(index, searchableRows);
            for (const Probe& probe : step.probes) {
                EXPECT_EQ(search(index, probe.word), probe.ids) << "searching " << probe.word;
            }
        }
    }

    SqliteDb db;
};

// Comparing NULL with 0 gives NULL, which would drop rows whose flags were never set, so IFNULL
// counts them as 0. Any other value in either flag hides the message.
const QString searchableMessages = QStringLiteral(
    "SELECT id, message FROM message WHERE IFNULL(deleted, 0) = 0 AND IFNULL(recall_status, 0) = 0");
const QString searchableConversations =
    QStringLiteral("SELECT id, subject FROM conversation WHERE IFNULL(status, 0) = 0");

TEST_F(FullTextIndexTest, MessagesAreFoundHiddenAndFoundAgainAsFlagsAndTextsChange)
{
    // Message 1 is edited while recalled, so on its return the index must take 'golf' and not the
    // text it held before. Message 2 is marked deleted, then recalled, marked again and finally
    // removed, but its tokens may leave the index just once: an external content index does not
    // notice a second removal and becomes inconsistent. Message 4 has no flags set and later loses
    // and regains its text.
    run(QStringLiteral("chat_message_fts"), searchableMessages,
        {
            {"a new message is found, one stored as deleted is not",
             "INSERT INTO message (id, conversation_id, message, deleted, recall_status) VALUES "
             "(1, 1, 'alpha bravo', 0, 0), (2, 1, 'charlie delta', 0, 0), (3, 1, 'echo alpha', 1, 0)",
             {{"alpha", {"1"}}, {"charlie", {"2"}}, {"echo", {}}}},
            {"flags left unset count as not deleted",
             "INSERT INTO message (id, conversation_id, message) VALUES (4, 2, 'kilo')",
             {{"kilo", {"4"}}}},
            {"an edited text is found by its new words only",
             "UPDATE message SET message = 'foxtrot bravo' WHERE id = 1",
             {{"alpha", {}}, {"foxtrot", {"1"}}, {"bravo", {"1"}}}},
            {"a deleted message is hidden", "UPDATE message SET deleted = 1 WHERE id = 2", {{"charlie", {}}}},
            {"an undeleted message is found again", "UPDATE message SET deleted = 0 WHERE id = 2",
             {{"charlie", {"2"}}}},
            {"a recalled message is hidden", "UPDATE message SET recall_status = 1 WHERE id = 1",
             {{"foxtrot", {}}, {"bravo", {}}}},
            {"editing a hidden message keeps it hidden", "UPDATE message SET message = 'golf' WHERE id = 1",
             {{"golf", {}}}},
            {"a message no longer recalled is found with its current text",
             "UPDATE message SET recall_status = 0 WHERE id = 1", {{"golf", {"1"}}, {"foxtrot", {}}}},
            {"deleted and then recalled is removed once", "UPDATE message SET deleted = 1 WHERE id = 2", {}},
            {"", "UPDATE message SET recall_status = 2 WHERE id = 2", {{"charlie", {}}}},
            {"a second deletion mark changes nothing", "UPDATE message SET deleted = 2 WHERE id = 2", {}},
            {"other columns do not touch the index",
             "UPDATE message SET delivery_status = 200, read_at = '2024-01-01 10:00:00'", {{"golf", {"1"}}}},
            {"removing a hidden row", "DELETE FROM message WHERE id = 2", {{"charlie", {}}}},
            {"removing a searchable row", "DELETE FROM message WHERE id = 1", {{"golf", {}}}},
            {"a text set to NULL and back",
             "UPDATE message SET message = NULL WHERE id = 4", {{"kilo", {}}}},
            {"", "UPDATE message SET message = 'lima kilo' WHERE id = 4", {{"kilo", {"4"}}, {"lima", {"4"}}}},
        });
}

TEST_F(FullTextIndexTest, ConversationsAreFoundHiddenAndFoundAgainAsStatusAndSubjectChange)
{
    // Conversation 2 is stored with status 2, so it first enters the index when it is shown, in
    // the same statement that renames it. Only the new subject may be indexed: 'day' finds it and
    // 'night' does not. At the final DELETE both conversations are searchable, so both must be
    // taken out.
    run(QStringLiteral("conversation_fts"), searchableConversations,
        {
            {"a live conversation is found, a deleted one is not",
             "INSERT INTO conversation (id, subject, created_at, last_updated, status, contact_kivo_id) VALUES "
             "(1, 'Cardiology rounds', 'x', 'x', 0, '101'), (2, 'Night shift', 'x', 'x', 2, '102')",
             {{"cardiology", {"1"}}, {"night", {}}}},
            {"a renamed conversation is found by its new subject",
             "UPDATE conversation SET subject = 'Oncology rounds' WHERE id = 1",
             {{"cardiology", {}}, {"oncology", {"1"}}, {"rounds", {"1"}}}},
            {"any status other than 0 hides it", "UPDATE conversation SET status = 1 WHERE id = 1",
             {{"oncology", {}}}},
            {"", "UPDATE conversation SET status = 2 WHERE id = 1", {{"oncology", {}}}},
            {"shown again, it is found again", "UPDATE conversation SET status = 0 WHERE id = 1",
             {{"oncology", {"1"}}}},
            {"a deleted conversation shown again is found",
             "UPDATE conversation SET status = 0, subject = 'Day shift' WHERE id = 2",
             {{"night", {}}, {"day", {"2"}}}},
            {"other columns do not touch the index", "UPDATE conversation SET is_muted = 1, last_updated = 'y'",
             {{"shift", {"2"}}}},
            {"removing conversations", "DELETE FROM conversation", {{"shift", {}}, {"rounds", {}}}},
        });
}

// Script 76 fills the indexes from the rows of an existing database.
TEST_F(FullTextIndexTest, IndexesOfAnUpgradedDatabaseHoldItsSearchableRows)
{
    // The database of the fixture already has every script applied, so the upgrade needs one of
    // its own.
    SqliteDb old;
    MigrationApplier applier(old.handle(), QStringLiteral("12"));
    // Stopping at 75 lets the rows below exist before the indexes do.
    ASSERT_TRUE(applier.apply(75));
    old.exec(QStringLiteral("INSERT INTO conversation (id, subject, created_at, last_updated, status, "
                            "contact_kivo_id) VALUES (1, 'Renal consult', 'x', 'x', 0, '101'), "
                            "(2, 'Archived consult', 'x', 'x', 2, '102'), (3, 'Hidden consult', 'x', 'x', 1, '103')"));
    // Of the four messages, 2 is deleted and 3 is recalled, while 4 has NULL flags that count as
    // 0. All contain 'creatinine', so the search after the upgrade must return exactly 1 and 4.
    old.exec(QStringLiteral("INSERT INTO message (id, conversation_id, message, deleted, recall_status) VALUES "
                            "(1, 1, 'creatinine rising', 0, 0), (2, 1, 'creatinine stable', 1, 0), "
                            "(3, 1, 'creatinine falling', 0, 1), (4, 1, 'creatinine unknown', NULL, NULL)"));
    ASSERT_TRUE(applier.apply());

    EXPECT_EQ(old.column(QStringLiteral("SELECT rowid FROM chat_message_fts WHERE chat_message_fts MATCH "
                                        "'creatinine' ORDER BY rowid")),
              (Ids{"1", "4"}));
    EXPECT_EQ(old.column(QStringLiteral("SELECT rowid FROM conversation_fts WHERE conversation_fts MATCH "
                                        "'consult' ORDER BY rowid")),
              (Ids{"1"}));
    // Later changes keep the filled index consistent.
    old.exec(QStringLiteral("UPDATE message SET message = 'potassium' WHERE id = 1"));
    // This also removes messages 2 and 3, which never entered the index, so there are no tokens of
    // theirs to take out.
    old.exec(QStringLiteral("DELETE FROM message"));
    // Conversation 1 has status 0 already and must not be indexed twice, while 2 and 3 enter the
    // index for the first time.
    old.exec(QStringLiteral("UPDATE conversation SET status = 0"));
    // The search takes in the old and the new word, so a remnant of message 1 from before or after
    // its edit would be found.
    EXPECT_EQ(old.column(QStringLiteral("SELECT rowid FROM chat_message_fts WHERE chat_message_fts MATCH "
                                        "'creatinine OR potassium'")),
              Ids());
    EXPECT_EQ(old.column(QStringLiteral("SELECT rowid FROM conversation_fts WHERE conversation_fts MATCH "
                                        "'consult' ORDER BY rowid")),
              (Ids{"1", "2", "3"}));
    EXPECT_EQ(old.tryExec(QStringLiteral("INSERT INTO chat_message_fts (chat_message_fts) "
                                         "VALUES ('integrity-check')")),
              QString());
}

} // namespace
