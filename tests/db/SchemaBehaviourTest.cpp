/*
 * Runs the migration scripts on a new database for each test and checks what the finished schema
 * does by itself: its triggers, its replacing of duplicates, its defaults and its first ids. Tests
 * write rows with plain SQL through SqliteDb and compare the rows read back as text, so numbers
 * appear as strings in the expected values.
 */
#include "MigrationApplier.h"
#include "SqliteDb.h"

#include <gtest/gtest.h>

using kivo::test::MigrationApplier;
using kivo::test::SqliteDb;

namespace {

using Rows = std::vector<std::vector<std::string>>;

class SchemaBehaviourTest : public ::testing::Test
{
protected:
    // A failed assertion here keeps the test body from running on a half-built schema.
    void SetUp() override { ASSERT_TRUE(MigrationApplier(db.handle(), QStringLiteral("12")).apply()); }

    SqliteDb db;
};

TEST_F(SchemaBehaviourTest, DeletedUserLeavesEveryPersonalGroup)
{
    db.exec(QStringLiteral("INSERT INTO kivo_user (kivo_id, email, status) VALUES "
                           "('101', 'a@example.org', 'active'), ('102', 'b@example.org', NULL), "
                           "('103', 'c@example.org', 'active')"));
    db.exec(QStringLiteral("INSERT INTO personal_group (id, name) VALUES (1, 'Day team'), (2, 'Night team')"));
    // User 101 is in both groups, so the first update has to remove two rows and leave 102 and 103
    // in group 1.
    const QString members = QStringLiteral("INSERT INTO personal_group_user (personal_group_id, user_kivo_id) "
                                           "VALUES (1, '101'), (2, '101'), (1, '102'), (1, '103')");
    db.exec(members);
    const QString memberRows =
        QStringLiteral("SELECT personal_group_id, user_kivo_id FROM personal_group_user ORDER BY 1, 2");

    db.exec(QStringLiteral("UPDATE kivo_user SET status = 'deleted' WHERE kivo_id = '101'"));
    EXPECT_EQ(db.rows(memberRows), (Rows{{"1", "102"}, {"1", "103"}}));

    // A user without a status before is removed as well.
    db.exec(QStringLiteral("UPDATE kivo_user SET status = 'deleted' WHERE kivo_id = '102'"));
    // NULL compares as neither equal nor unequal in SQL, so a trigger condition written with a
    // plain != would pass over user 102.
    EXPECT_EQ(db.rows(memberRows), (Rows{{"1", "103"}}));

    // Only the change to deleted removes: other updates of a deleted user, and
    // other status changes, leave the memberships alone.
    db.exec(QStringLiteral("INSERT INTO personal_group_user VALUES (2, '101')"));
    db.exec(QStringLiteral("UPDATE kivo_user SET status = 'deleted', presence_status = 2 WHERE kivo_id = '101'"));
    db.exec(QStringLiteral("UPDATE kivo_user SET status = 'away' WHERE kivo_id = '103'"));
    // User 101 was deleted already and was put back by hand, so the repeated status removes
    // nothing; 103 only went to 'away'.
    EXPECT_EQ(db.rows(memberRows), (Rows{{"1", "103"}, {"2", "101"}}));
}

TEST_F(SchemaBehaviourTest, ForeignKeysAreDeclaredButNotEnforced)
{
    // No connection turns foreign keys on, so the client deletes members of a
    // personal group itself before the group, and dangling ids are accepted.
    db.exec(QStringLiteral("INSERT INTO personal_group (id, name) VALUES (1, 'Day team')"));
    db.exec(QStringLiteral("INSERT INTO personal_group_user VALUES (1, '101')"));
    db.exec(QStringLiteral("DELETE FROM personal_group WHERE id = 1"));
    // The member row outlives its group, and below a message is accepted for conversation 999,
    // which has no row.
    EXPECT_EQ(db.number(QStringLiteral("SELECT COUNT(*) FROM personal_group_user")), 1);
    EXPECT_EQ(db.tryExec(QStringLiteral("INSERT INTO message (conversation_id, message) VALUES (999, 'x')")),
              QString());
}

TEST_F(SchemaBehaviourTest, NewerChangeNotificationReplacesTheOlderOneOfItsSubjectAndId)
{
    const QString insert = QStringLiteral("INSERT INTO kx_change_notification (subject, kivo_id, json, has_payload) "
                                          "VALUES (?1, ?2, ?3, 0)");
    db.exec(insert, {QStringLiteral("user"), QStringLiteral("101"), QStringLiteral("{\"v\":1}")});
    db.exec(insert, {QStringLiteral("group"), QStringLiteral("101"), QStringLiteral("{\"v\":1}")});
    db.exec(insert, {QStringLiteral("user"), QStringLiteral("101"), QStringLiteral("{\"v\":2}")});
    // The second notification for user 101 removes row 1 and gets id 3 instead of reusing the old
    // id. The group row has the same kivo_id but another subject, so it stays as row 2.
    EXPECT_EQ(db.rows(QStringLiteral("SELECT id, subject, kivo_id, json FROM kx_change_notification ORDER BY id")),
              (Rows{{"2", "group", "101", "{\"v\":1}"}, {"3", "user", "101", "{\"v\":2}"}}));
}

TEST_F(SchemaBehaviourTest, FirstQuickMessageGetsIdThirtyOne)
{
    db.exec(QStringLiteral("INSERT INTO quick_message (message, display_order) VALUES ('On my way', 1)"));
    // The insert names neither column: the id starts at 31 in the empty table, and macro_used
    // falls back to 0.
    EXPECT_EQ(db.rows(QStringLiteral("SELECT id, macro_used FROM quick_message")), (Rows{{"31", "0"}}));
}

} // namespace
