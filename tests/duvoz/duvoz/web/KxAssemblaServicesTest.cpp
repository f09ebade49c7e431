// The tracker's services: the requests they build (URLs, headers, bodies,
// upload parts) and how they read replies. What goes on the wire through the
// desktop web client is tested against the tracker double in
// tests/webclient/AssemblaTrackerTest.cpp.
#include "../model/assembla/AssemblaTestConfig.h"
#include "RecordingWebClient.h"

#include "duvoz/duvoz/model/assembla/KxAssemblaConfig.h"
#include "duvoz/duvoz/web/assembla/KxAssemblaDocumentsWebService.h"
#include "duvoz/duvoz/web/assembla/KxAssemblaGetUsersWebService.h"
#include "duvoz/duvoz/web/assembla/KxAssemblaTicketsMyActiveWebService.h"
#include "duvoz/duvoz/web/assembla/KxAssemblaTicketsWebService.h"

#include <gtest/gtest.h>

namespace kivo::test {
// Named: the tests of a library build as one unit, where an anonymous
// namespace would share these names with the other files.
namespace assembla_services {

using kx::AssemblaConfig;
using kx::AssemblaDocument;
using kx::AssemblaTicket;
using kx::AssemblaUser;
using kx::Json;
using kx::web::AssemblaDocumentsWebService;
using kx::web::AssemblaGetUsersWebService;
using kx::web::AssemblaTicketsMyActiveWebService;
using kx::web::AssemblaTicketsWebService;
using kx::web::KivoWebError;
using kx::web::WebClient;

// What the expected REST addresses start with. It has to agree with the address and space name in
// the test configuration, or the URL checks below fail together.
const std::string space = "https://api.tracker.test/v1/spaces/kivo-support";

// gtest builds a new fixture for each test, so the list of recorded requests starts empty every
// time and indexes into it count from the test's own first request.
class AssemblaServicesTest : public AssemblaConfigTest
{
protected:
    // The newest request. At least one must have been recorded, because back() on an empty
    // container is undefined.
    const RecordingWebClient::UrlRequest& last() const { return client.urlRequests.back(); }

    // Stands in for the network: the tests read what a service handed over from urlRequests and
    // play the server by calling a stored replyFunction. The services get a plain pointer to it,
    // and as a member it outlives those created inside a test.
    RecordingWebClient client;
};

TEST_F(AssemblaServicesTest, TicketUrls)
{
    using Params = AssemblaTicketsWebService::Params;
    // A member left as {} stays out of the query, whereas a given value is sent even if it is 0 or
    // negative: {7, 1, 50, 0} ends in "sort_order=0". With nothing set there is no question mark
    // either. The order of the parameters is part of the expected text.
    const struct
    {
        Params params;
        std::string query;
    } cases[] = {{Params(), ""},
                 {Params{{}, {}, {}, 1}, "?sort_order=1"},
                 {Params{{}, 2, 25, {}}, "?page=2&per_page=25"},
                 {Params{7, 1, 50, 0}, "?report=7&page=1&per_page=50&sort_order=0"},
                 {Params{-1, {}, {}, {}}, "?report=-1"}};
    AssemblaTicketsWebService service(&client);
    for (const auto& c : cases) {
        service.tickets(c.params, [](const KivoWebError&, const std::vector<AssemblaTicket>&) {});
        EXPECT_EQ(last().method, WebClient::Get);
        EXPECT_EQ(last().url, space + "/tickets.json" + c.query);
    }

    service.ticketByNumber(7, [](const KivoWebError&, const AssemblaTicket&) {});
    EXPECT_EQ(last().url, space + "/tickets/7.json");
    EXPECT_EQ(last().method, WebClient::Get);
    // No cancellation test was passed, so the recorded request must hold an empty one and not a
    // wrapper that always answers false.
    EXPECT_FALSE(last().isCancelled);
    service.ticketById(7, [](const KivoWebError&, const AssemblaTicket&) {});
    EXPECT_EQ(last().url, space + "/tickets/id/7.json");
    // Id and number differ on purpose; with equal values the URL could not show which of them was
    // used.
    AssemblaTicket ticket;
    ticket.id = 900;
    ticket.number = 12;
    service.delete_(ticket, [](const KivoWebError&) {});
    EXPECT_EQ(last().method, WebClient::Delete);
    EXPECT_EQ(last().url, space + "/tickets/12.json") << "by number, not by id";
    EXPECT_FALSE(last().isCancelled);

    // The service is a temporary and gone after this statement; the recorded request stays
    // readable in the client.
    AssemblaGetUsersWebService(&client).call([](const KivoWebError&, const std::vector<AssemblaUser>&) {});
    EXPECT_EQ(last().url, space + "/users.json");
    AssemblaTicketsMyActiveWebService(&client).call([](const KivoWebError&, const std::vector<AssemblaTicket>&) {});
    EXPECT_EQ(last().url, space + "/tickets/my_active.json");

    // Covers all ten requests made above, whatever the service or method. The maps are compared
    // whole, so an additional header fails as much as a missing one.
    for (const RecordingWebClient::UrlRequest& request : client.urlRequests) {
        EXPECT_EQ(request.headers, (WebClient::Headers{{"X-Api-Key", "0123456789abcdef0123"},
                                                       {"X-Api-Secret", "00112233445566778899aabbccddeeff00112233"}}))
            << request.url;
    }
}

TEST_F(AssemblaServicesTest, CreationPostsTheTicketUnderOneMember)
{
    AssemblaTicket ticket;
    ticket.summary = "Crash on login";
    ticket.description = "Twice today";
    ticket.reporterId = "r1";
    ticket.assignedToId = "a1";
    ticket.priority = 1;
    AssemblaTicketsWebService(&client).create(ticket, [](const KivoWebError&, const AssemblaTicket&) {});
    EXPECT_EQ(last().method, WebClient::Post);
    EXPECT_EQ(last().url, space + "/tickets.json");
    // Compared as parsed JSON, so spacing and the order of members do not matter. The comparison
    // is complete, though: members the ticket never had set, such as its number, must not show up
    // in the body.
    EXPECT_EQ(last().data, Json::parse(R"({"ticket":{"assigned_to_id":"a1","description":"Twice today",)"
                                       R"("priority":1,"reporter_id":"r1","summary":"Crash on login"}})"));
}

TEST_F(AssemblaServicesTest, InsertApiHeadersReplacesWhatIsThere)
{
    // One outdated credential, one unrelated header and one credential missing: the first is
    // overwritten, the second left alone and the third added.
    WebClient::Headers headers{{"X-Api-Key", "old"}, {"Accept", "text/plain"}};
    kx::web::AssemblaBaseWebService::insertApiHeaders(headers);
    EXPECT_EQ(headers.at("X-Api-Key"), "0123456789abcdef0123");
    EXPECT_EQ(headers.at("X-Api-Secret"), "00112233445566778899aabbccddeeff00112233");
    EXPECT_EQ(headers.at("Accept"), "text/plain");
}

TEST_F(AssemblaServicesTest, ReplyRule)
{
    // The middle record has no id and is dropped, which is why a reply that is accepted gives 2
    // users from 3 records.
    const Json users = Json::parse(R"([{"id":"u1","name":"Ann"},{"name":"No id"},{"id":"u3","name":"Cy"}])");
    // Users are delivered only if the error counts as success and the data is an array. Status 0
    // passes like 200 and 204, while 300 and negative values do not. A 200 with error code 17
    // fails despite its status, and an object or null in place of the list gives no users but
    // still reaches the callback.
    const struct
    {
        KivoWebError error;
        Json data;
        std::size_t users;
    } cases[] = {{KivoWebError(200), users, 2},
                 {KivoWebError(0), users, 2},
                 {KivoWebError(204), users, 2},
                 {KivoWebError(200, 17, "Limit reached"), users, 0},
                 {KivoWebError(404, 0, "Webserver error. Status code: 404"), users, 0},
                 {KivoWebError(-4), users, 0},
                 {KivoWebError(300), users, 0},
                 {KivoWebError(200), Json{{"id", "u1"}}, 0},
                 {KivoWebError(200), Json(), 0}};
    for (const auto& c : cases) {
        // Declared inside the loop so that nothing heard in one case can satisfy the next.
        int calls = 0;
        KivoWebError heard;
        std::vector<AssemblaUser> got;
        // The reply handler is static and is called directly, without a client or a request. The
        // callback must run before it returns, since the results are checked straight afterwards.
        AssemblaGetUsersWebService::handleResponse(
            c.error, c.data, [&](const KivoWebError& error, const std::vector<AssemblaUser>& result) {
                ++calls;
                heard = error;
                got = result;
            });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(heard, c.error) << "the error is passed on unchanged";
        // ASSERT, because got[0] and got[1] below are valid only with this size. A failure here
        // ends the test and skips the remaining cases.
        ASSERT_EQ(got.size(), c.users) << c.error.toString() << " " << c.data.dump();
        if (c.users == 2) {
            EXPECT_EQ(got[0].id, "u1");
            EXPECT_EQ(got[1].id, "u3") << "reply order kept";
        }
    }
}

TEST_F(AssemblaServicesTest, ListsDropRecordsThatReadAsEmptyAndOneRecordIsKeptAnyway)
{
    // The number alone decides whether a ticket is kept: the record with an id and a summary goes,
    // the one with nothing but "number":4 stays. For documents the id decides.
    std::vector<AssemblaTicket> tickets;
    AssemblaTicketsWebService::handleTicketsResponse(
        KivoWebError(200), Json::parse(R"([{"number":3,"summary":"a"},{"id":5,"summary":"no number"},{"number":4}])"),
        [&](const KivoWebError&, const std::vector<AssemblaTicket>& result) { tickets = result; });
    ASSERT_EQ(tickets.size(), 2u);
    EXPECT_EQ(tickets[0].number, 3);
    EXPECT_EQ(tickets[1].number, 4);

    std::vector<AssemblaDocument> documents;
    AssemblaDocumentsWebService::handleDocumentsResponse(
        KivoWebError(200), Json::parse(R"([{"id":"d1"},{"name":"no id"}])"),
        [&](const KivoWebError&, const std::vector<AssemblaDocument>& result) { documents = result; });
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].id, "d1");

    // Used for both replies on purpose: whatever the first one leaves here must be replaced by the
    // second, not merged with it.
    AssemblaTicket one;
    AssemblaTicketsWebService::handleTicketResponse(KivoWebError(200), Json{{"summary", "s"}, {"priority", 1}},
                                                    [&](const KivoWebError&, const AssemblaTicket& t) { one = t; });
    EXPECT_TRUE(one.isEmpty()) << "no number";
    EXPECT_EQ(one.summary, "s") << "kept although it reads as empty";
    // Error code 3 makes this a failure in spite of status 200, so the number 9 in the body must
    // not get through.
    AssemblaTicketsWebService::handleTicketResponse(KivoWebError(200, 3, "no"), Json{{"number", 9}, {"priority", 1}},
                                                    [&](const KivoWebError&, const AssemblaTicket& t) { one = t; });
    EXPECT_EQ(one.number, 0) << "a failed reply gives the default ticket";
    // The reply said 1 and so did the ticket before it, so 3 shows that a default ticket was
    // handed over.
    EXPECT_EQ(one.priority, 3);

    // A single document follows the same rule as a single ticket: it has no id and reads as empty,
    // yet its name arrives. Status 201 counts as success.
    AssemblaDocument created;
    AssemblaDocumentsWebService::handleResponse(KivoWebError(201), Json{{"name", "n"}},
                                                [&](const KivoWebError&, const AssemblaDocument& d) { created = d; });
    EXPECT_TRUE(created.isEmpty());
    EXPECT_EQ(created.name, "n");
}

TEST_F(AssemblaServicesTest, ADeletionHearsOnceWhateverTheBody)
{
    // This request is never answered. It is there so that the reply below has to find the callback
    // of its own request, number 13.
    AssemblaTicketsWebService(&client).delete_(12, [](const KivoWebError&) {});
    int calls = 0;
    AssemblaTicketsWebService(&client).delete_(13, [&](const KivoWebError& error) {
        ++calls;
        EXPECT_EQ(error.status(), 204);
    });
    // Acts as the web client and answers the latest request with a null body. The service that
    // sent it was a temporary and no longer exists.
    client.urlRequests.back().replyFunction(KivoWebError(204), Json());
    EXPECT_EQ(calls, 1);
}

TEST_F(AssemblaServicesTest, DocumentUrls)
{
    // The two values are page and page size. Either may be missing, and without both the URL has
    // no query.
    EXPECT_EQ(AssemblaDocumentsWebService::listUrl({1, 50}), space + "/documents.json?page=1&per_page=50");
    EXPECT_EQ(AssemblaDocumentsWebService::listUrl({}), space + "/documents.json");
    EXPECT_EQ(AssemblaDocumentsWebService::listUrl({{}, 20}), space + "/documents.json?per_page=20");
    EXPECT_EQ(AssemblaDocumentsWebService::uploadUrl(),
              "https://bigfiles.tracker.test/v1/spaces/kivo-support/documents.json")
        << "the same path on the configured upload host";

    // The REST address now has a port, a longer path and a host of another length, and both
    // settings end in a slash. The upload URL must take the path "/api/v1/spaces/" from the first
    // and the host from the second, with a single slash at each joint.
    setTracker(QStringLiteral("RestUrl"), QStringLiteral("https://x.test:8443/api/v1/spaces/"));
    setTracker(QStringLiteral("UploadUrl"), QStringLiteral("https://127.0.0.1:9443/"));
    EXPECT_EQ(AssemblaDocumentsWebService::uploadUrl(), "https://127.0.0.1:9443/api/v1/spaces/kivo-support/documents.json")
        << "whatever the length of the REST host";
}

// Each part as (name, data, file name, file path).
using Part = std::tuple<std::string, std::string, std::string, std::string>;

// Turns the parts into tuples, which can be compared as whole lists; order and number of the parts
// are thereby checked too.
std::vector<Part> partsOf(const AssemblaDocument& document, const std::string& folder)
{
    std::vector<Part> parts;
    for (const WebClient::MultipartFormData& part : AssemblaDocumentsWebService::uploadParts(document, folder)) {
        // The content type has no place in the tuple, so it is checked here for each part.
        EXPECT_EQ(part.contentType, "") << part.name;
        parts.emplace_back(part.name, part.data, part.fileName, part.filePath);
    }
    return parts;
}

TEST_F(AssemblaServicesTest, UploadParts)
{
    AssemblaDocument logs;
    logs.attachableType = AssemblaDocument::Ticket;
    logs.attachableId = 77;
    logs.filePath = "/tmp/logs.zip";
    logs.fileName = "#57 desktop logs.zip";
    logs.name = "#57 desktop logs";
    // A file given by path leaves the data empty and puts the path in the last field. Its name
    // appears twice, as the file name of that part and as a part of its own.
    EXPECT_EQ(partsOf(logs, ""), (std::vector<Part>{{"document[attachable_type]", "Ticket", "", ""},
                                                    {"document[attachable_id]", "77", "", ""},
                                                    {"document[file]", "", "#57 desktop logs.zip", "/tmp/logs.zip"},
                                                    {"document[filename]", "#57 desktop logs.zip", "", ""},
                                                    {"document[name]", "#57 desktop logs", "", ""}}));

    // Both an id and a guid are set, but the type that gives them meaning is not, so neither is
    // sent.
    AssemblaDocument unattached;
    unattached.attachableId = 77;
    unattached.attachableGuid = "g1";
    unattached.name = "n";
    EXPECT_EQ(partsOf(unattached, ""), (std::vector<Part>{{"document[name]", "n", "", ""}}))
        << "no attachable part without a type";

    // Position 0 counts as not set, unlike the sort order of a ticket list, where 0 is sent.
    AssemblaDocument both;
    both.file = "bytes";
    both.filePath = "/tmp/ignored";
    both.fileName = "f.txt";
    both.position = 0;
    EXPECT_EQ(partsOf(both, ""), (std::vector<Part>{{"document[file]", "bytes", "f.txt", ""},
                                                    {"document[filename]", "f.txt", "", ""}}))
        << "the bytes win over the path; position 0 and no folder give no parts";

    // Has guid and id together, which are both sent, and a negative id, which is kept. There is no
    // file name, so the file part carries none and no filename part follows. The folder is the one
    // part named without "document[...]".
    AssemblaDocument everything;
    everything.attachableType = AssemblaDocument::Milestone;
    everything.attachableGuid = "g1";
    everything.attachableId = -2;
    everything.file = "x";
    everything.description = "d";
    everything.position = 3;
    EXPECT_EQ(partsOf(everything, "Support logs"),
              (std::vector<Part>{{"document[attachable_type]", "Milestone", "", ""},
                                 {"document[attachable_guid]", "g1", "", ""},
                                 {"document[attachable_id]", "-2", "", ""},
                                 {"document[file]", "x", "", ""},
                                 {"document[description]", "d", "", ""},
                                 {"document[position]", "3", "", ""},
                                 {"folder_name", "Support logs", "", ""}}));
    EXPECT_TRUE(partsOf(AssemblaDocument(), "").empty());
}

TEST_F(AssemblaServicesTest, NothingIsSentWhileTheTrackerIsNotConfigured)
{
    // Taking away this one setting is enough to make the configuration incomplete.
    setTracker(QStringLiteral("ApiSecret"), QVariant());
    int calls = 0;
    KivoWebError heard;
    // The refusal arrives through the same callback as a reply would, with an empty ticket, so
    // callers need no second error path.
    AssemblaTicketsWebService(&client).ticketByNumber(7, [&](const KivoWebError& error, const AssemblaTicket& t) {
        ++calls;
        heard = error;
        EXPECT_TRUE(t.isEmpty());
    });
    AssemblaDocumentsWebService(&client).create(AssemblaDocument(), [&](const KivoWebError& error,
                                                                        const AssemblaDocument&) {
        ++calls;
        heard = error;
    });
    // A cancelled request hears nothing, also of a refusal.
    AssemblaGetUsersWebService(&client).call([&](const KivoWebError&, const std::vector<AssemblaUser>&) { ++calls; },
                                             [] { return true; });
    // No request was recorded, so the callbacks counted next were run by the services themselves,
    // before their calls returned.
    EXPECT_TRUE(client.urlRequests.empty());
    // One call each from the ticket and the document service; the cancelled user request would
    // have made it three.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(heard.status(), KivoWebError::ApplicationErrorStatus);
    EXPECT_FALSE(heard.isSuccess());
}

TEST_F(AssemblaServicesTest, ACancelledRequestHearsNothingAndTheServiceMayGoFirst)
{
    // Captured by reference, so the cancellation tests handed over below see a later change of
    // this variable.
    bool cancelled = false;
    int calls = 0;
    {
        // The inner block destroys the service before any reply comes. Callbacks must therefore
        // not depend on the service object still being there.
        AssemblaTicketsWebService service(&client);
        service.tickets({}, [&](const KivoWebError&, const std::vector<AssemblaTicket>&) { ++calls; },
                        [&] { return cancelled; });
        service.create(AssemblaTicket(), [&](const KivoWebError&, const AssemblaTicket&) { ++calls; },
                       [&] { return cancelled; });
    }
    // Index 0 is the ticket list and index 1 the creation. The list is answered while `cancelled`
    // is still false, so its callback has to run.
    client.urlRequests[0].replyFunction(KivoWebError(200), Json::array());
    EXPECT_EQ(calls, 1) << "the service was gone, its callback still ran";
    cancelled = true;
    // ASSERT keeps the next line from calling a test that was never passed on.
    ASSERT_TRUE(client.urlRequests[1].isCancelled);
    EXPECT_TRUE(client.urlRequests[1].isCancelled()) << "the caller's test reaches the web client unchanged";
}

} // namespace assembla_services
} // namespace kivo::test
