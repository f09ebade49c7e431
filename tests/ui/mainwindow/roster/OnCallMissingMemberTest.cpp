// A member the user table does not hold yet: fetched from the local test
// service through the web client, and the list rebuilt once it is stored.
#include "ContactsFixture.h"
#include "OnCallFixture.h"

#include <QTest>
#include <QTimer>

namespace kivo::test {
namespace {

// Bob (u101) is on the service but not in Alice's database; he is on call
// Fridays 08:00-18:00 in "OC9".
const char* const missingMemberJson = R"([{
  "kivo_id": "OC9", "name": "Lab on call",
  "shifts": [{"name": "Day", "start_date": "2024-01-01", "end_date": "2024-12-31", "primary_members": ["u101"],
              "schedules": [{"enabled": true, "week_day": "Fri", "start_time": "08:00", "end_time": "18:00"}]}]
}])";

class OnCallMissingMemberTest : public ContactsTest
{
protected:
    // The base SetUp runs first because db() and client, used below, belong to it. The group cache
    // is emptied before the save, so nothing left by an earlier test answers for "OC9".
    void SetUp() override
    {
        ContactsTest::SetUp();
        OnCallGroupsDao::clearCache();
        ASSERT_FALSE(onCallGroups(missingMemberJson).isEmpty());
        ASSERT_TRUE(OnCallGroupsDao::save(onCallGroups(missingMemberJson), db()));
        frame = std::make_unique<OnCallGroupUserListFrame>();
        // 15 March 2024 is a Friday and 10:00 lies within 08:00-18:00, so u101 is on call at this
        // fixed time whatever day the test runs.
        frame->setClock([] { return at(2024, 3, 15, 10); });
        frame->setWebClient(client.get());
        frame->setGroup(onCallGroup(QStringLiteral("OC9")));
        frame->resize(380, 600);
        // Drops what the setup logged, so the error looked for later comes from the test body.
        LogCapture::instance().clear();
    }

    void TearDown() override
    {
        // The frame goes while the client it was given is still there.
        frame.reset();
        OnCallGroupsDao::clearCache();
        ContactsTest::TearDown();
    }

    int contactInfoRequests() { return service.requestCount(QStringLiteral("get_contact_info")); }

    std::unique_ptr<OnCallGroupUserListFrame> frame;
};

TEST_F(OnCallMissingMemberTest, IsFetchedOnceAndListedWhenStored)
{
    // The answer is held until releaseHeld(), which gives the refreshes below a request still in
    // flight.
    service.addFault(QStringLiteral("get_contact_info"), Fault::hold());
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    frame->setSelectedDate(QDate(2024, 3, 15));
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                QStringLiteral("Could not select() KivoUser with kivo_id \"u101\" of OnCall group:")));
    EXPECT_EQ(frame->missingMembers(), QSet<QString>{QStringLiteral("u101")});
    EXPECT_EQ(order(*frame), QStringList{"-"}) << "nobody listed is on call";

    // Refreshes before the answer ask nothing more.
    ASSERT_TRUE(waitFor([&] { return contactInfoRequests() == 1; }));
    frame->resetModel();
    frame->resetModel();
    service.releaseHeld(QStringLiteral("get_contact_info"));
    // The stored user brings the list round by itself; no refresh is called between the release
    // and this wait.
    ASSERT_TRUE(waitFor([&] { return order(*frame) == QStringList{"u101"}; }));
    EXPECT_EQ(contactInfoRequests(), 1);
    const HttpRequest request = service.requests(QStringLiteral("get_contact_info")).first();
    EXPECT_EQ(request.data.value(QStringLiteral("kivo_id")), QStringLiteral("u101"));
    EXPECT_EQ(request.data.value(QStringLiteral("reason")), QStringLiteral("OnCall list display"));
    EXPECT_TRUE(frame->missingMembers().isEmpty());
    EXPECT_EQ(frame->rows().first().displayName, stored(QStringLiteral("u101")).displayName());

    // With u101 stored, a further rebuild has nobody left to fetch. The count is read once idle,
    // so a late request would still show in it.
    frame->resetModel();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(contactInfoRequests(), 1);
}

TEST_F(OnCallMissingMemberTest, StoredWhileHiddenIsShownAtTheNextRefresh)
{
    frame->setSelectedDate(QDate(2024, 3, 15)); // set up while hidden, as the roster does
    // The fetch goes out although the frame is not shown, but the stored row alone does not
    // rebuild the hidden list: it still reads "-" below.
    ASSERT_TRUE(waitFor([&] { return !stored(QStringLiteral("u101")).kivoId.isEmpty(); }));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(order(*frame), QStringList{"-"});

    // A short interval lets the refresh timer fire within the wait.
    frame->refreshTimer()->setInterval(10);
    frame->show();
    ASSERT_TRUE(waitFor([&] { return order(*frame) == QStringList{"u101"}; }));
    EXPECT_EQ(contactInfoRequests(), 1);
}

TEST_F(OnCallMissingMemberTest, AFailedFetchLeavesTheMemberOutAndIsAskedAgainLater)
{
    service.addFault(QStringLiteral("get_contact_info"), Fault::jsonError(40, QStringLiteral("No such user")));
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    frame->setSelectedDate(QDate(2024, 3, 15));
    ASSERT_TRUE(waitFor([&] { return contactInfoRequests() == 1; }));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(order(*frame), QStringList{"-"});
    EXPECT_EQ(frame->missingMembers(), QSet<QString>{QStringLiteral("u101")});

    // The error has ended the first request and left u101 missing, so this rebuild may ask again;
    // in the first test the same call during an open request asks nothing.
    frame->resetModel();
    ASSERT_TRUE(waitFor([&] { return contactInfoRequests() == 2; }));
}

} // namespace
} // namespace kivo::test
