// A group's members in pages, joining and leaving, against the test service
// and a real database.
#include "ContactsFixture.h"

#include "DirectoryOperations.h"

namespace kivo::test {
namespace {

// Sets up a group on the test service and, separately, in the local database, has the client fetch
// the members page by page, and compares what it asked for, what it reported and which memberships
// are left. The two sides differ on purpose: someone stored but not listed has to leave, someone
// listed but not stored has to be added. Only a download that reaches its last page may remove
// anyone, so the tests of broken downloads look for a stale member who is still there. The last
// test covers joining and leaving.
const QString big = QStringLiteral("g300");

class GroupContactsTest : public ContactsTest
{
protected:
    void storeGroup(const QString& kivoId)
    {
        KivoGroup group;
        group.kivoId = kivoId;
        group.name = QStringLiteral("Group ") + kivoId;
        ASSERT_TRUE(KivoGroupDao::insert(group, db()));
    }

    // Puts the user into the group, and stores the user first if the database has none by that id,
    // which an empty kivoId shows. Callers store the group beforehand.
    void storeMember(const QString& userKivoId, const QString& groupKivoId)
    {
        KivoUser user = stored(userKivoId);
        if (user.kivoId.isEmpty())
            user = storeUser(userKivoId);
        ASSERT_TRUE(KivoUserDao::addToGroup(&user, groupKivoId, QStringLiteral("member"), db()));
    }

    QSet<QString> memberIds(const QString& groupKivoId)
    {
        KivoGroup group;
        group.kivoId = groupKivoId;
        QSet<QString> ids;
        for (const KivoUser& user : KivoGroupDao::users(&group, db()))
            ids.insert(user.kivoId);
        return ids;
    }

    // Joins the lists one after the other in the order they were reported. Repeats are kept, so a
    // member reported twice would push the count of 299 checked below higher.
    static QStringList ids(const std::vector<QList<KivoUser>>& lists)
    {
        QStringList result;
        for (const auto& list : lists)
            for (const KivoUser& user : list)
                result << user.kivoId;
        return result;
    }
};

// The service holds 299 generated members, Bob (u101) and Alice (u100), who is signed in. At 200 a
// page that takes two requests. Bob is already stored, so 299 are new, and the stored group ends
// with 299 + 1 = 300 because old1 leaves and Alice is not counted.
TEST_F(GroupContactsTest, AllPagesOfALargeGroupAreStoredAndStaleMembersLeave)
{
    service.withState([](ServiceState& state) {
        state.addGroup({big, QStringLiteral("Emergency"), QStringLiteral("ER")});
        state.userById(QStringLiteral("u100"))->groups << big;
        for (int i = 0; i < 299; ++i) {
            TestUser user;
            user.kivoId = QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0'));
            user.email = user.kivoId + QStringLiteral("@example.test");
            user.password = QStringLiteral("pw");
            user.firstName = user.kivoId;
            user.lastName = QStringLiteral("Member");
            user.groups << big;
            state.addUser(user);
        }
        state.userById(QStringLiteral("u101"))->groups << big; // 300 members besides Alice
    });
    storeGroup(big);
    storeMember(QStringLiteral("u101"), big);
    storeMember(QStringLiteral("old1"), big);

    client->getGroupContacts(big);
    ASSERT_TRUE(waitFor([&] { return !heard.groupContacts.empty(); }));
    // Keeps handling events for a while after the finish, so that a second finish signal or a
    // request for a third page would show up in the checks below.
    processEventsFor(50);

    QList<int> pages;
    for (const HttpRequest& request : service.requests(QStringLiteral("get_group_paged_contacts"))) {
        pages << request.data.value(QStringLiteral("page")).toInt();
        EXPECT_EQ(request.data.value(QStringLiteral("group_kivo_id")), big);
        EXPECT_EQ(request.data.value(QStringLiteral("per_page")), 200);
    }
    EXPECT_EQ(pages, (QList<int>{1, 2}));
    EXPECT_EQ(heard.groupContacts, std::vector<QString>{big});
    const QStringList added = ids(heard.added);
    EXPECT_EQ(added.size(), 299) << "neither the known member Bob nor Alice herself is new";
    EXPECT_FALSE(added.contains(QStringLiteral("u100")));
    EXPECT_FALSE(added.contains(QStringLiteral("u101")));
    EXPECT_EQ(ids(heard.changed), QStringList{QStringLiteral("old1")});
    EXPECT_EQ(memberIds(big).size(), 300);
    EXPECT_FALSE(memberIds(big).contains(QStringLiteral("old1")));
    EXPECT_EQ(stored(QStringLiteral("m0000")).lastUpdateReason,
              QStringLiteral("/services/get_group_contacts_paged"));
}

// Pages the service answers with: each a list of member ids and the page count.
struct EmptyPages
{
    const char* name;
    std::vector<std::pair<QStringList, int>> pages;
    QStringList leaving; // stored members no page listed
};

class EmptyGroupPagesTest : public GroupContactsTest, public ::testing::WithParamInterface<EmptyPages>
{
};

// u101 and old2 are stored before the download. In the first case page 1 lists nobody and page 2
// lists u101: the client has to know u101 as a member from before page 1, so that page 2 does not
// report it as added, and may let old2 go only after page 2.
TEST_P(EmptyGroupPagesTest, StillReadTheMembersFirstAndFinishOnTheLastPage)
{
    const auto pages = GetParam().pages;
    service.addOperation(QStringLiteral("get_group_paged_contacts"), [pages](OperationContext& context) {
        const int page = context.request.data.value(QStringLiteral("page")).toInt();
        QVariantList users;
        for (const QString& id : pages.at(page - 1).first)
            users << context.state.userObject(*context.state.userById(id));
        return OperationReply::success({{QStringLiteral("kivo_users"), users},
                                        {QStringLiteral("current_page"), page},
                                        {QStringLiteral("total_pages"), pages.at(page - 1).second}});
    });
    storeGroup(QStringLiteral("g100"));
    storeMember(QStringLiteral("u101"), QStringLiteral("g100"));
    storeMember(QStringLiteral("old2"), QStringLiteral("g100"));

    client->getGroupContacts(QStringLiteral("g100"));
    ASSERT_TRUE(waitFor([&] { return !heard.groupContacts.empty(); }));
    processEventsFor(50);
    EXPECT_EQ(service.requestCount(QStringLiteral("get_group_paged_contacts")), int(pages.size()));
    EXPECT_TRUE(heard.added.empty()) << "Bob was a member before the first page";
    EXPECT_EQ(ids(heard.changed), GetParam().leaving);
    EXPECT_FALSE(memberIds(QStringLiteral("g100")).contains(QStringLiteral("old2")));
    EXPECT_EQ(heard.groupContacts, std::vector<QString>{QStringLiteral("g100")});
}

// In the last case the one reply says there are 0 pages and lists nobody: the client stops after
// that single request, takes the download as complete, and both stored members leave. The names
// become part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Pages, EmptyGroupPagesTest,
    ::testing::Values(
        EmptyPages{"EmptyFirstPage", {{{}, 2}, {{QStringLiteral("u101")}, 2}}, {QStringLiteral("old2")}},
        EmptyPages{"EmptyLastPage", {{{QStringLiteral("u101")}, 2}, {{}, 2}}, {QStringLiteral("old2")}},
        EmptyPages{"NoPagesAtAll", {{{}, 0}}, {QStringLiteral("u101"), QStringLiteral("old2")}}),
    [](const ::testing::TestParamInfo<EmptyPages>& info) { return std::string(info.param.name); });

// Keeps old3 as a marker: a completed download would remove that membership, so finding it
// afterwards shows that the client did not act on a partial list.
class GroupMembersTest : public GroupContactsTest
{
protected:
    // n0, n1, n2 in g100 on the service; old3 a stored member the service no longer lists.
    void SetUp() override
    {
        GroupContactsTest::SetUp();
        service.withState([](ServiceState& state) {
            for (int i = 0; i < 3; ++i) {
                TestUser user;
                user.kivoId = QStringLiteral("n%1").arg(i);
                user.email = user.kivoId + QStringLiteral("@example.test");
                user.password = QStringLiteral("pw");
                user.firstName = user.kivoId;
                user.lastName = QStringLiteral("Member");
                user.groups << QStringLiteral("g100");
                state.addUser(user);
            }
        });
        storeGroup(QStringLiteral("g100"));
        storeMember(QStringLiteral("old3"), QStringLiteral("g100"));
    }

    QList<int> requestedPages()
    {
        QList<int> pages;
        for (const HttpRequest& request : service.requests(QStringLiteral("get_group_paged_contacts")))
            pages << request.data.value(QStringLiteral("page")).toInt();
        return pages;
    }
};

// Page 1 has to succeed and page 2 has to fail, so the 503 is set only once the first request has
// arrived. old3 is missing from page 1, but page 2 might have named it; without that page the
// client cannot tell, and nobody may be removed.
TEST_F(GroupMembersTest, AFailedPageEndsTheDownloadWithoutRemovingAnyone)
{
    client->getGroupContactsPaged(QStringLiteral("g100"), 1, 2);
    ASSERT_TRUE(
        waitFor([&] { return service.requestCount(QStringLiteral("get_group_paged_contacts")) == 1; }));
    // The client asks for the next page only after this thread handled the first reply.
    service.addFault(QStringLiteral("get_group_paged_contacts"), Fault::httpStatus(503));
    ASSERT_TRUE(
        waitFor([&] { return service.requestCount(QStringLiteral("get_group_paged_contacts")) == 2; }));
    ASSERT_TRUE(waitUntilIdle());
    processEventsFor(50);
    EXPECT_TRUE(heard.groupContacts.empty());
    EXPECT_TRUE(memberIds(QStringLiteral("g100")).contains(QStringLiteral("old3")));
}

// A page that cannot be stored keeps nothing of it and ends the download:
// nobody joins, nobody leaves, nobody is told.
TEST_F(GroupMembersTest, APageThatCannotBeStoredChangesNoMembership)
{
    // SQLite's ABORT undoes only the statement that failed and keeps earlier ones of the same
    // transaction. That n0's user row is missing at the end therefore shows that the client gave
    // up the whole page and did not just skip n1.
    sql(QStringLiteral("CREATE TRIGGER refuse_membership BEFORE INSERT ON user_group "
                       "WHEN NEW.user_kivo_id = 'n1' BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    client->getGroupContacts(QStringLiteral("g100"));
    ASSERT_TRUE(waitFor([&] { return LogCapture::instance().contains(QStringLiteral("Cannot store page 1")); }));
    // The test waits for the log line, then lets the queued jobs run, so that a late report would
    // be heard before the checks for silence.
    ASSERT_TRUE(drainGuiThreadJobs());
    EXPECT_TRUE(heard.groupContacts.empty());
    EXPECT_TRUE(heard.added.empty());
    EXPECT_TRUE(heard.changed.empty());
    EXPECT_EQ(memberIds(QStringLiteral("g100")), QSet<QString>{QStringLiteral("old3")});
    EXPECT_TRUE(stored(QStringLiteral("n0")).kivoId.isEmpty());
    EXPECT_EQ(requestedPages(), QList<int>{1});
}

// The service answers each request as if page 1 had been asked for. A client that simply asked for
// the page after the one it received would request page 2 again and again; this one has to notice
// that the reply to 2 says 1, and give up.
TEST_F(GroupMembersTest, AServerThatAnswersTheSamePageAgainEndsTheDownload)
{
    service.addOperation(QStringLiteral("get_group_paged_contacts"), [](OperationContext& context) {
        HttpRequest request = context.request;
        request.data.insert(QStringLiteral("page"), 1);
        OperationContext first(request, context.state);
        return getGroupPagedContacts(first);
    });
    client->getGroupContactsPaged(QStringLiteral("g100"), 1, 2);
    ASSERT_TRUE(waitFor([&] {
        return LogCapture::instance().contains(QStringLiteral("The server answered page 1 for page 2"));
    }));
    ASSERT_TRUE(waitUntilIdle());
    processEventsFor(100);
    EXPECT_EQ(requestedPages(), (QList<int>{1, 2}));
    EXPECT_TRUE(heard.groupContacts.empty());
    EXPECT_TRUE(memberIds(QStringLiteral("g100")).contains(QStringLiteral("old3"))) << "no pass was complete";
}

// With a limit of 2 the client asks for pages 1 and 2 and stops before page 3. Reaching the limit
// does not count as the end of the list, so no finish is reported.
TEST_F(GroupMembersTest, ADownloadAsksForNoMorePagesThanTheLimit)
{
    client->setPageLimit(2);
    service.addOperation(QStringLiteral("get_group_paged_contacts"), [](OperationContext& context) {
        return withAnotherPage(getGroupPagedContacts(context));
    });
    client->getGroupContactsPaged(QStringLiteral("g100"), 1, 1);
    ASSERT_TRUE(waitFor([&] { return LogCapture::instance().contains(QStringLiteral("reached 2 pages")); }));
    ASSERT_TRUE(waitUntilIdle());
    processEventsFor(100);
    EXPECT_EQ(requestedPages(), (QList<int>{1, 2}));
    EXPECT_TRUE(heard.groupContacts.empty());
}

TEST_F(GroupContactsTest, JoiningAndLeavingReachTheServiceAndReportTheirOutcome)
{
    service.withState([](ServiceState& state) {
        state.addGroup({QStringLiteral("g200"), QStringLiteral("Surgery"), QStringLiteral("SUR")});
    });
    std::vector<std::tuple<QString, int, int>> finished;
    QObject::connect(
        client.get(), &WebClient::updateGroupMembershipFinished,
        [&](const QString& id, int operation, int code) { finished.emplace_back(id, operation, code); });
    const auto aliceGroups = [&] {
        return service.withState(
            [](ServiceState& state) { return state.userById(QStringLiteral("u100"))->groups; });
    };

    client->updateGroupMembership(QStringLiteral("g200"), WebClient::JoinGroup);
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }));
    EXPECT_TRUE(aliceGroups().contains(QStringLiteral("g200")));
    client->updateGroupMembership(QStringLiteral("g200"), WebClient::LeaveGroup);
    ASSERT_TRUE(waitFor([&] { return finished.size() == 2; }));
    EXPECT_FALSE(aliceGroups().contains(QStringLiteral("g200")));
    // Has to be read before the join of g999 is sent, since last() would then return that request.
    const QVariantMap sent = service.requests(QStringLiteral("update_group_membership"))
                                 .last()
                                 .data.value(QStringLiteral("groups"))
                                 .toList()
                                 .first()
                                 .toMap();
    EXPECT_EQ(sent.value(QStringLiteral("operation")), QStringLiteral("leave"));
    client->updateGroupMembership(QStringLiteral("g999"), WebClient::JoinGroup);
    ASSERT_TRUE(waitFor([&] { return finished.size() == 3; }));
    // Each entry is group id, operation and code: joining shows as 0 and leaving as 1, code 0 is
    // success, and 103 comes back for g999, which the test does not add to the service.
    EXPECT_EQ(finished[0], std::make_tuple(QStringLiteral("g200"), 0, 0));
    EXPECT_EQ(finished[1], std::make_tuple(QStringLiteral("g200"), 1, 0));
    EXPECT_EQ(finished[2], std::make_tuple(QStringLiteral("g999"), 0, 103));
}

} // namespace
} // namespace kivo::test
