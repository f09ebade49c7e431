#include "FuzzReplay.h"
#include "FuzzTargets.h"

#include <gtest/gtest.h>

namespace {

const std::vector<QByteArray> jsonDictionary = {
    "{", "}", "[", "]", "\"", ":", ",", "\\", "\\u", "\\ud83d", "\\u00e9", "-", "1e5", ".5", "0",
    "12345678901", "true", "false", "null", "//", "/*", "*/", "\xef\xbb\xbf", "\xff", "\xc3\xa9",
    "{\"a\":", "[[[[", "]]]]", "\"password\":\"x\"",
};

TEST(FuzzRegressionTest, LenientReaderSurvivesCorpusAndMutations)
{
    kivo::test::replayFuzzBody(kivo::fuzz::qtJsonParse, kivo::test::fuzzSeeds(QStringLiteral("qt-json")), 20000,
                               jsonDictionary);
}

TEST(FuzzRegressionTest, StrictReaderAndEngineSurviveCorpusAndMutations)
{
    std::vector<QByteArray> dictionary = jsonDictionary;
    for (const char* word : {"\n===\n", "\"type\":", "\"object\"", "\"properties\":{", "\"required\":true",
                             "\"$ref\":", "\"id\":", "\"choices\":[", "\"enum\":[", "\"items\":",
                             "\"minimum\":", "\"pattern\":", "\"additionalProperties\":{", "\\x4"})
        dictionary.push_back(word);
    kivo::test::replayFuzzBody(kivo::fuzz::strictJsonSchema, kivo::test::fuzzSeeds(QStringLiteral("strict-json")),
                               20000, dictionary);
}

TEST(FuzzRegressionTest, SipLogReadingSurvivesCorpusAndMutations)
{
    const std::vector<QByteArray> dictionary = {"\r\n", "\n", "\r\n\r\n", " ", "\t", ":", ";", "<", ">", "\"",
                                                "@", "sip:", "SIPS:", "i:", "f: ", "t:", "c:", "CSeq:", "call-id:",
                                                "Content-Type: application/octet-stream", "SIP/2.0 ", "999999999999"};
    kivo::test::replayFuzzBody(kivo::fuzz::sipLogParse, kivo::test::fuzzSeeds(QStringLiteral("sip-text")), 20000,
                               dictionary);
}

TEST(FuzzRegressionTest, WebLogMaskingSurvivesCorpusAndMutations)
{
    std::vector<QByteArray> dictionary = jsonDictionary;
    for (const char* word : {"\r\n\r\n", "Authorization: ", "Bearer x", "=", "&", "api_key", "token", "\"secret\":",
                             "-----BEGIN ", "PRIVATE KEY-----", "-----END "})
        dictionary.push_back(word);
    kivo::test::replayFuzzBody(kivo::fuzz::webLogMask, kivo::test::fuzzSeeds(QStringLiteral("web-text")), 20000,
                               dictionary);
}

} // namespace
