// What each service sends and how it answers its caller, on a web client
// that records the requests; the services against the real desktop web
// client and the test service are tested with the web client.
#include "duvoz/duvoz/web/KxAmIKivoUserWebService.h"
#include "duvoz/duvoz/web/KxDeletePersonalContactWebService.h"
#include "duvoz/duvoz/web/KxGetContactInfoWebService.h"
#include "duvoz/duvoz/web/KxGetContactPubKeyWebService.h"
#include "duvoz/duvoz/web/KxGetPresenceStatusWebService.h"
#include "duvoz/duvoz/web/KxSendMessageWebService.h"

#include "../util/FakePlatformHooks.h"
#include "LogCapture.h"
#include "RecordingWebClient.h"
#include "VerboseLogs.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

using namespace kivo::test;
using kx::Json;
using namespace kx::web;

namespace {

// googletest builds a new fixture for each test, so recorded requests do not carry over. The
// removed contacts, the log capture and the default client are shared by the whole process and
// have to be reset by hand.
class KxWebServicesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // These two outlive a test, so a removed contact or log line left by an earlier one could
        // make a later check pass or fail wrongly.
        hooks::removedContacts.clear();
        LogCapture::instance().clear();
    }
    // The client is a member and is destroyed after TearDown, so the default pointer has to be
    // dropped here or it would dangle into the next test.
    void TearDown() override { WebClient::setDefaultInstance(nullptr); }

    // Outlives the locals of a test body. Recorded callbacks hold references to those locals, so a
    // request must be answered inside the body, not from TearDown.
    RecordingWebClient client;
    VerboseLogs verbose;
};

// The names of an object's own members, in order.
std::vector<std::string> keysOf(const Json& object)
{
    // The order is the one the object iterates in. The tests write their expected names
    // alphabetically and so depend on Json keeping its keys sorted.
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

// The client is chosen when the service is constructed. The default is therefore installed first,
// and the second check leaves it in place to show that a client passed in wins over it.
TEST_F(KxWebServicesTest, ServicesUseTheDefaultClientUnlessGivenOne)
{
    RecordingWebClient other;
    WebClient::setDefaultInstance(&client);
    EXPECT_EQ(GetContactInfoWebService().webClient(), &client);
    EXPECT_EQ(GetContactInfoWebService(&other).webClient(), &other);
}

// A service with no web client at all answers at once instead of leaving
// its caller waiting.
TEST_F(KxWebServicesTest, WithoutAWebClientTheCallerHearsAnError)
{
    // No default is installed at this point, so the service is built with a null client. The
    // assertion is logged by the constructor, before any call, and does not end the program.
    GetContactInfoWebService service;
    EXPECT_TRUE(
        LogCapture::instance().contains(QsLogging::FatalLevel, "Assertion failed: m_webClient != nullptr"));
    // The count is read straight after call() returns: with no client there is nobody who could
    // answer later, so the error has to arrive during the call itself.
    int calls = 0;
    KivoWebError heard;
    service.call({"k-1", "", "", ""}, [&](const KivoWebError& error) {
        ++calls;
        heard = error;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(heard.status(), KivoWebError::ApplicationErrorStatus);
}

TEST_F(KxWebServicesTest, ContactInfoSendsOnlyTheFieldsGiven)
{
    // An empty text counts as not given and its key is left out, not sent as "". The second row
    // gives nothing at all and still sends a request, one without members.
    const struct
    {
        GetContactInfoWebService::Request request;
        std::vector<std::string> keys;
    } cases[] = {
        {{"k-1", "", "", ""}, {"kivo_id"}},
        {{"", "", "", ""}, {}},
        {{"", "a@b.example", "+15550100", ""}, {"email", "mobile"}},
        {{"k-1", "a@b.example", "+15550100", "CN user"}, {"email", "kivo_id", "mobile", "reason"}},
    };
    GetContactInfoWebService service(&client);
    // The rows share one client, and last() is the request of the current row. Neighbouring rows
    // expect different keys, so from the second row on a call that sent nothing would be caught by
    // the keys of the row before.
    for (const auto& c : cases) {
        service.call(c.request, [](const KivoWebError&) {});
        EXPECT_EQ(client.last().path, "/services/get_contact_info");
        EXPECT_EQ(client.last().server, WebClient::WebServer);
        EXPECT_EQ(keysOf(client.last().data), c.keys);
    }
    EXPECT_EQ(client.last().data["reason"], "CN user");
}

TEST_F(KxWebServicesTest, SendMessageCarriesSortedHeadersAndTheTwoCopies)
{
    SendMessageWebService service(&client);
    // The headers are given out of order on purpose: X-hash, X-conversation-uuid, X-a go in, and
    // X-a, X-conversation-uuid, X-hash are expected out.
    service.call("k-2", "Ym9keQ==", "application/octet-stream", "call-1",
                 {{"X-hash", "abc"}, {"X-conversation-uuid", "conv-1"}, {"X-a", "1"}},
                 [](const KivoWebError&) {});
    // Refers into the client's vector of requests, which the next call may reallocate. The checks
    // after further calls therefore ask last() again.
    const Json& data = client.last().data;
    EXPECT_EQ(client.last().path, "/services/kivo_message_to_kivo_user");
    EXPECT_EQ(data["recipient_kivo_id"], "k-2");
    EXPECT_EQ(data["call_id"], "call-1");
    EXPECT_EQ(data["content_type"], "application/octet-stream");
    EXPECT_EQ(data["body"], "Ym9keQ==");
    // An array of header and value pairs, not an object keyed by name. Arrays compare element by
    // element, so this checks the sorting too.
    EXPECT_EQ(data["sip_headers"], Json::parse(R"([{"header":"X-a","value":"1"},
        {"header":"X-conversation-uuid","value":"conv-1"},{"header":"X-hash","value":"abc"}])"));
    // These are copies: the same two headers are still present in sip_headers above.
    EXPECT_EQ(data["conversation_id"], "conv-1");
    EXPECT_EQ(data["xhash"], "abc");
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::DebugLevel, "Sending message call-1 to k-2"));

    // Only the exact names are copied to the top.
    service.call("k-2", "b", "text/plain", "call-2", {{"x-hash", "abc"}, {"X-Conversation-Uuid", "c"}},
                 [](const KivoWebError&) {});
    EXPECT_EQ(client.last().data["sip_headers"].size(), 2u);
    EXPECT_FALSE(client.last().data.contains("xhash"));
    EXPECT_FALSE(client.last().data.contains("conversation_id"));

    // Without headers the sip_headers member is missing altogether, not sent as an empty array.
    service.call("k-2", "b", "text/plain", "call-3", {}, [](const KivoWebError&) {});
    EXPECT_EQ(keysOf(client.last().data),
              (std::vector<std::string>{"body", "call_id", "content_type", "recipient_kivo_id"}));
}

TEST_F(KxWebServicesTest, AmIKivoUserSendsTheDeviceAndReadsTheAccount)
{
    // The device name comes from the platform hook, not from the request. SetUp does not reset it,
    // so a test that depends on the name has to set it itself.
    hooks::deviceName = "ward-pc-3";
    AmIKivoUserWebService service(&client);
    const AmIKivoUserWebService::Request request{"k-me", "Europe/Oslo", "+0100",    "kivoDesktop", "2.0.0",
                                                 88,     "Linux",       "Debian 12"};
    // The service stamps the request itself, so the exact value is unknown. It is bracketed by
    // clock readings before and after the call, with equality allowed because they may fall in the
    // same second.
    const std::time_t before = std::time(nullptr);
    int calls = 0;
    AmIKivoUserWebService::Response heard;
    service.call(request, [&](const KivoWebError& error, const AmIKivoUserWebService::Response& response) {
        ++calls;
        EXPECT_TRUE(error.isSuccess());
        heard = response;
    });
    const Json& data = client.last().data;
    EXPECT_EQ(client.last().path, "/services/ami_kivo_user");
    EXPECT_EQ(data["my_id"], "k-me");
    EXPECT_EQ(data["timezone"], "Europe/Oslo");
    EXPECT_EQ(data["timezone_utc_offset"], "+0100");
    EXPECT_EQ(data["app_name"], "kivoDesktop");
    EXPECT_EQ(data["app_version"], "2.0.0");
    EXPECT_EQ(data["build_number"], 88);
    EXPECT_EQ(data["app_platform"], "Linux");
    EXPECT_EQ(data["os_version"], "Debian 12");
    EXPECT_EQ(data["device_name"], "ward-pc-3");
    ASSERT_TRUE(data["timestamp"].is_number_integer());
    EXPECT_GE(data["timestamp"].get<int64_t>(), before);
    EXPECT_LE(data["timestamp"].get<int64_t>(), std::time(nullptr));

    // The nested primary_group is flattened in the response: its name becomes primaryGroupName and
    // its sso_authentication primaryGroupSsoAuthentication.
    client.answerLast(KivoWebError(200),
                      Json::parse(R"({"first_name":"Ada","middle_name":"B","last_name":"Cole",
        "primary_email":"ada@clinic.example","title":"Dr","kivo_id":"k-7","thumb_url":"https://x/t.png",
        "primary_group":{"name":"Cardiology","sso_authentication":true}})"));
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(heard.firstName, "Ada");
    EXPECT_EQ(heard.middleName, "B");
    EXPECT_EQ(heard.lastName, "Cole");
    EXPECT_EQ(heard.primaryEmail, "ada@clinic.example");
    EXPECT_EQ(heard.title, "Dr");
    EXPECT_EQ(heard.kivoId, "k-7");
    EXPECT_EQ(heard.thumbUrl, "https://x/t.png");
    EXPECT_EQ(heard.primaryGroupName, "Cardiology");
    EXPECT_TRUE(heard.primaryGroupSsoAuthentication);

    // A failed call reports an empty account, whatever data came along.
    service.call(request, [&](const KivoWebError& error, const AmIKivoUserWebService::Response& response) {
        ++calls;
        EXPECT_EQ(error.status(), 404);
        heard = response;
    });
    // At this point heard still holds k-7 and a true flag from the first answer, and the reply
    // offers k-7 again. Empty values can therefore only come from the callback being handed an
    // empty account.
    client.answerLast(KivoWebError(404), Json{{"kivo_id", "k-7"}});
    ASSERT_EQ(calls, 2);
    EXPECT_TRUE(heard.kivoId.empty());
    EXPECT_FALSE(heard.primaryGroupSsoAuthentication);
}

TEST_F(KxWebServicesTest, DeletedPersonalContactIsForgottenOnlyAfterSuccess)
{
    // Filled in the order of the replies, not of the requests: k-6 is answered first, so its error
    // is heard[0] and the success for k-5 is heard[1].
    std::vector<KivoWebError> heard;
    {
        // The request keeps what its reply needs: the service may go at once.
        DeletePersonalContactWebService service(&client);
        service.call("k-5", [&](const KivoWebError& error) { heard.push_back(error); });
        service.call("k-6", [&](const KivoWebError& error) { heard.push_back(error); });
    }
    EXPECT_EQ(client.requests.at(0).path, "/services/delete_personal_contact");
    EXPECT_EQ(client.requests.at(0).data, (Json{{"kivo_id", "k-5"}}));

    // Request 1 is k-6. Its refusal must leave the contact in place, which is checked before the
    // success for k-5 adds an entry to the same list.
    client.answer(1, KivoWebError(12, "Not your contact"));
    EXPECT_TRUE(hooks::removedContacts.empty());
    client.answer(0, KivoWebError(200), Json::object());
    EXPECT_EQ(hooks::removedContacts,
              (std::vector<std::pair<std::string, std::string>>{{"k-5", "delete personal contact"}}));
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].jsonError(), 12);
    EXPECT_TRUE(heard[1].isSuccess());
}

// Listeners handed over as pointers are held guarded: one destroyed before
// the reply hears nothing, and nothing touches its memory.
TEST_F(KxWebServicesTest, AListenerDestroyedBeforeTheReplyIsNotCalled)
{
    // onResult takes ownership of the error, which is gone when it returns, so the listener stores
    // a copy.
    struct Listener : GetContactInfoWebService::ResultCallback
    {
        void onResult(std::unique_ptr<KivoWebError> error) override { heard.push_back(*error); }
        std::vector<KivoWebError> heard;
    };
    GetContactInfoWebService service(&client);
    Listener kept;
    // On the heap, so that it can be destroyed between the request and the reply.
    auto gone = std::make_unique<Listener>();
    service.call({"k-1", "", "", ""}, &kept);
    service.call({"k-2", "", "", ""}, gone.get());
    gone.reset();
    // Destroying the listener does not withdraw its request. Both are still recorded, and request
    // 1 is answered like any other.
    client.answer(0, KivoWebError(404));
    client.answer(1, KivoWebError(200));
    ASSERT_EQ(kept.heard.size(), 1u);
    EXPECT_EQ(kept.heard[0].status(), 404);
}

TEST_F(KxWebServicesTest, PublicKeyListenerGetsTheErrorAndAnEmptyKey)
{
    // The members start at values the reply does not bring, so a callback that never ran cannot
    // pass for one that delivered an empty key.
    struct Listener : GetContactPubKeyWebService::ResultCallback
    {
        void onResult(std::unique_ptr<KivoWebError> error, const std::string& key) override
        {
            ++calls;
            status = error->status();
            publicKey = key;
        }
        int calls = 0;
        int status = 0;
        std::string publicKey = "unset";
    };
    GetContactPubKeyWebService service(&client);
    Listener listener;
    service.call("k-1", &listener);
    EXPECT_EQ(client.last().path, "/services/get_contact_pubkey");
    EXPECT_EQ(client.last().data, (Json{{"kivo_id", "k-1"}}));
    client.answerLast(KivoWebError(-3));
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(listener.status, -3);
    EXPECT_EQ(listener.publicKey, "");
}

TEST_F(KxWebServicesTest, PresenceCallPassesTheCancellationOn)
{
    GetPresenceStatusWebService service(&client);
    bool cancelled = false;
    int calls = 0;
    // The third argument is a question, not a value: it reads the flag by reference whenever it is
    // asked. The flag is false when the request is sent and true when the answer comes, so even a
    // successful reply is dropped.
    service.call(
        "k-1", [&](const KivoWebError&, const kx::Presence&) { ++calls; }, [&] { return cancelled; });
    EXPECT_EQ(client.last().path, "/services/get_presence_status");
    EXPECT_EQ(client.last().data, (Json{{"kivo_id", "k-1"}}));
    cancelled = true;
    client.answerLast(KivoWebError(200), Json{{"kivo_id", "k-1"}, {"presence_status", "online"}});
    EXPECT_EQ(calls, 0);

    // A failure touches nothing and hands over an empty presence.
    kx::Presence heard;
    // A non-empty start value, so that isEmpty() below shows that the callback really replaced it.
    heard.kivoId = "unset";
    service.call("k-1", [&](const KivoWebError& error, const kx::Presence& presence) {
        ++calls;
        EXPECT_EQ(error.status(), 500);
        heard = presence;
    });
    client.answerLast(KivoWebError(500));
    // Counts this second call alone, as the cancelled one never reached its callback.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(heard.isEmpty());
}

} // namespace
