// The media browser's list of chat attachments over a migrated database: what
// is listed and counted, the other party of each row, archiving and removing
// from the browser, and the chat engine's signals that reset it.
#include "ui/models/MediaFileAttachmentListModel.h"

#include "DaoTest.h"
#include "StatementCosts.h"

#include "core/connect/AttachmentManager.h"
#include "core/connect/RiruDodevar.h"
#include "dao/KivoUserDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "models/ChatMessage.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <memory>

namespace kivo::test {
namespace {

using MediaType = kx::MediaFile::MediaType;
using Row = MediaFileAttachmentListModel::RowData;

// Holds one model at a time with its tester. Attachments are written straight into the message
// tables, so a test controls each column the list reads.
class MediaFileAttachmentListModelTest : public DaoTest
{
protected:
    void SetUp() override
    {
        DaoTest::SetUp();
        // attachment() writes "me" as this id, which makes the signed-in user one party of each
        // stored message.
        kx::Session::instance()->setProfile({testKivoId.toStdString(), "me@x.org", "Me", ""});
        // Only these two become contacts. "ghost", used as a sender in fixture(), is left out so
        // that its attachment has no contact.
        for (const auto& [id, first, last] :
             {std::tuple{"alice", "Alice", "Ward"}, std::tuple{"bob", "Bob", "O'Brien"}}) {
            KivoUser u = user(QString::fromLatin1(id));
            u.firstName = QString::fromUtf8(first);
            u.lastName = QString::fromUtf8(last);
            ASSERT_TRUE(KivoUserDao::insertOrUpdate(u, db()));
        }
    }

    void TearDown() override
    {
        // The tester goes before its model, and the model before the database is taken down.
        tester.reset();
        model.reset();
        // The session is shared by the whole process, so its profile is emptied for the next test.
        kx::Session::instance()->setProfile({});
        DaoTest::TearDown();
    }

    // Replaces the model of an earlier call, so a reference returned before is no longer valid.
    // Without an engine the list changes only when the test itself calls it.
    MediaFileAttachmentListModel& makeModel(core::connect::RiruDodevar* engine = nullptr)
    {
        // Assigning the new model destroys the old one, so the old tester has to be gone by then.
        tester.reset();
        model = std::make_unique<MediaFileAttachmentListModel>(engine);
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        return *model;
    }

    // A message and its attachment; "me" is the signed-in user. A null
    // sender stores the attachment without its message.
    void attachment(const char* from, const char* to, const char* name, const char* mime,
                    int mediaFileStatus = 0)
    {
        // The uuid ties the attachment to its message. The counter rises with each call, so on a
        // fresh table "m-3" belongs to the attachment with id 3.
        const QString uuid = QStringLiteral("m-%1").arg(++messages);
        const auto party = [](const char* id) {
            return QString::fromLatin1(id) == QLatin1String("me") ? testKivoId : QString::fromLatin1(id);
        };
        // Skipping this insert leaves an attachment whose uuid matches no message.
        if (from) {
            // The time grows with the counter: the first message is sent at 1700000001, the next a
            // second later.
            sql(QStringLiteral(
                    "INSERT INTO message (conversation_id, from_user_id, to_user_id, message, uuid, "
                    "last_sent_at, has_attachment) VALUES (1, ?, ?, 'text', ?, ?, 1)"),
                {party(from), party(to), uuid, 1700000000 + messages});
        }
        // Two separate columns: status is the fixed 4, while media_file_status says whether the
        // browser lists, archives or has removed the attachment.
        sql(QStringLiteral("INSERT INTO message_attachment (uuid, mime, file_name, thumbnail, status, "
                           "media_file_status) VALUES (?, ?, ?, 'thumb', 4, ?)"),
            {uuid, QString::fromUtf8(mime), QString::fromUtf8(name), mediaFileStatus});
    }

    // Ids 1 to 11 in this order.
    void fixture()
    {
        // The order matters, since tests refer to ids and rows by number. Ids 4 and 5 are archived
        // and removed, 6 has no message and 7 no contact. The last four form two pairs: were "%"
        // and "_" wildcards, "50%" would also find "500 off.txt" and "_" would find every name.
        attachment("me", "alice", "report.pdf", "application/pdf");
        attachment("alice", "me", "xray.png", "image/png");
        attachment("bob", "me", "O'Brien notes.txt", "text/plain");
        attachment("me", "bob", "archived.txt", "text/plain", MediaFileAttachmentListModel::Archived);
        attachment("alice", "me", "hidden.txt", "text/plain",
                   MediaFileAttachmentListModel::RemovedFromBrowser);
        attachment(nullptr, nullptr, "no message.txt", "text/plain");
        attachment("ghost", "me", "no contact.txt", "text/plain");
        attachment("alice", "me", "50% off.txt", "text/plain");
        attachment("alice", "me", "500 off.txt", "text/plain");
        attachment("alice", "me", "a_b.txt", "text/plain");
        attachment("alice", "me", "axb.txt", "text/plain");
    }

    // Every row, fetched as a view scrolling to the end fetches them.
    static int fetchAll(MediaFileAttachmentListModel& list)
    {
        // Rows arrive in batches and the row count grows with each, so the count is complete only
        // when nothing more can be fetched.
        while (list.canFetchMore(QModelIndex()))
            list.fetchMore(QModelIndex());
        return list.rowCount();
    }

    static QStringList names(MediaFileAttachmentListModel& list)
    {
        // Without this only the rows fetched so far would be listed.
        fetchAll(list);
        QStringList listed;
        for (int row = 0; row < list.rowCount(); ++row)
            listed << QString::fromStdString(list.entry(row)->fileName);
        return listed;
    }

    // Reads the column from the table itself, so it shows what was written and not what the model
    // holds.
    int statusOf(int id)
    {
        return value(QStringLiteral("SELECT media_file_status FROM message_attachment WHERE id = ?"), {id})
            .toInt();
    }

    // Counts attachments, including those stored without a message.
    int messages = 0;
    std::unique_ptr<MediaFileAttachmentListModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(MediaFileAttachmentListModelTest, ListsKnownAttachmentsByStatusCategoryAndLiteralText)
{
    fixture();
    // The expected names are joined by "|", newest first. "PDF" finds "report.pdf" in any case.
    // "hidden" is searched among both listed and archived attachments, because a removed one
    // belongs to neither. "no " would find ids 6 and 7 if a missing message or contact did not
    // exclude them.
    const struct
    {
        MediaType mediaType;
        bool archived;
        const char* search;
        QString listed;
    } cases[] = {
        {MediaType::None, false, "",
         QStringLiteral("axb.txt|a_b.txt|500 off.txt|50% off.txt|O'Brien notes.txt|xray.png|report.pdf")},
        {MediaType::All, true, "", QStringLiteral("archived.txt")},
        {MediaType::Image, false, "", QStringLiteral("xray.png")},
        {MediaType::Document, false, "PDF", QStringLiteral("report.pdf")},
        {MediaType::None, false, "O'Brien", QStringLiteral("O'Brien notes.txt")},
        {MediaType::None, false, "50%", QStringLiteral("50% off.txt")},
        {MediaType::None, false, "_", QStringLiteral("a_b.txt")},
        {MediaType::None, false, "hidden", QString()},
        {MediaType::None, true, "hidden", QString()},
        {MediaType::None, false, "no ", QString()},
    };
    for (const auto& c : cases) {
        // A fresh model for each case, so no filter carries over from the one before.
        MediaFileAttachmentListModel& list = makeModel();
        list.setMediaType(c.mediaType);
        list.setArchivedFilter(c.archived);
        list.setSearchFilter(QString::fromUtf8(c.search));
        // Splitting an empty string gives one empty name rather than none, so that case is handled
        // apart.
        const QStringList expected = c.listed.isEmpty() ? QStringList() : c.listed.split(QLatin1Char('|'));
        EXPECT_EQ(fetchAll(list), expected.size()) << c.search;
        EXPECT_EQ(names(list), expected) << c.search;
    }
    // Archived and removed ones too; never one without its message or contact.
    EXPECT_EQ(MediaFileAttachmentListModel::totalCount(), 9);
    // The count leaves out the same two attachments as the list, so the two agree.
    EXPECT_EQ(MediaFileAttachmentListModel::count(MediaType::None, false, true, QStringLiteral("no ")), 0);
}

TEST_F(MediaFileAttachmentListModelTest, EachRowNamesTheOtherPartyOfItsMessage)
{
    fixture();
    MediaFileAttachmentListModel& list = makeModel();
    // The letter leaves ids 3, 2 and 1 in rows 0, 1 and 2; "archived.txt" contains it too but is
    // archived.
    list.setSearchFilter(QStringLiteral("r"));
    ASSERT_EQ(names(list), QStringList({QStringLiteral("O'Brien notes.txt"), QStringLiteral("xray.png"),
                                        QStringLiteral("report.pdf")}));

    const Row* sent = list.entry(2);
    EXPECT_EQ(sent->id, 1);
    EXPECT_EQ(sent->uuid, "m-1");
    EXPECT_EQ(sent->mime, "application/pdf");
    EXPECT_EQ(sent->thumbnail, "thumb");
    EXPECT_EQ(sent->status, 4);
    // Id 1 was the first call of attachment(), so its time is 1700000000 + 1.
    EXPECT_EQ(sent->lastSentAt, 1700000001);
    EXPECT_TRUE(sent->isSentByUser) << "shown as To: the recipient";
    EXPECT_EQ(sent->displayName, "Ward, Alice");

    // Row 0 is id 3, which Bob sent to the signed-in user.
    const Row* received = list.entry(0);
    EXPECT_FALSE(received->isSentByUser) << "shown as From: the sender";
    EXPECT_EQ(received->displayName, "O'Brien, Bob");
    EXPECT_EQ(list.entry(1)->displayName, "Ward, Alice");

    // Past the end rowData() gives null, while entry() gives an empty row that can be read without
    // a null check.
    EXPECT_EQ(list.rowData(3), nullptr);
    EXPECT_TRUE(list.entry(3)->isEmpty());
}

TEST_F(MediaFileAttachmentListModelTest, ArchivingAndRemovingWriteTheStatusTheChatKeepsTheAttachment)
{
    fixture();
    // The chat's live object of a row, as an open chat holds it.
    core::connect::AttachmentManager manager(nullptr);
    manager.setDatabase(db());
    // Id 2 is "xray.png". The pointer is held throughout, so the checks below see whether a change
    // in the browser also reaches the object the chat shares.
    const core::connect::ChatMessageAttachmentSharedPtr live = manager.getAttachment(2);
    ASSERT_TRUE(live);

    MediaFileAttachmentListModel& list = makeModel();
    list.setSearchFilter(QStringLiteral("xray"));
    ASSERT_EQ(fetchAll(list), 1);
    QSignalSpy resets(&list, &QAbstractItemModel::modelReset);

    list.setAttachmentArchived(5, true);
    EXPECT_EQ(resets.count(), 0) << "a row beyond the end changes nothing";

    // The list shows attachments that are not archived, so archiving its one row empties it.
    list.setAttachmentArchived(0, true);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(fetchAll(list), 0);
    EXPECT_EQ(statusOf(2), MediaFileAttachmentListModel::Archived);
    // With an old status in memory, the chat's next write of the row would undo the archiving.
    EXPECT_EQ(live->mediaFileStatus, MediaFileAttachmentListModel::Archived);

    list.setArchivedFilter(true);
    ASSERT_EQ(fetchAll(list), 1);
    // Clearing the flag returns the status to Listed, and the row leaves the archived view.
    list.setAttachmentArchived(0, false);
    EXPECT_EQ(fetchAll(list), 0);
    EXPECT_EQ(statusOf(2), MediaFileAttachmentListModel::Listed);

    // With both filters cleared, seven rows remain with ids 11, 10, 9, 8, 3, 2 and 1, which puts
    // id 2 in row 5.
    list.setArchivedFilter(false);
    list.setSearchFilter(QString());
    const int before = fetchAll(list);
    ASSERT_EQ(list.entry(5)->id, 2);
    list.setAttachmentDeleted(5);
    EXPECT_EQ(fetchAll(list), before - 1);
    EXPECT_EQ(statusOf(2), MediaFileAttachmentListModel::RemovedFromBrowser);
    EXPECT_EQ(value(QStringLiteral("SELECT file_name FROM message_attachment WHERE id = 2")).toString(),
              QStringLiteral("xray.png"))
        << "the row stays with its message";
    EXPECT_EQ(live->mediaFileStatus, MediaFileAttachmentListModel::RemovedFromBrowser)
        << "the chat's next write of the row keeps it removed";
}

TEST_F(MediaFileAttachmentListModelTest, TheChatEngineResetsItForAttachmentsAndDeletions)
{
    // Only its signals are used here, emitted by hand, so it gets null for all three arguments.
    core::connect::RiruDodevar engine(nullptr, nullptr, nullptr);
    MediaFileAttachmentListModel& list = makeModel(&engine);
    QSignalSpy resets(&list, &QAbstractItemModel::modelReset);

    core::connect::ChatMessage message;
    // One message serves all the emits below; this flag alone decides whether the list resets.
    message.hasAttachment = false;
    emit engine.chatMessagesReceived(message);
    emit engine.chatMessageCreated(message);
    EXPECT_EQ(resets.count(), 0) << "a message without an attachment";

    message.hasAttachment = true;
    emit engine.chatMessagesReceived(message);
    EXPECT_EQ(resets.count(), 1);
    emit engine.chatMessageCreated(message);
    EXPECT_EQ(resets.count(), 2) << "the user's own attachment shows at once";
    // This test stores no attachments, so neither this uuid nor conversation 7 below matches a
    // row; the reset does not wait for a match.
    emit engine.chatMessageAttachmentDeleted(QStringLiteral("m-1"));
    EXPECT_EQ(resets.count(), 3);
    emit engine.conversationDeleted(7);
    EXPECT_EQ(resets.count(), 4);
}

// The same list over a connection that measures what each statement reads.
class MediaFileAttachmentListCostTest : public MediaFileAttachmentListModelTest
{
protected:
    void SetUp() override
    {
        // Switched on before the base opens the database, so that the connection is measured from
        // the start.
        KxDatabase::setScanStatistics(true);
        MediaFileAttachmentListModelTest::SetUp();
    }
    void TearDown() override
    {
        MediaFileAttachmentListModelTest::TearDown();
        // Switched off last, so that later tests run without the measuring.
        KxDatabase::setScanStatistics(false);
    }
};

// A reset, and each keystroke of the filter, reads the first rows a view
// shows, never the whole table: nothing counts the attachments, and a window
// far down the list reads its own rows, not those above it.
TEST_F(MediaFileAttachmentListCostTest, AKeystrokeAndAWindowReadTheirOwnRowsNotTheTable)
{
    // One transaction holds the 800 inserts, a message and an attachment for each of the 400;
    // committing each alone would be far slower.
    ASSERT_TRUE(db().transaction());
    for (int i = 0; i < 400; ++i)
        attachment("alice", "me", i % 2 ? "scan.png" : "scan.pdf", i % 2 ? "image/png" : "application/pdf");
    ASSERT_TRUE(db().commit());
    // Kept for the whole test, because the raw handle below is borrowed from it.
    const KxDatabase::Connection connection = KxDatabase::database();
    sqlite3* handle = connection->getHandle();
    // No model tester here: it fetches more at every reset, as no view does
    // before the user scrolls.
    MediaFileAttachmentListModel list(nullptr);
    // The bound depends on the batch and not on the table. Were a batch 25 rows, it would be 4 *
    // 25 + 16 = 116 visited rows, well below the 400 attachments.
    const int batch = BaseMediaFileListModel::cacheBatchSize();
    // The rows of a batch, each with its message and contact, and a few more.
    const long long bound = 4 * batch + 16;
    // The empty text stands for a plain reset; the others type "scan" letter by letter. Each file
    // name contains every one of them, so no filter shortens the list and hides a full read.
    for (const char* typed : {"", "s", "sc", "sca", "scan"}) {
        SCOPED_TRACE(typed);
        // Created inside the loop and before the filter changes, so each pass measures its own
        // statements alone.
        StatementCosts costs(handle);
        if (*typed)
            list.setSearchFilter(QString::fromLatin1(typed));
        else
            list.reset();
        // What a view asks after a reset: the row count and its rows.
        EXPECT_EQ(list.rowCount(), batch);
        // One batch is shown and more can follow, although nothing has counted the attachments.
        EXPECT_TRUE(list.canFetchMore(QModelIndex()));
        for (int row = 0; row < batch; ++row)
            ASSERT_FALSE(list.entry(row)->isEmpty());
        EXPECT_LE(costs.visited(), bound);
    }
    EXPECT_EQ(fetchAll(list), 400);
    // A window far down, its rows gone from the cache since.
    for (int row = 0; row < 60; ++row)
        list.entry(row);
    // Started after the list was fetched and the top rows were read, so only the jump to row 385
    // is measured.
    StatementCosts costs(handle);
    const Row* deep = list.entry(385);
    ASSERT_FALSE(deep->isEmpty());
    // Newest first, row 0 is id 400 and row 385 is id 15.
    EXPECT_EQ(deep->id, 400 - 385);
    // Skipping over the 385 rows above would by itself visit more than the bound allows once the
    // batch is small against the table.
    EXPECT_LE(costs.visited(), bound);
}

} // namespace
} // namespace kivo::test
