#include "duvoz/duvoz/log/web/KxWebLogMasking.h"

#include <gtest/gtest.h>

namespace {

using kx::WebLogMasking;

TEST(KxWebLogMasking, TakesOutEverySecretAndNothingElse)
{
    const struct
    {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"envelope credentials, nested and in lists",
         R"({"Message":{"Data":{"username":"u","Password":"p","list":[{"new_password":"n"}],"n":1}}})",
         R"({"Message":{"Data":{"username":"u","Password":"[masked]","list":[{"new_password":"[masked]"}],"n":1}}})"},
        {"keys and tokens of any type, member order kept",
         R"({"z":1,"api_key":"k","private_key":{"pem":"x"},"access_token":7,"public_key":"pub"})",
         R"({"z":1,"api_key":"[masked]","private_key":"[masked]","access_token":"[masked]","public_key":"pub"})"},
        {"headers keep their scheme",
         "POST https://h/services/x\r\nAuthorization: Basic dXNlcjpw\r\nX-Api-Secret: s3\r\ncookie: a=b\r\n"
         "Content-Type: application/json\r\n\r\n{}",
         "POST https://h/services/x\r\nAuthorization: Basic [masked]\r\nX-Api-Secret: [masked]\r\ncookie: [masked]\r\n"
         "Content-Type: application/json\r\n\r\n{}"},
        {"form fields and query strings", "https://h/x?user=a&password=b&api_key=c d",
         "https://h/x?user=a&password=[masked]&api_key=[masked] d"},
        {"JSON inside a multipart body",
         "--b\r\nContent-Disposition: form-data; name=\"json\"\r\n\r\n{\"password\" : \"p\\\"q\", \"id\":\"1\"}\r\n--b--",
         "--b\r\nContent-Disposition: form-data; name=\"json\"\r\n\r\n{\"password\" : \"[masked]\", \"id\":\"1\"}\r\n--b--"},
        {"PEM private key in any string",
         R"({"keys":["-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIB\n-----END ENCRYPTED PRIVATE KEY-----\n"]})",
         R"({"keys":["[masked]\n"]})"},
        {"PEM private key in plain text", "before -----BEGIN RSA PRIVATE KEY-----\nMIIB\n-----END RSA PRIVATE KEY----- after",
         "before [masked] after"},
        {"cut-off JSON", R"({"Data":{"password":"abc)", R"({"Data":{"password":"[masked])"},
        {"a form inside a JSON string keeps the escape of the quote that ends it",
         R"({"url":"https://h/x?password=b\":"0"})", R"({"url":"https://h/x?password=[masked]\":"0"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebLogMasking::mask(c.text), c.expected) << c.name;
}

TEST(KxWebLogMasking, TextWithoutSecretsIsKeptByteForByte)
{
    for (const std::string& text : {std::string("{\n  \"kivo_id\" : \"1001\",\n  \"b\": [1, 2]\n}"),
                                   std::string("GET https://h/services/get_file?id=3"), std::string(),
                                   std::string("{\"Message\":{\"Data\":{\"key_hash\":\"abc\"}}}")})
        EXPECT_EQ(WebLogMasking::mask(text), text);
    // Invalid UTF-8 around a secret: the secret goes, the rest stays.
    EXPECT_EQ(WebLogMasking::mask("\xff {\"password\":\"p\"}"), "\xff {\"password\":\"[masked]\"}");
}

} // namespace
