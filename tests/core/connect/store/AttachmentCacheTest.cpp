// The attachment cache reached from several threads at once.
#include "util/ThreadPool.h"

#include "ChatStoreTest.h"

#include <QElapsedTimer>
#include <QThreadPool>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

using namespace kivo::test;
using core::connect::AttachmentCache;
using core::connect::ChatMessageAttachment;
using core::connect::ChatMessageAttachmentList;
using core::connect::ChatMessageAttachmentSharedPtr;

namespace {

TEST(AttachmentCache, ThreadsSharingOneRowGetOneObject)
{
    AttachmentCache::clear();
    constexpr int threads = 8;
    ChatMessageAttachment record;
    record.id = 77;
    std::array<ChatMessageAttachmentSharedPtr, threads> got;
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < threads) {
            }
            got[i] = AttachmentCache::share(QStringLiteral("a.db"), record);
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    for (const auto& object : got)
        EXPECT_EQ(object, got[0]);
    EXPECT_EQ(AttachmentCache::find(QStringLiteral("a.db"), 77), got[0]);
    got = {};
    EXPECT_FALSE(AttachmentCache::find(QStringLiteral("a.db"), 77)) << "released by every holder";
    AttachmentCache::clear();
}

TEST(AttachmentCache, DeadEntriesDoNotPileUp)
{
    AttachmentCache::clear();
    ChatMessageAttachment record;
    for (unsigned int id = 1; id <= 10000; ++id) {
        record.id = id;
        AttachmentCache::share(QStringLiteral("a.db"), record); // released at once
    }
    EXPECT_LT(AttachmentCache::size(), 200);
    AttachmentCache::clear();
}

// Rows of two databases with the same id are two rows: neither gets the
// other's object, and emptying one database's entries leaves the other's.
TEST(AttachmentCache, RowsOfTwoDatabasesNeverShareAnObject)
{
    AttachmentCache::clear();
    ChatMessageAttachment record;
    record.id = 5;
    record.fileName = QStringLiteral("alice.pdf");
    const ChatMessageAttachmentSharedPtr alices = AttachmentCache::share(QStringLiteral("alice.db"), record);
    record.fileName = QStringLiteral("bob.pdf");
    const ChatMessageAttachmentSharedPtr bobs = AttachmentCache::share(QStringLiteral("bob.db"), record);
    EXPECT_NE(alices, bobs);
    EXPECT_EQ(bobs->fileName, QStringLiteral("bob.pdf"));
    AttachmentCache::clear(QStringLiteral("alice.db"));
    EXPECT_FALSE(AttachmentCache::find(QStringLiteral("alice.db"), 5)) << "even though it is still held";
    EXPECT_EQ(AttachmentCache::find(QStringLiteral("bob.db"), 5), bobs);
    AttachmentCache::clear();
}

using AttachmentConcurrencyTest = ChatStoreTest;

// The decryption jobs of the attachment manager record their results from
// pool threads, each on its own connection, while the GUI thread reads the
// same rows.
TEST_F(AttachmentConcurrencyTest, UpdatesFromPoolThreadsWhileTheGuiThreadReads)
{
    constexpr int jobs = 4;
    constexpr int rounds = 30;
    std::vector<ChatMessageAttachmentSharedPtr> attachments;
    std::vector<unsigned int> ids;
    for (int i = 0; i < jobs; ++i) {
        auto a = ChatMessageAttachmentSharedPtr::create();
        a->uuid = QStringLiteral("m-%1").arg(i);
        a->status = ChatMessageAttachment::Downloading;
        ASSERT_TRUE(Store::insertAttachment(a, db()));
        attachments.push_back(a);
        ids.push_back(a->id);
    }

    // Each job's last object and failures; published by `finished`.
    std::array<ChatMessageAttachmentSharedPtr, jobs> last;
    std::atomic<int> failures{0};
    std::atomic<int> finished{0};
    const Database* database = m_database.get();
    for (int i = 0; i < jobs; ++i) {
        ThreadPool::staticStart([&, database, i, attachment = attachments[i]]() mutable {
            {
                const Database::OwnedConnection connection =
                    database->clone2(QStringLiteral("attachmentJob%1").arg(i), QString());
                for (int round = 1; round <= rounds; ++round) {
                    // Every other round stores a new object of the row, as a
                    // job that worked on a copy does. The object it replaces
                    // stays held until the new one is the row's (as a view
                    // holds it): the cache keeps only live objects, so a row
                    // whose every object is gone is rightly not found there.
                    const ChatMessageAttachmentSharedPtr previous = attachment;
                    if (round % 2 == 0)
                        attachment = ChatMessageAttachmentSharedPtr::create(*attachment);
                    attachment->status = ChatMessageAttachment::Downloaded;
                    attachment->decryptedPath = QStringLiteral("/tmp/private/%1-%2").arg(i).arg(round);
                    if (!Store::updateAttachment(attachment, *connection))
                        failures.fetch_add(1);
                }
                last[i] = attachment;
            }
            finished.fetch_add(1, std::memory_order_release);
        });
    }

    QElapsedTimer timer;
    timer.start();
    int reads = 0;
    while (finished.load(std::memory_order_acquire) < jobs && timer.elapsed() < 60000) {
        for (int i = 0; i < jobs; ++i) {
            EXPECT_TRUE(Store::getAttachment(ids[i], db()));
            ChatMessageAttachmentList list;
            EXPECT_EQ(Store::getAttachmentsWithUuid(QStringLiteral("m-%1").arg(i), &list, db()), 1);
            // Lookups without a statement between them, as the views make
            // through the objects they already hold.
            for (int lookup = 0; lookup < 50; ++lookup)
                EXPECT_TRUE(AttachmentCache::find(AttachmentCache::databaseOf(db()), ids[i]));
            ++reads;
        }
    }
    // The jobs refer to this frame: never leave it while one may still run.
    QThreadPool::globalInstance()->waitForDone(60000);
    ASSERT_EQ(finished.load(std::memory_order_acquire), jobs) << "the jobs did not end in time";
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(reads, 0);
    for (int i = 0; i < jobs; ++i) {
        EXPECT_EQ(Store::getAttachment(ids[i], db()), last[i]) << "the last object stored is the row's";
        EXPECT_EQ(
            value(QStringLiteral("SELECT decrypted_path FROM message_attachment WHERE id = ?"), {ids[i]})
                .toString(),
            QStringLiteral("/tmp/private/%1-%2").arg(i).arg(rounds));
    }
}

} // namespace
