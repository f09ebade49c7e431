#include "FuzzTargets.h"
#include "crypto/FuzzRsaKey.h"

#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/crypto/KxEvpKey.h"
#include "duvoz/duvoz/util/KxBase64.h"
#include "duvoz/duvoz/util/KxJson.h"
#include "duvoz/duvoz/util/KxZlib.h"
#include "duvoz/duvoz/web/KxSearchPatientsWebService.h"

#include <rapidjson/document.h>

#include <optional>
#include <string>
#include <vector>

namespace kivo::fuzz {

namespace {

using kx::web::KivoWebError;
using kx::web::SearchPatientsWebService;

// Compressing and encrypting cost per byte: the pages that go through both
// are cut here, which still reaches every step of the reading.
constexpr std::size_t MaxSealedPayload = 2048;

const kx::Crypto& receiver()
{
    static kx::Crypto crypto;
    static const bool loaded = crypto.setKeys(FuzzRsaPublicKeyPem, FuzzRsaPrivateKeyPem, std::string());
    require(loaded, "kxlib does not load the fuzz key pair");
    return crypto;
}

EVP_PKEY* senderKey()
{
    static const kx::EvpKey key = kx::EvpKey::readPublicKey(FuzzRsaPublicKeyPem);
    require(key.get() != nullptr, "the fuzz public key does not read");
    return key.get();
}

std::string compressed(const std::string& text)
{
    std::vector<char> packed;
    require(KxZlib::compress(text.data(), unsigned(text.size()), &packed, 6) > 0, "zlib could not compress");
    return std::string(packed.begin(), packed.end());
}

std::string sealed(const std::string& text)
{
    const std::string packed = compressed(text);
    bool ok = false;
    const std::string base64 =
        kx::Crypto::encryptToBase64WithKey(packed.data(), unsigned(packed.size()), senderKey(), &ok);
    require(ok, "kxlib could not encrypt");
    return base64;
}

// The number of patients a page's text holds: its object elements when it
// is a JSON array, none when it is no page at all.
std::optional<std::size_t> patientsIn(const std::string& text)
{
    if (text.find('\0') != std::string::npos)
        return std::nullopt;
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(text.data(),
                                                                                             text.size());
    if (document.HasParseError() || !document.IsArray())
        return std::nullopt;
    std::size_t objects = 0;
    for (const rapidjson::Value& element : document.GetArray())
        objects += element.IsObject() ? 1 : 0;
    return objects;
}

} // namespace

int patientSearchContent(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned mode = data[0] % 7;
    const std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string rightHash = receiver().publicKeyMd5();

    kx::Json reply = {{"search_uuid", "s-1"}, {"total_count", 3}, {"page", 1},
                      {"total_pages", 1},     {"per_page", 20},   {"pk_hash", rightHash}};
    // The page's text when the reader sees it after decoding; unknown when
    // the decoding itself should fail.
    std::optional<std::string> page;
    switch (mode) {
    case 0: // the array as JSON, as the server sends it unencoded
        reply["content_type"] = "application/json";
        reply["content"] = kx::json::parse(payload);
        page = reply["content"].dump();
        break;
    case 1: // the text as it stands
        reply["content_type"] = "";
        reply["content"] = payload;
        page = payload;
        break;
    case 2: // the bytes as a zlib stream
        reply["content_type"] = "zlib";
        reply["content"] = payload;
        break;
    case 3: // a good zlib stream of the text
        reply["content_type"] = "zlib";
        reply["content"] = compressed(payload);
        page = payload;
        break;
    case 4: // sealed as the server seals it
        page = payload.substr(0, MaxSealedPayload);
        reply["content_type"] = "encrypted+zlib";
        reply["content"] = sealed(*page);
        break;
    case 5: // the bytes as the blocks themselves
        reply["content_type"] = "encrypted+zlib";
        reply["content"] = kx::base64::encodeBytes(payload.data(), payload.size());
        break;
    default: // sealed, for another key
        reply["content_type"] = "encrypted+zlib";
        reply["content"] = sealed(payload.substr(0, MaxSealedPayload));
        reply["pk_hash"] = payload.substr(0, 32);
        break;
    }

    SearchPatientsWebService::Result result;
    const KivoWebError error = SearchPatientsWebService::decodePage(&receiver(), reply, &result);
    if (!error.isSuccess()) {
        require(error.status() == KivoWebError::ApplicationErrorStatus && error.jsonError() == 0,
                "a page failed with something but an application error");
        require(result.patients.empty() && result.totalCount == 0 && result.searchUuid.empty(),
                "a failed page kept what it read");
    } else {
        require(error.status() == 200, "success with a status other than 200");
        require(result.totalCount == 3 && result.searchUuid == "s-1", "the counts were lost");
    }
    if (mode == 6 && reply["pk_hash"] != rightHash)
        require(error.message() == "Application error: The received 'pk_hash' doesn't match",
                "a page for another key was read");
    if (page) {
        const std::optional<std::size_t> expected = patientsIn(*page);
        require(error.isSuccess() == expected.has_value(), "a page was read differently from its JSON");
        require(!expected || result.patients.size() == *expected, "patients were lost or made up");
    }
    for (const fhir::Patient& patient : result.patients)
        patient.displayName();
    return 0;
}

} // namespace kivo::fuzz
