// The rules the tap and the header map hold a peer's bytes to before
// belle-sip acts on them: the datagram screen, the body rule and the
// challenge rule, each as a table; and the screen's refusal of a belle-sip
// it was not made for.

#include "sip/SipChannelTap.h"
#include "sip/SipHeaderMap.h"

#include <belle-sip/belle-sip.h>

#include <gtest/gtest.h>

#include <cstring>

// Feeds fixed inputs to static functions of SipChannelTap and SipHeaderMap and compares the
// verdicts, with no socket or running stack. Three parameterized suites share one shape: a case
// struct, a printer, one test body and a table whose row names become test names. The datagram
// suite also feeds the screen's output back into the screen. The last test builds a channel class
// table by hand and breaks one property at a time; the function declared here, with C linkage,
// supplies the parent link for that table.
extern "C" belle_sip_object_vptr_t* belle_sip_channel_t_vptr_get(void);

namespace {

// Stops after the last header line with no blank line, so each case adds its own length headers,
// end of headers and body.
const QByteArray kHead = "MESSAGE sip:alice@example.test SIP/2.0\r\n"
                         "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-1\r\n"
                         "From: <sip:bob@example.test>;tag=1\r\n"
                         "To: <sip:alice@example.test>\r\n"
                         "Call-ID: screen-1\r\n"
                         "CSeq: 1 MESSAGE\r\n";

// Works on its own copy of the text, so the shared head stays unchanged. The marker must occur in
// the text: indexOf gives -1 for a missing one, and the NUL would then land at an unrelated
// offset.
QByteArray withNulAfter(QByteArray text, const QByteArray& marker)
{
    // With the marker ";bra" the NUL falls inside the Via parameter name, between "bra" and "nch".
    return text.insert(text.indexOf(marker) + marker.size(), '\0');
}

struct DatagramCase
{
    // Becomes part of the gtest name, so it must be unique in its table and hold only letters,
    // digits or underscores.
    const char* name;
    QByteArray datagram;
    // 0 lets the datagram through, 400 refuses it but leaves a head to answer, and -1 is expected
    // where there is no start line.
    int status;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of the struct.
// Without it a failure would dump the raw bytes of the case.
void PrintTo(const DatagramCase& c, std::ostream* out)
{
    *out << c.name;
}

class SipDatagramScreen : public ::testing::TestWithParam<DatagramCase>
{
};

TEST_P(SipDatagramScreen, ReadsOneWholeMessageADatagramAndRefusesAnythingElseWithItsHead)
{
    QByteArray readable;
    QByteArray why;
    const int status = SipChannelTap::screenDatagram(GetParam().datagram, &readable, &why);
    EXPECT_EQ(status, GetParam().status) << why.constData();
    // Only a 400 promises a rewritten head, so the checks below do not apply to 0 or -1.
    if (status != 400)
        return;
    EXPECT_FALSE(why.isEmpty());
    // What belle-sip reads in its place is a head it can answer: the start
    // line and the headers that route an answer, no body, no NUL, no fold.
    EXPECT_TRUE(readable.startsWith("MESSAGE sip:alice@example.test SIP/2.0\r\n") ||
                readable.startsWith("SIP/2.0 "));
    EXPECT_TRUE(readable.endsWith("Content-Length: 0\r\n\r\n"));
    // Together with the ending checked above, a single blank line means that nothing follows the
    // headers.
    EXPECT_EQ(readable.count("\r\n\r\n"), 1);
    EXPECT_FALSE(readable.contains('\0'));
    EXPECT_FALSE(readable.contains("\r\n\t"));
    EXPECT_FALSE(readable.contains("\r\n "));
    for (const char* header : {"Via:", "From:", "To:", "Call-ID:", "CSeq:"})
        EXPECT_TRUE(readable.contains(header)) << header;
    // And screened again, it is one whole message.
    QByteArray again;
    // This would fail if the rewritten head kept the fault it was refused for, such as a second
    // length or a body shorter than declared.
    EXPECT_EQ(SipChannelTap::screenDatagram(readable, &again, &why), 0);
}

// The length cases turn on simple counts against the five bytes of "hello": a declared 2 leaves
// three bytes over, and 50 leaves 45 missing. Lengths of 5 and 4 together are refused although the
// first one fits. Literals with a NUL inside need their size spelled out, as with the 14 bytes of
// the Subject line, because QByteArray otherwise stops at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, SipDatagramScreen,
    ::testing::Values(
        DatagramCase{"Whole", kHead + "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello", 0},
        DatagramCase{"WholeCompactLength", kHead + "l: 5\r\n\r\nhello", 0},
        DatagramCase{"WholeNoBody", kHead + "Content-Length: 0\r\n\r\n", 0},
        DatagramCase{"WholeNoLengthNoBody", kHead + "\r\n", 0},
        DatagramCase{"BinaryBodyWithNul", kHead + "Content-Length: 4\r\n\r\n" + QByteArray("\0\r\n\0", 4), 0},
        DatagramCase{"KeepAlive", "\r\n\r\n", 0},
        DatagramCase{"LeadingLineBreaks", "\r\n" + kHead + "Content-Length: 0\r\n\r\n", 0},
        DatagramCase{"AnswerWhole", "SIP/2.0 200 OK\r\n" + kHead.mid(kHead.indexOf("Via")) + "Content-Length: 0\r\n\r\n",
                     0},
        DatagramCase{"TwoMessages",
                     kHead + "Content-Length: 0\r\n\r\n" + kHead + "Content-Length: 5\r\n\r\nhello", 400},
        DatagramCase{"TrailingBytes", kHead + "Content-Length: 2\r\n\r\nhello", 400},
        DatagramCase{"NoLengthTrailingBytes", kHead + "\r\nhello", 400},
        DatagramCase{"ShortBody", kHead + "Content-Length: 50\r\n\r\nhello", 400},
        DatagramCase{"LengthRepeatedOtherwise", kHead + "Content-Length: 5\r\nl: 4\r\n\r\nhello", 400},
        DatagramCase{"LengthNotANumber", kHead + "Content-Length: 5x\r\n\r\nhello", 400},
        DatagramCase{"FoldedWithTab", kHead + "Subject: rounds\r\n\tat nine\r\nContent-Length: 0\r\n\r\n", 400},
        DatagramCase{"FoldedWithSpace", kHead + "X-created: created-at=1;\r\n 2\r\nContent-Length: 0\r\n\r\n", 400},
        DatagramCase{"NulInHeader",
                     kHead + QByteArray("Subject: a\0b\r\n", 14) + "Content-Length: 0\r\n\r\n", 400},
        DatagramCase{"NulInVia", withNulAfter(kHead + "Content-Length: 0\r\n\r\n", ";bra"), 400},
        DatagramCase{"NoEndOfHeaders", kHead, 400},
        DatagramCase{"LineThatIsNoHeader", kHead + "garbage\r\nContent-Length: 0\r\n\r\n", 400},
        DatagramCase{"NoStartLine", "hello\0world\r\n\r\nx", -1}),
    [](const ::testing::TestParamInfo<DatagramCase>& info) { return std::string(info.param.name); });

// The header that makes belle-sip act on a body, in every spelling: refused
// 415 before the body is read; a body the program reads is not.
struct BodyCase
{
    const char* name;
    // Names stand as a peer might spell them, long, compact or in odd case, because matching them
    // is part of what is tested.
    SipHeaderList headers;
    int status;
};

void PrintTo(const BodyCase& c, std::ostream* out)
{
    *out << c.name;
}

class SipBodyRule : public ::testing::TestWithParam<BodyCase>
{
};

TEST_P(SipBodyRule, RefusesWhatTheProgramNeverSends)
{
    // The rule is given the headers alone, so its answer cannot depend on the body.
    EXPECT_EQ(SipHeaderMap::bodyRefusal(GetParam().headers), GetParam().status);
}

// An encoding is refused for being present, whatever its value: even "identity" gives 415. For
// types, the part before the slash decides, after leading space and case are ignored, and a bare
// "multipart" counts too. In PartsSecondType the first type is harmless, so a rule that looked
// only at the first would let it pass.
INSTANTIATE_TEST_SUITE_P(
    Headers, SipBodyRule,
    ::testing::Values(BodyCase{"Plain", {{"Content-Type", "text/plain"}, {"Content-Length", "5"}}, 0},
                      BodyCase{"Binary", {{"c", "application/octet-stream"}}, 0},
                      BodyCase{"NoType", {}, 0},
                      BodyCase{"EncodingLong", {{"Content-Encoding", "deflate"}}, 415},
                      BodyCase{"EncodingCompact", {{"e", "deflate"}}, 415},
                      BodyCase{"EncodingCompactUpper", {{"E", "gzip"}}, 415},
                      BodyCase{"EncodingOtherCase", {{"content-ENCODING", "identity"}}, 415},
                      BodyCase{"EncodingRepeated", {{"Content-Encoding", "identity"}, {"e", "deflate"}}, 415},
                      BodyCase{"PartsLong", {{"Content-Type", "multipart/mixed"}}, 415},
                      BodyCase{"PartsCompact", {{"c", "multipart/mixed;boundary=x"}}, 415},
                      BodyCase{"PartsOtherCase", {{"CONTENT-type", " MULTIPART/related ; boundary=x"}}, 415},
                      BodyCase{"PartsTypeOnly", {{"Content-Type", "multipart"}}, 415},
                      BodyCase{"PartsSecondType", {{"Content-Type", "text/plain"}, {"c", "multipart/mixed"}}, 415}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

TEST(SipHeaderMapActedOn, TheHeadersTheStackReadsABodyByComeOnce)
{
    for (const char* name : {"Content-Length", "l", "content-length", "Content-Encoding", "e", "CONTENT-ENCODING"})
        EXPECT_TRUE(SipHeaderMap::isActedOn(name)) << name;
    // Each header appears once in long and once in compact form, so counting by literal spelling
    // would find no repeat. Equal values do not excuse a repeat.
    const SipHeaderMap map({{"Content-Length", "5"}, {"l", "5"}, {"e", "gzip"}, {"Content-Encoding", "gzip"}});
    // The long name is expected even where the compact "e" came first, and the list comparison
    // also fixes the order. The extra parentheses keep the commas in the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(map.repeated(), (QList<QByteArray>{"Content-Length", "Content-Encoding"}));
}

struct ChallengeCase
{
    const char* name;
    QByteArray value;
    // True means that challengeProblem returns an empty text; any other text is the reason for not
    // answering.
    bool answered;
};

void PrintTo(const ChallengeCase& c, std::ostream* out)
{
    *out << c.name;
}

class SipChallengeRule : public ::testing::TestWithParam<ChallengeCase>
{
};

TEST_P(SipChallengeRule, AnswersOnlyWhatTheProxySends)
{
    // The second argument is the one realm accepted, so the cases that should pass must name
    // example.test.
    const QByteArray problem = SipHeaderMap::challengeProblem(GetParam().value, "example.test");
    EXPECT_EQ(problem.isEmpty(), GetParam().answered) << problem.constData();
}

// A missing algorithm or qop is accepted, as the first case shows, but a value other than MD5 or
// auth is not. QopBoth is refused although auth is among the offers, and RealmRepeated although
// its first realm matches.
INSTANTIATE_TEST_SUITE_P(
    Challenges, SipChallengeRule,
    ::testing::Values(
        ChallengeCase{"Proxys", "Digest realm=\"example.test\", nonce=\"abc\"", true},
        ChallengeCase{"ProxysMd5QopAuth",
                      "Digest realm=\"example.test\", nonce=\"abc\", algorithm=MD5, qop=\"auth\", opaque=\"o\"", true},
        ChallengeCase{"SchemeOtherCase", "digest realm=\"example.test\", nonce=\"abc\", stale=true", true},
        ChallengeCase{"NoRealm", "Digest nonce=\"abc123\", algorithm=MD5", false},
        ChallengeCase{"EmptyRealm", "Digest realm=\"\", nonce=\"abc\"", false},
        ChallengeCase{"OtherRealm", "Digest realm=\"elsewhere.test\", nonce=\"abc\"", false},
        ChallengeCase{"NoNonce", "Digest realm=\"example.test\"", false},
        ChallengeCase{"Basic", "Basic realm=\"example.test\"", false},
        ChallengeCase{"NoScheme", "realm=\"example.test\", nonce=\"abc\"", false},
        ChallengeCase{"Aka", "Digest realm=\"example.test\", nonce=\"abc\", algorithm=AKAv1-MD5", false},
        ChallengeCase{"Sha256", "Digest realm=\"example.test\", nonce=\"abc\", algorithm=SHA-256", false},
        ChallengeCase{"QopAuthInt", "Digest realm=\"example.test\", nonce=\"abc\", qop=\"auth-int\"", false},
        ChallengeCase{"QopBoth", "Digest realm=\"example.test\", nonce=\"abc\", qop=\"auth,auth-int\"", false},
        ChallengeCase{"RealmRepeated", "Digest realm=\"example.test\", realm=\"x\", nonce=\"abc\"", false},
        ChallengeCase{"Unterminated", "Digest realm=\"example.test, nonce=\"abc", false}),
    [](const ::testing::TestParamInfo<ChallengeCase>& info) { return std::string(info.param.name); });

// The screen takes the place of belle-sip's receive method only in the
// layout it was read from: any other version, or a class of another shape,
// and SIP does not start.
TEST(SipReceiveScreen, RefusesABelleSipItWasNotMadeFor)
{
    // The base comes first, so a pointer to the whole table is also a pointer to its base. Field
    // order and types matter, because the check reads the table by layout.
    struct ChannelClass
    {
        belle_sip_object_vptr_t base;
        const char* transport;
        int reliable;
        void* methods[4];
    };
    ChannelClass udp{};
    udp.base.type_name = "belle_sip_udp_channel_t";
    udp.base.get_parent = reinterpret_cast<belle_sip_object_get_vptr_t>(&belle_sip_channel_t_vptr_get);
    udp.transport = "UDP";
    udp.reliable = 0;
    // The slots only need to be non-null, and any address will do. They point at data, so nothing
    // may call them.
    for (void*& method : udp.methods)
        method = &udp;
    const char* checked = SipChannelTap::checkedVersion();
    // This ties the test to the library it runs with: another installed version fails here, and
    // the layout must then be read again before the checked version is changed.
    EXPECT_STREQ(checked, belle_sip_version_to_string()) << "the installed belle-sip is not the one read";
    // The untouched table has to pass first; otherwise the refusals below could all come from some
    // unrelated mismatch.
    EXPECT_TRUE(SipChannelTap::receiveScreenProblem(checked, &udp).isEmpty());
    // The table is still the good one, so the version text alone must cause the refusal. This line
    // needs another string if the checked version ever becomes this one.
    EXPECT_FALSE(SipChannelTap::receiveScreenProblem("5.2.0", &udp).isEmpty());
    EXPECT_FALSE(SipChannelTap::receiveScreenProblem(nullptr, &udp).isEmpty());
    // Every variant starts again from the good table, so exactly one property is wrong in each and
    // a refusal can be traced to it.
    ChannelClass other = udp;
    other.base.type_name = "belle_sip_stream_channel_t";
    EXPECT_FALSE(SipChannelTap::receiveScreenProblem(checked, &other).isEmpty());
    other = udp;
    // The type name still says UDP here, so the transport has to be checked in its own right.
    other.transport = "TCP";
    EXPECT_FALSE(SipChannelTap::receiveScreenProblem(checked, &other).isEmpty());
    other = udp;
    other.base.get_parent = nullptr;
    EXPECT_FALSE(SipChannelTap::receiveScreenProblem(checked, &other).isEmpty());
    other = udp;
    other.methods[2] = nullptr; // no receive method where it should be
    EXPECT_FALSE(SipChannelTap::receiveScreenProblem(checked, &other).isEmpty());
}

} // namespace
