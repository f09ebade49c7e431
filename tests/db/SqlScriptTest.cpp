/*
 * Checks how SqlScript cuts a script into statements and what it reads from a script's file name.
 * Each row of the split table runs as its own test, which trims the chunks and compares the whole
 * list in order, so a missing, extra or misplaced chunk fails. The tests at the end pass sample
 * file names straight to versionOf() and ignorePatternOf(). No database is opened: statements are
 * compared as text and never run.
 */
#include "db/SqlScript.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <vector>

namespace {

struct SplitCase
{
    // Becomes part of the test's name through the lambda at the end of the table, so it must be
    // unique there and hold only letters and digits.
    const char* name;
    const char* script;
    std::vector<const char*> statements; // trimmed, empty chunks included
};

class SqlScriptSplit : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(SqlScriptSplit, GivesTheStatementsTheDriverRuns)
{
    const SplitCase& c = GetParam();
    QStringList actual;
    // Trimming drops only the white space around a chunk. Line breaks inside it still count, so a
    // trigger must come back with its inner lines unchanged.
    for (const QString& chunk : SqlScript::split(QString::fromUtf8(c.script)))
        actual << chunk.trimmed();
    QStringList expected;
    for (const char* statement : c.statements)
        expected << QString::fromUtf8(statement);
    EXPECT_EQ(actual, expected) << "actual: " << actual.join(QStringLiteral(" | ")).toStdString();
}

// A cut needs a semicolon and then a line break, with blanks allowed between them. A script that
// ends this way yields a last empty chunk, while a final "SELECT 2;" without a line break keeps
// its semicolon. In Trigger the cuts give six chunks: a table, three pieces of the trigger,
// another table and the empty rest. The pieces are joined in the place of the first and the other
// two become empty strings, so the count stays six.
INSTANTIATE_TEST_SUITE_P(
    Cases, SqlScriptSplit,
    ::testing::Values(
        SplitCase{"Plain", "CREATE TABLE a (x);\nCREATE TABLE b (y);\n", {"CREATE TABLE a (x)", "CREATE TABLE b (y)", ""}},
        SplitCase{"CrLf", "CREATE TABLE a (x);\r\nCREATE TABLE b (y);\r\n",
                  {"CREATE TABLE a (x)", "CREATE TABLE b (y)", ""}},
        SplitCase{"BlanksBeforeTheLineBreak", "SELECT 1;  \nSELECT 2;\t\n\n  \nSELECT 3;\n",
                  {"SELECT 1", "SELECT 2", "SELECT 3", ""}},
        SplitCase{"SemicolonInsideALine", "INSERT INTO a VALUES (';x'); SELECT 2;\n",
                  {"INSERT INTO a VALUES (';x'); SELECT 2", ""}},
        SplitCase{"NoFinalLineBreak", "SELECT 1;\nSELECT 2;", {"SELECT 1", "SELECT 2;"}},
        // The shape of the full-text triggers: the separator cuts each one
        // after every inner statement, and the chunks go back together.
        SplitCase{"Trigger",
                  "CREATE TABLE a (x);\n"
                  "CREATE TRIGGER t AFTER INSERT ON a\nWHEN new.x > 0\nBEGIN\n"
                  "INSERT INTO b VALUES (1);\nINSERT INTO b VALUES (2);\nEND;\n"
                  "CREATE TABLE c (z);\n",
                  {"CREATE TABLE a (x)",
                   "CREATE TRIGGER t AFTER INSERT ON a\nWHEN new.x > 0\nBEGIN\n"
                   "INSERT INTO b VALUES (1);\nINSERT INTO b VALUES (2);\nEND",
                   "", "", "CREATE TABLE c (z)", ""}},
        SplitCase{"TriggerWithOneInnerStatementOnOneLine",
                  "CREATE TRIGGER t AFTER DELETE ON a BEGIN DELETE FROM b; END;\nSELECT 1;\n",
                  {"CREATE TRIGGER t AFTER DELETE ON a BEGIN DELETE FROM b; END", "SELECT 1", ""}},
        SplitCase{"TriggerRunningOffTheEnd", "CREATE TRIGGER t AFTER DELETE ON a\nBEGIN\nDELETE FROM b;\n",
                  {"CREATE TRIGGER t AFTER DELETE ON a\nBEGIN\nDELETE FROM b;", ""}},
        // Words that merely contain BEGIN or END are no trigger.
        SplitCase{"BeginAsPartOfAWord", "CREATE TABLE beginnings (BEGINS);\nSELECT 1;\n",
                  {"CREATE TABLE beginnings (BEGINS)", "SELECT 1", ""}},
        SplitCase{"CommentOnlyChunk", "CREATE TABLE a (x);\n-- obsolete\nSELECT 1;\n",
                  {"CREATE TABLE a (x)", "SELECT 1", ""}},
        SplitCase{"CommentOnlyScript", "-- the participants\n-- of multiparty chats\n", {""}},
        SplitCase{"CommentWithoutLineBreakAtTheEnd", "CREATE TABLE a (x);\n-- the end", {"CREATE TABLE a (x)", ""}},
        SplitCase{"CommentAboveAStatementWithCrLf", "-- first\r\nCREATE TABLE a (x);\r\n", {"CREATE TABLE a (x)", ""}},
        // A comment that mentions BEGIN does not start a trigger.
        SplitCase{"BeginInAComment", "-- BEGIN of the story\nCREATE TABLE a (x);\nSELECT 1;\n",
                  {"CREATE TABLE a (x)", "SELECT 1", ""}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(SqlScript, VersionIsTheFirstRunOfDigits)
{
    EXPECT_EQ(SqlScript::versionOf(QStringLiteral("database-07.sql")), 7);
    EXPECT_EQ(SqlScript::versionOf(QStringLiteral("database-49-kivodirect-ad.sql")), 49);
    // The 2 of role2 plays no part, because the run 91 comes before it.
    EXPECT_EQ(SqlScript::versionOf(QStringLiteral("database-91-kivo-role2.sql")), 91);
    EXPECT_EQ(SqlScript::versionOf(QStringLiteral("database-new.sql")), -1);
    EXPECT_EQ(SqlScript::versionOf(QStringLiteral("database-99999999999.sql")), -1); // beyond int: no number
}

TEST(SqlScript, ServerProductScriptsAreRecognised)
{
    EXPECT_EQ(SqlScript::ignorePatternOf(QStringLiteral("database-92-for-kivostor.sql")), QStringLiteral("for-kivostor"));
    // Only the matched pattern comes back, without the "-x" that follows it in the name.
    EXPECT_EQ(SqlScript::ignorePatternOf(QStringLiteral("database-93-for-kivodirect-x.sql")),
              QStringLiteral("for-kivodirect"));
    // Empty means that no pattern matched. The match respects case, so the capitals in the next
    // name find nothing either.
    EXPECT_TRUE(SqlScript::ignorePatternOf(QStringLiteral("database-76-for-kivoconnect-chat-fts.sql")).isEmpty());
    EXPECT_TRUE(SqlScript::ignorePatternOf(QStringLiteral("database-94-FOR-KIVOSTOR.sql")).isEmpty());
}

} // namespace
