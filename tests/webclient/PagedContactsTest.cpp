// The download of all contacts in pages, its resumption and failures, and the
// search of contacts, against the test service and a real database.
#include "ContactsFixture.h"

#include "DirectoryOperations.h"

#include <atomic>

namespace kivo::test {
namespace {

const QString stale = QStringLiteral("stale1");
const QString archive = QStringLiteral("archive1");

class PagedContactsTest : public ContactsTest
{
protected:
    void SetUp() override
    {
        ContactsTest::SetUp();
        addServiceContacts(999); // with Bob, 1,000 contacts: five pages of 200
        storeUser(stale);
        storeUser(archive, QStringLiteral("kivostor"));
    }

    QList<int> requestedPages()
    {
        QList<int> pages;
        for (const HttpRequest& request : service.requests(QStringLiteral("get_paged_contacts")))
            pages << request.data.value(QStringLiteral("page")).toInt();
        return pages;
    }

    // get_paged_contacts answers with `failure` for the first request of `page`.
    void failPageOnce(int page, const OperationReply& failure)
    {
        auto failed = std::make_shared<std::atomic<bool>>(false);
        service.addOperation(QStringLiteral("get_paged_contacts"), [page, failure,
                                                                    failed](OperationContext& context) {
            if (context.request.data.value(QStringLiteral("page")).toInt() == page && !failed->exchange(true))
                return failure;
            return getPagedContacts(context);
        });
    }

    bool waitForEnd(std::size_t ends = 1)
    {
        return waitFor(
            [&] { return heard.allContacts.size() >= ends && !client->isGetPagedContactsInProcess(); });
    }
};

TEST_F(PagedContactsTest, ACompletePassStoresEveryPageAndMarksUnlistedUsersDeleted)
{
    client->continueGetPagedContacts(true, true);
    EXPECT_TRUE(client->isGetPagedContactsInProcess());
    ASSERT_TRUE(waitForEnd());

    EXPECT_EQ(requestedPages(), (QList<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(
        service.requests(QStringLiteral("get_paged_contacts")).first().data.value(QStringLiteral("per_page")),
        200);
    ASSERT_EQ(heard.allContacts.size(), 1u);
    EXPECT_EQ(heard.allContacts[0], std::make_pair(QStringLiteral("u100"), false));
    EXPECT_EQ(heard.progress.size(), 5u);
    EXPECT_EQ(heard.progress.back(), std::make_pair(5, 5));
    EXPECT_EQ(heard.addedCount(), 1000);
    EXPECT_EQ(savedNextPage(), -1);
    EXPECT_FALSE(client->needToGetAllContacts());

    // Every contact stored, with its membership of the group it shares with Alice.
    EXPECT_EQ(KivoUserDao::getAllNotDeletedUserIds(db()).size(), 1001); // and the archive server
    EXPECT_EQ(KivoUserDao::getGroupIds(stored(QStringLiteral("u101")), db()),
              QSet<QString>{QStringLiteral("g100")});
    const KivoUser gone = stored(stale);
    EXPECT_EQ(gone.accountStatus, KivoUser::Deleted);
    EXPECT_EQ(gone.lastUpdateReason, QStringLiteral("/services/get_paged_contacts: not inclued in response"));
    EXPECT_NE(stored(archive).accountStatus, KivoUser::Deleted) << "archive servers are never swept";
    ASSERT_EQ(heard.removed.size(), 1u);
    EXPECT_EQ(heard.removed[0], QList<QString>{stale});

    // A completed download is not resumed.
    client->continueGetPagedContacts(false, false);
    EXPECT_FALSE(client->isGetPagedContactsInProcess());
    EXPECT_EQ(service.requestCount(QStringLiteral("get_paged_contacts")), 5);
}

TEST_F(PagedContactsTest, ADownloadThatFailedOnAPageResumesThereWithoutSweeping)
{
    failPageOnce(3, OperationReply::error(500, QStringLiteral("Busy")));
    client->continueGetPagedContacts(true, false);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(heard.allContacts[0], std::make_pair(QStringLiteral("u100"), true));
    EXPECT_EQ(requestedPages(), (QList<int>{1, 2, 3}));
    EXPECT_EQ(savedNextPage(), 3) << "pages 1 and 2 were stored";
    EXPECT_TRUE(heard.added.empty()) << "the download was started without signals";

    client->continueGetPagedContacts(false, false);
    ASSERT_TRUE(waitForEnd(2));
    EXPECT_EQ(heard.allContacts[1], std::make_pair(QStringLiteral("u100"), false));
    EXPECT_EQ(requestedPages(), (QList<int>{1, 2, 3, 3, 4, 5}));
    EXPECT_EQ(savedNextPage(), -1);
    EXPECT_EQ(KivoUserDao::getAllNotDeletedUserIds(db()).size(), 1002)
        << "a resumed pass never saw the first pages, so it marks nobody deleted";
    EXPECT_NE(stored(stale).accountStatus, KivoUser::Deleted);
    EXPECT_TRUE(heard.removed.empty());
}

struct PageFailure
{
    const char* name;
    std::vector<Fault> faults; // for the first requests, in order
    QList<int> pages;          // requested
    std::vector<std::pair<QString, bool>> ends;
    int savedPage;  // 0: none saved
    bool signalled; // users announced
};

class PageFailureTest : public PagedContactsTest, public ::testing::WithParamInterface<PageFailure>
{
};

TEST_P(PageFailureTest, EndsOrRetriesAsTheFailureWarrants)
{
    const PageFailure& failure = GetParam();
    client->setRequestTimeout(400, 50);
    for (const Fault& fault : failure.faults)
        service.addFault(QStringLiteral("get_paged_contacts"), fault);
    client->continueGetPagedContacts(true, false);
    ASSERT_TRUE(waitFor([&] {
        return heard.allContacts.size() >= failure.ends.size() && !client->isGetPagedContactsInProcess();
    }));
    processEventsFor(50); // nothing more is announced
    EXPECT_EQ(requestedPages(), failure.pages);
    EXPECT_EQ(heard.allContacts, failure.ends);
    EXPECT_EQ(savedNextPage(), failure.savedPage);
    EXPECT_EQ(heard.addedCount() > 0, failure.signalled);
}

const QString alice = QStringLiteral("u100");

INSTANTIATE_TEST_SUITE_P(
    Pages, PageFailureTest,
    ::testing::Values(
        PageFailure{
            "TimedOutOnceIsAskedAgain", {Fault::silence()}, {1, 1, 2, 3, 4, 5}, {{alice, false}}, -1, false},
        PageFailure{"TimedOutTwiceEndsTheDownload",
                    {Fault::silence(), Fault::silence()},
                    {1, 1},
                    {{alice, true}},
                    0,
                    false},
        PageFailure{"RefusedCredentialsRestartWithSignals",
                    {Fault::jsonError(102, QStringLiteral("Not authorized"))},
                    {1, 1, 2, 3, 4, 5},
                    {{alice, false}},
                    -1,
                    true},
        PageFailure{"APageWithoutDataEndsTheDownload",
                    {Fault::raw(200, "application/json", R"({"Message":{}})")},
                    {1},
                    {{alice, true}},
                    0,
                    false}),
    [](const ::testing::TestParamInfo<PageFailure>& info) { return std::string(info.param.name); });

TEST_F(PagedContactsTest, ARunningDownloadIsNotStartedTwiceAndAPageZeroStartsAfresh)
{
    service.addFault(QStringLiteral("get_paged_contacts"), Fault::hold());
    client->continueGetPagedContacts(true, false);
    ASSERT_TRUE(waitFor([&] { return service.requestCount(QStringLiteral("get_paged_contacts")) == 1; }));
    client->continueGetPagedContacts(true, true); // only asks for signals
    processEventsFor(50);
    EXPECT_EQ(service.requestCount(QStringLiteral("get_paged_contacts")), 1);

    // A new download from page 0 replaces the running one; the old page is not stored for it.
    client->getPagedContacts(0, 200);
    service.releaseHeld(QStringLiteral("get_paged_contacts"));
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(requestedPages(), (QList<int>{1, 0, 2, 3, 4, 5}));
    EXPECT_EQ(heard.allContacts, (std::vector<std::pair<QString, bool>>{{alice, false}}));
    EXPECT_EQ(heard.addedCount(), 1000) << "the emitSignals asked for carries over";
    EXPECT_EQ(stored(stale).accountStatus, KivoUser::Deleted);
}

TEST_F(PagedContactsTest, ASearchStoresAndReportsTheMatchesAndLeavesTheDownloadAlone)
{
    client->saveNextPageForGetPagedContacts(4);
    client->searchContacts(QStringLiteral("  First12 "));
    ASSERT_TRUE(waitFor([&] { return !heard.searches.empty(); }));

    const HttpRequest request = service.requests(QStringLiteral("search_contacts")).first();
    EXPECT_EQ(request.data.value(QStringLiteral("search_by")), QStringLiteral("First12"));
    EXPECT_EQ(request.data.value(QStringLiteral("per_page")), 50);
    EXPECT_EQ(heard.searches[0].first, QStringLiteral("  First12 "));
    QStringList found;
    for (const KivoUser& user : heard.searches[0].second)
        found << user.kivoId;
    EXPECT_EQ(found.size(), 11); // First12 and First120 .. First129
    EXPECT_TRUE(found.contains(QStringLiteral("c0012")));
    ASSERT_EQ(heard.changed.size(), 1u) << "found users are announced as changed, never as added";
    EXPECT_EQ(heard.changed[0].size(), 11);
    EXPECT_TRUE(heard.added.empty());
    EXPECT_EQ(stored(QStringLiteral("c0129")).lastUpdateReason, QStringLiteral("/services/search_contacts"));
    EXPECT_FALSE(client->isGetPagedContactsInProcess());
    EXPECT_EQ(savedNextPage(), 4);

    // A failed search still ends.
    service.addFault(QStringLiteral("search_contacts"), Fault::httpStatus(503));
    client->searchContacts(QStringLiteral("Last"));
    ASSERT_TRUE(waitFor([&] { return heard.searches.size() == 2; }));
    EXPECT_TRUE(heard.searches[1].second.isEmpty());
}

} // namespace
} // namespace kivo::test
