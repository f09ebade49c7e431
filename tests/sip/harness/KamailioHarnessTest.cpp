#include "KamailioHarness.h"
#include "RawSipPeer.h"

#include <gtest/gtest.h>

using namespace kivo::test;

// Two tests' servers on one machine: a port picked free can be taken by the
// other's Kamailio before this one binds it. The start must then come up on
// a port of its own rather than take the other server's answers for its own,
// which would send this test's requests to a proxy that knows none of its
// users (a 407 where a 404 or 200 was due).
TEST(KamailioHarnessTest, AnotherServerOnThePortIsNeverTakenForItsOwn)
{
    KamailioHarness::Options firstOptions;
    KamailioHarness first(firstOptions);
    QString error;
    ASSERT_TRUE(first.start(&error)) << error.toStdString();

    KamailioHarness::Options secondOptions;
    secondOptions.domain = QStringLiteral("second.test");
    secondOptions.users = {{QStringLiteral("bob"), QStringLiteral("bobpw")}};
    secondOptions.port = first.port();
    KamailioHarness second(secondOptions);
    ASSERT_TRUE(second.start(&error)) << error.toStdString();
    EXPECT_NE(second.port(), first.port());

    // Bob is known only to the second server: it takes his credentials and,
    // with nobody registered, answers 404; the first would challenge him.
    RawSipPeer bob;
    RawSipPeer::Message message;
    message.from = "<sip:bob@second.test>";
    message.to = "sip:alice@second.test";
    message.callId = "harness-own-server";
    message.contentType = "text/plain";
    message.body = "x";
    ASSERT_TRUE(bob.send(second.port(), message));
    RawSipPeer::Answer answer;
    ASSERT_TRUE(bob.waitForAnswer(message.callId, 10000, &answer));
    EXPECT_EQ(answer.status, 404) << answer.text.toStdString();
    EXPECT_TRUE(second.waitForLine(
        QStringLiteral("REQ"),
        [](const QString& line) {
            return KamailioHarness::field(line, QStringLiteral("callid")) == "harness-own-server";
        },
        5000));
    EXPECT_TRUE(first.lines(QStringLiteral("REQ")).isEmpty());
}
