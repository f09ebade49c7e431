/*
 * Checks how the web client shares one default instance, reports finished requests and turns raw
 * responses into replies. Making a client the default builds an outbox for it through a factory,
 * and replacing, clearing or destroying that client deletes the outbox again. The fixture installs
 * a factory whose outboxes write to a log in the fixture, so the tests can count them and see what
 * they were told. Responses are fed straight into the client's handler, with no network, and a
 * recorder keeps the error and data that come out. The default instance and the factory are
 * static, so each test has to leave them empty for the next.
 */
#include "duvoz/duvoz/web/KxWebClient.h"
#include "duvoz/duvoz/web/KxWebRequestOutbox.h"

#include "LogCapture.h"
#include "RecordingWebClient.h"
#include "VerboseLogs.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using namespace kivo::test;
using kx::Json;
using kx::web::KivoWebError;
using kx::web::WebClient;
using kx::web::WebRequestOutbox;

namespace {

// Outboxes the factory made, and what each was told.
struct OutboxLog
{
    int made = 0;
    int deleted = 0;
    // Pairs of network error and HTTP status, in the order they were reported.
    std::vector<std::pair<int, int>> finished;
    WebClient* lastClient = nullptr;
};

// Writes to a log it does not own. The log has to outlive the outbox, because the destructor still
// counts itself there; that is also how a test can see a deletion after the object is gone.
class RecordingOutbox : public WebRequestOutbox
{
public:
    explicit RecordingOutbox(OutboxLog& log) : m_log(log) { ++m_log.made; }
    ~RecordingOutbox() override { ++m_log.deleted; }
    void onRequestFinished(int networkError, int httpStatus) override
    {
        m_log.finished.emplace_back(networkError, httpStatus);
    }

private:
    OutboxLog& m_log;
};

class KxWebClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The factory captures the fixture, so it must not stay installed once the fixture is
        // destroyed. It is set before a test chooses a default, since that is the moment the
        // outbox is made.
        WebClient::setOutboxFactory([this](WebClient* client) {
            outboxes.lastClient = client;
            return std::make_unique<RecordingOutbox>(outboxes);
        });
        LogCapture::instance().clear();
    }
    void TearDown() override
    {
        // Clearing the default first deletes an outbox that is still there while the log it writes
        // to exists. The factory, which points into this fixture, goes next.
        WebClient::setDefaultInstance(nullptr);
        WebClient::setOutboxFactory(WebClient::OutboxFactory());
    }

    // What reached a reply function.
    struct Reply
    {
        int calls = 0;
        KivoWebError error;
        Json data;
    };
    // The returned function holds a reference, so the Reply must live until the last answer. Calls
    // add up over several answers, while error and data are those of the latest.
    static WebClient::ReplyFunction recordInto(Reply& reply)
    {
        return [&reply](const KivoWebError& error, const Json& data) {
            ++reply.calls;
            reply.error = error;
            reply.data = data;
        };
    }

    OutboxLog outboxes;
    VerboseLogs verbose;
};

TEST_F(KxWebClientTest, DefaultInstanceOwnsOneOutbox)
{
    // Holds because each test's TearDown clears the static default.
    EXPECT_EQ(WebClient::defaultInstance(), nullptr);
    EXPECT_EQ(WebClient::defaultOutbox(), nullptr);
    WebClient::setDefaultInstance(nullptr); // nothing to delete
    EXPECT_EQ(outboxes.deleted, 0);

    auto client = std::make_unique<RecordingWebClient>();
    WebClient::setDefaultInstance(client.get());
    EXPECT_EQ(WebClient::defaultInstance(), client.get());
    ASSERT_NE(WebClient::defaultOutbox(), nullptr);
    EXPECT_EQ(outboxes.made, 1);
    EXPECT_EQ(outboxes.lastClient, client.get());

    // Another client's life leaves the default and its outbox alone.
    {
        // This client is not the default, so its finished request is not reported, and its
        // destruction at the end of the block deletes no outbox.
        RecordingWebClient other;
        other.onRequestFinished(0, 200);
    }
    EXPECT_EQ(WebClient::defaultInstance(), client.get());
    EXPECT_EQ(outboxes.deleted, 0);
    EXPECT_TRUE(outboxes.finished.empty());

    // The outbox receives both numbers as given and in order, for failures as well as successes.
    client->onRequestFinished(0, 200);
    client->onRequestFinished(-99, 0);
    EXPECT_EQ(outboxes.finished, (std::vector<std::pair<int, int>>{{0, 200}, {-99, 0}}));

    WebClient::setDefaultInstance(nullptr);
    EXPECT_EQ(WebClient::defaultInstance(), nullptr);
    EXPECT_EQ(WebClient::defaultOutbox(), nullptr);
    EXPECT_EQ(outboxes.deleted, 1);
}

// The client's destructor withdraws it as the default, so no caller of defaultInstance() is left
// with a dangling pointer.
TEST_F(KxWebClientTest, DestroyingTheDefaultTakesItsOutboxAlong)
{
    auto client = std::make_unique<RecordingWebClient>();
    WebClient::setDefaultInstance(client.get());
    client.reset();
    EXPECT_EQ(WebClient::defaultInstance(), nullptr);
    EXPECT_EQ(WebClient::defaultOutbox(), nullptr);
    EXPECT_EQ(outboxes.made, 1);
    EXPECT_EQ(outboxes.deleted, 1);
}

// A new default gets an outbox of its own; the old one, bound to the old
// client, is gone first.
TEST_F(KxWebClientTest, ANewDefaultGetsANewOutbox)
{
    RecordingWebClient first;
    RecordingWebClient second;
    WebClient::setDefaultInstance(&first);
    WebClient::setDefaultInstance(&second);
    EXPECT_EQ(outboxes.made, 2);
    EXPECT_EQ(outboxes.deleted, 1);
    EXPECT_EQ(outboxes.lastClient, &second);
    first.onRequestFinished(0, 200); // no longer the default
    EXPECT_TRUE(outboxes.finished.empty());
}

// The factory is replaced by an empty function before the default is set. A default client without
// an outbox is a valid state, so reporting a finished request has to cope with it.
TEST_F(KxWebClientTest, WithoutAFactoryThereIsNoOutbox)
{
    WebClient::setOutboxFactory(WebClient::OutboxFactory());
    RecordingWebClient client;
    WebClient::setDefaultInstance(&client);
    EXPECT_EQ(WebClient::defaultOutbox(), nullptr);
    client.onRequestFinished(0, 200); // nobody to tell, no crash
}

TEST_F(KxWebClientTest, IsCancelledOnlyWhenSetAndTrue)
{
    EXPECT_FALSE(WebClient::isCancelled(WebClient::IsCancelled()));
    EXPECT_FALSE(WebClient::isCancelled([] { return false; }));
    EXPECT_TRUE(WebClient::isCancelled([] { return true; }));
}

// The rows pin down how transport, HTTP and server errors merge into one KivoWebError. A network
// error becomes a negative status: 1 gives -1, and -5 stays -5. Otherwise the status is the HTTP
// one, and an error object sets jsonError, with the text "12" read as 12. Data is passed on with
// 200 but not with 500. A body that is not JSON gives null data and no error.
TEST_F(KxWebClientTest, HandlePostJsonResponseReadsTheEnvelope)
{
    const struct
    {
        const char* name;
        int networkError;
        int httpStatus;
        const char* body;
        int status;
        int jsonError;
        const char* message;
        Json data;
    } cases[] = {
        {"data", 0, 200, R"({"Message":{"Data":{"a":1}}})", 200, 0, "", Json{{"a", 1}}},
        {"data on another status", 0, 500, R"({"Message":{"Data":{"a":1}}})", 500, 0, "", Json()},
        {"code as text", 0, 200, R"({"Message":{"Error":{"error_code":"12","error_msg":"No such user"}}})",
         200, 12, "No such user", Json()},
        {"code as number", 0, 200, R"({"Message":{"Error":{"error_code":103,"error_msg":"Gone"}}})", 200, 103,
         "Gone", Json()},
        {"neither", 0, 200, R"({"Message":{}})", 200, 0, "", Json()},
        {"not JSON", 0, 200, "<html>", 200, 0, "", Json()},
        // An error object never reads as a success.
        {"code missing", 0, 200, R"({"Message":{"Error":{"error_msg":"Odd"}}})", 200, -1, "Odd", Json()},
        {"code not a number", 0, 200, R"({"Message":{"Error":{"error_code":"x1","error_msg":"Odd"}}})", 200,
         -1, "Odd", Json()},
        {"code zero", 0, 200, R"({"Message":{"Error":{"error_code":0,"error_msg":""}}})", 200, -1, "",
         Json()},
        // Transport errors arrive as Qt numbers them and are kept negated.
        {"network", 1, 0, "", -1, 0, "Connection refused", Json()},
        {"network negated already", -5, 0, "", -5, 0, "Connection refused", Json()},
    };
    RecordingWebClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply;
        // The transport's text serves as the message for a network failure; for server errors the
        // message comes from error_msg in the body.
        const std::string errorText = c.networkError ? "Connection refused" : "";
        client.handlePostJsonResponse(c.networkError, errorText, c.httpStatus, c.body, recordInto(reply),
                                      WebClient::IsCancelled());
        ASSERT_EQ(reply.calls, 1);
        EXPECT_EQ(reply.error.status(), c.status);
        EXPECT_EQ(reply.error.jsonError(), c.jsonError);
        EXPECT_EQ(reply.error.message(), c.message);
        EXPECT_EQ(reply.data, c.data);
    }
}

TEST_F(KxWebClientTest, HandlePostJsonResponseTellsTheOutboxOfTheDefaultOnly)
{
    RecordingWebClient client;
    Reply reply;
    client.handlePostJsonResponse(0, "", 200, R"({"Message":{"Data":{}}})", recordInto(reply), {});
    EXPECT_TRUE(outboxes.finished.empty());

    // The same client is told apart by its role alone: once it is the default, the next response
    // reaches the outbox. The outbox gets the network error as Qt numbers it, 7, not the negated
    // status that the reply function sees.
    WebClient::setDefaultInstance(&client);
    client.handlePostJsonResponse(7, "", 0, "", recordInto(reply), {});
    EXPECT_EQ(outboxes.finished, (std::vector<std::pair<int, int>>{{7, 0}}));
}

// The client is the default here, so the outbox would normally hear of the response. A cancelled
// request is dropped before both the reply function and the outbox, and leaves just a warning in
// the log.
TEST_F(KxWebClientTest, ACancelledReplyReachesNobody)
{
    RecordingWebClient client;
    WebClient::setDefaultInstance(&client);
    Reply reply;
    client.handlePostJsonResponse(0, "", 200, R"({"Message":{"Data":{}}})", recordInto(reply),
                                  [] { return true; });
    EXPECT_EQ(reply.calls, 0);
    EXPECT_TRUE(outboxes.finished.empty());
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::WarnLevel,
                                                "Ignoring response because the request was cancelled"));
}

// A client without multipart support to any URL still ends the request.
TEST_F(KxWebClientTest, UnsupportedMultipartToUrlAnswersWithAnError)
{
    RecordingWebClient client;
    Reply reply;
    // The base class's own answer: the recording client records full-URL requests.
    client.kx::web::WebClient::postMultipartRequestToUrl("https://example.test/up", {{"f", "bytes", ""}}, {},
                                                         recordInto(reply), {});
    // The caller is answered before the method returns, so code waiting for the reply does not
    // hang on a platform that cannot send the request.
    ASSERT_EQ(reply.calls, 1);
    EXPECT_EQ(reply.error.status(), KivoWebError::ApplicationErrorStatus);
    EXPECT_TRUE(reply.data.is_null());
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::FatalLevel, "WebClient::postMultipartRequestToUrl is not implemented for this platform!"));

    Reply cancelled;
    client.postMultipartRequestToUrl("https://example.test/up", {}, {}, recordInto(cancelled),
                                     [] { return true; });
    EXPECT_EQ(cancelled.calls, 0);
}

TEST_F(KxWebClientTest, APartWithoutFileNameOrPathCarriesItsData)
{
    // The three texts are the name, the data and the file name. Content type and file path stay
    // empty unless set.
    const WebClient::MultipartFormData part("note", "some text", "");
    EXPECT_EQ(part.name, "note");
    EXPECT_EQ(part.data, "some text");
    EXPECT_TRUE(part.fileName.empty());
    EXPECT_TRUE(part.contentType.empty());
    EXPECT_TRUE(part.filePath.empty());
}

} // namespace
