/*
 * Checks the one lookup shared by the whole process: what it answers with nothing installed, and
 * that it can be replaced while others read through it. One thread keeps installing new lookups
 * while the main thread converts records.
 */
#include "models/ContactLookup.h"
#include "FakeContactLookup.h"
#include "models/KivoUser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using kivo::test::FakeContactLookup;

TEST(ContactLookup, KnowsNobodyUntilOneIsInstalled)
{
    // Clears whatever an earlier test installed. instance() still returns an object, so callers
    // need no null check.
    ContactLookup::setInstance(nullptr);
    const auto lookup = ContactLookup::instance();
    ASSERT_TRUE(lookup);
    EXPECT_TRUE(lookup->myKivoId().isEmpty());
    EXPECT_TRUE(lookup->userById(QStringLiteral("U1"), QSqlDatabase()).kivoId.isEmpty());
    EXPECT_TRUE(lookup->groupById(QStringLiteral("G1"), QSqlDatabase()).kivoId.isEmpty());
}

// Login installs the table layer's lookup on the GUI thread while records are
// read elsewhere; a reader keeps the lookup it took until it is done with it.
TEST(ContactLookup, ReplacedWhileRecordsReadThroughIt)
{
    auto first = std::make_shared<FakeContactLookup>();
    first->myId = QStringLiteral("ME");
    std::weak_ptr<FakeContactLookup> firstWatch = first;
    ContactLookup::setInstance(first);
    const auto held = ContactLookup::instance();
    // From here on, held is the test's only reference to the first lookup, which must survive
    // being replaced.
    first.reset();

    std::atomic<bool> stop{false};
    std::thread installer([&stop] {
        while (!stop) {
            auto next = std::make_shared<FakeContactLookup>();
            // Every replacement has the same id, so the result cannot depend on which one a read
            // meets.
            next->myId = QStringLiteral("ME");
            ContactLookup::setInstance(next);
        }
    });
    int wrong = 0;
    QVariantMap map;
    map.insert(QStringLiteral("kivo_id"), QStringLiteral("ME"));
    map.insert(QStringLiteral("user_status"), QStringLiteral("active"));
    for (int i = 0; i < 20000; ++i) {
        if (KivoUser::fromMap(map).accountStatus != KivoUser::Deleted)
            ++wrong;
    }
    // Must come before the join, or the installer would loop forever.
    stop = true;
    installer.join();
    EXPECT_EQ(wrong, 0);

    EXPECT_FALSE(firstWatch.expired());
    EXPECT_EQ(held->myKivoId(), "ME");
    ContactLookup::setInstance(nullptr);
}

} // namespace
