// The media browser's upload list over a migrated database: the filters as
// queries, the window read newest first, the resets on upload events from
// any thread, and the MIME fix-up.
#include "ui/models/MediaFileUploadListModel.h"

#include "DaoTest.h"

#include "duvoz/duvoz/model/KxMediaFileUploadNotifier.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QThread>

#include <memory>
#include <thread>

namespace kivo::test {
namespace {

using MediaType = kx::MediaFile::MediaType;
using ShareType = kx::MediaFileUpload::ShareType;
using Event = kx::MediaFileUploadSubscriber::Event;

// Fixture whose model is made on demand by makeModel(), so that a test can write its rows first
// and can start over with a new list.
class MediaFileUploadListModelTest : public DaoTest
{
protected:
    // The tester watches the model and goes first; the database goes last.
    void TearDown() override
    {
        tester.reset();
        model.reset();
        DaoTest::TearDown();
    }

    // The old tester must go before the assignment below destroys the model it watches. The
    // returned reference is valid only until the next call or until the model is reset.
    MediaFileUploadListModel& makeModel()
    {
        tester.reset();
        model = std::make_unique<MediaFileUploadListModel>();
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        return *model;
    }

    // A media file and one upload of it; both get the next id.
    void upload(const char* name, const char* mime, int status, ShareType shareType)
    {
        // No id is given, so ids rise in the order of the calls, and newest first means the
        // reverse of that order.
        sql(QStringLiteral(
                "INSERT INTO kx_media_file (mime, file_name, status, timestamp) VALUES (?, ?, ?, 0)"),
            {QString::fromUtf8(mime), QString::fromUtf8(name), status});
        // The highest id is that of the media file just written. The uuid is made from the name,
        // so uploads with different names have different uuids.
        sql(QStringLiteral(
                "INSERT INTO kx_media_file_upload (upload_uuid, share_type, media_file_id, status) "
                "VALUES (?, ?, (SELECT MAX(id) FROM kx_media_file), 1)"),
            {QStringLiteral("uuid-") + QString::fromUtf8(name), static_cast<int>(shareType)});
    }

    // Reads through entry(), as a view's rows would be, so the comparison covers the window
    // fetching as well as the query and its order.
    QStringList names(const MediaFileUploadListModel& list) const
    {
        QStringList listed;
        for (int row = 0; row < list.rowCount(); ++row)
            listed << QString::fromStdString(list.entry(row).mediaFile.fileName);
        return listed;
    }

    std::unique_ptr<MediaFileUploadListModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(MediaFileUploadListModelTest, FiltersSelectShareTypeArchiveMarkCategoryAndLiteralText)
{
    upload("notes.txt", "text/plain", 0, ShareType::KivoStor);
    upload("sheet.xls", "xls", 0, ShareType::KivoStor);
    // A status other than Archived does not hide a file: this one is listed with the unarchived
    // ones.
    upload("scan.png", "image/png", kx::MediaFile::KivoStorUploadFile, ShareType::KivoStor);
    upload("fax.txt", "text/plain", 0, ShareType::Fax);
    upload("emr.png", "image/png", 0, ShareType::Emr);
    upload("old.txt", "text/plain", kx::MediaFile::Archived, ShareType::Emr);
    // These four names come in pairs that differ where LIKE has its wildcards. Unescaped, "50%"
    // would also find "500 dose.txt", and "_" would find every name. The apostrophe would end a
    // text literal if the search were pasted into the statement.
    upload("50% dose.txt", "text/plain", 0, ShareType::KivoStor);
    upload("500 dose.txt", "text/plain", 0, ShareType::KivoStor);
    upload("O'Brien_x.txt", "text/plain", 0, ShareType::KivoStor);
    upload("OBrienyx.txt", "text/plain", 0, ShareType::KivoStor);
    // An upload whose media file row is gone is no row of any list.
    sql(QStringLiteral("INSERT INTO kx_media_file_upload (upload_uuid, share_type, media_file_id, status) "
                       "VALUES ('orphan', 1, 999, 1)"));

    // The seven KivoStor uploads in reverse order of writing.
    const QString storNewestFirst = QStringLiteral("OBrienyx.txt|O'Brien_x.txt|500 dose.txt|50% dose.txt|"
                                                   "scan.png|sheet.xls|notes.txt");
    // The filters add up: an archived KivoStor image matches no row although each condition but
    // the mark has matches. The archived filter shows only archived files, not archived ones as
    // well. Unknown lifts the share type condition, and None and All both lift the category. The
    // search ignores case, as DOSE finds both dose files.
    const struct
    {
        ShareType shareType;
        MediaType mediaType;
        bool archived;
        const char* search;
        QString listed;
    } cases[] = {
        {ShareType::KivoStor, MediaType::None, false, "", storNewestFirst},
        {ShareType::Unknown, MediaType::All, false, "",
         QStringLiteral("OBrienyx.txt|O'Brien_x.txt|500 dose.txt|50% dose.txt|emr.png|fax.txt|scan.png|"
                        "sheet.xls|notes.txt")},
        {ShareType::Unknown, MediaType::None, true, "", QStringLiteral("old.txt")},
        {ShareType::Unknown, MediaType::Document, false, "",
         QStringLiteral("OBrienyx.txt|O'Brien_x.txt|500 dose.txt|50% dose.txt|fax.txt|sheet.xls|notes.txt")},
        {ShareType::Unknown, MediaType::Image, false, "", QStringLiteral("emr.png|scan.png")},
        {ShareType::Emr, MediaType::None, false, "", QStringLiteral("emr.png")},
        {ShareType::Fax, MediaType::Document, false, "", QStringLiteral("fax.txt")},
        {ShareType::Unknown, MediaType::None, false, "DOSE", QStringLiteral("500 dose.txt|50% dose.txt")},
        {ShareType::Unknown, MediaType::None, false, "50%", QStringLiteral("50% dose.txt")},
        {ShareType::Unknown, MediaType::None, false, "_", QStringLiteral("O'Brien_x.txt")},
        {ShareType::Unknown, MediaType::None, false, "O'Brien", QStringLiteral("O'Brien_x.txt")},
        {ShareType::KivoStor, MediaType::Image, true, "", QString()},
    };
    for (const auto& c : cases) {
        // Each case begins with a new list, so no filter of the case before is left on.
        MediaFileUploadListModel& list = makeModel();
        list.setShareType(c.shareType);
        list.setMediaType(c.mediaType);
        list.setArchivedFilter(c.archived);
        list.setSearchFilter(QString::fromUtf8(c.search));
        // Splitting an empty string gives a list with one empty element, so an expected empty list
        // has to be made separately.
        const QStringList expected = c.listed.isEmpty() ? QStringList() : c.listed.split(QLatin1Char('|'));
        EXPECT_EQ(list.rowCount(), expected.size()) << static_cast<int>(c.shareType) << " " << c.search;
        EXPECT_EQ(names(list), expected) << static_cast<int>(c.shareType) << " " << c.search;
    }
    EXPECT_EQ(MediaFileUploadListModel::totalCount(), 10) << "every upload with its file, archived or not";
}

// The window near the end holds only the rows there are; a row beyond the
// list is none, and the rows of a window come without another statement.
TEST_F(MediaFileUploadListModelTest, AWindowNearTheEndReadsOnlyTheRowsThereAre)
{
    // The recursive query counts from 1 to 100 and writes all files in one statement, named
    // f001.txt to f100.txt.
    sql(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                       "INSERT INTO kx_media_file (id, mime, file_name, status, timestamp) "
                       "SELECT i, 'text/plain', printf('f%03d.txt', i), 0, 0 FROM n"));
    // Upload i refers to file i, so with newest first, row r holds id 100 - r.
    sql(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
        "INSERT INTO kx_media_file_upload (id, upload_uuid, share_type, media_file_id, status) "
        "SELECT i, 'u' || i, 1, i, 1 FROM n"));
    MediaFileUploadListModel& list = makeModel();
    ASSERT_EQ(list.rowCount(), 100);

    // Row 98 holds id 100 - 98 = 2. Its window would run down to row 117 but stops at 99, the last
    // row, so it holds two rows.
    const kx::MediaFileUpload row98 = list.entry(98);
    EXPECT_EQ(row98.id, 2);
    EXPECT_EQ(row98.mediaFile.fileName, "f002.txt");
    EXPECT_EQ(row98.mediaFile.mime, "text/plain");
    {
        StatementSpy statements;
        // A null pointer ends the test here, before the next line reads through it.
        ASSERT_NE(list.rowData(99), nullptr);
        EXPECT_EQ(list.rowData(99)->id, 1);
        EXPECT_EQ(statements.executed(), 0u) << "row 99 came with the window of row 98";
    }
    EXPECT_EQ(list.rowData(150), nullptr);
    EXPECT_TRUE(list.entry(150).isEmpty());
    // Going back from the end to the top has to fetch another window and still give the newest
    // upload.
    EXPECT_EQ(list.entry(0).id, 100);
}

// Every event resets the list, whoever's upload it names; one from a worker
// thread arrives on the list's own thread.
TEST_F(MediaFileUploadListModelTest, EveryUploadEventResetsTheListOnItsOwnThread)
{
    upload("notes.txt", "text/plain", 0, ShareType::KivoStor);
    MediaFileUploadListModel& list = makeModel();
    ASSERT_EQ(list.rowCount(), 1);
    QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
    QThread* resetOn = nullptr;
    QObject::connect(&list, &QAbstractItemModel::modelReset, &list,
                     [&resetOn] { resetOn = QThread::currentThread(); });

    list.setShareType(ShareType::KivoStor);
    // A new list already shows KivoStor, so setting it again changes nothing.
    EXPECT_EQ(resets.count(), 0) << "the share type it has";

    // No upload has this id. The list does not look it up, because an event can change which rows
    // belong to it.
    kx::MediaFileUploadNotifier::instance()->notify(Event::Added, 4242);
    EXPECT_EQ(resets.count(), 1);

    upload("fax.txt", "text/plain", 0, ShareType::Fax);
    // The SQL insert sent no event, so it is the changed share type that makes the list read again
    // and count both uploads.
    list.setShareType(ShareType::Unknown);
    ASSERT_EQ(resets.count(), 2);
    ASSERT_EQ(list.rowCount(), 2);

    // Clears what the earlier resets stored, so that the value checked below comes from the
    // worker's event.
    resetOn = nullptr;
    std::thread worker([] { kx::MediaFileUploadNotifier::instance()->notify(Event::Changed, 1); });
    // After join() the notification has been sent, but the list may still have its reset waiting
    // in the event queue.
    worker.join();
    // The count is looked at first because wait() waits for a further signal and would time out if
    // the reset had already come. While waiting it runs the event loop, which delivers a queued
    // reset.
    ASSERT_TRUE(resets.count() == 3 || resets.wait(5000));
    EXPECT_EQ(resets.count(), 3);
    EXPECT_EQ(resetOn, QThread::currentThread());

    // Once the list is gone, events reach nobody.
    tester.reset();
    model.reset();
    kx::MediaFileUploadNotifier::instance()->notify(Event::Removed, 1);
}

TEST_F(MediaFileUploadListModelTest, TheMimeFixUpTypesFilesByNameAndPassesOverARowItCannotUpdate)
{
    // Three files have an empty type and need the fix-up; kept.txt has one and must keep it,
    // although its name would suggest another.
    upload("bad.pdf", "", 0, ShareType::KivoStor);
    upload("x.pdf", "", 0, ShareType::KivoStor);
    upload("y.png", "", 0, ShareType::KivoStor);
    upload("kept.txt", "text/x-custom", 0, ShareType::KivoStor);
    sql(QStringLiteral("CREATE TRIGGER refuse_bad BEFORE UPDATE OF mime ON kx_media_file "
                       "WHEN OLD.file_name = 'bad.pdf' BEGIN SELECT RAISE(ABORT, 'refused'); END"));

    // The trigger makes the update of bad.pdf fail, so that file still has no type afterwards. A
    // loop that kept asking for files without a type would find it again and again unless it moves
    // past it.
    MediaFileUploadListModel::fixMediaFilesWithoutMime();

    const auto mimeOf = [this](const char* name) {
        return value(QStringLiteral("SELECT mime FROM kx_media_file WHERE file_name = ?"),
                     {QString::fromUtf8(name)})
            .toString();
    };
    EXPECT_EQ(mimeOf("x.pdf"), QStringLiteral("application/pdf"));
    EXPECT_EQ(mimeOf("y.png"), QStringLiteral("image/png"));
    EXPECT_EQ(mimeOf("bad.pdf"), QString()) << "passed over, and the loop ended";
    EXPECT_EQ(mimeOf("kept.txt"), QStringLiteral("text/x-custom"));
    // The three are bad.pdf, x.pdf and y.png: the refused file counts as processed too.
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("fixMediaFilesWithoutMime() processed: 3")));

    // Now found by the documents category.
    MediaFileUploadListModel& list = makeModel();
    list.setMediaType(MediaType::Document);
    // x.pdf now matches application/% and kept.txt matches text/%. bad.pdf still has an empty
    // type, which matches no pattern, and y.png is an image. kept.txt was written later and comes
    // first.
    EXPECT_EQ(names(list), QStringList({QStringLiteral("kept.txt"), QStringLiteral("x.pdf")}));
}

} // namespace
} // namespace kivo::test
