#include "duvoz/duvoz/log/sip/KxSipLogRecordDao.h"

#include "../LogDbTest.h"

#include <map>

using namespace kivo::test;

namespace {

using kx::SipLogRecord;
using kx::SipLogRecordDao;

// Hand-written after RFC 3261: a sent MESSAGE in long header forms with an
// encrypted body whose Content-Type carries a parameter.
const std::string sentMessage = "MESSAGE sip:5678@kivo.example SIP/2.0\r\n"
                                "Via: SIP/2.0/TLS 10.0.0.2:5061;branch=z9hG4bK776asdhds\r\n"
                                "Max-Forwards: 70\r\n"
                                "To: <sip:5678@kivo.example>\r\n"
                                "From: \"Alice Example\" <sip:1234@kivo.example>;tag=1928301774\r\n"
                                "Call-ID: a84b4c76e66710@pc33.kivo.example\r\n"
                                "CSeq: 314159 MESSAGE\r\n"
                                "Content-Type: application/octet-stream;charset=binary\r\n"
                                "Content-Length: 12\r\n"
                                "\r\n"
                                "QUJDREVGR0g=";

// Its final response as a peer may write it: compact and lower-case names,
// other spacing in the CSeq.
const std::string okResponse = "SIP/2.0 200 OK\r\n"
                               "v: SIP/2.0/TLS 10.0.0.2:5061;branch=z9hG4bK776asdhds\r\n"
                               "t: <sip:5678@kivo.example>;tag=a6c85cf\r\n"
                               "f: \"Alice Example\" <sip:1234@kivo.example>;tag=1928301774\r\n"
                               "i: a84b4c76e66710@pc33.kivo.example\r\n"
                               "cseq:   314159\tMESSAGE\r\n"
                               "l: 0\r\n"
                               "\r\n";

// A received MESSAGE in compact, lower-case forms.
const std::string compactMessage = "MESSAGE sip:1234@kivo.example SIP/2.0\r\n"
                                   "v: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bKnashds8\r\n"
                                   "t: sip:1234@kivo.example\r\n"
                                   "f: Bob <sip:5678@kivo.example>;tag=456248\r\n"
                                   "i: 843817637684230@998sdasdh09\r\n"
                                   "cseq: 1826 MESSAGE\r\n"
                                   "c: Application/Octet-Stream\r\n"
                                   "l: 8\r\n"
                                   "\r\n"
                                   "c2VjcmV0";

// Upper-case names, a blank before a colon and a CSeq folded over two lines.
const std::string plainMessage = "MESSAGE sip:5678@kivo.example SIP/2.0\r\n"
                                 "TO: <sip:5678@kivo.example>\r\n"
                                 "FROM: <sips:1234@kivo.example>;tag=x\r\n"
                                 "CALL-ID: folded-1\r\n"
                                 "CSeq: 7\r\n"
                                 "  MESSAGE\r\n"
                                 "Content-Type : text/plain\r\n"
                                 "\r\n"
                                 "hello";

// No Content-Type; a quoted display name holding "@" and "<"; a To address
// without angle brackets, whose parameters belong to the header.
const std::string notifyRequest = "NOTIFY sip:1234@10.0.0.2:5061;transport=tls SIP/2.0\r\n"
                                  "From: \"bob@home <x>\" <sip:5678@kivo.example>;tag=9\r\n"
                                  "To: sip:1234@kivo.example;tag=7\r\n"
                                  "CSeq: 2 NOTIFY\r\n"
                                  "Event: 200\r\n"
                                  "Call-ID: notify-last-line\r\n"
                                  "\r\n";

// Bare "\n" line ends and no body: the last header ends the text.
const std::string bareLineEnds = "OPTIONS sip:kivo.example SIP/2.0\n"
                                 "call-id: bare-1\n"
                                 "CSEQ: 3 OPTIONS\n"
                                 "from: <sip:1234@kivo.example>;tag=1\n"
                                 "to: <sip:kivo.example>";

class KxSipLogRecordDaoTest : public LogDbTest
{
protected:
    void SetUp() override
    {
        LogDbTest::SetUp();
        ASSERT_TRUE(applySchema());
    }

    static SipLogRecord parsed(const std::string& text, bool isRequest, const char* plain = nullptr,
                               SipLogRecord::Direction direction = SipLogRecord::Sent)
    {
        SipLogRecord record;
        EXPECT_TRUE(SipLogRecordDao::parse(&record, text.data(), static_cast<unsigned>(text.size()), direction,
                                           isRequest, plain));
        return record;
    }

    std::vector<SipLogRecord> rows()
    {
        std::vector<SipLogRecord> records;
        KxStatement query(db(), "SELECT * FROM sip_log ORDER BY id");
        while (query.executeStep())
            records.push_back(KxBaseDao<SipLogRecord>::fromQuery(query));
        return records;
    }
};

TEST_F(KxSipLogRecordDaoTest, RequestsBecomeRowsWhateverTheHeaderForm)
{
    struct Case
    {
        const char* name;
        const std::string& text;
        const char* plain;
        const char* method;
        const char* from;
        const char* to;
        const char* callId;
        const char* cseq;
        int status;
        const char* storedPlain;
    };
    const Case cases[] = {
        {"encrypted with plain text", sentMessage, "hello", "MESSAGE", "1234", "5678",
         "a84b4c76e66710@pc33.kivo.example", "314159 MESSAGE", 2, "hello"},
        {"encrypted without plain text", sentMessage, nullptr, "MESSAGE", "1234", "5678",
         "a84b4c76e66710@pc33.kivo.example", "314159 MESSAGE", 3, ""},
        {"compact lower-case names", compactMessage, "secret", "MESSAGE", "5678", "1234",
         "843817637684230@998sdasdh09", "1826 MESSAGE", 2, "secret"},
        {"plain body ignores the plain text", plainMessage, "ignored", "MESSAGE", "1234", "5678", "folded-1",
         "7 MESSAGE", 1, ""},
        {"no content type", notifyRequest, nullptr, "NOTIFY", "5678", "1234", "notify-last-line", "2 NOTIFY", 1,
         ""},
        {"bare line ends, no body", bareLineEnds, nullptr, "OPTIONS", "1234", "kivo.example", "bare-1",
         "3 OPTIONS", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SipLogRecord record = parsed(c.text, true, c.plain);
        EXPECT_EQ(record.method, c.method);
        EXPECT_EQ(record.from_, c.from);
        EXPECT_EQ(record.to_, c.to);
        EXPECT_EQ(record.call_id, c.callId);
        EXPECT_EQ(record.cseq, c.cseq);
        EXPECT_EQ(record.decryption_status, c.status);
        EXPECT_EQ(record.plaintext_request_body, c.storedPlain);
        EXPECT_EQ(record.request, c.text);
        EXPECT_EQ(record.direction, SipLogRecord::Sent);
        EXPECT_EQ(record.timestamp, clock.now());
        EXPECT_EQ(record.session, kxlog::Logger::instance().sessionId());
        EXPECT_TRUE(SipLogRecordDao::save(record, true, db()));
    }

    // Every column as parsed; the response side still empty.
    const std::vector<SipLogRecord> stored = rows();
    ASSERT_EQ(stored.size(), std::size(cases));
    EXPECT_EQ(stored[2].from_, "5678");
    EXPECT_EQ(stored[2].plaintext_request_body, "secret");
    EXPECT_EQ(stored[2].request, compactMessage);
    EXPECT_EQ(stored[2].status_code, 0);
    EXPECT_EQ(stored[2].response, "");
    EXPECT_GT(stored[1].sequence_id, stored[0].sequence_id);
    EXPECT_EQ(single("SELECT count(*) FROM sip_log WHERE plaintext_response_body IS NULL AND debug_extra IS NULL"),
              std::to_string(std::size(cases)));
}

TEST_F(KxSipLogRecordDaoTest, ResponseCompletesItsRequestAndARepeatOverwrites)
{
    ASSERT_TRUE(SipLogRecordDao::save(parsed(sentMessage, true, "hello"), true, db()));
    ASSERT_TRUE(SipLogRecordDao::save(parsed(compactMessage, true, nullptr, SipLogRecord::Received), true, db()));

    clock.advance(7);
    const SipLogRecord ok = parsed(okResponse, false, nullptr, SipLogRecord::Received);
    EXPECT_EQ(ok.status_code, 200);
    EXPECT_TRUE(SipLogRecordDao::save(ok, false, db()));
    std::vector<SipLogRecord> stored = rows();
    EXPECT_EQ(stored[0].status_code, 200);
    EXPECT_EQ(stored[0].duration, 7);
    EXPECT_EQ(stored[0].response, okResponse);
    EXPECT_EQ(stored[1].status_code, 0); // another transaction

    clock.advance(3);
    std::string accepted = okResponse;
    accepted.replace(0, std::string("SIP/2.0 200 OK").size(), "SIP/2.0 202 Accepted");
    EXPECT_TRUE(SipLogRecordDao::save(parsed(accepted, false), false, db()));
    stored = rows();
    EXPECT_EQ(stored[0].status_code, 202);
    EXPECT_EQ(stored[0].duration, 10);
    EXPECT_EQ(stored[0].response, accepted);
}

TEST_F(KxSipLogRecordDaoTest, ResponsesThatMatchNoRequestOfThisSessionChangeNothing)
{
    SipLogRecord earlier = parsed(sentMessage, true);
    earlier.session -= 1; // logged in an earlier logging session
    ASSERT_TRUE(SipLogRecordDao::save(earlier, true, db()));
    EXPECT_FALSE(SipLogRecordDao::save(parsed(okResponse, false), false, db()));

    // Without a Call-ID a response would match every row lacking one.
    const std::string noCallId = "SIP/2.0 200 OK\r\nCSeq: 3 OPTIONS\r\n\r\n";
    std::string callIdLess = bareLineEnds;
    callIdLess.replace(callIdLess.find("call-id: bare-1\n"), 16, "");
    ASSERT_TRUE(SipLogRecordDao::save(parsed(callIdLess, true), true, db()));
    EXPECT_FALSE(SipLogRecordDao::save(parsed(noCallId, false), false, db()));

    EXPECT_EQ(single("SELECT count(*) FROM sip_log WHERE status_code <> 0 OR response <> ''"), "0");
}

TEST_F(KxSipLogRecordDaoTest, OddInputIsHandledWithoutHarm)
{
    SipLogRecord untouched;
    untouched.method = "kept";
    EXPECT_FALSE(SipLogRecordDao::parse(&untouched, sentMessage.data(), 0, SipLogRecord::Sent, true, nullptr));
    EXPECT_FALSE(SipLogRecordDao::parse(&untouched, nullptr, 10, SipLogRecord::Sent, true, nullptr));
    EXPECT_EQ(untouched.method, "kept");
    EXPECT_EQ(untouched.session, 0);

    // A start line without a status code stores 0 and stops nothing.
    ASSERT_TRUE(SipLogRecordDao::save(parsed(sentMessage, true), true, db()));
    std::string odd = okResponse;
    odd.replace(0, std::string("SIP/2.0 200 OK").size(), "SIP/2.0 OK");
    const SipLogRecord record = parsed(odd, false);
    EXPECT_EQ(record.status_code, 0);
    EXPECT_TRUE(SipLogRecordDao::save(record, false, db()));

    // Text that is not SIP at all still parses into a harmless record.
    const std::string junk("\0\r\n:\n\n\r\n\r\n", 10);
    const SipLogRecord garbage = parsed(junk, true);
    EXPECT_EQ(garbage.call_id, "");
    EXPECT_EQ(garbage.decryption_status, SipLogRecord::Plain);
}

TEST_F(KxSipLogRecordDaoTest, DebugExtraGoesToTheRowOfThisSession)
{
    ASSERT_TRUE(SipLogRecordDao::save(parsed(sentMessage, true), true, db()));
    EXPECT_TRUE(SipLogRecordDao::updateDebugExtra("a84b4c76e66710@pc33.kivo.example", "314159 MESSAGE", "retried",
                                                  db()));
    EXPECT_FALSE(SipLogRecordDao::updateDebugExtra("other", "314159 MESSAGE", "x", db()));
    EXPECT_EQ(single("SELECT debug_extra FROM sip_log"), "retried");
}

TEST_F(KxSipLogRecordDaoTest, NewKeyDecryptsOnlyTheRowsWaitingForIt)
{
    auto waitingFor = [](const std::string& to, const std::string& body) {
        std::string text = sentMessage;
        text.replace(text.find("To: <sip:5678@"), 14, "To: <sip:" + to + "@");
        return text.substr(0, text.find("\r\n\r\n") + 4) + body;
    };
    const std::string rows[] = {
        waitingFor("group-1", "Y2lwaGVyLUE="), // waits for group-1's key
        waitingFor("group-1", "bad"),          // waits, but will not decrypt
        waitingFor("group-2", "Y2lwaGVyLUE="), // another recipient's key
    };
    for (const std::string& text : rows)
        ASSERT_TRUE(SipLogRecordDao::save(parsed(text, true), true, db()));
    ASSERT_TRUE(SipLogRecordDao::save(parsed(waitingFor("group-1", "done"), true, "already"), true, db()));
    // A stored row without a header end is left alone.
    db().exec("INSERT INTO sip_log (to_, request, decryption_status) VALUES ('group-1', 'no header end', 3)");

    std::map<std::string, int> calls;
    SipLogRecordDao::decryptMessagesWithNewKey(
        "KEY", "digest", "group-1",
        [&calls](const char* key, const char* body, std::string* plain) {
            ++calls[body];
            if (std::string(key) != "KEY" || std::string(body) != "Y2lwaGVyLUE=")
                return false;
            *plain = "cipher-A";
            return true;
        },
        db());

    EXPECT_EQ(calls, (std::map<std::string, int>{{"Y2lwaGVyLUE=", 1}, {"bad", 1}}));
    EXPECT_EQ(single("SELECT group_concat(to_ || ':' || decryption_status || ':' || "
                     "coalesce(plaintext_request_body, '-'), ' ' ORDER BY id) FROM sip_log"),
              "group-1:2:cipher-A group-1:4: group-2:3: group-1:2:already group-1:3:-");
}

} // namespace
