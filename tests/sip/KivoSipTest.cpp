/*
 * Checks what a KivoSip does with no server behind it: being found through its static instance,
 * keeping the last message body, and forwarding log text from its callback bridge. The body is
 * stored with its Call-ID and read back either from the object or through a free function, which
 * gives an empty string when no layer exists. None of these tests starts the layer.
 */
#include "EventLoopWait.h"
#include "LogCapture.h"
#include "VerboseLogs.h"

#include "duvoz/duvoz/util/KxPlatformHooks.h"
#include "sip/KivoSip.h"
#include "sip/PjCallback.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace {

// Stands in for the sending side of the SIP layer.
class SendingSip : public KivoSip
{
public:
    using KivoSip::setLastMessage;
};

TEST(KivoSip, InstanceExistsOnlyWhileTheLayerDoes)
{
    // Holds only while no other KivoSip is alive in the process, so each test has to destroy its
    // own.
    EXPECT_EQ(KivoSip::instance(), nullptr);
    EXPECT_EQ(kx_sip_last_message_plain_text_body_impl(""), "");
    {
        SendingSip sip;
        EXPECT_EQ(KivoSip::instance(), &sip);
    }
    EXPECT_EQ(KivoSip::instance(), nullptr);
    EXPECT_EQ(kx_sip_last_message_plain_text_body_impl("any"), "");
}

TEST(KivoSip, LastBodyIsGivenForItsCallIdOrAnEmptyOne)
{
    SendingSip sip;
    EXPECT_EQ(sip.lastMessagePlainTextBody(""), "");
    sip.setLastMessage("call-1", "Hello \xC3\xA9");

    const struct
    {
        const char* callId;
        const char* body;
    } cases[] = {
        {"", "Hello \xC3\xA9"}, {"call-1", "Hello \xC3\xA9"}, {"call-2", ""}, {"CALL-1", ""}, // byte for byte
        {"call-1 ", ""},
    };
    for (const auto& c : cases) {
        // The free function takes no layer and has to find this one by itself, yet give the same
        // answer.
        EXPECT_EQ(sip.lastMessagePlainTextBody(c.callId), c.body) << c.callId;
        EXPECT_EQ(kx_sip_last_message_plain_text_body_impl(c.callId), c.body) << c.callId;
    }
}

TEST(KivoSip, ReadersOnAnotherThreadSeeWholeRecords)
{
    SendingSip sip;
    sip.setLastMessage("id-0", "body-0");
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop.load()) {
            // A body read for a Call-ID always belongs to that Call-ID.
            const std::string body = kx_sip_last_message_plain_text_body_impl("id-7");
            // Empty is fine, as id-7 is the last message in one round of ten: round 17 stores 1000
            // sevens and round 18 replaces them. Anything else is a mixed body or one of another
            // Call-ID.
            if (!body.empty() && body != std::string(1000, '7'))
                ++torn;
        }
    });
    for (int round = 0; round < 2000; ++round) {
        const char digit = static_cast<char>('0' + round % 10);
        sip.setLastMessage(std::string("id-") + digit, std::string(1000, digit));
    }
    // The reader has to end before torn is checked and before sip is destroyed.
    stop.store(true);
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST(KivoSip, TheBridgesLogTextIsForwardedAndTracedOnTheLayersThread)
{
    kivo::test::VerboseLogs verbose;
    kivo::test::LogCapture::instance().clear();
    KivoSip sip;
    std::vector<QString> forwarded;
    bool offThread = false;
    QObject::connect(&sip, &KivoSip::newLogMessage, [&](const QString& text) {
        forwarded.push_back(text);
        // Connected without a receiver object, the lambda runs on whichever thread emits
        // newLogMessage, so a direct pass-through from the worker would be noticed.
        offThread = offThread || QThread::currentThread() != QCoreApplication::instance()->thread();
    });
    std::thread worker([&] { emit sip.callbackBridge()->new_log_message(QStringLiteral("stack text")); });
    worker.join();
    ASSERT_TRUE(kivo::test::processEventsUntil([&] { return !forwarded.empty(); }));
    EXPECT_EQ(forwarded, std::vector<QString>{QStringLiteral("stack text")});
    EXPECT_FALSE(offThread);
    EXPECT_TRUE(
        kivo::test::LogCapture::instance().contains(QsLogging::TraceLevel, QStringLiteral("stack text")));
}

TEST(KivoSip, EndingCallsWithoutAStackChangesNothing)
{
    KivoSip sip;
    // With start never called there is no stack to act on; the call has to return and leave the
    // state alone.
    sip.endCall();
    EXPECT_FALSE(sip.isStarted());
    EXPECT_FALSE(sip.isRegistered());
}

} // namespace
