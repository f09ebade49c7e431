// The SELECT texts and bound values a kx::dao::Query turns into.
#include "duvoz/duvoz/dao/KxMultipartyDao.h"
#include "duvoz/duvoz/dao/KxQuery.h"
#include "duvoz/duvoz/dao/KxTableCatalogue.h"

#include "LogCapture.h"
#include "VerboseLogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kivo::test::LogCapture;
using kx::dao::Query;
using kx::dao::SelectStatement;
using kx::dao::Table;
using kx::dao::TableCatalogue;

namespace {

using Strings = std::vector<std::string>;

// Own-column indexes in a query are positions in the columnNames of the catalogue entry looked up
// here. The list goes into the text as it stands, which lets the same helper build a COUNT(*).
SelectStatement select(Table table, const std::string& list, const Query& query)
{
    const auto& entry = TableCatalogue::table(table);
    return kx::dao::selectStatement(list, entry.tableName.c_str(), entry.columnNames, query);
}

// Indexes used below for this table: 0 id, 1 upload_uuid, 3 share_type, 4 media_file_id, 6 status;
// 8 is already outside the list.
SelectStatement uploads(const Query& query)
{
    return select(Table::MediaFileUpload, "kx_media_file_upload.*", query);
}

class KxQueryText : public ::testing::Test
{
protected:
    void SetUp() override { LogCapture::instance().clear(); }

    // The level is a parameter because a bad index logs at fatal level, a refused name at error
    // level and the requested SQL text at debug level.
    static int lines(QsLogging::Level level, const char* text)
    {
        int count = 0;
        for (const auto& line : LogCapture::instance().lines())
            count += line.level == level && line.text.contains(QLatin1String(text)) ? 1 : 0;
        return count;
    }

    kivo::test::VerboseLogs verbose;
};

// The media views' upload list: own condition, a group of two patterns,
// two conditions on the joined media file, the join, an order and a page.
TEST_F(KxQueryText, UploadListOfTheMediaViews)
{
    Query query;
    query.columns.emplace_back(3, "2");
    // The group's own And links the parenthesis to the share_type condition. Inside it the first
    // operator is unused and the second one links, which gives "AND (mime LIKE :qvalue1 OR mime
    // LIKE :qvalue2)".
    query.conditionsInParenthesis.push_back(
        {Query::And,
         {Query::OtherColumnDesc("kx_media_file", "mime", "image/%", Query::And, Query::Like),
          Query::OtherColumnDesc("kx_media_file", "mime", "video/%", Query::Or, Query::Like)}});
    query.otherColumns.emplace_back("kx_media_file", "status", "9", Query::And, Query::NotEqual);
    query.otherColumns.emplace_back("kx_media_file", "file_name", "%scan%", Query::And, Query::Like);
    // Own column first, then the other table and its column: index 4 gives "ON kx_media_file.id =
    // kx_media_file_upload.media_file_id".
    query.joins.push_back({4, "kx_media_file", "id"});
    // The second number is the direction: 1 writes DESC, 0 writes nothing, which SQL takes as
    // ascending.
    query.orderBy.push_back({0, 1});
    query.limit = 50;
    query.offset = 100;

    // With a join, own columns carry the table name. Both tables have an id, so the bare name
    // would be ambiguous to SQLite.
    const SelectStatement statement = uploads(query);
    EXPECT_EQ(statement.sql,
              "SELECT kx_media_file_upload.* FROM kx_media_file_upload  INNER JOIN kx_media_file ON "
              "kx_media_file.id = kx_media_file_upload.media_file_id WHERE kx_media_file_upload.share_type = "
              ":qvalue0 AND (kx_media_file.mime LIKE :qvalue1 OR kx_media_file.mime LIKE :qvalue2) AND "
              "kx_media_file.status != :qvalue3 AND kx_media_file.file_name LIKE :qvalue4 ORDER BY "
              "kx_media_file_upload.id DESC LIMIT 50 OFFSET 100");
    // One counter runs through own conditions, groups and other-table conditions in the order they
    // are written, so values[i] belongs to :qvalue followed by i. Changing the order of the
    // clauses must change the order of the values too.
    EXPECT_EQ(statement.values, (Strings{"2", "image/%", "video/%", "9", "%scan%"}));

    // Without a join the own columns stay bare.
    Query counted;
    counted.columns.emplace_back(3, "2");
    counted.columns.emplace_back(6, "1");
    EXPECT_EQ(select(Table::MediaFileUpload, "COUNT(*)", counted).sql,
              "SELECT COUNT(*) FROM kx_media_file_upload  WHERE share_type = :qvalue0 AND status = :qvalue1");
}

TEST_F(KxQueryText, EmptyQueryHasNoWhereClause)
{
    const SelectStatement statement = select(Table::FaxContact, "kx_fax_contact.*", Query());
    // The blank at the end is what the empty join piece leaves; with a WHERE after it the text
    // shows two blanks.
    EXPECT_EQ(statement.sql, "SELECT kx_fax_contact.* FROM kx_fax_contact ");
    EXPECT_TRUE(statement.values.empty());

    // A group without conditions writes nothing and takes no number.
    Query emptyGroup;
    emptyGroup.conditionsInParenthesis.push_back({Query::Or, {}});
    EXPECT_EQ(select(Table::FaxContact, "kx_fax_contact.*", emptyGroup).sql,
              "SELECT kx_fax_contact.* FROM kx_fax_contact ");
}

// How conditions link: the first one's operator is unused, a group or an
// other-table condition is linked only after a parameter, raw texts carry
// their own link word.
TEST_F(KxQueryText, WhereClauseShapes)
{
    using Group = Query::ConditionsInParenthesis;
    using Other = Query::OtherColumnDesc;
    // The Or is there to show where an operator is ignored: this condition comes first wherever it
    // is used below, so its Or is never written.
    const Other mime("kx_media_file", "mime", "m", Query::Or);
    const Other size("kx_media_file", "size", "s", Query::And, Query::Greater);

    struct Case
    {
        const char* name;
        Query query;
        const char* where; // the text after "FROM kx_media_file_upload "
        Strings values;
    };
    std::vector<Case> cases;
    // Each case fills a fresh query through a callback, since the cases set different fields. The
    // expected text starts with its own blank, which follows the one left by the empty join.
    const auto add = [&cases](const char* name, const char* where, Strings values, auto&& fill) {
        Case c{name, Query(), where, std::move(values)};
        fill(c.query);
        cases.push_back(std::move(c));
    };
    add("one own condition is bare", " WHERE upload_uuid = :qvalue0", {"u"},
        [](Query& q) { q.columns.emplace_back(1, "u", Query::Or); });
    // Only the second condition's operator is written, between the two; the first one's would have
    // nothing to link to.
    add("second Or", " WHERE upload_uuid = :qvalue0 OR status = :qvalue1", {"u", "1"}, [](Query& q) {
        q.columns.emplace_back(1, "u", Query::Or);
        q.columns.emplace_back(6, "1", Query::Or);
    });
    // The group's Or is dropped because no parameter comes before it, while the And of the size
    // condition still links inside the parenthesis.
    add("group first has no link", " WHERE (kx_media_file.mime = :qvalue0 AND kx_media_file.size > :qvalue1)",
        {"m", "s"}, [&](Query& q) {
            q.conditionsInParenthesis.push_back(Group{Query::Or, {mime, size}});
        });
    // The empty group in the middle leaves neither a link word nor a gap in the numbers: the size
    // condition follows directly as :qvalue2.
    add("group after an own condition",
        " WHERE status = :qvalue0 OR (kx_media_file.mime = :qvalue1) AND (kx_media_file.size > :qvalue2)",
        {"1", "m", "s"}, [&](Query& q) {
            q.columns.emplace_back(6, "1");
            q.conditionsInParenthesis.push_back(Group{Query::Or, {mime}});
            q.conditionsInParenthesis.push_back(Group{Query::And, {}});
            q.conditionsInParenthesis.push_back(Group{Query::And, {size}});
        });
    add("other-table conditions", " WHERE kx_media_file.mime = :qvalue0 AND kx_media_file.size > :qvalue1",
        {"m", "s"}, [&](Query& q) {
            q.otherColumns.push_back(mime);
            q.otherColumns.push_back(size);
        });
    // A raw text is copied as it stands and takes no number and no value, so it has to bring its
    // own AND.
    add("raw texts", " WHERE status = :qvalue0 AND id > 3  ORDER BY id, status DESC", {"1"}, [](Query& q) {
        q.columns.emplace_back(6, "1");
        q.rawConditions.push_back("AND id > 3");
        q.orderBy.push_back({0, 0});
        q.orderBy.push_back({6, 1});
    });
    // Zero and negative numbers count as not set, so neither clause is written.
    add("limit and offset below 1", "", {}, [](Query& q) {
        q.limit = 0;
        q.offset = -4;
    });
    add("negative limit", "", {}, [](Query& q) { q.limit = -1; });
    // SQLite takes OFFSET only after a LIMIT; -1 is its "no limit".
    add("offset without limit", " LIMIT -1 OFFSET 20", {}, [](Query& q) { q.offset = 20; });
    add("limit only", " LIMIT 5", {}, [](Query& q) { q.limit = 5; });

    for (const Case& c : cases) {
        const SelectStatement statement = uploads(c.query);
        EXPECT_EQ(statement.sql,
                  std::string("SELECT kx_media_file_upload.* FROM kx_media_file_upload ") + c.where)
            << c.name;
        EXPECT_EQ(statement.values, c.values) << c.name;
    }
}

// COLLATE comes before ESCAPE when both are present. A condition value outside the enum leaves the
// operator empty between its two blanks, and such a collation adds nothing.
TEST_F(KxQueryText, ConditionAndCollationTexts)
{
    const struct
    {
        Query::Condition condition;
        Query::Collation collation;
        const char* text;
    } cases[] = {
        {Query::Equal, Query::None, "status = :qvalue0"},
        {Query::NotEqual, Query::Binary, "status != :qvalue0 COLLATE BINARY"},
        {Query::Less, Query::NoCase, "status < :qvalue0 COLLATE NOCASE"},
        {Query::LessOrEqual, Query::RTrim, "status <= :qvalue0 COLLATE RTRIM "},
        {Query::Greater, Query::None, "status > :qvalue0"},
        {Query::GreaterOrEqual, Query::None, "status >= :qvalue0"},
        {Query::Like, Query::NoCase, "status LIKE :qvalue0 COLLATE NOCASE"},
        {Query::LikeEscaped, Query::None, "status LIKE :qvalue0 ESCAPE '\\'"},
        {Query::LikeEscaped, Query::NoCase, "status LIKE :qvalue0 COLLATE NOCASE ESCAPE '\\'"},
        {static_cast<Query::Condition>(42), static_cast<Query::Collation>(42), "status  :qvalue0"},
    };
    for (const auto& c : cases) {
        Query query;
        query.columns.emplace_back(6, "v", Query::And, c.condition, c.collation);
        EXPECT_EQ(uploads(query).sql,
                  std::string("SELECT kx_media_file_upload.* FROM kx_media_file_upload  WHERE ") + c.text)
            << c.text;
    }
}

// The escape character itself has to be escaped too, or a backslash typed by the user would change
// the meaning of the character after it. These patterns belong with LikeEscaped: SQLite's LIKE has
// no escape character unless the statement names one with ESCAPE.
TEST_F(KxQueryText, LikePatternsOfUserText)
{
    const struct
    {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"", ""},
        {"scan", "scan"},
        {"50%", "50\\%"},
        {"a_b", "a\\_b"},
        {"C:\\x", "C:\\\\x"},
        {"%_\\", "\\%\\_\\\\"},
        {"O'Brien", "O'Brien"}, // bound as a value, a quote needs nothing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Query::escapeLikeText(c.text), c.escaped) << c.text;
        // The outer percent signs are added after escaping and stay wildcards: "50%" becomes
        // "%50\%%", which finds a literal "50%" anywhere in the column.
        EXPECT_EQ(Query::containsPattern(c.text), std::string("%") + c.escaped + "%") << c.text;
    }
}

// Own columns outside the list, or tables and columns that are none of
// kxlib's, refuse the whole query before any text is used.
TEST_F(KxQueryText, NamesOutsideTheCatalogueAreRefused)
{
    // Table and column names can't be bound like values and are written into the text itself, so
    // they must match the catalogue exactly; "id; DROP TABLE x" is no column of kx_media_file and
    // is refused. Own columns are given by index, so for them the range check is enough.
    const struct
    {
        const char* name;
        // A plain function pointer, so these lambdas can't capture anything.
        void (*fill)(Query&);
        QsLogging::Level level;
        const char* logged;
    } cases[] = {
        {"own condition", [](Query& q) { q.columns.emplace_back(8, "x"); }, QsLogging::FatalLevel,
         "Assertion failed: column < columnNames.size()"},
        {"order",
         [](Query& q) {
             q.orderBy.push_back({99, 0});
         },
         QsLogging::FatalLevel, "Assertion failed: column < columnNames.size()"},
        {"join own column",
         [](Query& q) {
             q.joins.push_back({8, "kx_media_file", "id"});
         },
         QsLogging::FatalLevel, "Assertion failed: column < columnNames.size()"},
        {"join table",
         [](Query& q) {
             q.joins.push_back({4, "sqlite_master", "name"});
         },
         QsLogging::ErrorLevel, "Refusing a query on 'sqlite_master.name'"},
        {"join column",
         [](Query& q) {
             q.joins.push_back({4, "kx_media_file", "id; DROP TABLE x"});
         },
         QsLogging::ErrorLevel, "Refusing a query on 'kx_media_file.id; DROP TABLE x'"},
        {"other table", [](Query& q) { q.otherColumns.emplace_back("key_value", "value", "x"); },
         QsLogging::ErrorLevel, "Refusing a query on 'key_value.value'"},
        {"group column",
         [](Query& q) {
             q.conditionsInParenthesis.push_back(
                 {Query::And, {Query::OtherColumnDesc("kx_media_file", "1=1 OR mime", "")}});
         },
         QsLogging::ErrorLevel, "Refusing a query on 'kx_media_file.1=1 OR mime'"},
    };
    for (const auto& c : cases) {
        // Several cases log the same assertion text, so without this the second of them would
        // count two lines.
        LogCapture::instance().clear();
        Query query;
        c.fill(query);
        EXPECT_TRUE(uploads(query).isRefused()) << c.name;
        EXPECT_EQ(lines(c.level, c.logged), 1) << c.name;
    }
}

TEST_F(KxQueryText, OwnConditionsAppendedFromAnIndex)
{
    using Chats = KxBaseDao<kx::Multiparty>;
    // The text already held shows that toString appends to the string instead of replacing it.
    std::string sql = "x ";
    const std::vector<Query::ColumnDesc> columns = {Query::ColumnDesc(1, "n"),
                                                    Query::ColumnDesc(2, "p", Query::Or, Query::Like)};
    // Numbering starts at the index passed in and the next free one is returned: two conditions
    // from 3 take :qvalue3 and :qvalue4 and give 5. The last argument asks for the table name
    // before each column.
    EXPECT_EQ(Chats::toString(sql, 3, columns, true), 5u);
    EXPECT_EQ(sql, "x multiparty.name = :qvalue3 OR multiparty.participants LIKE :qvalue4");

    sql.clear();
    // multiparty has the columns 0 to 2, so 3 is outside. The valid condition before it is not
    // written either: the string stays empty and the start index comes back unchanged.
    EXPECT_EQ(Chats::toString(sql, 0, {Query::ColumnDesc(1, "n"), Query::ColumnDesc(3, "bad")}, false), 0u);
    EXPECT_EQ(sql, "");
    EXPECT_EQ(lines(QsLogging::FatalLevel, "Assertion failed: column < columnNames.size()"), 1);
}

// With logSql the text is logged before it is prepared.
TEST_F(KxQueryText, LogsTheTextOnRequest)
{
    Query query;
    query.columns.emplace_back(3, "3");
    query.columns.emplace_back(6, "200");
    // The flag is off unless set, so building this statement logs no SQL.
    uploads(query);
    EXPECT_EQ(lines(QsLogging::DebugLevel, "SQL: "), 0);

    query.logSql = true;
    const SelectStatement statement = uploads(query);
    // The logged text holds the placeholders, not the bound values "3" and "200".
    EXPECT_EQ(lines(QsLogging::DebugLevel,
                    "SQL: SELECT kx_media_file_upload.* FROM kx_media_file_upload  WHERE "
                    "share_type = :qvalue0 AND status = :qvalue1"),
              1);
    // The flag travels on with the statement, so code that later receives only the statement can
    // still see the request.
    EXPECT_TRUE(statement.logSql);
}

} // namespace
