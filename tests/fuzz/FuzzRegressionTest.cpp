/*
 * Replays fuzz inputs as ordinary unit tests. Each test hands one body from kivo::fuzz to
 * replayFuzzBody, together with a named seed set, a number of mutations and a dictionary of
 * tokens. The tests state no expectations themselves, so whatever is checked of an input is
 * checked beneath that call. Many targets that read JSON start from one shared token list and add
 * words of their own format to a copy. The counts run from 800 to 20000, and a lower one keeps a
 * costly target short.
 */
#include "FuzzReplay.h"
#include "FuzzTargets.h"
#include "TempHome.h"

#include <gtest/gtest.h>

namespace {

const std::vector<QByteArray> jsonDictionary = {
    "{",
    "}",
    "[",
    "]",
    "\"",
    ":",
    ",",
    "\\",
    "\\u",
    "\\ud83d",
    "\\u00e9",
    "-",
    "1e5",
    ".5",
    "0",
    "12345678901",
    "true",
    "false",
    "null",
    "//",
    "/*",
    "*/",
    "\xef\xbb\xbf",
    "\xff",
    "\xc3\xa9",
    "{\"a\":",
    "[[[[",
    "]]]]",
    "\"password\":\"x\"",
};

TEST(FuzzRegressionTest, LenientReaderSurvivesCorpusAndMutations)
{
    // The seed set's name need not be the target's: webLogMask, for one, is replayed from
    // web-text. This is the one test that passes the shared list as it stands.
    kivo::test::replayFuzzBody(kivo::fuzz::qtJsonParse, kivo::test::fuzzSeeds(QStringLiteral("qt-json")),
                               20000, jsonDictionary);
}

TEST(FuzzRegressionTest, StrictReaderAndEngineSurviveCorpusAndMutations)
{
    // A copy, so that the schema words stay out of the list the other tests use.
    std::vector<QByteArray> dictionary = jsonDictionary;
    // Most keywords come with their colon or opening bracket, so the next token lands where a
    // value belongs: "minimum": followed by true gives a limit that is no number. JSON has no \x
    // escape, so the last word is a malformed one when it falls inside a string.
    for (const char* word : {"\n===\n", "\"type\":", "\"object\"", "\"properties\":{", "\"required\":true",
                             "\"$ref\":", "\"id\":", "\"choices\":[", "\"enum\":[", "\"items\":",
                             "\"minimum\":", "\"pattern\":", "\"additionalProperties\":{", "\\x4"})
        dictionary.push_back(word);
    kivo::test::replayFuzzBody(kivo::fuzz::strictJsonSchema,
                               kivo::test::fuzzSeeds(QStringLiteral("strict-json")), 20000, dictionary);
}

// SIP header names ignore case and some have a one-letter form, so Call-ID comes as i: and as
// call-id:, From as f:, To as t: and Content-Type as c:. A doubled \r\n ends the header block, so
// one inserted early turns the headers after it into body text. The long number is beyond 32 bits,
// for places such as a CSeq.
TEST(FuzzRegressionTest, SipLogReadingSurvivesCorpusAndMutations)
{
    const std::vector<QByteArray> dictionary = {
        "\r\n",     "\n",          "\r\n\r\n", " ",        "\t",
        ":",        ";",           "<",        ">",        "\"",
        "@",        "sip:",        "SIPS:",    "i:",       "f: ",
        "t:",       "c:",          "CSeq:",    "call-id:", "Content-Type: application/octet-stream",
        "SIP/2.0 ", "999999999999"};
    kivo::test::replayFuzzBody(kivo::fuzz::sipLogParse, kivo::test::fuzzSeeds(QStringLiteral("sip-text")),
                               20000, dictionary);
}

TEST(FuzzRegressionTest, WebLogMaskingSurvivesCorpusAndMutations)
{
    // JSON, header lines and key=value pairs joined by & can all meet in one input.
    std::vector<QByteArray> dictionary = jsonDictionary;
    // The PEM lines are in pieces, so a key block may open and never close, or its END may come
    // before its BEGIN.
    for (const char* word : {"\r\n\r\n", "Authorization: ", "Bearer x", "=", "&", "api_key", "token",
                             "\"secret\":", "-----BEGIN ", "PRIVATE KEY-----", "-----END "})
        dictionary.push_back(word);
    kivo::test::replayFuzzBody(kivo::fuzz::webLogMask, kivo::test::fuzzSeeds(QStringLiteral("web-text")),
                               20000, dictionary);
}

TEST(FuzzRegressionTest, Base64SurvivesCorpusAndMutations)
{
    // Padding can land in the middle of the text as well as at its end, and either kind of line
    // break can split a group of four characters. The - belongs to the URL alphabet, + and / to
    // the standard one. The NUL is made from a count and a fill character, because a QByteArray
    // built from a C string stops at the first NUL.
    const std::vector<QByteArray> dictionary = {
        "=",   "==", "\n", "\r\n", "\r", " ", "\t", "-", "+", "/", "A", "YWJj", "YQ==", QByteArray(1, '\0'),
        "\xff"};
    kivo::test::replayFuzzBody(kivo::fuzz::base64Text, kivo::test::fuzzSeeds(QStringLiteral("base64")), 20000,
                               dictionary);
}

// Markers can be put together from tokens: the opening, 3C and } give one that names the code of
// <, which has to come out as text and never as the start of a tag. With 1F600, - and FE0E between
// the ends, the same pieces ask for an emoji in text presentation.
TEST(FuzzRegressionTest, TextToHtmlWritesOnlyItsOwnTags)
{
    // Markers (whole, cut, of markup characters, with selectors), markup, and
    // emoji characters the catalogue knows and does not.
    const std::vector<QByteArray> dictionary = {
        "{KIVO_EMOTICON_MARKER_", "}", "-", "FE0F", "FE0E", "3C", "3E", "26", "22", "1F600", "2764", "200D",
        "<", ">", "&", "\"", "'", "&lt;", "<img src=", "\n", "\r\n",
        "\xF0\x9F\x98\x80", "\xE2\x9D\xA4", "\xEF\xB8\x8F", "\xE2\x80\x8D", "\xF0\x9F\x87\xBA", "\xF0\x9F\x98\x81"};
    kivo::test::replayFuzzBody(kivo::fuzz::emojiTextToHtml, kivo::test::fuzzSeeds(QStringLiteral("emoji-html")),
                               20000, dictionary);
}

// Entries with a NUL inside carry their length, otherwise Exif would lose its two closing zero
// bytes and II* its last one. II and MM are the two byte orders of a TIFF header, so the same size
// bytes can be read either way round.
TEST(FuzzRegressionTest, PictureBytesAreMadeWithinTheirLimits)
{
    // Signatures, chunk names, markers and sizes of the formats decoded.
    const std::vector<QByteArray> dictionary = {QByteArray("\x89PNG\r\n\x1a\n", 8),
                                                "IHDR",
                                                "IDAT",
                                                "IEND",
                                                "PLTE",
                                                "tRNS",
                                                "zTXt",
                                                "iCCP",
                                                QByteArray("\xff\xd8\xff", 3),
                                                QByteArray("\xff\xc0", 2),
                                                QByteArray("\xff\xc2", 2),
                                                QByteArray("\xff\xda", 2),
                                                QByteArray("\xff\xd9", 2),
                                                QByteArray("\xff\xe1", 2),
                                                QByteArray("Exif\0\0", 6),
                                                QByteArray("II*\0", 4),
                                                QByteArray("MM\0*", 4),
                                                "GIF89a",
                                                "GIF87a",
                                                QByteArray("!\xf9\x04", 3),
                                                ",",
                                                ";",
                                                "BM",
                                                QByteArray::fromHex("FFFF"),
                                                QByteArray::fromHex("00000000"),
                                                QByteArray::fromHex("7FFFFFFF"),
                                                QByteArray::fromHex("0000FFFF")};
    // The hex tokens can land in size fields. 7FFFFFFF is 2147483647 when read big-endian, the
    // largest signed 32-bit number, so a picture that wide and only two rows high already has more
    // pixels than such a number can count.
    kivo::test::replayFuzzBody(kivo::fuzz::pictureBytes, kivo::test::fuzzSeeds(QStringLiteral("picture")),
                               2000, dictionary);
}

// Read as a length, FFFFFFFF is QDataStream's mark for a null string and 00000000 means an empty
// one. 00000003 cannot be a whole number of two-byte UTF-16 units, and 7FFFFFFF claims far more
// than a datagram can hold. D800 is a high surrogate on its own.
TEST(FuzzRegressionTest, StressDatagramSurvivesCorpusAndMutations)
{
    // Type bytes, text lengths (null, empty, odd, past the end) and time specs.
    const std::vector<QByteArray> dictionary = {
        QByteArray::fromHex("01"), QByteArray::fromHex("06"), QByteArray::fromHex("07"), QByteArray::fromHex("FF"),
        QByteArray::fromHex("FFFFFFFF"), QByteArray::fromHex("00000000"), QByteArray::fromHex("00000003"),
        QByteArray::fromHex("7FFFFFFF"), QByteArray::fromHex("0000000000258AD7030797C200"),
        QByteArray::fromHex("02"), QByteArray::fromHex("03"), QByteArray::fromHex("D800")};
    kivo::test::replayFuzzBody(kivo::fuzz::stressDatagram, kivo::test::fuzzSeeds(QStringLiteral("stress-datagram")),
                               20000, dictionary);
}

// The bytes 00 02 open a PKCS #1 v1.5 encryption block. Their explicit length of 2 matters, since
// the leading NUL would otherwise make the token empty.
TEST(FuzzRegressionTest, RsaMessageBodySurvivesCorpusAndMutations)
{
    // Each input costs a few RSA operations; fewer mutations keep the test short.
    const std::vector<QByteArray> dictionary = {QByteArray("\0\x02", 2), QByteArray(1, '\0'), "\xff", "\n",
                                                "="};
    kivo::test::replayFuzzBody(kivo::fuzz::rsaMessageBody, kivo::test::fuzzSeeds(QStringLiteral("rsa-body")),
                               3000, dictionary);
}

// Openings and labels are separate tokens, so the BEGIN of one kind can meet the END of another.
// Proc-Type and DEK-Info are headers of the older encrypted PEM form, while the label ENCRYPTED
// PRIVATE KEY belongs to PKCS #8, which has no such headers.
TEST(FuzzRegressionTest, PemKeyReadingSurvivesCorpusAndMutations)
{
    const std::vector<QByteArray> dictionary = {"-----BEGIN ",
                                                "-----END ",
                                                "PUBLIC KEY-----\n",
                                                "RSA PUBLIC KEY-----\n",
                                                "PRIVATE KEY-----\n",
                                                "RSA PRIVATE KEY-----\n",
                                                "ENCRYPTED PRIVATE KEY-----\n",
                                                "Proc-Type: 4,ENCRYPTED\n",
                                                "DEK-Info: DES-EDE3-CBC,",
                                                "\n",
                                                "\r\n",
                                                "MII",
                                                "=",
                                                " "};
    kivo::test::replayFuzzBody(kivo::fuzz::pemKey, kivo::test::fuzzSeeds(QStringLiteral("pem-key")), 2000,
                               dictionary);
}

// The token || leaves nothing between two bars, and = or a line break can fall inside the base64
// text as well as after it. The bytes c3 a9 are one character in UTF-8, so a length counted in
// characters differs from one counted in bytes.
TEST(FuzzRegressionTest, AesKeyTextSurvivesCorpusAndMutations)
{
    const std::vector<QByteArray> dictionary = {"|",        "||",
                                                "\n",       "\r\n",
                                                "=",        "==",
                                                "AAAA",     "AAAAAAAAAAAAAAAAAAAAAA==\n",
                                                "\xc3\xa9", QByteArray(1, '\0')};
    kivo::test::replayFuzzBody(kivo::fuzz::aesKeyText, kivo::test::fuzzSeeds(QStringLiteral("aes-key-text")),
                               20000, dictionary);
}

// Where a number lands decides whether it is valid: 31 is a day but not in month 02, 29 there
// needs a leap year, 60 is past the last minute, and 24:00 is the end of a day in ISO 8601. 1969
// lies before the Unix epoch, so its times are negative.
TEST(FuzzRegressionTest, DateTimeTextSurvivesCorpusAndMutations)
{
    const std::vector<QByteArray> dictionary = {"T",      " ",    "Z",  "+",  "-",    ":",    "+0100",
                                                "-05:30", ".5",   "60", "99", "9999", "0000", "1969",
                                                "29",     " GMT", "02", "31", "24:00"};
    kivo::test::replayFuzzBody(kivo::fuzz::dateTimeText, kivo::test::fuzzSeeds(QStringLiteral("date-time")),
                               20000, dictionary);
}

TEST(FuzzRegressionTest, RapidJsonAccessSurvivesCorpusAndMutations)
{
    std::vector<QByteArray> dictionary = jsonDictionary;
    // The tokens with a / are steps of a path, and two of them in a row can leave an empty step.
    // 4294967296 is 2 to the 32nd and turns into 0 when cut to 32 bits, so an index of that size
    // could pass for the first element.
    for (const char* word : {"/", "0/", "\n", "name/", "identifier", "\"system\":", "\"value\":", "telecom",
                             "\"phone\"", "\"home\"", "urn:oid:1.2.3", "4294967296"})
        dictionary.push_back(word);
    kivo::test::replayFuzzBody(kivo::fuzz::rapidJsonAccess,
                               kivo::test::fuzzSeeds(QStringLiteral("rapidjson")), 20000, dictionary);
}

TEST(FuzzRegressionTest, KxJsonAccessSurvivesCorpusAndMutations)
{
    std::vector<QByteArray> dictionary = jsonDictionary;
    // These numbers sit at the edges of the number types. 2147483648 and -2147483649 are one
    // outside signed 32 bits, -9223372036854775809 is one below signed 64 bits, and
    // 18446744073709551616 is one above unsigned 64 bits. 1e308 still fits a double, but one more
    // digit in its exponent does not, and 1e-400 is too small and becomes zero.
    for (const char* word : {"1e308", "-1e308", "-9223372036854775809", "18446744073709551616", "2147483648",
                             "-2147483649", "0.5", "-0.0", "1e-400"})
        dictionary.push_back(word);
    kivo::test::replayFuzzBody(kivo::fuzz::kxJsonAccess, kivo::test::fuzzSeeds(QStringLiteral("kx-json")),
                               20000, dictionary);
}

TEST(FuzzRegressionTest, DesktopRecordsSurviveCorpusAndMutations)
{
    std::vector<QByteArray> dictionary = jsonDictionary;
    // The parent_group token opens an object without closing it, so the members after it belong to
    // the group until a } comes. 1e10 is a whole number in exponent form and too large for 32
    // bits.
    for (const char* word : {"\"kivo_id\":", "\"first_name\":", "\"user_status\":", "\"presence_status\":",
                             "\"parent_group\":{", "\"seq\":", "\"uuid\":", "\"pager_user\":true", "1e10"})
        dictionary.push_back(word);
    kivo::test::replayFuzzBody(kivo::fuzz::desktopRecords,
                               kivo::test::fuzzSeeds(QStringLiteral("desktop-records")), 20000, dictionary);
}

TEST(FuzzRegressionTest, CensusRecordsSurviveCorpusAndMutations)
{
    std::vector<QByteArray> dictionary = jsonDictionary;
    // The offsets can move a time to another day: 2024-03-01T08:30:00 with +14:00 is 18:30 UTC on
    // the day before, which is 29 February in that year. A Z and an offset may also both follow
    // one time.
    for (const char* word : {"\"admitDate\":", "\"dischargeDate\":", "\"patient\":{", "\"gender\":\"m\"",
                             "\"dob\":", "\"type\":\"Consult\"", "\"npi\":", "\"dateTime\":", "\"metadata\":{",
                             "2024-03-01T08:30:00", "Z", "+14:00", "-05:30", "T24:00:00", ".999"})
        dictionary.push_back(word);
    kivo::test::replayFuzzBody(kivo::fuzz::censusRecords, kivo::test::fuzzSeeds(QStringLiteral("census")), 20000,
                               dictionary);
}

TEST(FuzzRegressionTest, SystemInfoTextSurvivesCorpusAndMutations)
{
    // 9223372036854775807 is the largest signed 64-bit number, so taking it as kB and multiplying
    // by 1024 overflows. 9007199254740992 is 2 to the 53rd, beyond which a double no longer holds
    // every whole number. Quotes, backslash, = and # belong to text made of assignments.
    const std::vector<QByteArray> dictionary = {"MemTotal:",
                                                "MemAvailable:",
                                                "MemFree:",
                                                "Buffers:",
                                                "Cached:",
                                                "SwapTotal:",
                                                "SwapFree:",
                                                " kB\n",
                                                "9223372036854775807",
                                                "9007199254740992",
                                                "-",
                                                "=",
                                                "\"",
                                                "'",
                                                "\\",
                                                "model name\t: ",
                                                "\n",
                                                "#"};
    kivo::test::replayFuzzBody(kivo::fuzz::systemInfoText,
                               kivo::test::fuzzSeeds(QStringLiteral("system-info")), 20000, dictionary);
}

TEST(FuzzRegressionTest, FhirReadersSurviveCorpusAndMutations)
{
    std::vector<QByteArray> dictionary = jsonDictionary;
    // In FHIR a reference that begins with # names a contained resource by its id, so that token
    // leaves its string open for the id to follow. The last token is a backslash and an n, the
    // JSON escape, and not a raw line break, which a JSON string may not hold.
    for (const char* word : {"\"resourceType\":", "\"Encounter\"", "\"Patient\"", "\"Practitioner\"",
                             "\"contained\":[", "\"participant\":[", "\"reference\":\"#", "\"ATND\"",
                             "\"type\":{\"coding\":[{\"code\":", "\"deceased\":true", "\"data\":\"",
                             "\"birthDate\":\"", "\"id\":\"location-floor\"", "\\n"})
        dictionary.push_back(word);
    kivo::test::replayFuzzBody(kivo::fuzz::fhirReaders, kivo::test::fuzzSeeds(QStringLiteral("fhir")), 20000,
                               dictionary);
}

TEST(FuzzRegressionTest, AssemblaRecordsSurviveCorpusAndMutations)
{
    std::vector<QByteArray> dictionary = jsonDictionary;
    // Most members leave their value open, so "number": can be followed by true, null or an
    // unclosed array, while "id":" has already begun a string.
    for (const char* word : {"\"priority\":", "\"followers\":[", "\"number\":", "\"filesize\":",
                             "\"file_name\":", "\"attachable_type\":\"Ticket\"", "\"has_thumbnail\":",
                             "\"summary\":", "\"id\":\"", "4294967296"})
        dictionary.push_back(word);
    kivo::test::replayFuzzBody(kivo::fuzz::assemblaRecords, kivo::test::fuzzSeeds(QStringLiteral("assembla")),
                               20000, dictionary);
}

// A page costs an RSA block per 52 bytes sealed and up to the inflate
// ceiling for a zlib bomb, so fewer mutations than the plain readers get.
TEST(FuzzRegressionTest, PatientSearchPagesSurviveCorpusAndMutations)
{
    std::vector<QByteArray> dictionary = jsonDictionary;
    // 78 9c and 78 da are common two-byte zlib headers, so an insertion can make plain bytes look
    // like a compressed stream or start a second one inside the first.
    for (const char* word : {"\"resourceType\":\"Patient\"", "\"photo\":{\"data\":\"", "\x78\x9c", "\x78\xda",
                             "\x01", "\x03", "\x04", "\x06"})
        dictionary.push_back(word);
    kivo::test::replayFuzzBody(kivo::fuzz::patientSearchContent,
                               kivo::test::fuzzSeeds(QStringLiteral("patient-search")), 3000, dictionary);
}

// What a SIP peer sends. The event texts and lifetime headers cost little;
// each envelope and invitation is stored by a chat engine, so fewer of those.
const std::vector<QByteArray> eventDictionary = {
    "id=",       "; ",          ";",           "=",           "m-status",      "recipient-status", "opened",
    "acked",     "deleted",     "reginfo",     "message-end", "delivered-to=", "rcount=",          "dcount=",
    "delivered-at=", " status=", " status-code=", " at=",      "by=",           " count=",          " reason=recall",
    " tse=",     " pending-messages=", "2147483648", "-1",    "200;",          "\n"};

// Some parameters are listed with a blank in front and some without, as both spellings can follow
// a semicolon. 2147483648 is one more than a signed 32-bit count holds, and -1 is below any real
// count.
TEST(FuzzRegressionTest, StatusEventTextsSurviveCorpusAndMutations)
{
    kivo::test::replayFuzzBody(kivo::fuzz::statusEventText,
                               kivo::test::fuzzSeeds(QStringLiteral("status-event")), 20000, eventDictionary);
}

// Uses the same words as the status texts at a quarter of the mutations. Tokens join here too:
// pending-messages= followed by -1 announces fewer than no messages.
TEST(FuzzRegressionTest, NotifyEventsKeepTheDumpCountsAndClockSane)
{
    kivo::test::replayFuzzBody(kivo::fuzz::notifyEvents, kivo::test::fuzzSeeds(QStringLiteral("notify-events")),
                               5000, eventDictionary);
}

// Adding a lifetime of 9223372036854775807 to any positive time overflows signed 64 bits. Signs,
// tabs and blanks can come before a number, and the two spellings of expires differ in the blanks
// round the equals sign.
TEST(FuzzRegressionTest, RequestFilterLifetimeHeadersSurviveCorpusAndMutations)
{
    const std::vector<QByteArray> dictionary = {"expires=", "expires = ", "at=", ";",  "\n", "9223372036854775807",
                                                "-",        "+",          " ",   "\t", "1700000000",
                                                QByteArray(1, '\0')};
    kivo::test::replayFuzzBody(kivo::fuzz::requestFilterHeaders,
                               kivo::test::fuzzSeeds(QStringLiteral("request-filter")), 10000, dictionary);
}

TEST(FuzzRegressionTest, KeptAddressesOfAnotherDomainAreNobodysAndKeptItemsBecomeRequests)
{
    const std::vector<QByteArray> dictionary = {
        "sip:",  "sips:", "@example.test", "@evil.test",        "<",  ">", "\"", ";tag=", ":5060", "notifier",
        "alice", "\n",    "X-sender: ",    QByteArray(1, '\0'), "\r", "x-"};
    kivo::test::replayFuzzBody(kivo::fuzz::keptAddresses,
                               kivo::test::fuzzSeeds(QStringLiteral("kept-address")), 10000, dictionary);
}

// Content-Length: with 99 can announce more body than there is, and with 0 it denies the body that
// follows. l:, e: and c: are short forms of Content-Length, Content-Encoding and Content-Type. A
// \r\n followed by a tab or blank continues the header before it instead of starting a new one.
TEST(FuzzRegressionTest, PeerBytesAreScreenedAndNoBodyBelleSipWouldActOnIsRead)
{
    const std::vector<QByteArray> dictionary = {
        "\r\n",       "\r\n\r\n", "\r\n\t",        "\r\n ",         QByteArray(1, '\0'), "Content-Length: ",
        "l: ",        "0",          "99",             "e: deflate",    "Content-Encoding: ", "c: multipart/mixed",
        "boundary=",  "--",         "SIP/2.0 200 OK", "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1",
        "CSeq: 1 MESSAGE", "Call-ID: x"};
    kivo::test::replayFuzzBody(kivo::fuzz::peerBytes, kivo::test::fuzzSeeds(QStringLiteral("peer-bytes")), 800,
                               dictionary);
}

TEST(FuzzRegressionTest, ReceivedEnvelopesAreRoutedByCommandAndSubjectOnly)
{
    // Declared before the replay, so it outlives every input; the same goes for home in the tests
    // below.
    kivo::test::TempHome home;
    std::vector<QByteArray> dictionary = jsonDictionary;
    // Header lines and body members share one list, so an envelope may get a Command that does not
    // fit its Subject, the same member twice, or a header in the middle of its JSON.
    for (const char* word : {"\n\n", "X-created: at=", "X-sourceuser: ", "X-group-broadcast: yes", "X-groupmessage: yes",
                             "To: ", "From: ", "\"Command\":", "\"Subject\":", "\"extended-im\"", "\"invitation\"",
                             "\"im-acknowledgement\"", "\"text\"", "\"Data\":{", "\"messageId\":", "\"type\":",
                             "\"priority\":\"urgent\"", "\"attachments\":[{", "\"createdAt\":"})
        dictionary.push_back(word);
    kivo::test::replayFuzzBody(kivo::fuzz::receivedEnvelope,
                               kivo::test::fuzzSeeds(QStringLiteral("received-envelope")), 1500, dictionary);
}

TEST(FuzzRegressionTest, InvitationBodiesStoreOnePendingInvitationAtMost)
{
    kivo::test::TempHome home;
    std::vector<QByteArray> dictionary = jsonDictionary;
    // sender_info opens an object, so kivo_id or first_name can land inside the sender or, once a
    // } has closed it, beside it.
    for (const char* word : {"\"invitation_uuid\":", "\"invitation_url\":", "\"sender_info\":{", "\"kivo_id\":",
                             "\"presence_status\":", "\"first_name\":"})
        dictionary.push_back(word);
    kivo::test::replayFuzzBody(kivo::fuzz::invitationBody,
                               kivo::test::fuzzSeeds(QStringLiteral("invitation-body")), 1500, dictionary);
}

TEST(FuzzRegressionTest, ChangeNotificationsLeaveNothingInProgressAndOneRowPerRecord)
{
    kivo::test::TempHome home;
    std::vector<QByteArray> dictionary = jsonDictionary;
    // Two commands are offered, and "Data": leaves its value open, so a bulk command can meet a
    // single object and a plain one an array. The quoted kinds can follow "Subject":, among them
    // "unknown".
    for (const char* word : {"\"Command\":\"change-notification\"", "\"Command\":\"bulk-cn\"", "\"Subject\":",
                             "\"Data\":", "\"Message\":{", "\"kivo_id\":", "\"payload\":{", "\"device_uuid\":",
                             "\"this-device\"", "\"presence\"", "\"device\"", "\"logout\"", "\"fax_contacts\"",
                             "\"unknown\"", "\"presence_status\":\"away\""})
        dictionary.push_back(word);
    kivo::test::replayFuzzBody(kivo::fuzz::changeNotifications,
                               kivo::test::fuzzSeeds(QStringLiteral("change-notification")), 1500, dictionary);
}

TEST(FuzzRegressionTest, AnEncounterImportedOverTheStoredOneIsRefusedWholeOrMergedMemberByMember)
{
    kivo::test::TempHome home;
    std::vector<QByteArray> dictionary = jsonDictionary;
    // "x", 3, {} and [] put a value of one type where a member of another belongs, and
    // deceasedBoolean comes as a string instead of a boolean. "reference":"# followed by prac-1
    // points to a contained resource, which is found only if an "id":" with the same text exists
    // there.
    for (const char* word : {"\"x\"", "3", "{}", "[]", "\"status\":", "\"contained\":", "\"participant\":",
                             "\"location\":[]", "\"deceasedBoolean\":\"false\"", "\"deceasedInteger\":1",
                             "\"name\":\"Ann\"", ",\"status\":\"planned\"", "\"reference\":\"#", "\"id\":\"",
                             "\"resourceType\":\"Location\"", "pat-1", "prac-1", "location-bed"})
        dictionary.push_back(word);
    kivo::test::replayFuzzBody(kivo::fuzz::fhirImport, kivo::test::fuzzSeeds(QStringLiteral("fhir-import")),
                               1500, dictionary);
}

} // namespace
