// Attachment rows and the one shared object per row.
#include "dao/ConversationDao.h"
#include "models/AttachmentSource.h"

#include "ChatStoreTest.h"

using namespace kivo::test;
using core::connect::AttachmentSource;
using core::connect::ChatMessageAttachment;
using core::connect::ChatMessageAttachmentList;
using core::connect::ChatMessageAttachmentSharedPtr;

namespace {

class AttachmentStoreTest : public ChatStoreTest
{
protected:
    static ChatMessageAttachmentSharedPtr attachment(const QString& uuid, const QString& fileName)
    {
        auto a = ChatMessageAttachmentSharedPtr::create();
        a->uuid = uuid;
        a->fileName = fileName;
        a->mime = QStringLiteral("application/pdf");
        a->status = ChatMessageAttachment::ToDownload;
        return a;
    }

    ChatMessageAttachmentSharedPtr stored(const QString& uuid, const QString& fileName)
    {
        auto a = attachment(uuid, fileName);
        EXPECT_TRUE(Store::insertAttachment(a, db()));
        EXPECT_GT(a->id, 0u);
        return a;
    }

    // The id the next insert gets.
    unsigned int nextId()
    {
        const QVariant last =
            value(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'message_attachment'"));
        return last.toString() == QLatin1String("<none>") ? 1u : last.toUInt() + 1;
    }
};

TEST_F(AttachmentStoreTest, EveryStoredFieldRoundTrips)
{
    auto a = ChatMessageAttachmentSharedPtr::create();
    a->uuid = QStringLiteral("m-1");
    a->url = QStringLiteral("files/abc");
    a->mime = QStringLiteral("image/png");
    a->fileName = QStringLiteral("scan 'one'.png");
    a->thumbnail = QStringLiteral("iVBOR");
    a->encryptionKey = QStringLiteral("k3y");
    a->checksum = QStringLiteral("c0ffee");
    a->encryptionMethod = 1;
    a->status = ChatMessageAttachment::Downloaded;
    a->localPath = QStringLiteral("/data/attachments/abc");
    a->originalPath = QStringLiteral("/home/u/scan.png");
    a->fileSize = 4000000000u;
    a->decryptedPath = QStringLiteral("/tmp/private/scan.png");
    a->decryptedSize = 3999999999u;
    a->decryptedModificationDate = 1700000000;
    a->mediaFileStatus = 2;
    a->progress = 50;
    a->transferId = 7;
    ASSERT_TRUE(Store::insertAttachment(a, db()));
    const unsigned int id = a->id;
    const ChatMessageAttachment expected = *a;
    a.reset(); // the only holder lets go: the next read makes a new object

    const ChatMessageAttachmentSharedPtr r = Store::getAttachment(id, db());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, id);
    EXPECT_EQ(r->uuid, expected.uuid);
    EXPECT_EQ(r->url, expected.url);
    EXPECT_EQ(r->mime, expected.mime);
    EXPECT_EQ(r->fileName, expected.fileName);
    EXPECT_EQ(r->thumbnail, expected.thumbnail);
    EXPECT_EQ(r->encryptionKey, expected.encryptionKey);
    EXPECT_EQ(r->checksum, expected.checksum);
    EXPECT_EQ(r->encryptionMethod, 1);
    EXPECT_EQ(r->status, ChatMessageAttachment::Downloaded);
    EXPECT_EQ(r->localPath, expected.localPath);
    EXPECT_EQ(r->originalPath, expected.originalPath);
    EXPECT_EQ(r->fileSize, 4000000000u);
    EXPECT_EQ(r->decryptedPath, expected.decryptedPath);
    EXPECT_EQ(r->decryptedSize, 3999999999u);
    EXPECT_EQ(r->decryptedModificationDate, 1700000000u);
    EXPECT_EQ(r->mediaFileStatus, 2);
    EXPECT_EQ(r->progress, 0) << "never stored";
    EXPECT_EQ(r->transferId, 0) << "never stored";
}

TEST_F(AttachmentStoreTest, EveryHolderSharesOneObjectPerRow)
{
    stored(QStringLiteral("m-1"), QStringLiteral("a.pdf"));
    stored(QStringLiteral("m-1"), QStringLiteral("b.pdf"));
    stored(QStringLiteral("m-2"), QStringLiteral("other.pdf"));

    ChatMessageAttachmentList first;
    ChatMessageAttachmentList second;
    ASSERT_EQ(Store::getAttachmentsWithUuid(QStringLiteral("m-1"), &first, db()), 2);
    ASSERT_EQ(Store::getAttachmentsWithUuid(QStringLiteral("m-1"), &second, db()), 2);
    EXPECT_EQ(first[0], second[0]);
    EXPECT_EQ(first[1], second[1]);
    first[1]->status = ChatMessageAttachment::Downloading;
    first[1]->progress = 40;
    EXPECT_EQ(second[1]->status, ChatMessageAttachment::Downloading);
    EXPECT_EQ(Store::getAttachment(first[1]->id, db()), first[1]);
    EXPECT_EQ(Store::getAttachment(first[1]->id, db())->progress, 40) << "memory wins over the row";

    // By the message's row id, on the same objects.
    ChatMessage m = chat(QStringLiteral("with attachments"));
    m.metadata.uuid = QStringLiteral("m-1");
    const int messageId = add(m);
    ChatMessageAttachmentList byMessage;
    ASSERT_EQ(Store::getAttachmentsWithMessageId(messageId, &byMessage, db()), 2);
    EXPECT_EQ(byMessage[0], first[0]);
    EXPECT_EQ(Store::getAttachmentFileName(QStringLiteral("m-1"), db()), QStringLiteral("a.pdf"));
    EXPECT_EQ(Store::getAttachmentFileName(QStringLiteral("none"), db()), QString());
}

TEST_F(AttachmentStoreTest, ReleasedObjectsAreReadAgain)
{
    auto a = stored(QStringLiteral("m-1"), QStringLiteral("a.pdf"));
    const unsigned int id = a->id;
    a->status = ChatMessageAttachment::Downloading; // in memory only
    const QWeakPointer<ChatMessageAttachment> watched = a;
    a.reset();
    ASSERT_TRUE(watched.isNull());

    const auto again = Store::getAttachment(id, db());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, ChatMessageAttachment::ToDownload) << "the stored state";
}

TEST_F(AttachmentStoreTest, MissingRowThenInsertedUnderThatId)
{
    const unsigned int id = nextId();
    EXPECT_FALSE(Store::getAttachment(id, db()));
    const auto a = stored(QStringLiteral("m-1"), QStringLiteral("late.pdf"));
    ASSERT_EQ(a->id, id);
    EXPECT_EQ(Store::getAttachment(id, db()), a);
}

TEST_F(AttachmentStoreTest, UpdateWritesTheRowAndMakesTheObjectTheRowsOne)
{
    const auto a = stored(QStringLiteral("m-1"), QStringLiteral("a.pdf"));
    // A copy made elsewhere (for example by a decryption job) is stored and
    // becomes the row's object.
    auto copy = ChatMessageAttachmentSharedPtr::create(*a);
    copy->decryptedPath = QStringLiteral("/tmp/private/a.pdf");
    copy->status = ChatMessageAttachment::Downloaded;
    ASSERT_TRUE(Store::updateAttachment(copy, db()));
    EXPECT_EQ(value(QStringLiteral("SELECT status FROM message_attachment WHERE id = ?"), {a->id}).toInt(),
              ChatMessageAttachment::Downloaded);
    EXPECT_EQ(Store::getAttachment(a->id, db()), copy);

    auto stranger = ChatMessageAttachmentSharedPtr::create(*a);
    stranger->id = a->id + 100;
    EXPECT_FALSE(Store::updateAttachment(stranger, db())) << "no such row";
    EXPECT_FALSE(Store::getAttachment(stranger->id, db()));
}

TEST_F(AttachmentStoreTest, DeletedRowsAreNotHandedOutAgain)
{
    const auto a = stored(QStringLiteral("m-1"), QStringLiteral("a.pdf"));
    const auto b = stored(QStringLiteral("m-1"), QStringLiteral("b.pdf"));
    ASSERT_TRUE(Store::deleteAttachment(a->id, db()));
    EXPECT_FALSE(Store::getAttachment(a->id, db())) << "even though the test still holds it";
    ChatMessageAttachmentList list;
    EXPECT_EQ(Store::getAttachmentsWithUuid(QStringLiteral("m-1"), &list, db()), 1);
    EXPECT_EQ(list.front(), b);
    EXPECT_FALSE(Store::updateAttachment(a, db())) << "a late update does not bring it back";
    EXPECT_EQ(rows(QStringLiteral("message_attachment")), 1);

    // Deleted along with its conversation by the conversation table.
    ChatMessage m = chat(QStringLiteral("carrier"));
    m.metadata.uuid = QStringLiteral("m-1");
    add(m);
    ASSERT_TRUE(ConversationDao::deleteWithRelatedTables(conversationId, db()));
    EXPECT_FALSE(Store::getAttachment(b->id, db()));

    const auto c = stored(QStringLiteral("m-3"), QStringLiteral("c.pdf"));
    ASSERT_TRUE(Store::deleteAllAttachments(db()));
    EXPECT_FALSE(Store::getAttachment(c->id, db()));
    EXPECT_EQ(core::connect::AttachmentCache::size(), 0);
}

TEST_F(AttachmentStoreTest, DecryptedCopiesLeftBehind)
{
    const auto withCopy = stored(QStringLiteral("m-1"), QStringLiteral("a.pdf"));
    withCopy->decryptedPath = QStringLiteral("/tmp/private/a.pdf");
    ASSERT_TRUE(Store::updateAttachment(withCopy, db()));
    const auto emptyPath = stored(QStringLiteral("m-1"), QStringLiteral("b.pdf"));
    emptyPath->decryptedPath = QStringLiteral("");
    ASSERT_TRUE(Store::updateAttachment(emptyPath, db()));
    stored(QStringLiteral("m-1"), QStringLiteral("c.pdf")); // NULL

    std::vector<ChatMessageAttachment> copies;
    ASSERT_EQ(Store::getAttachmentsWithDecryptedPath(&copies, db()), 1);
    EXPECT_EQ(copies.front().id, withCopy->id);
    EXPECT_EQ(copies.front().decryptedPath, QStringLiteral("/tmp/private/a.pdf"));
}

// A message read from the store finds its attachments through the installed
// source, here one over the store itself.
TEST_F(AttachmentStoreTest, MessageFindsItsAttachmentsThroughTheSource)
{
    class StoreSource : public AttachmentSource
    {
    public:
        explicit StoreSource(QSqlDatabase db) : m_db(db) {}
        int getAttachmentsWithUuid(const QString& uuid, ChatMessageAttachmentList* list) const override
        {
            return Store::getAttachmentsWithUuid(uuid, list, m_db);
        }

    private:
        QSqlDatabase m_db;
    };
    AttachmentSource::setInstance(std::make_shared<StoreSource>(db()));

    ChatMessage m = chat(QStringLiteral("with a scan"));
    m.hasAttachment = true;
    const int id = add(m);
    const auto a = stored(m.metadata.uuid, QStringLiteral("scan.pdf"));
    const auto read = Store::getMessage(id, db());
    ASSERT_EQ(read->attachments().size(), 1u);
    EXPECT_EQ(read->attachments().front(), a);
    AttachmentSource::setInstance(nullptr);
}

} // namespace
