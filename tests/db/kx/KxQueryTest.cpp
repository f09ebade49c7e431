// Selects described by a kx::dao::Query, and joined selects, on the media
// tables of a migrated file. The rows are catalogue rows, so the select
// engine is tested apart from the media records' own hooks; an upload
// embeds its media file for the join.
#include "duvoz/duvoz/dao/KxQuery.h"
#include "duvoz/duvoz/dao/KxJoinedDao.h"

#include "CatalogueRow.h"
#include "KxTableTest.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace kivo::test;
using kx::dao::Query;
using kx::dao::Table;
using FileRow = CatalogueRow<Table::MediaFile>;
using UploadRow = CatalogueRow<Table::MediaFileUpload>;
using FaxRow = CatalogueRow<Table::FaxContact>;

// An upload with its media file, as the media views read it.
struct UploadWithFile
{
    // Column name to text. A plain select fills just this map; the embedded file is filled by a
    // joined select.
    std::map<std::string, std::string> values;
    FileRow file;
};

KX_DAO_TABLE_FROM_CATALOGUE(UploadWithFile, MediaFileUpload);
template <> void KxBaseDao<UploadWithFile>::fillFromQuery(UploadWithFile* upload, SQLite::Statement& query)
{
    // Values are read as text whatever their column type, which is why the tests compare ids and
    // statuses as strings.
    for (const std::string& column : columnNames)
        upload->values[column] = kx::dao::textColumn(query, column.c_str());
}

// The media file's table access as a join reads it: each column under a prefix.
struct MediaFileRows : KxBaseDao<FileRow>
{
    // Takes a prefix, unlike the upload's version, because both tables have columns such as id and
    // status and one result row carries both.
    static void fillFromQuery(FileRow* file, SQLite::Statement& query, const std::string& prefix)
    {
        for (const std::string& column : columnNames)
            file->values[column] = kx::dao::textColumn(query, (prefix + column).c_str());
    }
};

using JoinedUploads = KxJoinedDao<UploadWithFile, MediaFileRows>;
// Join columns are given as positions in the table's column list. This one and the next say that
// the upload's media_file_id equals the file's id, the same join that mediaList can write out by
// hand.
template <> unsigned JoinedUploads::joinSelfColumn()
{
    return 4; // media_file_id
}
template <> unsigned JoinedUploads::joinOtherColumn()
{
    return 0; // id
}
template <> FileRow& JoinedUploads::joinedObject(UploadWithFile& upload)
{
    // Returned by reference, so the join fills the file inside the upload itself.
    return upload.file;
}

namespace {

using Uploads = KxBaseDao<UploadWithFile>;
using Ids = std::vector<std::string>;

// Holds four files and five uploads, with uuids u1 to u5. The first four uploads have share type 2
// and point to the files in order; u5 has share type 1 and points to the first file again. Tests
// name rows through fileIds and uploadIds, whose order is the order of insertion.
class KxQueryTest : public KxTableTest
{
protected:
    void SetUp() override
    {
        KxTableTest::SetUp();
        // id, mime, file name, status
        const std::vector<std::vector<std::string>> files = {
            {"image/png", "scan 50%.png", "1"},
            {"video/mp4", "scan_a.mp4", "1"},
            {"image/jpeg", "photo.jpg", "9"},
            {"application/pdf", "scan.pdf", "1"},
        };
        for (const auto& f : files) {
            FileRow file;
            file.values = {{"mime", f[0]}, {"file_name", f[1]}, {"status", f[2]}};
            ASSERT_GT(KxBaseDao<FileRow>::insert(&file, kx()), 0);
            // The insert has put the new key into the values; it was not set above.
            fileIds.push_back(file.values.at("id"));
        }
        // share type, media file
        const std::vector<std::pair<std::string, int>> uploads = {
            {"2", 0}, {"2", 1}, {"2", 2}, {"2", 3}, {"1", 0}};
        for (const auto& [share, file] : uploads) {
            UploadRow upload;
            // The uuid comes from the number of uploads stored so far, so it runs from u1 to u5.
            upload.values = {{"upload_uuid", "u" + std::to_string(uploadIds.size() + 1)},
                             {"share_type", share},
                             {"media_file_id", fileIds[file]},
                             {"status", "3"}};
            ASSERT_GT(KxBaseDao<UploadRow>::insert(&upload, kx()), 0);
            uploadIds.push_back(upload.values.at("id"));
        }
        // Tests count log lines, so whatever the setup logged must not be among them.
        LogCapture::instance().clear();
    }

    // The media views' list: shared uploads of pictures or videos whose file
    // is not in status 9 and whose name holds "scan", newest first.
    static Query mediaList(bool withJoin)
    {
        Query query;
        query.columns.emplace_back(3, "2");
        // The two LIKEs need their own parentheses. AND binds tighter than OR in SQL, so without
        // them a video would pass whatever its share type, status or name.
        query.conditionsInParenthesis.push_back(
            {Query::And,
             {Query::OtherColumnDesc("kx_media_file", "mime", "image/%", Query::And, Query::Like),
              Query::OtherColumnDesc("kx_media_file", "mime", "video/%", Query::Or, Query::Like)}});
        query.otherColumns.emplace_back("kx_media_file", "status", "9", Query::And, Query::NotEqual);
        query.otherColumns.emplace_back("kx_media_file", "file_name", "%scan%", Query::And, Query::Like);
        // Needed for a plain select, as the conditions above name kx_media_file. selectJoined
        // brings the join itself, so its callers pass false.
        if (withJoin)
            query.joins.push_back({4, "kx_media_file", "id"});
        // Column 0 is the id and 1 means descending; 0 in the second place, as in
        // OffsetWithoutLimit, means ascending.
        query.orderBy.push_back({0, 1});
        query.limit = 50;
        return query;
    }

    static Ids idsOf(const std::vector<UploadWithFile>& uploads)
    {
        Ids ids;
        for (const UploadWithFile& upload : uploads)
            ids.push_back(upload.values.at("id"));
        return ids;
    }
    // Counts the failed SELECT statements logged since the last clear. Failures give neutral
    // results, so without this check an empty result could hide a broken statement.
    static int exceptionLines() { return errorLines("DB exception for query: 'SELECT "); }

    Ids fileIds;
    Ids uploadIds;
};

TEST_F(KxQueryTest, SelectWithAJoinAndAPage)
{
    Query query = mediaList(true);
    // Of the five uploads, u3 drops out because its file has status 9, u4 because it is a PDF and
    // u5 by its share type. That leaves u2 and u1, newest first.
    EXPECT_EQ(idsOf(Uploads::select(query, kx())), (Ids{uploadIds[1], uploadIds[0]}));

    query.offset = 1;
    EXPECT_EQ(idsOf(Uploads::select(query, kx())), (Ids{uploadIds[0]}));
    // An offset past the last row gives an empty list, not an error.
    query.offset = 100;
    EXPECT_TRUE(Uploads::select(query, kx()).empty());
    EXPECT_EQ(exceptionLines(), 0);
}

// An offset without a limit is a valid select too.
TEST_F(KxQueryTest, OffsetWithoutLimit)
{
    Query query;
    query.columns.emplace_back(3, "2");
    query.orderBy.push_back({0, 0});
    // SQLite accepts OFFSET only after a LIMIT, so the select has to supply one when the query
    // sets none. Skipping two of u1 to u4 leaves u3 and u4.
    query.offset = 2;
    EXPECT_EQ(idsOf(Uploads::select(query, kx())), (Ids{uploadIds[2], uploadIds[3]}));
    EXPECT_EQ(exceptionLines(), 0);
}

TEST_F(KxQueryTest, EmptyQueryReadsEveryRow)
{
    for (const char* name : {"Ann", "Bob"}) {
        FaxRow contact;
        contact.values = {{"contact_name", name}, {"fax_number", "555"}};
        ASSERT_GT(KxBaseDao<FaxRow>::insert(contact, kx()), 0);
    }
    // No conditions, no order and no limit: the statement must still be valid without a WHERE.
    EXPECT_EQ(KxBaseDao<FaxRow>::select(Query(), kx()).size(), 2u);
    EXPECT_EQ(Uploads::count(Query(), kx()), 5);
}

// The caller's query is not changed by any operation, so it can be run again.
TEST_F(KxQueryTest, SelectOneExistsAndCountLeaveTheQueryAlone)
{
    Query query;
    query.columns.emplace_back(3, "2");
    query.orderBy.push_back({0, 1});
    query.limit = 20;

    // Descending by id, the first row with share type 2 is u4.
    EXPECT_EQ(Uploads::selectOne(query, kx()).values.at("id"), uploadIds[3]);
    EXPECT_EQ(query.limit, 20);
    // The result of exists is the key of the first match, not a flag, and 0 when nothing matches.
    EXPECT_EQ(std::to_string(Uploads::exists(query, kx())), uploadIds[3]);
    EXPECT_EQ(query.limit, 20);
    EXPECT_EQ(Uploads::count(query, kx()), 4);
    EXPECT_EQ(Uploads::select(query, kx()).size(), 4u);

    Query none;
    none.columns.emplace_back(3, "7");
    // No match gives a default object, recognised by its empty values.
    EXPECT_TRUE(Uploads::selectOne(none, kx()).values.empty());
    EXPECT_EQ(Uploads::exists(none, kx()), 0);
    EXPECT_EQ(Uploads::count(none, kx()), 0);

    // Both tables have an id: the key of the upload is what exists reads.
    Query joined = mediaList(true);
    EXPECT_EQ(std::to_string(Uploads::exists(joined, kx())), uploadIds[1]);
    EXPECT_EQ(exceptionLines(), 0);
}

TEST_F(KxQueryTest, SelectJoinedFillsTheEmbeddedFile)
{
    const Query query = mediaList(false);
    // The second run would show a join or a condition left over from the first.
    for (int run = 0; run < 2; ++run) {
        const std::vector<UploadWithFile> uploads = JoinedUploads::selectJoined(query, kx());
        ASSERT_EQ(idsOf(uploads), (Ids{uploadIds[1], uploadIds[0]})) << "run " << run;
        EXPECT_EQ(uploads[0].file.values.at("id"), fileIds[1]);
        EXPECT_EQ(uploads[0].file.values.at("mime"), "video/mp4");
        EXPECT_EQ(uploads[0].file.values.at("file_name"), "scan_a.mp4");
        EXPECT_EQ(uploads[1].file.values.at("file_name"), "scan 50%.png");
        // Own columns keep their own values where the file has the same name.
        EXPECT_EQ(uploads[1].values.at("status"), "3");
        // Every upload was stored with status 3 and this file with status 1, so a mixed-up prefix
        // would show here.
        EXPECT_EQ(uploads[1].file.values.at("status"), "1");
        EXPECT_EQ(uploads[1].values.at("media_file_id"), fileIds[0]);
    }
    // The join was added for the statement, not to the caller's query.
    EXPECT_TRUE(query.joins.empty());
    EXPECT_EQ(exceptionLines(), 0);
}

// Text a user typed matches as it is, wildcard characters included.
TEST_F(KxQueryTest, LikePatternsOfUserText)
{
    const struct
    {
        std::string typed;
        // The same typed text gives different counts by condition: "scan_" escaped finds just
        // scan_a.mp4, while as a plain LIKE it also finds "scan 50%.png" and scan.pdf.
        Query::Condition condition;
        std::string pattern;
        std::size_t rows;
    } cases[] = {
        {"scan_", Query::LikeEscaped, Query::containsPattern("scan_"), 1},
        {"scan_", Query::Like, "%scan_%", 3}, // "_" is any character
        {"50%", Query::LikeEscaped, Query::containsPattern("50%"), 1},
        {"n 5", Query::LikeEscaped, Query::containsPattern("n 5"), 1},
        {"%", Query::LikeEscaped, Query::containsPattern("%"), 1},
        {"PHOTO", Query::LikeEscaped, Query::containsPattern("PHOTO"), 1}, // LIKE ignores ASCII case
        {"x' OR '1'='1", Query::LikeEscaped, Query::containsPattern("x' OR '1'='1"), 0},
    };
    for (const auto& c : cases) {
        Query query;
        query.columns.emplace_back(3, "2");
        // No filter on status or type here, so photo.jpg with status 9 can match too.
        query.otherColumns.emplace_back("kx_media_file", "file_name", c.pattern, Query::And, c.condition);
        EXPECT_EQ(JoinedUploads::selectJoined(query, kx()).size(), c.rows) << c.typed;
    }
    EXPECT_EQ(exceptionLines(), 0);
}

TEST_F(KxQueryTest, ValuesAreBoundNeverWritten)
{
    Query query;
    // Bound as one value, the whole text is compared with the share type and equals none. Pasted
    // into the SQL, it would match all five rows.
    query.columns.emplace_back(3, "2 OR 1=1");
    EXPECT_EQ(Uploads::count(query, kx()), 0);
    // With the first condition valid again, four rows pass it, so the count of 0 has to come from
    // the quoted text in the second.
    query.columns[0].value = "2";
    query.columns.emplace_back(1, "u1' OR 'a'='a");
    EXPECT_EQ(Uploads::count(query, kx()), 0);
    EXPECT_EQ(exceptionLines(), 0);
}

TEST_F(KxQueryTest, FailingStatementGivesNeutralResults)
{
    Query query;
    query.columns.emplace_back(3, "2");
    // Raw conditions go into the statement as they are written, with their own leading AND. The
    // unknown column makes SQLite reject the statement.
    query.rawConditions.push_back("AND no_such_column = 1");
    EXPECT_TRUE(Uploads::select(query, kx()).empty());
    EXPECT_TRUE(Uploads::selectOne(query, kx()).values.empty());
    EXPECT_EQ(Uploads::exists(query, kx()), 0);
    EXPECT_EQ(Uploads::count(query, kx()), 0);
    EXPECT_TRUE(JoinedUploads::selectJoined(query, kx()).empty());
    // One line for each of the five calls above: every operation catches the exception, logs it
    // and returns its empty value.
    EXPECT_EQ(exceptionLines(), 5);
    EXPECT_EQ(errorLines("no such column: no_such_column"), 5);

    // Refused before anything runs: no statement, no exception line.
    LogCapture::instance().clear();
    Query refused;
    // A table outside the known ones is refused by name before a statement is built, so the log
    // has the refusal instead of an exception.
    refused.otherColumns.emplace_back("sqlite_master", "sql", "x");
    EXPECT_EQ(Uploads::count(refused, kx()), 0);
    EXPECT_EQ(exceptionLines(), 0);
    EXPECT_EQ(errorLines("Refusing a query on 'sqlite_master.sql'"), 1);
}

TEST_F(KxQueryTest, LogsTheTextAndTheBoundValues)
{
    Query query;
    query.columns.emplace_back(3, "3");
    query.columns.emplace_back(6, "200");
    query.logSql = true;
    EXPECT_EQ(Uploads::count(query, kx()), 0);
    // Placeholders are numbered in the order of the conditions, and the values stay out of this
    // text. The two spaces before WHERE are part of the match.
    EXPECT_EQ(countLines(QsLogging::DebugLevel,
                         QStringLiteral("SQL: SELECT COUNT(*) FROM kx_media_file_upload  WHERE share_type = "
                                        ":qvalue0 AND status = :qvalue1")),
              1);
    // Counted as well as checked, since the expectation inside the loop would pass unnoticed if no
    // such line were written.
    int boundLines = 0;
    for (const CapturedLine& line : LogCapture::instance().lines()) {
        if (line.level == QsLogging::DebugLevel && line.text.contains(QLatin1String("Bound values: "))) {
            ++boundLines;
            EXPECT_TRUE(line.text.contains(QLatin1String("Bound values: 0:3; 1:200; ")))
                << line.text.toStdString();
        }
    }
    EXPECT_EQ(boundLines, 1);

    // Without the switch neither line is written.
    LogCapture::instance().clear();
    // The same query is run again, so the switch is the one difference between the two logs.
    query.logSql = false;
    Uploads::count(query, kx());
    EXPECT_EQ(countLines(QsLogging::DebugLevel, QStringLiteral("Bound values")), 0);
    EXPECT_EQ(countLines(QsLogging::DebugLevel, QStringLiteral("SQL: ")), 0);
}

} // namespace
