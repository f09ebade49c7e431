// The download of all contacts in pages, its resumption and failures, and the
// search of contacts, against the test service and a real database.
#include "ContactsFixture.h"
#include "RequestTimeouts.h"

#include "DirectoryOperations.h"
#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "util/MachineId.h"
#include "util/SettingsHelper.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QUrl>
#include <QSqlQuery>
#include <QSqlRecord>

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

// A page that cannot be stored (a disk that filled up, here a trigger that
// refuses one membership) keeps nothing of it: its users' memberships stay,
// the saved next page stays that page, nobody hears of its users and the
// download ends as failed, with nobody marked deleted.
TEST_F(PagedContactsTest, APageThatCannotBeStoredKeepsItsMembershipsAndItsResumePoint)
{
    service.withState([](ServiceState& state) {
        for (int i = 0; i < 999; ++i)
            state.userById(QStringLiteral("c%1").arg(i, 4, 10, QLatin1Char('0')))->groups << QStringLiteral("g100");
    });
    KivoUser colleague = storeUser(QStringLiteral("c0450")); // on page 3
    ASSERT_TRUE(KivoUserDao::addToGroup(&colleague, QStringLiteral("g100"), QStringLiteral("member"), db()));
    sql(QStringLiteral("CREATE TRIGGER refuse_membership BEFORE INSERT ON user_group "
                       "WHEN NEW.user_kivo_id = 'c0450' BEGIN SELECT RAISE(ABORT, 'disk full'); END"));

    client->continueGetPagedContacts(true, true);
    ASSERT_TRUE(waitForEnd());
    processEventsFor(100); // a later page still on the wire changes nothing
    EXPECT_EQ(heard.allContacts, (std::vector<std::pair<QString, bool>>{{QStringLiteral("u100"), true}}));
    EXPECT_EQ(savedNextPage(), 3) << "the next download starts with the page that failed";
    EXPECT_EQ(KivoUserDao::getGroupIds(stored(QStringLiteral("c0450")), db()), QSet<QString>{QStringLiteral("g100")});
    EXPECT_FALSE(stored(QStringLiteral("c0399")).kivoId.isEmpty()) << "page 2 was stored";
    for (const QString& id : {QStringLiteral("c0400"), QStringLiteral("c0599"), QStringLiteral("c0600")})
        EXPECT_TRUE(stored(id).kivoId.isEmpty()) << id.toStdString();
    EXPECT_EQ(heard.addedCount(), 400) << "only the users of the stored pages were announced";
    EXPECT_NE(stored(stale).accountStatus, KivoUser::Deleted);
    EXPECT_TRUE(heard.removed.empty());
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("Cannot store page 3 of the contact download")));

    // Once the disk has room, the next download picks up at page 3.
    sql(QStringLiteral("DROP TRIGGER refuse_membership"));
    const int asked = requestedPages().size();
    client->continueGetPagedContacts(false, false);
    ASSERT_TRUE(waitForEnd(2));
    EXPECT_EQ(requestedPages().mid(asked), (QList<int>{3, 4, 5}));
    EXPECT_EQ(heard.allContacts.back(), std::make_pair(QStringLiteral("u100"), false));
    EXPECT_FALSE(stored(QStringLiteral("c0400")).kivoId.isEmpty());
}

// get_paged_contacts with the page of the request replaced.
OperationReply pageInstead(OperationContext& context, int page)
{
    HttpRequest request = context.request;
    request.data.insert(QStringLiteral("page"), page);
    OperationContext changed(request, context.state);
    return getPagedContacts(changed);
}

TEST_F(PagedContactsTest, AServerThatAnswersTheSamePageAgainEndsTheDownloadAsFailed)
{
    service.addOperation(QStringLiteral("get_paged_contacts"),
                         [](OperationContext& context) { return pageInstead(context, 1); });
    client->continueGetPagedContacts(true, false);
    ASSERT_TRUE(waitForEnd());
    processEventsFor(100);
    EXPECT_EQ(requestedPages(), (QList<int>{1, 2})) << "page 2 was answered with page 1 of 5";
    EXPECT_EQ(heard.allContacts, (std::vector<std::pair<QString, bool>>{{QStringLiteral("u100"), true}}));
    EXPECT_EQ(savedNextPage(), 2);
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("The server answered page 1 for page 2")));
}

TEST_F(PagedContactsTest, ADownloadAsksForNoMorePagesThanTheLimit)
{
    client->setPageLimit(3);
    // Pages without end: each one says another follows.
    service.addOperation(QStringLiteral("get_paged_contacts"), [](OperationContext& context) {
        return withAnotherPage(getPagedContacts(context));
    });
    client->continueGetPagedContacts(true, false);
    ASSERT_TRUE(waitForEnd());
    processEventsFor(100);
    EXPECT_EQ(requestedPages(), (QList<int>{1, 2, 3}));
    EXPECT_EQ(heard.allContacts, (std::vector<std::pair<QString, bool>>{{QStringLiteral("u100"), true}}));
    EXPECT_EQ(savedNextPage(), 3);
    EXPECT_NE(stored(stale).accountStatus, KivoUser::Deleted);
}

// A search whose users cannot be stored offers none of them.
TEST_F(PagedContactsTest, ASearchThatCannotBeStoredOffersNobody)
{
    service.withState([](ServiceState& state) {
        state.userById(QStringLiteral("c0012"))->groups << QStringLiteral("g100");
    });
    sql(QStringLiteral("CREATE TRIGGER refuse_membership BEFORE INSERT ON user_group "
                       "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    client->searchContacts(QStringLiteral("First12"));
    ASSERT_TRUE(waitFor([&] { return !heard.searches.empty(); }));
    EXPECT_TRUE(heard.searches[0].second.isEmpty());
    EXPECT_TRUE(heard.changed.empty());
    EXPECT_TRUE(stored(QStringLiteral("c0120")).kivoId.isEmpty()) << "nothing of the search was kept";
}

// A reply that fails its schema may list many colleagues: the log names the
// schema's reason and the request type only, and the dump support needs is
// written only while web logging is on.
TEST_F(PagedContactsTest, AReplyFailingItsSchemaIsDumpedOnlyWithWebLoggingAndNeverLogged)
{
    const QString dataDir = home.filePath(QStringLiteral("data"));
    SettingsHelper::setDataDir(dataDir);
    const QDir dumps(dataDir + QStringLiteral("/FailedJsonValidation"));
    const QByteArray reply =
        R"({"Message":{"Data":{"current_page":1,"total_pages":1,"kivo_users":[{"kivo_id":"z1",)"
        R"("first_name":"Zelda","primary_email":"zelda@clinic.example","npi":"1234567890","phone":"+15550123"}]}}})";
    const bool webLogging = kx::LogDatabase::isWebEnabled();
    for (const bool logging : {false, true}) {
        SCOPED_TRACE(logging);
        kx::LogDatabase::setWebEnabled(logging);
        LogCapture::instance().clear();
        service.addFault(QStringLiteral("search_contacts"), Fault::raw(200, "application/json", reply));
        const std::size_t before = heard.searches.size();
        client->searchContacts(QStringLiteral("Zelda"));
        ASSERT_TRUE(waitFor([&] { return heard.searches.size() > before; }));
        EXPECT_TRUE(heard.searches.back().second.isEmpty());
        const QString logged = capturedLines().join(QLatin1Char('\n'));
        // With web logging on, the web log records replies anyway: support asked for that.
        for (const char* secret : {"Zelda", "zelda@clinic.example", "1234567890", "+15550123"})
            EXPECT_TRUE(logging || !logged.contains(QLatin1String(secret))) << secret;
        EXPECT_TRUE(logged.contains(QStringLiteral("JSON schema error:"))) << logged.toStdString();
        EXPECT_TRUE(logged.contains(QStringLiteral("Property is required.")));
        EXPECT_EQ(dumps.entryList(QDir::Files).size(), logging ? 1 : 0);
    }
    kx::LogDatabase::setWebEnabled(webLogging);
    SettingsHelper::setDataDir(QString());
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
    // A silenced request times out because the clock is moved while it is
    // open; any other may take as long as a loaded machine needs.
    RequestTimeouts timeouts(*client);
    for (const Fault& fault : failure.faults)
        service.addFault(QStringLiteral("get_paged_contacts"), fault);
    const auto silencedSoFar = [&] {
        const int received = service.requestCount(QStringLiteral("get_paged_contacts"));
        int silenced = 0;
        for (int i = 0; i < received && i < int(failure.faults.size()); ++i)
            silenced += failure.faults[i].kind == Fault::Silence ? 1 : 0;
        return silenced;
    };
    client->continueGetPagedContacts(true, false);
    ASSERT_TRUE(waitFor([&] {
        if (silencedSoFar() > timeouts.timedOut())
            timeouts.expire();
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

// A user of a page with a member of a type the readers cannot take is kept
// as stored: read as empty, the member would be stored over the user's. The
// sweep at the end of the pass counts the user as received.
TEST_F(PagedContactsTest, AUserWithAMemberOfTheWrongTypeIsKeptAsStored)
{
    service.withState([](ServiceState& state) {
        for (const char* kivoId : {"c0001", "c0002"})
            state.userById(QLatin1String(kivoId))->mobile = QStringLiteral("555-0101");
    });
    client->continueGetPagedContacts(true, true);
    ASSERT_TRUE(waitForEnd());
    const QStringList kept = {QStringLiteral("c0001"), QStringLiteral("c0002")};
    const auto rows = [this, &kept] {
        QStringList values;
        for (const QString& kivoId : kept) {
            QSqlQuery query(db());
            query.prepare(QStringLiteral("SELECT * FROM kivo_user WHERE kivo_id = ?"));
            query.addBindValue(kivoId);
            EXPECT_TRUE(query.exec());
            while (query.next())
                for (int i = 0; i < query.record().count(); ++i)
                    values << query.value(i).toString();
            const QStringList groups = KivoUserDao::getGroupIds(stored(kivoId), db()).values();
            values << groups.join(QLatin1Char(','));
        }
        return values;
    };
    const QStringList before = rows();
    ASSERT_EQ(stored(QStringLiteral("c0001")).mobile, QStringLiteral("555-0101"));

    service.addOperation(QStringLiteral("get_paged_contacts"), [](OperationContext& context) {
        OperationReply reply = getPagedContacts(context);
        QVariantList users = reply.data.value(QStringLiteral("kivo_users")).toList();
        for (QVariant& user : users) {
            QVariantMap map = user.toMap();
            const QString kivoId = map.value(QStringLiteral("kivo_id")).toString();
            if (kivoId == QLatin1String("c0001"))
                map.insert(QStringLiteral("mobile"), QVariantMap{{QStringLiteral("number"), 5550101}});
            if (kivoId == QLatin1String("c0002"))
                map.insert(QStringLiteral("mobile"), QVariantList{QStringLiteral("555-0101")});
            user = map;
        }
        reply.data.insert(QStringLiteral("kivo_users"), users);
        return reply;
    });
    client->continueGetPagedContacts(true, true);
    ASSERT_TRUE(waitForEnd(2));
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(KivoUserDao::getAllNotDeletedUserIds(db()).size(), 1001)
        << "every other user stored, none swept";
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

// The contact download's saved page is named by the account's id, never its
// address (the settings file stays when a wipe takes her data); a page an
// earlier version saved under the address moves under the id, and the
// address leaves the file.
TEST_F(PagedContactsTest, TheSavedPageIsNamedByTheAccountsIdAndAnEarlierOneMovesThere)
{
    const QString email = client->credentials().userName;
    ASSERT_FALSE(email.isEmpty());
    const QString byAddress = QStringLiteral("WebClient/nextGetPagedContactsPage-%1-%2").arg(MachineId::id(), email);
    const QString byId = QStringLiteral("WebClient/nextGetPagedContactsPage-%1-u100").arg(MachineId::id());
    ASSERT_TRUE(kx::SettingsFile::setValue(byAddress, 3));
    EXPECT_EQ(savedNextPage(), 3);
    EXPECT_EQ(QSettings().value(byId).toInt(), 3);
    EXPECT_FALSE(QSettings().contains(byAddress));
    client->saveNextPageForGetPagedContacts(5);
    EXPECT_EQ(savedNextPage(), 5);
    EXPECT_EQ(QSettings().value(byId).toInt(), 5);
    QFile file(kx::SettingsFile::path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains(QUrl::toPercentEncoding(email))) << bytes.toStdString();
    EXPECT_FALSE(bytes.contains(email.toUtf8())) << bytes.toStdString();
}

} // namespace
} // namespace kivo::test
