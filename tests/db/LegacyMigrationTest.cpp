/*
 * Checks what migration scripts do to rows that were there before them. Each test takes a fresh
 * database to an early version, writes rows into the tables as they look at that version, steps on
 * to a later script and compares the result with expected rows held as text. SqliteDb owns the
 * connection and MigrationApplier runs the scripts on it. The applier goes on from the database's
 * own user_version, so versions must be asked for in rising order and old rows must be written
 * between two steps.
 */
#include "MigrationApplier.h"
#include "SqliteDb.h"

#include <gtest/gtest.h>

using kivo::test::MigrationApplier;
using kivo::test::SqliteDb;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// A database of an older release: the scripts up to some version applied,
// then rows written the way that release wrote them, then the upgrade.
class LegacyMigrationTest : public ::testing::Test
{
protected:
    // Runs the scripts above the current user_version, up to and including the given one. The
    // applier also reports success when no script falls in that range, so the second check proves
    // that the version was really reached: the number must be that of a script the applier does
    // not ignore.
    void migrateTo(int version)
    {
        ASSERT_TRUE(applier.apply(version)) << applier.lastError().toStdString();
        ASSERT_EQ(db.number(QStringLiteral("PRAGMA user_version")), version);
    }

    // Declared before the applier, which takes the handle while the members are initialised.
    // Members are destroyed in reverse order, so the connection outlives the object that uses it.
    SqliteDb db;
    // The id 12 replaces {my_kivo_id} in the script texts; the expected participant lists of the
    // multiparty test depend on it.
    MigrationApplier applier{db.handle(), QStringLiteral("12")};
};

// Script 15 puts the old messages and legs into tables ending in _db14 and leaves message and
// conversation_leg empty.
TEST_F(LegacyMigrationTest, MessagesOfVersion14AreSetAsideNotConverted)
{
    migrateTo(14);
    db.exec(QStringLiteral("INSERT INTO conversation (id, subject, created_at, last_updated) "
                           "VALUES (7, 'Ward round', '2014-03-01 08:00:00', '2014-03-01 09:00:00')"));
    db.exec(QStringLiteral("INSERT INTO conversation_leg (conversation_id, user_id, joined_at) "
                           "VALUES (7, 'dr.house@example.org', '2014-03-01 08:00:00')"));
    db.exec(QStringLiteral("INSERT INTO message (conversation_id, from_user_id, message, uuid, call_id, "
                           "has_attachment) VALUES (7, 'a@example.org', 'first', 'u-1', 'c-1', 0)"));
    // Leaves out call_id, so the copy has to carry a NULL over as NULL and not as an empty string.
    db.exec(QStringLiteral("INSERT INTO message (conversation_id, from_user_id, message, uuid) "
                           "VALUES (7, 'b@example.org', 'second', 'u-2')"));

    migrateTo(15);
    EXPECT_EQ(db.rows(QStringLiteral("SELECT id, conversation_id, message, uuid, call_id FROM message_db14 "
                                     "ORDER BY id")),
              (Rows{{"1", "7", "first", "u-1", "c-1"}, {"2", "7", "second", "u-2", SqliteDb::null}}));
    EXPECT_EQ(db.number(QStringLiteral("SELECT COUNT(*) FROM message")), 0);
    EXPECT_EQ(db.rows(QStringLiteral("SELECT conversation_id, user_id FROM conversation_leg_db14")),
              (Rows{{"7", "dr.house@example.org"}}));
    // An empty table counts 0 here, while a missing one could not be queried at all: the script
    // must leave conversation_leg in place, and script 26 still reads it.
    EXPECT_EQ(db.number(QStringLiteral("SELECT COUNT(*) FROM conversation_leg")), 0);

    // The rest of the upgrade leaves the copies alone; new messages start afresh.
    migrateTo(91);
    EXPECT_EQ(db.number(QStringLiteral("SELECT COUNT(*) FROM message_db14")), 2);
    EXPECT_EQ(db.number(QStringLiteral("SELECT COUNT(*) FROM message")), 0);
}

// Script 25 gathers the SIP address and keys of users, groups and multiparty chats in sip_contact,
// where type tells the source: 1 for a user, 2 for a group, 3 for a multiparty chat. The three ids
// differ in their first digit, so a row filed under the wrong type shows at once.
TEST_F(LegacyMigrationTest, ContactKeysMoveToSipContactAndTablesKeepTheirRows)
{
    migrateTo(24);
    db.exec(QStringLiteral("INSERT INTO kivo_user (kivo_id, email, first_name, last_name, fax, sip_uri, npi, "
                           "status, public_key, favourite, avatar_url) VALUES ('101', 'a@example.org', 'Ann', "
                           "'Lee', '555-1', 'sip:101@kivo', 'N1', 'active', 'PUB-U', 1, 'http://a/1.png')"));
    db.exec(QStringLiteral("INSERT INTO kivo_group (kivo_id, name, fax, sip_uri, npi, acronym, private_key, "
                           "public_key) VALUES ('201', 'Cardiology', '555-2', 'sip:201@kivo', 'N2', 'CARD', "
                           "'PRIV-G', 'PUB-G')"));
    db.exec(QStringLiteral("INSERT INTO multiparty (kivo_id, name, public_key, private_key, sip_uri, "
                           "participants, is_owner) VALUES ('301', 'Huddle', 'PUB-M', 'PRIV-M', "
                           "'sip:301@kivo', '101;102', 1)"));

    // The user row was written without a private key, so its contact is expected to have NULL
    // there, while the group and the chat bring both keys along.
    migrateTo(25);
    EXPECT_EQ(db.rows(QStringLiteral("SELECT contact_kivo_id, sip_uri, private_key, public_key, type "
                                     "FROM sip_contact ORDER BY contact_kivo_id")),
              (Rows{{"101", "sip:101@kivo", SqliteDb::null, "PUB-U", "1"},
                    {"201", "sip:201@kivo", "PRIV-G", "PUB-G", "2"},
                    {"301", "sip:301@kivo", "PRIV-M", "PUB-M", "3"}}));
    // The remaining columns are compared one by one, because a table that is rebuilt by copying
    // can lose or swap values without any SQL error.
    EXPECT_EQ(db.rows(QStringLiteral("SELECT kivo_id, email, first_name, last_name, fax, npi, status, "
                                     "favourite, avatar_url FROM kivo_user")),
              (Rows{{"101", "a@example.org", "Ann", "Lee", "555-1", "N1", "active", "1", "http://a/1.png"}}));
    EXPECT_EQ(db.rows(QStringLiteral("SELECT kivo_id, name, fax, npi, acronym FROM kivo_group")),
              (Rows{{"201", "Cardiology", "555-2", "N2", "CARD"}}));
    EXPECT_EQ(db.rows(QStringLiteral("SELECT kivo_id, name, participants, is_owner FROM multiparty")),
              (Rows{{"301", "Huddle", "101;102", "1"}}));
    // The tables that refer to users and groups still refer to them by name.
    EXPECT_EQ(db.column(QStringLiteral("SELECT DISTINCT \"table\" FROM pragma_foreign_key_list('user_group') "
                                       "ORDER BY 1")),
              (std::vector<std::string>{"kivo_group", "kivo_user"}));
}

// Script 26 replaces the legs by one contact_kivo_id per conversation. Conversation 5 has the legs
// 102 and 103 and gets 102, the one inserted first; conversation 6 has no leg and is not in the
// result.
TEST_F(LegacyMigrationTest, ConversationsTakeTheirContactFromTheirFirstLegAndKeepTheirIds)
{
    migrateTo(25);
    db.exec(QStringLiteral("INSERT INTO conversation (id, subject, created_at, last_updated, status) VALUES "
                           "(4, 'Labs', '2015-01-01 10:00:00', '2015-01-02 10:00:00', 0), "
                           "(5, 'Two legs', '2015-01-01 10:00:00', '2015-01-03 10:00:00', 2), "
                           "(6, 'No legs', '2015-01-01 10:00:00', '2015-01-04 10:00:00', 0)"));
    db.exec(QStringLiteral("INSERT INTO conversation_leg (conversation_id, user_id, joined_at) VALUES "
                           "(4, '101', '2015-01-01 10:00:00'), (5, '102', '2015-01-01 10:00:00'), "
                           "(5, '103', '2015-01-01 10:00:00')"));
    // Only conversations 4 and 5 get a message, so the join further down must find exactly 2 pairs
    // if both kept their ids.
    db.exec(QStringLiteral("INSERT INTO message (conversation_id, message) VALUES (4, 'hello'), (5, 'hi')"));

    migrateTo(26);
    EXPECT_EQ(db.rows(QStringLiteral("SELECT id, subject, last_updated, status, contact_kivo_id "
                                     "FROM conversation ORDER BY id")),
              (Rows{{"4", "Labs", "2015-01-02 10:00:00", "0", "101"},
                    {"5", "Two legs", "2015-01-03 10:00:00", "2", "102"}}));
    EXPECT_EQ(db.number(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'conversation_leg'")),
              0);
    // Messages still find their conversation, and new conversations get new ids.
    EXPECT_EQ(db.number(QStringLiteral("SELECT COUNT(*) FROM message JOIN conversation "
                                       "ON conversation.id = message.conversation_id")),
              2);
    db.exec(QStringLiteral("INSERT INTO conversation (created_at, last_updated, contact_kivo_id) "
                           "VALUES ('2016-01-01 00:00:00', '2016-01-01 00:00:00', '104')"));
    // The new id is 7 and not 6, although 5 is the highest id left: the number of the dropped
    // conversation 6 is not handed out again.
    EXPECT_EQ(db.number(QStringLiteral("SELECT MAX(id) FROM conversation")), 7);
}

// Script 43 adds is_broadcast holding the text 'false', and by version 47 the words have become
// the integers 0 and 1. The queries also ask for typeof() because Rows holds text: a stored string
// '1' and a stored number 1 would otherwise look the same.
TEST_F(LegacyMigrationTest, BroadcastWordsBecomeNumbers)
{
    migrateTo(42);
    db.exec(QStringLiteral("INSERT INTO conversation (id, subject, created_at, last_updated, contact_kivo_id) "
                           "VALUES (1, 'a', '2017-01-01', '2017-01-01', '101'), "
                           "(2, 'b', '2017-01-01', '2017-01-01', '102')"));
    migrateTo(43);
    EXPECT_EQ(db.rows(QStringLiteral("SELECT is_broadcast, typeof(is_broadcast) FROM conversation")),
              (Rows{{"false", "text"}, {"false", "text"}}));

    // Releases between the two scripts wrote the words themselves.
    db.exec(QStringLiteral("UPDATE conversation SET is_broadcast = 'true' WHERE id = 2"));
    // With this row all sources of a value are covered: row 1 keeps the default of script 43, row
    // 2 was updated to 'true', and row 3 was inserted with an explicit 'false'.
    db.exec(QStringLiteral("INSERT INTO conversation (id, subject, created_at, last_updated, contact_kivo_id, "
                           "is_broadcast) VALUES (3, 'c', '2017-01-01', '2017-01-01', '103', 'false')"));
    migrateTo(47);
    EXPECT_EQ(db.rows(QStringLiteral("SELECT id, is_broadcast, typeof(is_broadcast) FROM conversation "
                                     "ORDER BY id")),
              (Rows{{"1", "0", "integer"}, {"2", "1", "integer"}, {"3", "0", "integer"}}));
}

// Script 69 appends the signed-in user's id to each participant list that lacks it, except in the
// chat named exactly "Heart Failure Care Team". Entries are separated by ';' and may carry a role
// after '~'.
TEST_F(LegacyMigrationTest, SignedInUserJoinsMultipartyChatsThatLackIt)
{
    migrateTo(68);
    struct Case
    {
        const char* name; // NULL for a chat without a name
        const char* participants;
        const char* expected;
    };
    // The ids 123 and 112 contain 12, so a plain text search would wrongly take the user as
    // listed; only a whole entry counts, with or without a role. "Care Team review" shows that
    // part of the excluded name is not enough. The chat without a name matters because comparing
    // NULL in SQL gives NULL, which a WHERE clause treats as no match, so such a chat is easily
    // skipped.
    const Case cases[] = {
        {"Huddle", "100;200", "100;200;12"},
        {"Prefix of another id", "123;200", "123;200;12"},
        {"Suffix of another id", "112~nurse", "112~nurse;12"},
        {"Listed", "200;12", "200;12"},
        {"Listed first with a role", "12~owner;200", "12~owner;200"},
        {"Listed alone", "12", "12"},
        {"Heart Failure Care Team", "100;200", "100;200"},
        {"Care Team review", "100", "100;12"},
        {nullptr, "100", "100;12"},
    };
    int id = 0;
    for (const Case& c : cases) {
        // The position in the table of cases, counted from 1, becomes the kivo_id. An invalid
        // QVariant binds NULL, which differs from an empty name.
        db.exec(QStringLiteral("INSERT INTO multiparty (kivo_id, name, participants, is_owner) VALUES (?1, ?2, ?3, 0)"),
                {QString::number(++id), c.name ? QVariant(QString::fromUtf8(c.name)) : QVariant(),
                 QString::fromUtf8(c.participants)});
    }

    migrateTo(69);
    // Counting starts again so that the second loop gives each case the id it was stored under.
    id = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(db.text(QStringLiteral("SELECT participants FROM multiparty WHERE kivo_id = ?1"),
                          {QString::number(++id)}),
                  c.expected)
            << (c.name ? c.name : "(no name)");
    }
}

// Status log entries are addressed by their row id. Script 92 gives the table
// an INTEGER PRIMARY KEY: every entry keeps the id it had, gaps included, and
// the ids then survive VACUUM.
TEST_F(LegacyMigrationTest, StatusLogEntriesKeepTheirIdsWhenTheKeyBecomesExplicit)
{
    migrateTo(91);
    // The rows get the row ids 1 to 6 in order, with timestamps 1001 to 1006 and message ids
    // alternating between 1 and 0, so each entry can be told apart.
    for (int i = 1; i <= 6; ++i) {
        db.exec(QStringLiteral(
                    "INSERT INTO message_status_log (message_id, timestamp, status, kivo_id, status_text) "
                    "VALUES (?1, ?2, 2, 'B2', ?3)"),
                {i % 2, 1000 + i, QStringLiteral("entry %1").arg(i)});
    }
    // Leaves 1, 3, 4 and 5: one gap in the middle, which renumbering would close, and the newest
    // entry gone.
    db.exec(QStringLiteral("DELETE FROM message_status_log WHERE rowid IN (2, 6)"));
    // Read through rowid, since the table has no id column of its own before script 92. The same
    // rows are later compared with id in its place.
    const Rows before =
        db.rows(QStringLiteral("SELECT rowid, message_id, timestamp, status, kivo_id, status_text "
                               "FROM message_status_log ORDER BY rowid"));
    ASSERT_EQ(before.size(), 4u);

    migrateTo(92);
    EXPECT_EQ(db.rows(QStringLiteral("SELECT id, message_id, timestamp, status, kivo_id, status_text "
                                     "FROM message_status_log ORDER BY id")),
              before);
    // VACUUM may renumber the rows of a table that has no INTEGER PRIMARY KEY, so the ids are
    // compared once more afterwards.
    db.exec(QStringLiteral("VACUUM"));
    EXPECT_EQ(db.rows(QStringLiteral("SELECT id, message_id, timestamp, status, kivo_id, status_text "
                                     "FROM message_status_log ORDER BY id")),
              before);
    // From now on an id is never handed out twice, not even the newest
    // entry's after it was deleted.
    db.exec(QStringLiteral("INSERT INTO message_status_log (message_id, status) VALUES (1, 3)"));
    // The highest id that came through the script is 5, so the next is 6. The old entry 6 was
    // deleted before the script and left no trace in the new key.
    EXPECT_EQ(db.number(QStringLiteral("SELECT MAX(id) FROM message_status_log")), 6);
    db.exec(QStringLiteral("DELETE FROM message_status_log WHERE id = 6"));
    db.exec(QStringLiteral("INSERT INTO message_status_log (message_id, status) VALUES (1, 3)"));
    // Without a lasting counter SQLite would take the highest existing id plus one and give 6
    // again; 7 shows that the deleted id stays used.
    EXPECT_EQ(db.number(QStringLiteral("SELECT MAX(id) FROM message_status_log")), 7);
    // Dropping a table in SQLite also drops its indexes, so a script that rebuilds one has to
    // create them anew.
    EXPECT_EQ(db.number(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = "
                                       "'message_status_log_message_id_idx'")),
              1);
    EXPECT_EQ(db.number(QStringLiteral("SELECT COUNT(*) FROM conversation_event")), 0);
}

} // namespace
