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

// Every e-mail address goes, however it is written; a SIP identity and text
// that only looks a little like an address stay.
TEST(KxWebLogMasking, EveryAddressGoesAndSipIdentitiesStay)
{
    const struct
    {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"in a sentence", "Sending login request for user: ann@example.test",
         "Sending login request for user: [address]"},
        {"another letter case, dots, plus and a sentence's full stop", "Old: Ann.Lee+ward@Mail.Example.ORG.",
         "Old: [address]."},
        {"quoted, twice, in JSON", R"({"username":"ann@example.test","to":["bob@example.test"]})",
         R"({"username":"[address]","to":["[address]"]})"},
        {"percent-encoded in a query", "GET https://h/services/x?email=ann%40example.test&n=1",
         "GET https://h/services/x?email=[address]&n=1"},
        {"beside a secret", R"({"username":"ann@example.test","password":"p"})",
         R"({"username":"[address]","password":"[masked]"})"},
        {"SIP identities stay", "From: <sip:u1@example.test>;tag=1 To: <SIPS:u2@example.test>",
         "From: <sip:u1@example.test>;tag=1 To: <SIPS:u2@example.test>"},
        {"a host by its number stays", "Contact: <sip:u1@127.0.0.1:5062>",
         "Contact: <sip:u1@127.0.0.1:5062>"},
        {"no domain, no address", "@everyone a@b x@y.z a@.test a@b..test @example.test",
         "@everyone a@b x@y.z a@.test a@b..test @example.test"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebLogMasking::mask(c.text), c.expected) << c.name;
    // Huge: every one of ten thousand goes, in one pass.
    std::string many;
    std::string expected;
    for (int i = 0; i < 10000; ++i) {
        many += "user" + std::to_string(i) + "@example.test ";
        expected += "[address] ";
    }
    EXPECT_EQ(WebLogMasking::maskAddresses(many), expected);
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
