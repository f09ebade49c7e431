// The SIP traffic log between two layers through a real Kamailio: rows in
// sip_log without readable bodies unless the user asked for them, the
// activity listeners, and one file per message with a safe name.

#include "../duvoz/duvoz/log/LogDbTest.h"
#include "MessagingFixture.h"
#include "RawSipPeer.h"

#include "duvoz/duvoz/log/sip/KxSipLogModule.h"
#include "duvoz/duvoz/log/sip/KxSipLogRecord.h"
#include "duvoz/duvoz/log/sip/KxSipLogWriter.h"
#include "sip/SipStack.h"

#include <QDir>
#include <QRegularExpression>

namespace {

using kivo::test::MessagingFixture;
using kivo::test::processEventsUntil;

struct Row
{
    int direction;
    std::string method;
    std::string request;
    std::string plain;
    int status;
};

class CountingListener : public kx::SipLogModule::SipActivityListener
{
public:
    void onSipActivity() override { ++count; }
    std::atomic<int> count{0};
};

class KivoSipTrafficLog : public MessagingFixture
{
protected:
    void SetUp() override
    {
        MessagingFixture::SetUp();
        logDb = std::make_unique<kx::LogDatabase>();
        ASSERT_TRUE(logDb->open(home.filePath(QStringLiteral("log.db")).toStdString().c_str(),
                                kivo::test::hexKey.c_str(), nullptr, false));
        const std::vector<std::string> names = kivo::test::logSchemaScriptNames();
        ASSERT_TRUE(logDb->update(names.data(), unsigned(names.size()), kivo::test::logSchemaScript));
        kx::LogDatabase::setSipEnabled(true);
        ASSERT_NO_FATAL_FAILURE(startKamailio());
        ASSERT_NO_FATAL_FAILURE(storeKey(alice, bob.kivoId, bob.publicKey()));
        ASSERT_NO_FATAL_FAILURE(storeKey(bob, alice.kivoId, alice.publicKey()));
        ASSERT_NO_FATAL_FAILURE(startBoth());
        QObject::connect(
            alice.sip.get(), &KivoSip::messageReceived,
            [this](const QString&, const QString&, const QVariantMap&, const QVariantMap& headers) {
                callIds.push_back(headers.value(QStringLiteral("Call-ID")).toString());
            });
    }

    void TearDown() override
    {
        kx::SipLogModule::setLogToFile(false, nullptr);
        kx::SipLogModule::setStorePlainText(false);
        kx::SipLogModule::removeActivityListener(&once);
        kx::SipLogModule::removeActivityListener(&twice);
        alice.sip.reset();
        bob.sip.reset();
        kx::LogDatabase::setSipEnabled(false);
        logDb.reset();
        kx::LogDatabase::discardQueuedRecords("test ends");
        MessagingFixture::TearDown();
    }

    void sendToAlice(const QString& callId, const QString& text)
    {
        ASSERT_GT(bob.sip->sendMessage(alice.kivoId, text, false, false, false, nullptr, nullptr, callId, 2,
                                       QString()),
                  0);
        ASSERT_TRUE(
            processEventsUntil([&] { return std::count(callIds.begin(), callIds.end(), callId) == 1; }));
    }

    // The rows of the Call-ID, both layers' (one process, one log database).
    std::vector<Row> rows(const QString& callId)
    {
        std::vector<Row> result;
        kx::SipLogWriter::flush();
        KxStatement query(
            *logDb->databaseConnection(),
            "SELECT direction, method, request, plaintext_request_body, status_code FROM sip_log "
            "WHERE call_id = :call_id ORDER BY id");
        query.bind(":call_id", callId.toStdString());
        while (query.executeStep())
            result.push_back({query.getColumn(0).getInt(), query.getColumn(1).getString(),
                              query.getColumn(2).getString(), query.getColumn(3).getString(),
                              query.getColumn(4).getInt()});
        return result;
    }

    std::unique_ptr<kx::LogDatabase> logDb;
    std::vector<QString> callIds;
    CountingListener once;
    CountingListener twice;
};

// Every datagram passes the traffic log: with the log off it is never
// printed as text, and the activity listeners still hear it; with the log on
// each message is printed once and kept as a row.
TEST_F(KivoSipTrafficLog, MessagesArePrintedOnlyForALogThatIsOn)
{
    kx::SipLogModule::addActivityListener(&once);
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "log on" : "log off");
        kx::LogDatabase::setSipEnabled(on);
        const QString callId = on ? QStringLiteral("printed-on") : QStringLiteral("printed-off");
        const quint64 printedBefore = SipStack::messagesPrinted();
        const int heardBefore = once.count.load();
        ASSERT_NO_FATAL_FAILURE(sendToAlice(callId, QStringLiteral(R"({"Message":{}})")));
        // Bob's request and Alice's answer, each sent and received.
        ASSERT_TRUE(processEventsUntil([&] { return once.count.load() - heardBefore >= 4; }));
        if (on) {
            EXPECT_GE(SipStack::messagesPrinted() - printedBefore, 4u);
            EXPECT_TRUE(processEventsUntil([&] { return rows(callId).size() == 2; }));
        } else {
            EXPECT_EQ(SipStack::messagesPrinted() - printedBefore, 0u);
            EXPECT_TRUE(rows(callId).empty());
        }
    }
}

// The most common support case, a failing registration: its REGISTERs (the
// first, and the one answering the challenge) and their answers are rows.
TEST_F(KivoSipTrafficLog, ARefusedRegistrationLeavesItsRows)
{
    auto registerRows = [&](int status) {
        int count = 0;
        kx::SipLogWriter::flush();
        KxStatement query(*logDb->databaseConnection(),
                          "SELECT status_code, request FROM sip_log WHERE method = 'REGISTER' ORDER BY id");
        while (query.executeStep())
            count += query.getColumn(0).getInt() == status ? 1 : 0;
        return count;
    };
    // The two layers of the fixture registered: their rows are there.
    ASSERT_TRUE(processEventsUntil([&] { return registerRows(200) >= 2; }));

    SipAccountSettings wrong = accountOf(alice);
    wrong.password = QStringLiteral("not alice's");
    KivoSip refused;
    refused.setOptions(options());
    refused.setCrypto(alice.crypto.get());
    refused.setAccountSettings(wrong);
    bool failed = false;
    QObject::connect(&refused, &KivoSip::registrationStatusChanged,
                     [&](bool registered, int status, bool) { failed = failed || (!registered && status == 401); });
    ASSERT_TRUE(refused.start());
    ASSERT_TRUE(processEventsUntil([&] { return failed; }));
    // The first REGISTER is challenged, the one with credentials refused:
    // both end in 401.
    EXPECT_TRUE(processEventsUntil([&] { return registerRows(401) >= 2; })) << registerRows(401);
    refused.stop();
}

// An answer to a REGISTER is logged as the registrar's only once it matched
// the REGISTER it answers: one forged from another host, naming the
// registration's Call-ID and CSeq, leaves the registration's row alone.
TEST_F(KivoSipTrafficLog, AForgedRegisterAnswerIsNotLoggedAsTheRegistrars)
{
    struct RegisterRow
    {
        std::string callId;
        std::string cseq; // "21 REGISTER"
        int status = 0;
        std::string response;
    };
    auto alicesRegister = [&] {
        RegisterRow row;
        kx::SipLogWriter::flush();
        KxStatement query(*logDb->databaseConnection(),
                          "SELECT call_id, cseq, status_code, response FROM sip_log WHERE method = 'REGISTER' "
                          "AND request LIKE '%From: <sip:alice@%' ORDER BY id DESC LIMIT 1");
        if (query.executeStep())
            row = {query.getColumn(0).getString(), query.getColumn(1).getString(), query.getColumn(2).getInt(),
                   query.getColumn(3).getString()};
        return row;
    };
    ASSERT_TRUE(processEventsUntil([&] { return alicesRegister().status == 200; }));
    const RegisterRow before = alicesRegister();

    const QByteArray forged = "SIP/2.0 500 Forged\r\n"
                              "Via: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-forged;rport\r\n"
                              "From: <sip:alice@example.test>;tag=forged\r\n"
                              "To: <sip:alice@example.test>;tag=forged\r\n"
                              "Call-ID: " +
                              QByteArray::fromStdString(before.callId) + "\r\nCSeq: " +
                              QByteArray::fromStdString(before.cseq) + "\r\nContent-Length: 0\r\n\r\n";
    kivo::test::RawSipPeer raw;
    ASSERT_TRUE(raw.sendBytes(alice.sip->localPort(), forged));
    // Alice's stack takes datagrams in order: once a later message is in the
    // log, the forged answer has been through.
    ASSERT_NO_FATAL_FAILURE(sendToAlice(QStringLiteral("after-forged"), QStringLiteral(R"({"Message":{}})")));
    ASSERT_TRUE(processEventsUntil([&] {
        for (const Row& row : rows(QStringLiteral("after-forged")))
            if (row.direction == kx::SipLogRecord::Received)
                return true;
        return false;
    }));
    const RegisterRow after = alicesRegister();
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.response.find("Forged"), std::string::npos);
    EXPECT_TRUE(alice.sip->isRegistered());
}

TEST_F(KivoSipTrafficLog, RowsHoldNoReadableBodyUnlessTheUserAskedForIt)
{
    const QString canary = QStringLiteral(
        R"({"Message":{"Type":"chat","Command":"message","Subject":"text","Data":{"Text":"CANARY 7f3a: K 6.1"}}})");
    ASSERT_NO_FATAL_FAILURE(sendToAlice(QStringLiteral("log-1"), canary));
    // Sent (challenged once, then sent again) and received; answers
    // complete their rows a little later.
    ASSERT_TRUE(processEventsUntil([&] {
        bool received = false;
        bool answered = false;
        for (const Row& row : rows(QStringLiteral("log-1"))) {
            received = received || row.direction == kx::SipLogRecord::Received;
            answered = answered || row.status == 200;
        }
        return received && answered;
    }));
    for (const Row& row : rows(QStringLiteral("log-1"))) {
        EXPECT_EQ(row.method, "MESSAGE");
        EXPECT_EQ(row.request.find("CANARY"), std::string::npos);
        EXPECT_NE(row.request.find("application/octet-stream"), std::string::npos);
        // The encrypted body is there.
        const std::size_t bodyStart = row.request.find("\r\n\r\n");
        ASSERT_NE(bodyStart, std::string::npos);
        EXPECT_GT(row.request.size() - bodyStart, 300u);
        EXPECT_TRUE(row.plain.empty());
    }

    alice.sip->setLogPlainTextSipMessage(true);
    ASSERT_NO_FATAL_FAILURE(sendToAlice(QStringLiteral("log-2"), canary));
    ASSERT_TRUE(processEventsUntil([&] {
        for (const Row& row : rows(QStringLiteral("log-2")))
            if (row.direction == kx::SipLogRecord::Received)
                return true;
        return false;
    }));
    for (const Row& row : rows(QStringLiteral("log-2"))) {
        EXPECT_EQ(row.request.find("CANARY"), std::string::npos);
        if (row.direction == kx::SipLogRecord::Received) {
            EXPECT_EQ(QString::fromStdString(row.plain), canary);
        }
    }
}

TEST_F(KivoSipTrafficLog, ListenersHearEachMessageOnceAndFilesHaveSafeNames)
{
    kx::SipLogModule::addActivityListener(&once);
    kx::SipLogModule::addActivityListener(&twice);
    kx::SipLogModule::addActivityListener(&twice);
    const QString folder = home.filePath(QStringLiteral("sip-files"));
    ASSERT_TRUE(QDir().mkpath(folder));
    kx::SipLogModule::setLogToFile(true, folder.toUtf8().constData());

    ASSERT_NO_FATAL_FAILURE(sendToAlice(QStringLiteral("../../escape"), QStringLiteral(R"({"Message":{}})")));
    ASSERT_TRUE(processEventsUntil([&] { return QDir(folder).entryList(QDir::Files).size() >= 2; }));
    QStringList files;
    // Requests and answers each have their file ("cseq" counts the challenge).
    ASSERT_TRUE(processEventsUntil([&] {
        files = QDir(folder).entryList(QDir::Files);
        return !files
                    .filter(QRegularExpression(
                        QStringLiteral("^MESSAGE req cseq \\d+ \\(\\.\\._\\.\\._escape\\)$")))
                    .isEmpty() &&
               !files
                    .filter(QRegularExpression(
                        QStringLiteral("^MESSAGE res 200 cseq \\d+ \\(\\.\\._\\.\\._escape\\)$")))
                    .isEmpty();
    })) << files.join(',').toStdString();
    // With both stacks stopped nothing more is heard.
    alice.sip.reset();
    bob.sip.reset();
    EXPECT_GT(once.count.load(), 0);
    EXPECT_EQ(once.count.load(), twice.count.load());
    // Nothing was written outside the folder.
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("escape)"))));
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/") + files.first()).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              0);
}

} // namespace
