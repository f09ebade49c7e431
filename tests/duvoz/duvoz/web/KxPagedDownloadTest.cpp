// How a paged download ends, on a web client that records the requests and
// is answered by the test: the statuses download treats its pages on the
// reply's thread, so no event loop is needed.
#include "duvoz/duvoz/web/messaging/KxGetPagedSecureMessageStatusesWebService.h"

#include "LogCapture.h"
#include "RecordingWebClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace kivo::test;
using kx::Json;
using namespace kx::web;

namespace {

// Stands in for the application's side of the download and keeps only what receiveStatus brings,
// as "callid=status", for example "m-0=200".
class StatusesHeard : public StoredTrafficReceiver
{
public:
    std::string ownKivoId() const override { return "u100"; }
    void receiveStoredMessage(const StoredSipMessage&) override {}
    void parkUndecryptableMessage(const StoredSipMessage&) override {}
    void receiveStatus(const std::string& callId, const std::string& status) override
    {
        heard.push_back(callId + "=" + status);
    }
    bool canReceiveChangeNotifications() const override { return true; }
    void receiveChangeNotification(const std::string&) override {}

    std::vector<std::string> heard;
};

// Builds the data of one reply: page(0, 3, "s-3") holds m-0 to m-2 and the marker "s-3". A count
// of 0 gives an empty list, and a null marker leaves the key out altogether, which is not the same
// as sending an empty one.
Json page(int first, int count, const char* marker)
{
    Json items = Json::array();
    for (int i = first; i < first + count; ++i)
        items.push_back(Json{{"callid", "m-" + std::to_string(i)}, {"status", "200"}});
    Json data{{"msg_statuses", items}};
    if (marker)
        data["last_status_marker"] = marker;
    return data;
}

class KxPagedDownloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The capture takes only lines written after it exists: made before
        // the download logs anything, not at the first look at it.
        LogCapture::instance().clear();
        // The receiver is static and shared by all downloads, so it is set before the first call
        // and taken back in TearDown.
        GetPagedMessagesBaseWebService::setReceiver(receiver);
        download = std::make_unique<GetPagedSecureMessageStatusesWebService>(&client);
        // Every test starts with this first request already waiting in client. The callback writes
        // to the fixture, which therefore has to outlive the download.
        download->call(true, [this](const KivoWebError& error, int count) {
            ++calls;
            result = error;
            total = count;
        });
    }
    void TearDown() override { GetPagedMessagesBaseWebService::setReceiver(nullptr); }

    RecordingWebClient client;
    std::shared_ptr<StatusesHeard> receiver = std::make_shared<StatusesHeard>();
    std::unique_ptr<GetPagedSecureMessageStatusesWebService> download;
    int calls = 0;
    KivoWebError result;
    // Starts at -1 so that a reported total of 0 differs from no report.
    int total = -1;
};

TEST_F(KxPagedDownloadTest, MarkersCarryTheDownloadOnUntilAnEmptyPage)
{
    ASSERT_EQ(client.requests.size(), 1u);
    EXPECT_EQ(client.last().path, "/services/get_paged_secure_message_statuses");
    // Only the first request passes on the true given to call(); the follow-up sends false
    // together with the marker of the page before.
    EXPECT_EQ(kx::json::dump(client.last().data), R"({"empty_db": true, "per_page": 30})");
    client.answerLast(KivoWebError(200), page(0, 30, "s-30"));
    ASSERT_EQ(client.requests.size(), 2u);
    EXPECT_EQ(kx::json::dump(client.last().data),
              R"({"empty_db": false, "per_page": 30, "status_marker": "s-30"})");
    // The empty page ends the download with success, and the total covers the pages before it: 30
    // + 0.
    client.answerLast(KivoWebError(200), page(30, 0, nullptr));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(result.isSuccess());
    EXPECT_EQ(total, 30);
    EXPECT_EQ(receiver->heard.size(), 30u);
}

// A server that never sends an empty page must not keep the client asking.
TEST_F(KxPagedDownloadTest, APageWithoutANewMarkerEndsTheDownload)
{
    const struct
    {
        const char* name;
        const char* marker;
    } cases[] = {{"no marker", nullptr}, {"the same marker", "s-5"}, {"an empty marker", ""}};
    // Answers the request made in SetUp. Its follow-up stays unanswered, because the loop replaces
    // that download.
    client.answerLast(KivoWebError(200), page(0, 5, "s-5"));
    for (const auto& c : cases) {
        // Taken before the new download starts, so its two requests are the whole growth: one for
        // the first page and one for marker "s-5". A third would mean it went on asking.
        const std::size_t before = client.requests.size();
        calls = 0;
        // Each case on a download that already holds marker "s-5".
        download = std::make_unique<GetPagedSecureMessageStatusesWebService>(&client);
        download->call(false, [this](const KivoWebError& error, int count) {
            ++calls;
            result = error;
            total = count;
        });
        client.answerLast(KivoWebError(200), page(0, 5, "s-5"));
        client.answerLast(KivoWebError(200), page(5, 5, c.marker));
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_TRUE(result.isSuccess()) << c.name;
        EXPECT_EQ(total, 10) << c.name;
        EXPECT_EQ(client.requests.size(), before + 2) << c.name;
    }
}

TEST_F(KxPagedDownloadTest, TransportAndServerErrorsAreRetriedTwiceOthersEndAtOnce)
{
    client.answerLast(KivoWebError(200), page(0, 3, "s-3"));
    // The first page moved the download to request 1. This refusal brings request 2 and the 503
    // brings request 3, so the 502 is the third failure in a row and ends it.
    KivoWebError refused(-1);
    refused.setNetworkError(1);
    client.answerLast(refused);
    client.answerLast(KivoWebError(503));
    ASSERT_EQ(client.requests.size(), 4u);
    // A retry repeats the failed request with the same marker, so no page is skipped.
    EXPECT_EQ(client.requests[3].data, client.requests[1].data);
    client.answerLast(KivoWebError(502));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result.httpStatus(), 502);
    EXPECT_EQ(total, 3) << "the items that did arrive";

    const struct
    {
        const char* name;
        KivoWebError error;
    } finalErrors[] = {{"server refusal", KivoWebError(103, "No")}, {"client error", KivoWebError(404)}};
    for (const auto& c : finalErrors) {
        calls = 0;
        download = std::make_unique<GetPagedSecureMessageStatusesWebService>(&client);
        download->call(false, [this](const KivoWebError& error, int) {
            ++calls;
            result = error;
        });
        // Counted after call() has sent its request, so an unchanged number means that the error
        // brought no retry.
        const std::size_t before = client.requests.size();
        client.answerLast(c.error);
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_EQ(result, c.error) << c.name;
        EXPECT_EQ(client.requests.size(), before) << c.name;
    }
}

TEST_F(KxPagedDownloadTest, AbortAndDestructionEndTheDownload)
{
    // An aborted download still reports, once and with an application error, but the page that
    // arrives afterwards is not handed to the receiver.
    download->abort();
    client.answerLast(KivoWebError(200), page(0, 3, "s-3"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result.message(), "Application error: Aborted by app code");
    EXPECT_TRUE(receiver->heard.empty());

    calls = 0;
    download = std::make_unique<GetPagedSecureMessageStatusesWebService>(&client);
    download->call(false, [this](const KivoWebError&, int) { ++calls; });
    // Destruction, unlike abort(), ends the download without any report: the late reply must reach
    // neither the callback nor the receiver.
    download.reset();
    client.answerLast(KivoWebError(200), page(0, 3, "s-3"));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(receiver->heard.empty());
}

TEST_F(KxPagedDownloadTest, StatusesWithoutCallIdOrStatusAreSkipped)
{
    // Of the four entries only the first has both a call id and a status. The others are skipped
    // one by one with a warning and do not cost the page its good entry.
    client.answerLast(KivoWebError(200),
                      Json{{"msg_statuses", Json::array({Json{{"callid", "m-1"}, {"status", "200"}},
                                                         Json{{"callid", ""}, {"status", "200"}},
                                                         Json{{"callid", "m-2"}}, Json{{"status", 7}}})}});
    EXPECT_EQ(receiver->heard, std::vector<std::string>{"m-1=200"});
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::WarnLevel,
                                                QStringLiteral("Ignoring status with empty callId")));
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::WarnLevel,
                                                QStringLiteral("Ignoring status with empty status")));
}

} // namespace
