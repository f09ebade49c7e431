// The event table of one upload over a migrated database: its headers and
// cells, rows in the order the events were written, the destination's
// wording, the server's text as the tip shown as written, and resets only
// for the upload shown.
#include "ui/models/MediaFileUploadEventTableModel.h"

#include "DaoTest.h"
#include "ShownText.h"

#include "duvoz/duvoz/model/KxMediaFileUploadNotifier.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QSignalSpy>

#include <memory>

namespace kivo::test {
namespace {

using ShareType = kx::MediaFileUpload::ShareType;
using Event = kx::MediaFileUploadSubscriber::Event;
using Type = kx::MediaFileUploadEvent::Type;

// Fixture with a new database and a new model for each test. Rows are written by plain SQL, which
// tells the model nothing: it reads them when its upload id changes or when a test calls the
// notifier.
class MediaFileUploadEventTableModelTest : public DaoTest
{
protected:
    void SetUp() override
    {
        // The base class goes first, so that the database is there before the model is made.
        DaoTest::SetUp();
        model = std::make_unique<MediaFileUploadEventTableModel>();
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    // Takes things down in the reverse order of SetUp(): the tester watches the model, and the
    // model reads the database.
    void TearDown() override
    {
        tester.reset();
        model.reset();
        DaoTest::TearDown();
    }

    // An upload of the share type, with the next id.
    void upload(int id, ShareType shareType)
    {
        // The media file is written first because the upload row refers to it. Both use the same
        // id, so a test needs only one number for the pair.
        sql(QStringLiteral("INSERT INTO kx_media_file (id, mime, file_name, status, timestamp) "
                           "VALUES (?, 'image/png', 'a.png', 0, 0)"),
            {id});
        sql(QStringLiteral("INSERT INTO kx_media_file_upload (id, upload_uuid, share_type, media_file_id, "
                           "status) VALUES (?, ?, ?, ?, 1)"),
            {id, QStringLiteral("u%1").arg(id), static_cast<int>(shareType), id});
    }

    // The id is given by the caller and not by the database, so that a test can write events in an
    // order other than that of their ids.
    void event(int id, int uploadId, Type type, qint64 timestamp, const QString& message)
    {
        sql(QStringLiteral("INSERT INTO kx_media_file_upload_event (id, upload_id, type, timestamp, message) "
                           "VALUES (?, ?, ?, ?, ?)"),
            {id, uploadId, static_cast<int>(type), timestamp, message});
    }

    // An invalid value and an empty text both come back as an empty string. Where the difference
    // matters, the tests call data() and isValid() directly.
    QString cell(int row, int column, int role = Qt::DisplayRole) const
    {
        return model->data(model->index(row, column), role).toString();
    }

    std::unique_ptr<MediaFileUploadEventTableModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(MediaFileUploadEventTableModelTest, AnUnsetTableHasTheHeadersAndNoRowsAndTheSameIdReadsNothing)
{
    // Id 0 stands for no upload, the state of a new model.
    EXPECT_EQ(model->uploadDatabaseId(), 0);
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(model->columnCount(), 3);
    const char* headers[] = {"Time", "Event", "Details"};
    // Only the horizontal header's display role has a value. Row headers, header tips and the
    // section past the last column must be invalid, not empty texts.
    for (int section = 0; section < 3; ++section) {
        EXPECT_EQ(model->headerData(section, Qt::Horizontal).toString(), QString::fromLatin1(headers[section]));
        EXPECT_FALSE(model->headerData(section, Qt::Vertical).isValid());
        EXPECT_FALSE(model->headerData(section, Qt::Horizontal, Qt::ToolTipRole).isValid());
    }
    EXPECT_FALSE(model->headerData(3, Qt::Horizontal).isValid());

    upload(7, ShareType::KivoStor);
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    // The upload has no events, yet the change of id alone resets the table.
    model->setUploadDatabaseId(7);
    EXPECT_EQ(resets.count(), 1);
    // Counts from here on, so the statements of the first load are left out and 0 means the
    // repeated id was answered without the database.
    StatementSpy statements;
    model->setUploadDatabaseId(7);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(statements.executed(), 0u);
}

// Written out of id order on purpose: SQLite hands rows back in whatever
// order its plan gives, the table shows them by id.
TEST_F(MediaFileUploadEventTableModelTest, RowsComeByIdWithTheDestinationsWordingAndTheDetailsAsTip)
{
    upload(1, ShareType::Emr);
    upload(2, ShareType::Fax);
    event(30, 1, Type::TargetFailed, 1700000300, QStringLiteral("patient <b>not</b> found"));
    event(10, 1, Type::Created, 1700000100, QStringLiteral("queued"));
    event(20, 1, Type::UploadedToKivoStor, 1700000200, QString());
    event(15, 2, Type::TargetFailed, 1700000150, QStringLiteral("line busy"));
    // An index that gives the rows of an upload in another order than their ids.
    sql(QStringLiteral("DROP INDEX kx_media_file_upload_event_upload_id_idx"));
    // With this index, reading upload 1 without sorting can give "queued", "patient..." and the
    // empty message, which are ids 10, 30, 20. The table must still show 10, 20, 30.
    sql(QStringLiteral("CREATE INDEX event_by_message ON kx_media_file_upload_event (upload_id, message DESC)"));

    // The same event type is worded by the share type of its upload: TargetFailed reads "EMR
    // upload failed" for upload 1 and "Fax sending failed" for upload 2. Upload 99 does not exist
    // and gives an empty table.
    const struct
    {
        int uploadId;
        QStringList events;
        QStringList details;
    } cases[] = {
        {1,
         {QStringLiteral("Created"), QStringLiteral("Uploaded to KivoSTOR"), QStringLiteral("EMR upload failed")},
         {QStringLiteral("queued"), QString(), QStringLiteral("patient <b>not</b> found")}},
        {2, {QStringLiteral("Fax sending failed")}, {QStringLiteral("line busy")}},
        {99, {}, {}},
    };
    for (const auto& c : cases) {
        model->setUploadDatabaseId(c.uploadId);
        // Stops the test on a wrong count, as at(row) below must not go past the expected lists.
        ASSERT_EQ(model->rowCount(), c.events.size()) << c.uploadId;
        for (int row = 0; row < model->rowCount(); ++row) {
            EXPECT_EQ(cell(row, 1), c.events.at(row)) << c.uploadId << " row " << row;
            EXPECT_EQ(cell(row, 2), c.details.at(row)) << c.uploadId << " row " << row;
            // The server's text as written, whatever markup it looks like.
            EXPECT_EQ(shownOfAutomaticText(cell(row, 1, Qt::ToolTipRole)), cell(row, 2))
                << c.uploadId << " row " << row;
            // Only the event column carries the tip; the time and details columns have none.
            EXPECT_FALSE(model->data(model->index(row, 0), Qt::ToolTipRole).isValid());
            EXPECT_FALSE(model->data(model->index(row, 2), Qt::ToolTipRole).isValid());
        }
    }
    model->setUploadDatabaseId(1);
    // Upload 1 is loaded again after the empty 99. Row 0 is event 10, whose timestamp is in
    // seconds and shown in local time.
    EXPECT_EQ(cell(0, 0), QDateTime::fromSecsSinceEpoch(1700000100).toString(Qt::TextDate));
    // The three events fill rows 0 to 2, so row 3 is out of range and gives an empty entry.
    EXPECT_TRUE(model->entry(3).isEmpty());
    EXPECT_EQ(model->entry(2).id, 30);
}

TEST_F(MediaFileUploadEventTableModelTest, ResetsForItsOwnUploadOnlyAndIsEmptyOnceItIsRemoved)
{
    upload(1, ShareType::KivoStor);
    event(1, 1, Type::Created, 1700000000, QStringLiteral("queued"));
    model->setUploadDatabaseId(1);
    ASSERT_EQ(model->rowCount(), 1);
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);

    kx::MediaFileUploadNotifier* notifier = kx::MediaFileUploadNotifier::instance();
    // The notification names upload 2 while the table shows upload 1, so it must be ignored.
    notifier->notify(Event::Changed, 2);
    EXPECT_EQ(resets.count(), 0) << "another upload";
    for (Event e : {Event::Added, Event::Changed}) {
        notifier->notify(e, 1);
        // The expected count is built from the enum's values: Added is 0 and gives 1, Changed is 1
        // and gives 2. It is read right after notify(), so the reset has to happen within the call
        // on the same thread.
        EXPECT_EQ(resets.count(), 1 + static_cast<int>(e));
    }

    // The rows go before the notification, because the model reads again on Removed and must then
    // find nothing.
    sql(QStringLiteral("DELETE FROM kx_media_file_upload_event WHERE upload_id = 1"));
    sql(QStringLiteral("DELETE FROM kx_media_file_upload WHERE id = 1"));
    notifier->notify(Event::Removed, 1);
    EXPECT_EQ(resets.count(), 3);
    EXPECT_EQ(model->rowCount(), 0);
}

} // namespace
} // namespace kivo::test
