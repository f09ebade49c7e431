#pragma once

#include "duvoz/duvoz/model/fhir/FhirResources.h"
#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kx {
class Crypto;
}

namespace kx::web {

// "/services/search_patients": one page of the organisation's EMR patients
// that match the criteria. The server sends the page as a JSON array of FHIR
// Patient resources, zlib-compressed, RSA-encrypted in blocks to the user's
// public key and Base64-encoded ("encrypted+zlib"); the reply names the MD5
// of the key it encrypted for, which must be ours before anything is
// decrypted.
//
// The reply function holds the crypto object, not the service, so the
// service may go once call() has returned. The crypto object must outlive
// the replies (the session's does: its web client ends every request first).
// Decoding runs on the thread that delivers replies.
class SearchPatientsWebService : public BaseWebService
{
public:
    // The search criteria, UTF-8. The texts go out as they are; empty ones
    // are left out.
    struct Query
    {
        std::string kivoStorKivoId; // the archive server that fronts the EMR
        std::string searchUuid;     // the same for every page of one search
        std::string lastName;
        std::string firstName;
        std::string dob; // "yyyy-MM-dd"
        std::string mrn;
        std::string lastVisit;
        bool myPatientsOnly = false;

        // No criterion: the ids and myPatientsOnly do not count.
        bool isEmpty() const;
        // Empties everything but kivoStorKivoId.
        void clear();
        // The criteria alone, so a next page of the same search compares
        // equal whatever its uuid and archive server.
        bool operator==(const Query& other) const;
        bool operator!=(const Query& other) const { return !(*this == other); }
    };

    // The EMR integration that answered; only stored here.
    struct EmrSource
    {
        std::string kivoId;
        std::string name;
        std::string deviceUuid;
        std::string publicKey;
        std::string pkHash;
    };

    // One page. A failure comes with a default Result.
    struct Result
    {
        std::string searchUuid;
        int32_t totalCount = 0;
        int32_t perPage = 0;
        int32_t page = 0;
        int32_t totalPages = 0;
        std::vector<fhir::Patient> patients;
        EmrSource emrSource;
    };

    using ResultFunction = std::function<void(const KivoWebError& error, const Result& result)>;

    // The listener form; it owns what it is given. One destroyed before the
    // reply hears nothing, and the reply is not decoded for it.
    class ResultCallback : public GuardedListener
    {
    public:
        virtual void onResult(std::unique_ptr<KivoWebError> error, std::unique_ptr<Result> result) = 0;
    };

    // The ceiling of a page's inflated JSON. Photos make pages large; a reply
    // beyond this is refused rather than allowed to take the memory it asks for.
    static constexpr std::size_t MaxInflatedContentBytes = 16 * 1024 * 1024;
    // The ceiling of an encrypted page's Base64 text, checked before any of it
    // is decrypted: the private-key work costs about a second a megabyte on the
    // thread that delivers replies, the GUI thread. We ask for 20 patients a
    // page; a patient's record is a few kilobytes and an EMR photo a thumbnail
    // of some tens of kilobytes, which zlib cannot shrink, so a full page with
    // photos is 1 to 2 MB of Base64. Twice that still fits; a larger reply is
    // refused as too large rather than let freeze the window for its length.
    static constexpr std::size_t MaxEncryptedContentBytes = 4 * 1024 * 1024;
    static constexpr const char* ReplyTooLargeText =
        "The server's reply is too large to be a page of patients";

    // The default web client and kx::Crypto::instance().
    SearchPatientsWebService();
    // A null web client means the default one.
    SearchPatientsWebService(Crypto* crypto, WebClient* webClient);

    Crypto* crypto() const { return m_crypto; }

    // Posts and returns. Unless isCancelled answers true when the reply
    // arrives, resultFunction (which must be set) is called exactly once,
    // on the thread that delivers replies.
    void call(const Query& query, int page, int perPage, ResultFunction resultFunction,
              std::function<bool()> isCancelled);
    // The callback must not be null.
    void call(const Query& query, int page, int perPage, ResultCallback* callback);

    // The request's data object, before the web client adds the credentials.
    static Json requestData(const Query& query, int page, int perPage);

    // The reply handler: a failed call is passed on, otherwise the page is
    // decoded; either way the result function is called once, outside any
    // handling of the page's own failures, so an exception it throws is never
    // reported through it a second time (it is logged and goes no further:
    // the web client's event loop is no place for it).
    static void handleResponse(const Crypto* crypto, const KivoWebError& error, const Json& data,
                               const ResultFunction& resultFunction);

    // The content decoder: counts, EMR source and patients from the "Data"
    // of a good reply. Any failure gives an application error and leaves the
    // result default. Never throws.
    static KivoWebError decodePage(const Crypto* crypto, const Json& data, Result* result);

private:
    Crypto* m_crypto;
};

} // namespace kx::web
