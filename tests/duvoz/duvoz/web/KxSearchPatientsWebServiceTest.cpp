// The patient search's request and its reply handling on a web client that
// records the requests; the pages the test service encrypts to a signed-in
// user's key are decoded in tests/webclient/KxSearchPatientsTest.cpp.
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/crypto/KxEvpKey.h"
#include "duvoz/duvoz/util/KxZlib.h"
#include "duvoz/duvoz/web/KxSearchPatientsWebService.h"

#include "LogCapture.h"
#include "RecordingWebClient.h"
#include "TestKeys.h"
#include "VerboseLogs.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kivo::test;
using kx::Json;
using namespace kx::web;
using Query = SearchPatientsWebService::Query;
using Result = SearchPatientsWebService::Result;

namespace {

// The static is set on the first call and shared afterwards. The fixture's key pair and
// encrypted() thus use the same public key, taken from the private key the fixture loads, and what
// a test encrypts can be decrypted by the service.
const std::string& publicPem()
{
    static const std::string pem = kx::EvpKey::readPrivateKey(Rsa2048Pem, std::string()).publicKeyPem();
    return pem;
}

// Returns one FHIR Patient resource as text. The given name and birth date are fixed, so the tests
// tell patients apart by id and family name.
std::string patientJson(const std::string& id, const std::string& family, const std::string& photo = "")
{
    Json patient = {{"resourceType", "Patient"},
                    {"id", id},
                    {"name", Json::array({Json{{"family", {family}}, {"given", {"Ann"}}}})},
                    {"birthDate", "1970-03-04"}};
    // Without a photo the member is left out altogether rather than sent as an empty one. The data
    // is base64 text.
    if (!photo.empty())
        patient["photo"] = Json{{"contentType", "image/jpeg"}, {"data", photo}};
    return patient.dump();
}

// The default level 9 is zlib's strongest and slowest; the ceiling test passes 1, its fastest, for
// its very large text. A failure is reported with EXPECT because gtest's ASSERT macros cannot be
// used in a function that returns a value.
std::string compressed(const std::string& text, int level = 9)
{
    std::vector<char> packed;
    EXPECT_GT(KxZlib::compress(text.data(), unsigned(text.size()), &packed, level), 0);
    return std::string(packed.begin(), packed.end());
}

// Encrypts to the public half of the fixture's pair and gives base64, the form in which a reply
// carries encrypted content. Compress first and encrypt second when a test needs both: the service
// undoes the two in the opposite order.
std::string encrypted(const std::string& bytes)
{
    bool ok = false;
    const std::string base64 = kx::Crypto::encryptToBase64WithKey(bytes, publicPem(), &ok);
    EXPECT_TRUE(ok);
    return base64;
}

class KxSearchPatientsWebServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test runs with half a key
        // pair.
        ASSERT_TRUE(crypto.setKeys(publicPem(), Rsa2048Pem, std::string()));
        // The captured log is shared by the whole process. Without this a line logged by an
        // earlier test could satisfy a contains() check in the next one.
        LogCapture::instance().clear();
    }

    // The reply of a page whose content the test gives.
    Json reply(const std::string& contentType, const Json& content, const std::string& pkHash = "")
    {
        // None of the counts is zero, so a page that was read can be told from the default Result
        // a failure gives. The emr_source object has a pk_hash of its own, which describes that
        // source and does not stand in for the hash of the content.
        Json data = {{"search_uuid", "s-1"},  {"total_count", 7}, {"page", 2},
                     {"total_pages", 4},      {"per_page", 2},    {"content_type", contentType},
                     {"content", content},
                     {"emr_source", {{"kivo_id", "emr-1"}, {"name", "Epic"}, {"device_uuid", "d-1"},
                                     {"pub_key", "PEM"}, {"pk_hash", crypto.publicKeyMd5()}}}};
        // This outer pk_hash names the key the content was encrypted to. Left empty, the member is
        // absent, which is how the tests make a reply that does not say whose key was used.
        if (!pkHash.empty())
            data["pk_hash"] = pkHash;
        return data;
    }

    // The error and page that one answer to one call gives its caller.
    std::pair<KivoWebError, Result> answer(const KivoWebError& error, const Json& data)
    {
        // The request stays recorded until answerLast() plays the reply, which happens before this
        // method returns. That is why the callback may capture the locals by reference. Each use
        // also checks that the caller is called exactly once, whether the page was read or
        // refused.
        SearchPatientsWebService service(&crypto, &client);
        int calls = 0;
        std::pair<KivoWebError, Result> heard;
        service.call(
            Query(), 1, 20,
            [&](const KivoWebError& e, const Result& r) {
                ++calls;
                heard = {e, r};
            },
            nullptr);
        client.answerLast(error, data);
        EXPECT_EQ(calls, 1);
        return heard;
    }

    RecordingWebClient client;
    kx::Crypto crypto;
    VerboseLogs verbose;
};

// Criteria that are empty are left out of search_by, while my_patients_only, search_uuid, the
// paging and the content type are sent in each case. An MRN goes out twice, as mrn and as
// mrn_or_visit_id. The kivostor_kivo_id appears just for the query that sets it.
TEST_F(KxSearchPatientsWebServiceTest, TheRequestCarriesTheCriteriaGiven)
{
    Query onlyMrn;
    onlyMrn.mrn = "MR-9";
    Query everything;
    everything.kivoStorKivoId = "stor-1";
    everything.searchUuid = "s-7";
    everything.lastName = "Doe";
    everything.firstName = "Jane";
    everything.dob = "1970-03-04";
    everything.lastVisit = "2026-01-02";
    everything.myPatientsOnly = true;
    const struct
    {
        Query query;
        Json data;
    } cases[] = {
        {onlyMrn, Json::parse(R"({"search_by":{"mrn":"MR-9","mrn_or_visit_id":"MR-9","my_patients_only":false},
                   "search_uuid":"","per_page":20,"page":1,"content_type":"encrypted+zlib"})")},
        {Query(), Json::parse(R"({"search_by":{"my_patients_only":false},"search_uuid":"","per_page":20,"page":1,
                   "content_type":"encrypted+zlib"})")},
        {everything, Json::parse(R"({"search_by":{"last_name":"Doe","first_name":"Jane","dob":"1970-03-04",
                      "last_visit":"2026-01-02","my_patients_only":true},"search_uuid":"s-7","per_page":20,
                      "page":1,"content_type":"encrypted+zlib","kivostor_kivo_id":"stor-1"})")},
    };
    SearchPatientsWebService service(&crypto, &client);
    // The whole JSON is compared, so a member too many fails as surely as one that is absent.
    for (const auto& c : cases) {
        service.call(c.query, 1, 20, [](const KivoWebError&, const Result&) {}, nullptr);
        EXPECT_EQ(client.last().path, "/services/search_patients");
        EXPECT_EQ(client.last().server, WebClient::WebServer);
        EXPECT_EQ(client.last().data, c.data) << client.last().data.dump();
    }
    // Two different numbers show which argument is which: the first is the page, the second the
    // page size.
    service.call(onlyMrn, 3, 50, [](const KivoWebError&, const Result&) {}, nullptr);
    EXPECT_EQ(client.last().data["page"], 3);
    EXPECT_EQ(client.last().data["per_page"], 50);
}

// Equality looks at what is searched for, not at where or under which search id. Two queries that
// differ in kivoStorKivoId and searchUuid are equal, but a change of myPatientsOnly makes them
// differ.
TEST_F(KxSearchPatientsWebServiceTest, QueriesCompareByTheirCriteriaAlone)
{
    Query a;
    a.lastName = "Doe";
    a.kivoStorKivoId = "stor-1";
    a.searchUuid = "s-1";
    Query b = a;
    b.kivoStorKivoId = "stor-2";
    b.searchUuid = "s-2";
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    b.myPatientsOnly = true;
    EXPECT_TRUE(a != b);

    EXPECT_FALSE(a.isEmpty());
    // clear() drops the criteria and the search id but keeps kivoStorKivoId, so a cleared query
    // still points at the same stor.
    a.clear();
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(a.kivoStorKivoId, "stor-1");
    EXPECT_TRUE(a.searchUuid.empty());
    // myPatientsOnly counts in a comparison but not here: a query with the flag and the two ids
    // but no other criterion is still empty.
    Query idsOnly;
    idsOnly.kivoStorKivoId = "stor-1";
    idsOnly.searchUuid = "s-1";
    idsOnly.myPatientsOnly = true;
    EXPECT_TRUE(idsOnly.isEmpty());
}

// The full path of a reply: the hash is checked, the base64 is decrypted, the bytes are inflated,
// and the text is parsed into patients. Counts and source come from the reply around the content.
TEST_F(KxSearchPatientsWebServiceTest, AnEncryptedCompressedPageIsDecoded)
{
    const std::string page = "[" + patientJson("p-1", "Doe") + "," + patientJson("p-2", "Roe") + "]";
    const auto [error, result] =
        answer(KivoWebError(200), reply("encrypted+zlib", encrypted(compressed(page)), crypto.publicKeyMd5()));
    ASSERT_TRUE(error.isSuccess()) << error.toString();
    EXPECT_EQ(error.status(), 200);
    // ASSERT rather than EXPECT, because the lines below index into the vector.
    ASSERT_EQ(result.patients.size(), 2u);
    EXPECT_EQ(result.patients[0].uuid, "p-1");
    EXPECT_EQ(result.patients[1].lastName, "Roe");
    EXPECT_EQ(result.searchUuid, "s-1");
    EXPECT_EQ(result.totalCount, 7);
    EXPECT_EQ(result.page, 2);
    EXPECT_EQ(result.totalPages, 4);
    EXPECT_EQ(result.perPage, 2);
    EXPECT_EQ(result.emrSource.kivoId, "emr-1");
    EXPECT_EQ(result.emrSource.name, "Epic");
    EXPECT_EQ(result.emrSource.deviceUuid, "d-1");
    EXPECT_EQ(result.emrSource.publicKey, "PEM");
    EXPECT_EQ(result.emrSource.pkHash, crypto.publicKeyMd5());
}

// The content of each kind, and what the caller hears. A failure always
// comes with a default page, whatever counts the reply carried.
TEST_F(KxSearchPatientsWebServiceTest, EachContentKindIsReadOrRefused)
{
    const std::string one = "[" + patientJson("p-1", "Doe") + "]";
    const std::string hash = crypto.publicKeyMd5();
    const std::string wrongHash(32, '0');
    // Two messages are easily confused: this one is for valid JSON that is not an array, the
    // shorter "as JSON" is for text that does not parse at all. So "{}" gives this one and "[{"
    // the other.
    const std::string noArray = "Application error: Cannot parse 'content' as JSON array";
    const std::string noKey = "Application error: The received 'pk_hash' doesn't match";
    // With application/json the content is a JSON value, so the string "[]" is refused; with the
    // other kinds it is text still to be parsed. The NUL row gives its length, 5, because a reader
    // that stopped at the NUL would see a valid "[]". The "AAAA" put before the damaged content is
    // valid base64 for three zero bytes, which moves all the encrypted bytes after it out of
    // place.
    const struct
    {
        const char* name;
        Json data;
        std::string error; // empty: success
        std::size_t patients;
    } cases[] = {
        {"json, empty", reply("application/json", Json::array()), "", 0},
        {"json, one", reply("application/json", Json::parse(one)), "", 1},
        {"json, a string", reply("application/json", "[]"), noArray, 0},
        {"json, an object", reply("application/json", Json::object()), noArray, 0},
        {"json, none", reply("application/json", Json()), noArray, 0},
        {"plain text", reply("", one), "", 1},
        {"plain, not json", reply("", "[{"), "Application error: Cannot parse 'content' as JSON", 0},
        {"plain, an object", reply("text", "{}"), noArray, 0},
        {"plain, NUL inside", reply("", std::string("[]\0[]", 5)), "Application error: Cannot parse 'content' as JSON", 0},
        {"zlib only", reply("zlib", compressed(one)), "", 1},
        {"zlib, not zlib", reply("zlib", one), "Application error: Cannot decompress 'content'", 0},
        {"zlib, cut short", reply("zlib", compressed(one).substr(0, 10)), "Application error: Cannot decompress 'content'", 0},
        {"encrypted only", reply("encrypted", encrypted(one), hash), "", 1},
        {"encrypted, damaged", reply("encrypted+zlib", "AAAA" + encrypted(compressed(one)), hash),
         "Application error: Cannot decrypt 'content'", 0},
        {"encrypted, not base64", reply("encrypted+zlib", "***", hash), "Application error: Cannot decrypt 'content'", 0},
        {"encrypted, no hash", reply("encrypted+zlib", encrypted(compressed(one))), noKey, 0},
        {"encrypted, wrong hash", reply("encrypted+zlib", encrypted(compressed(one)), wrongHash), noKey, 0},
        // Not decrypted at all: garbage fails on the key, not on the blocks.
        {"garbage, wrong hash", reply("encrypted", "***", wrongHash), noKey, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [error, result] = answer(KivoWebError(200), c.data);
        if (c.error.empty()) {
            EXPECT_TRUE(error.isSuccess()) << error.toString();
            EXPECT_EQ(result.totalCount, 7);
            EXPECT_EQ(result.emrSource.name, "Epic");
        } else {
            // The transport succeeded with 200, yet the caller sees the application error status:
            // a page that cannot be read is a failed call. The JSON error stays 0 because the
            // server reported none.
            EXPECT_EQ(error.status(), KivoWebError::ApplicationErrorStatus);
            EXPECT_EQ(error.jsonError(), 0);
            EXPECT_EQ(error.message(), c.error);
            EXPECT_EQ(result.totalCount, 0);
            EXPECT_EQ(result.page, 0);
            EXPECT_EQ(result.totalPages, 0);
            EXPECT_TRUE(result.searchUuid.empty());
            EXPECT_TRUE(result.emrSource.name.empty());
        }
        EXPECT_EQ(result.patients.size(), c.patients);
    }
    // Checked after the loop, since the log is not cleared between cases. The line names both
    // hashes, which tells a maintainer that the reply was made for another key.
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel, QString::fromStdString("Received pk_hash: '" + wrongHash + "' but expected: '" +
                                                      hash + "'")));
}

// Odd elements do not spoil the page: the patients around them are kept in their order. The log
// numbers elements by their place in the received array, so with 1, "Patient", p-1, null, [] and
// p-2 the empty array is element 4, although it is the fourth one skipped.
TEST_F(KxSearchPatientsWebServiceTest, ElementsThatAreNoObjectsAreSkipped)
{
    const std::string page = "[1, \"Patient\", " + patientJson("p-1", "Doe") + ", null, [], " +
                             patientJson("p-2", "Roe") + "]";
    const auto [error, result] = answer(KivoWebError(200), reply("", page));
    ASSERT_TRUE(error.isSuccess()) << error.toString();
    ASSERT_EQ(result.patients.size(), 2u);
    EXPECT_EQ(result.patients[1].uuid, "p-2");
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                "Skipping element 0 of the patient search content"));
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                "Skipping element 4 of the patient search content"));
}

// A page of patients with photos inflates far beyond a fixed buffer of
// 160 KiB; only the ceiling refuses a page.
TEST_F(KxSearchPatientsWebServiceTest, LargePagesDecodeUpToTheCeiling)
{
    std::string page = "[";
    for (int i = 0; i < 50; ++i) {
        std::string photo;
        // Multiplying by 13 visits all 64 letters before one repeats, b / 64 shifts each further
        // run by one, and i * 7 gives each patient another start. For the first patient b = 0
        // picks A, b = 1 picks N and b = 64 picks B. The 6000 letters are valid base64 without
        // padding.
        for (int b = 0; b < 6000; ++b)
            photo += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 7 + b * 13 + b / 64) % 64];
        page += (i ? "," : "") + patientJson("p-" + std::to_string(i), "Doe", photo);
    }
    page += "]";
    // Guards the test itself: 50 photos of 6000 letters are 300000 bytes, well past the 163840 of
    // the fixed buffer.
    ASSERT_GT(page.size(), 160u * 1024);
    const auto [error, result] =
        answer(KivoWebError(200), reply("encrypted+zlib", encrypted(compressed(page)), crypto.publicKeyMd5()));
    ASSERT_TRUE(error.isSuccess()) << error.toString();
    ASSERT_EQ(result.patients.size(), 50u);
    // Base64 turns four letters into three bytes, so 6000 letters give 4500.
    EXPECT_EQ(result.patients[49].photo.data.size(), 4500u);

    // White space after the array is still JSON; just past the ceiling it is not read at all.
    const std::string atCeiling = "[]" + std::string(SearchPatientsWebService::MaxInflatedContentBytes - 2, ' ');
    // The two brackets and the spaces add up to exactly MaxInflatedContentBytes, which is still
    // accepted; the ceiling is inclusive.
    EXPECT_TRUE(answer(KivoWebError(200), reply("zlib", compressed(atCeiling, 1))).first.isSuccess());
    // One space more is refused, with the same message as content that is not zlib at all. The
    // caller cannot tell the two apart by the text.
    const auto [tooLarge, none] = answer(KivoWebError(200), reply("zlib", compressed(atCeiling + " ", 1)));
    EXPECT_EQ(tooLarge.message(), "Application error: Cannot decompress 'content'");
}

// Decryption costs about a second a megabyte on the thread that delivers
// replies: past the ceiling nothing of the content is decrypted.
TEST_F(KxSearchPatientsWebServiceTest, AnEncryptedPagePastItsCeilingIsRefusedUndecrypted)
{
    // The size is that of the base64 text as received, not of the bytes it stands for. At the
    // ceiling decryption is tried and fails on the contents; one character more is refused by its
    // length, with a message of its own.
    const struct
    {
        std::size_t size;
        const char* error;
        bool decryptionTried;
    } cases[] = {
        {SearchPatientsWebService::MaxEncryptedContentBytes, "Application error: Cannot decrypt 'content'", true},
        {SearchPatientsWebService::MaxEncryptedContentBytes + 1,
         "Application error: The server's reply is too large to be a page of patients", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Both cases look for the same log line, so the line from the first would otherwise count
        // for the second.
        LogCapture::instance().clear();
        // Base64 of zero bytes: no block of it decrypts.
        const auto [error, result] =
            answer(KivoWebError(200), reply("encrypted+zlib", std::string(c.size, 'A'), crypto.publicKeyMd5()));
        EXPECT_EQ(error.message(), c.error);
        EXPECT_TRUE(result.patients.empty());
        EXPECT_EQ(LogCapture::instance().contains(QStringLiteral("Cannot decrypt data")), c.decryptionTried);
    }
}

TEST_F(KxSearchPatientsWebServiceTest, AFailedCallIsPassedOnUnchanged)
{
    // A page that would decode, sent along with each failure. The empty results below show that
    // the data beside an error is ignored, not merely unreadable.
    const Json good = reply("application/json", Json::parse("[" + patientJson("p-1", "Doe") + "]"));
    const KivoWebError cases[] = {KivoWebError(500), KivoWebError(103, "No such EMR"), KivoWebError(-4)};
    for (const KivoWebError& failure : cases) {
        const auto [error, result] = answer(failure, good);
        EXPECT_EQ(error, failure);
        EXPECT_TRUE(result.patients.empty());
        EXPECT_EQ(result.totalCount, 0);
    }
    // No status at all with no JSON error counts as success.
    const auto [error, result] = answer(KivoWebError(0), good);
    EXPECT_TRUE(error.isSuccess());
    EXPECT_EQ(result.patients.size(), 1u);
}

// Cancellation is asked for when the reply arrives, not when the request is sent: the flag is
// false during call() and turns true before the answer. Neither a page nor an error reaches the
// caller after that.
TEST_F(KxSearchPatientsWebServiceTest, ACancelledSearchCallsNothing)
{
    int calls = 0;
    bool cancelled = false;
    SearchPatientsWebService service(&crypto, &client);
    service.call(Query(), 1, 20, [&](const KivoWebError&, const Result&) { ++calls; }, [&] { return cancelled; });
    cancelled = true;
    client.answerLast(KivoWebError(200), reply("", "[]"));
    client.answerLast(KivoWebError(500));
    EXPECT_EQ(calls, 0);
}

// What the result function throws is its own: it is not handed back to it
// as a failure of the page, and it ends nothing else.
TEST_F(KxSearchPatientsWebServiceTest, TheResultFunctionIsCalledOnceEvenWhenItThrows)
{
    int calls = 0;
    std::vector<KivoWebError> heard;
    SearchPatientsWebService service(&crypto, &client);
    service.call(
        Query(), 1, 20,
        [&](const KivoWebError& error, const Result&) {
            // The call is counted and the error kept before the throw, or the test could not see
            // what was delivered.
            ++calls;
            heard.push_back(error);
            throw std::runtime_error("the window went away");
        },
        nullptr);
    // That this returns normally is part of the check: the exception is caught and logged on the
    // way, and does not reach whoever delivers the reply.
    client.answerLast(KivoWebError(200), reply("", "[]"));
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_TRUE(heard[0].isSuccess());
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel, "The result function of a patient search threw: the window went away"));
}

// The reply holds what it needs: the service may go once it has sent.
TEST_F(KxSearchPatientsWebServiceTest, TheReplyOutlivesTheService)
{
    // No page has -1 patients, so a callback that was not run cannot be mistaken for an empty
    // page. The service is destroyed at the end of the inner block; the crypto object and the
    // client belong to the fixture and are still alive when the answer comes.
    int patients = -1;
    {
        SearchPatientsWebService service(&crypto, &client);
        service.call(
            Query(), 1, 20, [&](const KivoWebError&, const Result& r) { patients = int(r.patients.size()); },
            nullptr);
    }
    client.answerLast(KivoWebError(200),
                      reply("encrypted+zlib", encrypted(compressed("[" + patientJson("p-1", "Doe") + "]")),
                            crypto.publicKeyMd5()));
    EXPECT_EQ(patients, 1);
}

// Without a key pair nothing is decrypted, and a reply with no hash cannot
// pass for one made for the missing key.
TEST_F(KxSearchPatientsWebServiceTest, WithoutAKeyNothingIsDecrypted)
{
    kx::Crypto none;
    // Covers a crypto object whose keys were not set and no crypto object at all. The cast is
    // needed because both elements of the list must have the same type. The loop variable hides
    // the fixture's crypto, though reply() still uses the fixture's.
    for (kx::Crypto* crypto : {&none, static_cast<kx::Crypto*>(nullptr)}) {
        SearchPatientsWebService service(crypto, &client);
        KivoWebError heard;
        service.call(Query(), 1, 20, [&](const KivoWebError& error, const Result&) { heard = error; }, nullptr);
        client.answerLast(KivoWebError(200), reply("encrypted+zlib", "AAAA"));
        EXPECT_EQ(heard.message(), "Application error: The received 'pk_hash' doesn't match");
    }
}

// A listener in place of a pair of functions. It is handed ownership of the error and the page, so
// it copies them into its lists before both are freed at the end of onResult().
class PageListener : public SearchPatientsWebService::ResultCallback
{
public:
    void onResult(std::unique_ptr<KivoWebError> error, std::unique_ptr<Result> result) override
    {
        errors.push_back(*error);
        results.push_back(*result);
    }
    std::vector<KivoWebError> errors;
    std::vector<Result> results;
};

TEST_F(KxSearchPatientsWebServiceTest, AListenerHearsItsPageUnlessItIsGone)
{
    SearchPatientsWebService service(&crypto, &client);
    PageListener listener;
    service.call(Query(), 1, 20, &listener);
    client.answerLast(KivoWebError(200), reply("application/json", Json::parse("[" + patientJson("p-1", "Doe") + "]")));
    ASSERT_EQ(listener.errors.size(), 1u);
    EXPECT_TRUE(listener.errors[0].isSuccess());
    EXPECT_EQ(listener.results[0].patients.size(), 1u);

    // The service gets a plain pointer and does not own the listener. Destroying the listener is
    // itself the cancellation; no further call is needed to withdraw the request.
    auto gone = std::make_unique<PageListener>();
    service.call(Query(), 1, 20, gone.get());
    gone.reset();
    // Cancelled as far as the web client is concerned: the page is not even read.
    EXPECT_TRUE(WebClient::isCancelled(client.last().isCancelled));
    // The late answer must not touch the destroyed listener.
    client.answerLast(KivoWebError(200), reply("", "[]"));
}

} // namespace
