// The state of the download of all contacts on its own: which download runs,
// and the hand-over of its bookkeeping to the database thread.
#include "SignedInWebTest.h"

#include "db/DatabaseThread.h"
#include "webclient/PagedContactsDownload.h"

#include <QObject>

namespace kivo::test {
namespace {

using PagedContactsDownloadTest = SignedInWebTest;

// Runs `read` on the database thread, after every job posted before, and returns what it saw.
template <typename Read>
auto onDatabaseThread(Database& database, Read read)
{
    decltype(read()) seen{};
    EXPECT_TRUE(database.databaseThread()->postAndWait([&](QSqlDatabase) { seen = read(); }));
    return seen;
}

// Only the running download ends; a failed end keeps the need of all
// contacts, a complete one clears it; a new start replaces the download on
// both threads, and dropping an older one leaves the newer's bookkeeping.
TEST_F(PagedContactsDownloadTest, OnlyTheRunningDownloadEndsAndIsDropped)
{
    QObject owner;
    PagedContactsDownload download(&owner);
    const std::shared_ptr<PagedContactsDownload::Slot> slot = download.slot();
    download.setNeedsAll(true);

    const int first = download.start(1, false, {QStringLiteral("u1")});
    EXPECT_TRUE(download.isRunning());
    EXPECT_EQ(download.pagesAsked(), 1);
    EXPECT_EQ(onDatabaseThread(*database, [&] { return slot->generation; }), first);
    download.setEmitSignals(true);
    EXPECT_TRUE(onDatabaseThread(*database, [&] { return slot->context && slot->context->emitSignals; }));
    EXPECT_EQ(onDatabaseThread(*database, [&] { return slot->context->knownIds; }),
              QSet<QString>{QStringLiteral("u1")});

    EXPECT_FALSE(download.end(first + 1, false));
    EXPECT_TRUE(download.isRunning());
    EXPECT_TRUE(download.end(first, true));
    EXPECT_FALSE(download.isRunning());
    EXPECT_TRUE(download.needsAll());
    EXPECT_FALSE(download.end(first, false)) << "an ended download ends once";

    download.countPageAsked();
    const int second = download.start(0, false, {});
    EXPECT_NE(second, first);
    EXPECT_FALSE(download.isCurrent(first));
    EXPECT_TRUE(download.isCurrent(second));
    EXPECT_EQ(download.pagesAsked(), 1);

    bool ranAfterDrop = false;
    download.dropOnDatabaseThread(first, [&] { ranAfterDrop = true; });
    EXPECT_TRUE(onDatabaseThread(*database, [&] { return slot->context != nullptr; }));
    EXPECT_TRUE(ranAfterDrop);
    download.dropOnDatabaseThread(second, [] {});
    EXPECT_FALSE(onDatabaseThread(*database, [&] { return slot->context != nullptr; }));

    EXPECT_TRUE(download.end(second, false));
    EXPECT_FALSE(download.needsAll());
}

} // namespace
} // namespace kivo::test
