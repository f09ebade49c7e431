// kxlib's video-session and on-call update services through the desktop web
// client against the test service.
#include "KxSignedInTest.h"

#include "duvoz/duvoz/web/KxGetOnCallGroupUpdatesWebService.h"
#include "duvoz/duvoz/web/KxRtcDeclineWebService.h"
#include "duvoz/duvoz/web/KxRtcInitiateWebService.h"
#include "duvoz/duvoz/web/KxRtcJoinWebService.h"
#include "duvoz/duvoz/web/KxRtcLeaveWebService.h"

namespace kivo::test {
namespace {

using kx::web::GetOnCallGroupUpdatesWebService;
using kx::web::RtcDeclineWebService;
using kx::web::RtcInitiateWebService;
using kx::web::RtcJoinWebService;
using kx::web::RtcLeaveWebService;
using KxError = kx::web::KivoWebError;

// What a session call ended with.
struct SessionOutcome
{
    int calls = 0;
    KxError error;
    std::string sessionId;
    std::string tokenId;

    // The callback holds a pointer to this object, so the object has to stay in place until the
    // reply has come. Counting the calls lets a test notice a second one.
    RtcInitiateWebService::Callback callback()
    {
        return [this](const KxError& e, const std::string& session, const std::string& token) {
            ++calls;
            error = e;
            sessionId = session;
            tokenId = token;
        };
    }
};

class SessionHeard : public RtcInitiateWebService::RequestListener
{
public:
    // A result always brings an error object, also on success, so a non-null error is the sign
    // that the reply has arrived. The listener takes over ownership of it.
    void onResult(std::unique_ptr<KxError> e, std::string session, std::string token) override
    {
        error = std::move(e);
        sessionId = std::move(session);
        tokenId = std::move(token);
    }
    std::unique_ptr<KxError> error;
    std::string sessionId;
    std::string tokenId;
};

class KxRtcServicesTest : public KxSignedInTest
{
protected:
    // The service object is a temporary and is gone at the end of its statement; outcome stays
    // alive because the function waits for the callback before it returns.
    SessionOutcome initiate(const std::string& calleeId)
    {
        SessionOutcome outcome;
        RtcInitiateWebService().call(calleeId, outcome.callback());
        EXPECT_TRUE(waitFor([&] { return outcome.calls > 0; }));
        return outcome;
    }

    // With no request recorded the index is -1, which gives a default entry and so an empty map.
    QVariantMap lastSent(const QString& operation)
    {
        return service.requests(operation).value(service.requestCount(operation) - 1).data;
    }
};

// Takes one session through its whole life. Each step waits for its reply before the next begins,
// because lastSent() looks only at the newest request of an operation.
TEST_F(KxRtcServicesTest, ASessionIsOpenedJoinedDeclinedAndLeft)
{
    const SessionOutcome opened = initiate("u101");
    ASSERT_TRUE(opened.error.isSuccess()) << opened.error.toString();
    EXPECT_EQ(opened.sessionId, "rtc-1");
    EXPECT_EQ(opened.tokenId, "token-u100-rtc-1");
    const QVariantMap sent = lastSent(QStringLiteral("rtc_initiate"));
    // The callees go out as a list even when there is only one.
    EXPECT_EQ(sent.value(QStringLiteral("callees")), QVariant(QVariantList{QStringLiteral("u101")}));
    EXPECT_EQ(sent.value(QStringLiteral("session_type")), QStringLiteral("video"));
    EXPECT_EQ(sent.value(QStringLiteral("reason")), QStringLiteral("adhoc"));
    EXPECT_EQ(sent.value(QStringLiteral("archive")), QVariant(false));
    EXPECT_EQ(sent.value(QStringLiteral("service_provider")), QStringLiteral("twilio"));

    // Through the listener of the base class, a join object joins.
    SessionHeard joined;
    RtcJoinWebService join;
    // The cast selects the call() of the base class that takes a listener. It needs a named
    // object, as a temporary cannot be bound to this reference type.
    static_cast<RtcInitiateWebService&>(join).call("rtc-1", &joined);
    ASSERT_TRUE(waitFor([&] { return joined.error != nullptr; }));
    EXPECT_TRUE(joined.error->isSuccess()) << joined.error->toString();
    EXPECT_EQ(joined.sessionId, "rtc-1");
    EXPECT_EQ(lastSent(QStringLiteral("rtc_join")).value(QStringLiteral("session_id")),
              QStringLiteral("rtc-1"));
    // The count is still 1 from the opening above, so the call through the base class did not open
    // a second session.
    EXPECT_EQ(service.requestCount(QStringLiteral("rtc_initiate")), 1);

    std::vector<KxError> heard;
    const auto record = [&heard](const KxError& error) { heard.push_back(error); };
    RtcDeclineWebService().call("rtc-1", "", record);
    ASSERT_TRUE(waitFor([&] { return heard.size() == 1; }));
    // An empty reason is left out of the request, not sent as an empty string.
    EXPECT_FALSE(lastSent(QStringLiteral("rtc_decline")).contains(QStringLiteral("reason")));
    RtcDeclineWebService().call("rtc-1", "busy", record);
    ASSERT_TRUE(waitFor([&] { return heard.size() == 2; }));
    EXPECT_EQ(lastSent(QStringLiteral("rtc_decline")).value(QStringLiteral("reason")),
              QStringLiteral("busy"));
    RtcLeaveWebService().call("rtc-1", record);
    ASSERT_TRUE(waitFor([&] { return heard.size() == 3; }));
    EXPECT_EQ(lastSent(QStringLiteral("rtc_leave")).value(QStringLiteral("session_id")),
              QStringLiteral("rtc-1"));
    // Runs before the refused leave below is added to heard, since that one is meant to fail.
    for (const KxError& error : heard)
        EXPECT_TRUE(error.isSuccess()) << error.toString();

    // Leave and decline pass the server's refusal on as it came.
    RtcLeaveWebService().call("rtc-99", record);
    ASSERT_TRUE(waitFor([&] { return heard.size() == 4; }));
    EXPECT_EQ(heard[3].jsonError(), 110);
}

TEST_F(KxRtcServicesTest, ASessionReplyWithoutItsIdsIsUnusable)
{
    const auto reply = [](const char* data) {
        // Wraps the data in the service's envelope: {"token_id": "t-1"} becomes
        // {"Message":{"Data":{"token_id": "t-1"}}}. Starting from a QByteArray makes the plus
        // signs join text, where two plain literals could not be added.
        return Fault::raw(200, "application/json", QByteArray(R"({"Message":{"Data":)") + data + "}}");
    };
    // The first two replies arrive with HTTP status 200 and are turned into JSON error 1 on the
    // client's side. When only the token is missing, the session id is still passed on, so a
    // caller has to look at the error and not at whether an id is there.
    const struct
    {
        const char* name;
        Fault fault;
        int status;
        int jsonError;
        const char* message;
        const char* sessionId;
    } cases[] = {
        {"no session id", reply(R"({"token_id": "t-1"})"), 200, 1,
         "Invalid response from webserver: session_id is missing", ""},
        {"no token", reply(R"({"session_id": "s-1"})"), 200, 1,
         "Invalid response from webserver: token_id is missing", "s-1"},
        {"server error", Fault::jsonError(103, QStringLiteral("No such user")), 200, 103, "No such user", ""},
        {"HTTP error", Fault::httpStatus(502), 502, 0, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.addFault(QStringLiteral("rtc_initiate"), c.fault);
        const SessionOutcome outcome = initiate("u101");
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error.status(), c.status);
        EXPECT_EQ(outcome.error.jsonError(), c.jsonError);
        // A null message means that the case does not fix the text of the error.
        if (c.message) {
            EXPECT_EQ(outcome.error.message(), c.message);
        }
        EXPECT_EQ(outcome.sessionId, c.sessionId);
        // Empty in the first case too, although that reply did carry the token "t-1".
        EXPECT_EQ(outcome.tokenId, "");
    }
}

TEST_F(KxRtcServicesTest, OnCallUpdatesNameTheCachedGroupsAndAlwaysAnswer)
{
    struct Heard
    {
        int calls = 0;
        KxError error;
        // Starts as true, the opposite of what the callbacks below deliver, so a false shows that
        // the callback has set it.
        bool hasUpdates = true;
    };
    // Returns the result of the wait so that the test itself can ASSERT on it. The callback refers
    // to heard, which therefore has to outlive the request.
    const auto ask = [](Heard& heard) {
        GetOnCallGroupUpdatesWebService().call([&heard](const KxError& error, bool hasUpdates) {
            ++heard.calls;
            heard.error = error;
            heard.hasUpdates = hasUpdates;
        });
        return waitFor([&] { return heard.calls > 0; });
    };

    Heard none;
    ASSERT_TRUE(ask(none));
    EXPECT_TRUE(none.error.isSuccess()) << none.error.toString();
    EXPECT_FALSE(none.hasUpdates);
    QVariantMap sent = lastSent(QStringLiteral("get_oncall_group_updates"));
    EXPECT_EQ(sent.value(QStringLiteral("reason")), QStringLiteral("view-oncall"));
    // toList() gives an empty list for a missing key as well, so the type is checked first: with
    // no groups cached, an empty list must still be sent.
    EXPECT_EQ(sent.value(QStringLiteral("oncall_groups")).type(), QVariant::List);
    EXPECT_TRUE(sent.value(QStringLiteral("oncall_groups")).toList().isEmpty());

    // Stamps past 32 bits go back as the server wrote them.
    ASSERT_TRUE(kx::KeyValueDao::insertOrUpdate(
        kx::OnCallGroupsDao::settingsKey(),
        R"([{"kivo_id": "g7", "last_updated_epoch": 1700000000123}, {"kivo_id": "g8", "last_updated_epoch": 5}])",
        *KxDatabase::database()));
    Heard two;
    ASSERT_TRUE(ask(two));
    sent = lastSent(QStringLiteral("get_oncall_group_updates"));
    const QVariantList groups = sent.value(QStringLiteral("oncall_groups")).toList();
    // ASSERT, because the lines below index into the list.
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].toMap().value(QStringLiteral("kivo_id")), QStringLiteral("g7"));
    EXPECT_EQ(groups[0].toMap().value(QStringLiteral("last_updated_epoch")).toLongLong(), 1700000000123LL);
    EXPECT_EQ(groups[1].toMap().value(QStringLiteral("kivo_id")), QStringLiteral("g8"));

    service.addFault(QStringLiteral("get_oncall_group_updates"), Fault::httpStatus(500));
    Heard failed;
    ASSERT_TRUE(ask(failed));
    // Waits a little longer after the first callback, so that a second one would still be counted.
    processEventsFor(50);
    EXPECT_EQ(failed.calls, 1);
    EXPECT_EQ(failed.error.status(), 500);
    EXPECT_FALSE(failed.hasUpdates);
}

} // namespace
} // namespace kivo::test
