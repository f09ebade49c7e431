/*
 * Asks for one page of matching patients and decodes the reply. call() posts what requestData()
 * builds, and handleResponse() sends a good reply through decodePage(), which runs readPage(): key
 * check, size check, decryption, inflation and JSON parsing, as the content type demands. A step
 * that fails throws through fail(), and decodePage() turns this into an error value, so no
 * half-read page gets out. The crypto pointer travels with the request and is the only state the
 * reply needs from the service.
 */
#include "duvoz/duvoz/web/KxSearchPatientsWebService.h"

#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/KxZlib.h"

#include <rapidjson/document.h>

#include <exception>
#include <utility>

namespace kx::web {

namespace {

// The reason a page cannot be used, carried from the failing step to the one
// place that turns it into the caller's error.
struct SearchPatientsLocalException
{
    std::string message;
};

// Never returns, so the steps below need no return after it. It may only be called beneath
// decodePage(), which catches the exception; the reason becomes the text of the caller's error.
[[noreturn]] void fail(const char* reason)
{
    KXLOG_PRINTF(5, "%s", reason);
    throw SearchPatientsLocalException{reason};
}

// A plain, case-sensitive substring test: "encrypted+zlib" answers true for "encrypted" and for
// "zlib".
bool contains(const std::string& text, const char* word)
{
    return text.find(word) != std::string::npos;
}

// The server must have encrypted for the key we hold: a page meant for
// another key (a stale key on the server, a reply for another device) is
// refused before any private-key operation.
void checkKeyHash(const Crypto* crypto, const std::string& received)
{
    // Without a crypto object or a key the expected hash is empty, and the page is refused even if
    // the received hash is empty too. The comparison is exact, letter case included.
    const std::string expected = crypto ? crypto->publicKeyMd5() : std::string();
    if (!expected.empty() && received == expected)
        return;
    KXLOG_PRINTF(5, "Received pk_hash: '%s' but expected: '%s'", received.c_str(), expected.c_str());
    fail("The received 'pk_hash' doesn't match");
}

// The crypto object must not be null here. checkKeyHash() sees to that by refusing every page when
// there is none, so it has to run first.
std::string decrypt(const Crypto* crypto, const std::string& content)
{
    bool ok = false;
    std::string plain = crypto->decryptFromBase64ToString(content, &ok);
    if (!ok)
        fail("Cannot decrypt 'content'");
    return plain;
}

std::string inflate(const std::string& content)
{
    // A result of zero counts as a failure like a negative one, so content that inflates to
    // nothing is refused here and does not reach the parser.
    std::string inflated;
    if (KxZlib::decompressUpTo(content.data(), content.size(), &inflated,
                               SearchPatientsWebService::MaxInflatedContentBytes) <= 0)
        fail("Cannot decompress 'content'");
    return inflated;
}

// The patients of the page's JSON text, in order. Iterative parsing: the
// text comes from the network and may nest as deep as it likes; the
// encoding is checked, since the names go on to the windows.
std::vector<fhir::Patient> readPatients(const std::string& text, bool checkedAsJson)
{
    // The parser would take a NUL byte for the end of the text and never see
    // what follows it; JSON text holds none.
    if (text.find('\0') != std::string::npos)
        fail(checkedAsJson ? "Cannot parse 'content' as JSON array" : "Cannot parse 'content' as JSON");
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(text.data(),
                                                                                             text.size());
    if (document.HasParseError())
        fail(checkedAsJson ? "Cannot parse 'content' as JSON array" : "Cannot parse 'content' as JSON");
    if (!document.IsArray())
        fail("Cannot parse 'content' as JSON array");

    std::vector<fhir::Patient> patients;
    // An upper bound, since skipped elements leave the list shorter: an array of object, number,
    // object gives two patients.
    patients.reserve(document.Size());
    for (rapidjson::SizeType index = 0; index < document.Size(); ++index) {
        const rapidjson::Value& element = document[index];
        // One odd element costs the page nothing else.
        if (!element.IsObject()) {
            KXLOG_PRINTF(5, "Skipping element %u of the patient search content: not an object",
                         static_cast<unsigned>(index));
            continue;
        }
        patients.push_back(fhir::Patient::fromJson(element));
    }
    return patients;
}

SearchPatientsWebService::Result readPage(const Crypto* crypto, const Json& data)
{
    SearchPatientsWebService::Result page;
    page.searchUuid = json::stringValue(data, "search_uuid");
    page.totalCount = json::intValue(data, "total_count");
    page.page = json::intValue(data, "page");
    page.totalPages = json::intValue(data, "total_pages");
    page.perPage = json::intValue(data, "per_page");
    const Json& source = json::member(data, "emr_source");
    // Filled by position, so the order must be that of EmrSource's fields. All five are strings,
    // and the compiler would not notice two that were swapped.
    page.emrSource = {json::stringValue(source, "kivo_id"), json::stringValue(source, "name"),
                      json::stringValue(source, "device_uuid"), json::stringValue(source, "pub_key"),
                      json::stringValue(source, "pk_hash")};

    const std::string contentType = json::stringValue(data, "content_type");
    // This must match exactly, while the other types are searched for words. The content is
    // already parsed JSON here, so it is written out as text again for the parser that
    // readPatients() uses; the flag only selects the wording of a parse error.
    if (contentType == "application/json") {
        // The array itself, unencoded.
        page.patients = readPatients(json::member(data, "content").dump(), true);
        return page;
    }
    std::string content = json::stringValue(data, "content");
    if (contains(contentType, "encrypted")) {
        // The reply's own "pk_hash", never the one of "emr_source".
        checkKeyHash(crypto, json::stringValue(data, "pk_hash"));
        // The Base64 text is measured, not the bytes it stands for: 4194304 bytes still pass,
        // 4194305 do not. The sizes go to the log, the caller gets the fixed text.
        if (content.size() > SearchPatientsWebService::MaxEncryptedContentBytes) {
            KXLOG_PRINTF(5, "The encrypted 'content' has %zu bytes, more than %zu", content.size(),
                         SearchPatientsWebService::MaxEncryptedContentBytes);
            fail(SearchPatientsWebService::ReplyTooLargeText);
        }
        content = decrypt(crypto, content);
    }
    // Inflation has to follow decryption, because the server compresses before it encrypts. A type
    // with "zlib" alone skips the key check and is only inflated; one with neither word is parsed
    // as it came.
    if (contains(contentType, "zlib"))
        content = inflate(content);
    page.patients = readPatients(content, false);
    return page;
}

} // namespace

bool SearchPatientsWebService::Query::isEmpty() const
{
    return lastName.empty() && firstName.empty() && dob.empty() && mrn.empty() && lastVisit.empty();
}

void SearchPatientsWebService::Query::clear()
{
    searchUuid.clear();
    lastName.clear();
    firstName.clear();
    dob.clear();
    mrn.clear();
    lastVisit.clear();
    myPatientsOnly = false;
}

bool SearchPatientsWebService::Query::operator==(const Query& other) const
{
    return lastName == other.lastName && firstName == other.firstName && dob == other.dob &&
           mrn == other.mrn && lastVisit == other.lastVisit && myPatientsOnly == other.myPatientsOnly;
}

SearchPatientsWebService::SearchPatientsWebService() : SearchPatientsWebService(Crypto::instance(), nullptr) {}

SearchPatientsWebService::SearchPatientsWebService(Crypto* crypto, WebClient* webClient)
    : BaseWebService(webClient), m_crypto(crypto)
{}

Json SearchPatientsWebService::requestData(const Query& query, int page, int perPage)
{
    Json searchBy = Json::object();
    const auto putNotEmpty = [](Json& object, const char* key, const std::string& value) {
        if (!value.empty())
            object[key] = value;
    };
    putNotEmpty(searchBy, "last_name", query.lastName);
    putNotEmpty(searchBy, "first_name", query.firstName);
    // The server matches a record number against visit ids as well.
    putNotEmpty(searchBy, "mrn", query.mrn);
    putNotEmpty(searchBy, "mrn_or_visit_id", query.mrn);
    putNotEmpty(searchBy, "dob", query.dob);
    putNotEmpty(searchBy, "last_visit", query.lastVisit);
    // Sent even when false, unlike the texts above, so "search_by" is never an empty object.
    searchBy["my_patients_only"] = query.myPatientsOnly;

    Json data = Json::object();
    data["search_by"] = std::move(searchBy);
    // Sent even when empty, whereas the archive server's id below is left out then.
    data["search_uuid"] = query.searchUuid;
    data["per_page"] = perPage;
    data["page"] = page;
    data["content_type"] = "encrypted+zlib";
    putNotEmpty(data, "kivostor_kivo_id", query.kivoStorKivoId);
    return data;
}

void SearchPatientsWebService::call(const Query& query, int page, int perPage, ResultFunction resultFunction,
                                    std::function<bool()> isCancelled)
{
    if (!resultFunction) {
        // Nobody would hear the answer: nothing worth sending.
        KXLOG_FATAL("Assertion failed: resultFunction");
        return;
    }
    postJson(
        "/services/search_patients", requestData(query, page, perPage),
        [crypto = m_crypto, resultFunction = std::move(resultFunction)](const KivoWebError& error,
                                                                        const Json& data) {
            handleResponse(crypto, error, data, resultFunction);
        },
        std::move(isCancelled));
}

void SearchPatientsWebService::call(const Query& query, int page, int perPage, ResultCallback* callback)
{
    if (!callback) {
        KXLOG_FATAL("Assertion failed: callback != nullptr");
        return;
    }
    // The listener owns what it receives while the function form only lends it, hence the copies
    // of error and result. The cancel test is taken from the callback itself, which is why null
    // has to be turned away above.
    call(
        query, page, perPage,
        [listener = ListenerRef<ResultCallback>(callback)](const KivoWebError& error, const Result& result) {
            if (ResultCallback* target = listener.get())
                target->onResult(std::make_unique<KivoWebError>(error), std::make_unique<Result>(result));
        },
        callback->cancelledWhenDestroyed());
}

KivoWebError SearchPatientsWebService::decodePage(const Crypto* crypto, const Json& data, Result* result)
{
    // readPage() builds its page apart, and the result is assigned only once that page is
    // complete. The handlers still reset the result, since the caller may have passed one that was
    // already filled. An error value thrown on the way is returned unchanged, and anything else,
    // such as running out of memory, becomes the general application error.
    try {
        *result = readPage(crypto, data);
        return KivoWebError(200);
    } catch (const SearchPatientsLocalException& failure) {
        *result = Result();
        return KivoWebError::applicationError(failure.message);
    } catch (const KivoWebError& error) {
        *result = Result();
        return error;
    } catch (...) {
        *result = Result();
        return KivoWebError::applicationError("Unexpected C++ exception (...)");
    }
}

void SearchPatientsWebService::handleResponse(const Crypto* crypto, const KivoWebError& error, const Json& data,
                                              const ResultFunction& resultFunction)
{
    Result result;
    // A copy, because decoding may replace a successful call's error with its own. After a failed
    // call the data is not looked at, and the default result goes out with the call's error.
    KivoWebError outcome = error;
    if (!error.isSuccess())
        KXLOG_PRINTF(5, "%s", error.toString().c_str());
    else
        outcome = decodePage(crypto, data, &result);

    try {
        resultFunction(outcome, result);
    } catch (const std::exception& thrown) {
        KXLOG_PRINTF(5, "The result function of a patient search threw: %s", thrown.what());
    } catch (...) {
        KXLOG_PRINTF(5, "The result function of a patient search threw");
    }
}

} // namespace kx::web
