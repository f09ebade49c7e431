// The login reply's error forms, which the desktop web client never hands
// over with data: the update information travels with error 101.
#include "duvoz/duvoz/web/KxLoginWebService.h"

#include "RecordingWebClient.h"
#include "VerboseLogs.h"

#include <gtest/gtest.h>

using namespace kivo::test;
using kx::Json;
using namespace kx::web;

namespace {

// The password keeps the bytes the service has always received: Latin-1 when
// every character is Latin-1, UTF-8 only beyond it.
TEST(KxLoginWebService, ThePasswordGoesAsLatin1WhereItCanAndAsUtf8BeyondIt)
{
    RecordingWebClient client;
    const struct
    {
        const char* password; // UTF-8
        const char* base64;
    } cases[] = {
        // kxlib's coder ends its text with a line feed, as the service has always received it.
        {"plain", "cGxhaW4=\n"},
        {"Gr\xc3\xbc\xc3\x9f" "e-2024", "R3L832UtMjAyNA==\n"},
        {"\xe2\x82\xac" "uro", "4oKsdXJv\n"},
        {"\xe5\xaf\x86\xe7\xa0\x81", "5a+G56CB\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base64);
        LoginWebService::Request request;
        request.username = "ann@clinic.example";
        request.password = c.password;
        LoginWebService(&client).call(request, [](const KivoWebError&, const LoginWebService::Response&) {});
        EXPECT_EQ(client.last().data["password"], c.base64);
        client.answerLast(KivoWebError(200, 100, "refused"));
    }
}

TEST(KxLoginWebService, OnlyAnUpdateRequestCarriesContentInAFailedLogin)
{
    VerboseLogs verbose;
    RecordingWebClient client;
    const Json data = kx::json::parse(R"({"api_key": "k", "user": {"kivo_id": "u1"}, "current_version": "9.1",
        "release_date": "2026-01-02", "update_url": "https://u", "installer_url": "https://i",
        "update_message": "Please update", "release_notes_url": "https://n"})");
    const struct
    {
        int jsonError;
        const char* currentVersion;
    } cases[] = {{100, ""}, {101, "9.1"}, {103, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jsonError);
        int calls = 0;
        LoginWebService::Response response;
        LoginWebService(&client).call(LoginWebService::Request(),
                                      [&](const KivoWebError& error, const LoginWebService::Response& r) {
                                          ++calls;
                                          EXPECT_EQ(error.jsonError(), c.jsonError);
                                          response = r;
                                      });
        client.answerLast(KivoWebError(200, c.jsonError, "refused"), data);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(response.updateInfo.currentVersion, c.currentVersion);
        EXPECT_EQ(response.updateInfo.releaseNotesUrl, c.jsonError == 101 ? "https://n" : "");
        EXPECT_EQ(response.apiKey, "");
        EXPECT_EQ(response.user.kivoId, "");
    }
}

} // namespace
