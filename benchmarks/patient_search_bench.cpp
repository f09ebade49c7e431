// One page of the EMR's patient search as the reply handler decodes it on
// the thread that delivers replies: 50 patients with a 4 KiB photo each,
// compressed, encrypted in RSA blocks to a 2048-bit key and Base64-encoded.
// The whole decoding, and each of its three steps alone.
#include "QuietBenchmarkMain.h"

#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/crypto/KxEvpKey.h"
#include "duvoz/duvoz/util/KxBase64.h"
#include "duvoz/duvoz/util/KxJson.h"
#include "duvoz/duvoz/util/KxZlib.h"
#include "duvoz/duvoz/web/KxSearchPatientsWebService.h"

#include <random>
#include <string>
#include <vector>

namespace {

using kx::Json;
using kx::web::SearchPatientsWebService;

// Keeps the result of each stage of sealing, from json through compressed and base64 to reply, so
// that a benchmark can start one step from the very bytes the whole decoding would hand it.
struct Page
{
    Page()
    {
        const kx::EvpKey key = kx::EvpKey::generateRsa(2048);
        // One pair serves both ends: the content is sealed to its public key below and opened with
        // the private key held here. It must be set before the reply is built, whose pk_hash comes
        // from this object.
        crypto.setKeys(key.publicKeyPem(), key.privateKeyPem(), std::string());

        // Photos are JPEGs: as good as incompressible.
        std::mt19937 random(127);
        Json patients = Json::array();
        for (int i = 0; i < 50; ++i) {
            std::string photo(4096, '\0');
            // The cast keeps the low eight bits of each draw; the fixed seed gives the same photos
            // in every run.
            for (char& byte : photo)
                byte = char(random());
            // Base64 turns the 4,096 bytes of a photo into 5,464 characters, about 273 KB for the
            // 50 patients before zlib sees them.
            patients.push_back(
                {{"resourceType", "Patient"},
                 {"id", "p-" + std::to_string(i)},
                 {"name", Json::array({Json{{"family", {"Doe"}}, {"given", {"Ann", "B"}}}})},
                 {"birthDate", "1970-03-04"},
                 {"gender", "female"},
                 {"identifier", Json::array({Json{{"type", {{"coding", Json::array({Json{{"code", "MR"}}})}}},
                                                  {"value", "MR-" + std::to_string(i)}}})},
                 {"photo", {{"contentType", "image/jpeg"}, {"data", kx::base64::encodeBytes(photo.data(), photo.size())}}}});
        }
        json = patients.dump();
        std::vector<char> packed;
        KxZlib::compress(json.data(), unsigned(json.size()), &packed, 9);
        compressed.assign(packed.begin(), packed.end());
        bool ok = false;
        base64 = kx::Crypto::encryptToBase64WithKey(compressed.data(), unsigned(compressed.size()), key.get(), &ok);
        reply = {{"search_uuid", "s-1"}, {"total_count", 50}, {"page", 1}, {"total_pages", 1}, {"per_page", 50},
                 {"content_type", "encrypted+zlib"}, {"content", base64}, {"pk_hash", crypto.publicKeyMd5()}};
    }

    kx::Crypto crypto;
    std::string json;
    std::string compressed;
    std::string base64;
    Json reply;
};

Page& page()
{
    static Page instance;
    return instance;
}

void sizes(benchmark::State& state)
{
    state.counters["json_bytes"] = double(page().json.size());
    state.counters["zlib_bytes"] = double(page().compressed.size());
    state.counters["base64_bytes"] = double(page().base64.size());
}

} // namespace

static void BM_DecodePageOf50WithPhotos(benchmark::State& state)
{
    // Kept across iterations, so the check for 50 patients also fails if a decode adds to the
    // previous page instead of replacing it.
    SearchPatientsWebService::Result result;
    for (auto _ : state) {
        const kx::web::KivoWebError error = SearchPatientsWebService::decodePage(&page().crypto, page().reply, &result);
        if (!error.isSuccess() || result.patients.size() != 50)
            state.SkipWithError("the page did not decode");
    }
    sizes(state);
}
BENCHMARK(BM_DecodePageOf50WithPhotos)->Unit(benchmark::kMillisecond);

static void BM_RsaBlocksOfThePage(benchmark::State& state)
{
    // The photos alone leave about 204,800 bytes after zlib; at no more than 256 bytes a block for
    // a 2048-bit key, that is some 800 private-key operations or more in each iteration.
    for (auto _ : state) {
        bool ok = false;
        benchmark::DoNotOptimize(page().crypto.decryptFromBase64ToString(page().base64, &ok));
    }
    sizes(state);
}
BENCHMARK(BM_RsaBlocksOfThePage)->Unit(benchmark::kMillisecond);

static void BM_InflateThePage(benchmark::State& state)
{
    // Declared outside the loop, so that an iteration can reuse the buffer of the one before.
    std::string out;
    for (auto _ : state)
        KxZlib::decompressUpTo(page().compressed.data(), page().compressed.size(), &out,
                               SearchPatientsWebService::MaxInflatedContentBytes);
    sizes(state);
}
BENCHMARK(BM_InflateThePage)->Unit(benchmark::kMillisecond);

static void BM_ParseThePage(benchmark::State& state)
{
    // The content is the JSON text itself, without the encrypted+zlib mark, so that decodePage()
    // is left with the parsing and the filling of the result.
    const Json plain = {{"content_type", ""}, {"content", page().json}};
    SearchPatientsWebService::Result result;
    for (auto _ : state)
        SearchPatientsWebService::decodePage(&page().crypto, plain, &result);
    sizes(state);
}
BENCHMARK(BM_ParseThePage)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // The key pair and the sealed page are made before any timing starts.
    page();
    return runBenchmarksQuietly(argc, argv);
}
