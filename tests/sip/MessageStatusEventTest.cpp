// The event text of the service's status NOTIFYs, read by exact keys.

#include "sip/MessageStatusEvent.h"

#include <gtest/gtest.h>

namespace {

struct EventCase
{
    const char* name;
    const char* text;
    const char* key;
    const char* value; // nullptr: the key is missing
};

class MessageStatusEventKeys : public ::testing::TestWithParam<EventCase>
{
};

TEST_P(MessageStatusEventKeys, ReadsTheValueOfTheExactKey)
{
    const EventCase& c = GetParam();
    const MessageStatusEvent event(QString::fromUtf8(c.text));
    const QString key = QString::fromLatin1(c.key);
    EXPECT_EQ(event.has(key), c.value != nullptr);
    EXPECT_EQ(event.text(key), QString::fromUtf8(c.value ? c.value : ""));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MessageStatusEventKeys,
    ::testing::Values(
        EventCase{"kind", "id=m-status; delivered-to=ann; rcount=2;", "id", "m-status"},
        // A longer key never stands in for a shorter one, whatever the order.
        EventCase{"idAfterRecipientId", "recipient-id=ann; id=recipient-status; status=read;", "id",
                  "recipient-status"},
        EventCase{"recipientIdBeforeId", "recipient-id=ann; id=recipient-status;", "recipient-id", "ann"},
        EventCase{"countIsNotRcount", "id=opened; rcount=3;", "count", nullptr},
        EventCase{"statusIsNotMStatus", "id=m-status;", "status", nullptr},
        EventCase{"atIsNotDeliveredAt", "id=m-status; delivered-at=5;", "at", nullptr},
        // The last parameter counts without its ";".
        EventCase{"noFinalSemicolon", "id=opened; by=ann", "by", "ann"},
        EventCase{"blanksAroundTrimmed", "  id =  acked  ;by= ann ;", "by", "ann"},
        EventCase{"firstOfTwoWins", "id=deleted; reason=user; reason=recall;", "reason", "user"},
        EventCase{"emptyValue", "id=deleted; reason=;", "reason", ""},
        EventCase{"noId", "status=x;", "id", nullptr}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

TEST(MessageStatusEvent, NumbersAreSixtyFourBitAndWhole)
{
    const MessageStatusEvent event(
        QStringLiteral("id=opened; at=4102444800; count=1x; rcount=-; big=99999999999999999999;"));
    qint64 value = -1;
    ASSERT_TRUE(event.number(QStringLiteral("at"), &value));
    EXPECT_EQ(value, Q_INT64_C(4102444800));
    EXPECT_FALSE(event.number(QStringLiteral("count"), &value));
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(event.number(QStringLiteral("rcount"), &value));
    EXPECT_FALSE(event.number(QStringLiteral("big"), &value));
    EXPECT_FALSE(event.number(QStringLiteral("missing"), &value));
}

TEST(MessageStatusEvent, TheStatusCodeIsABareNumberNeverTheTailOfAValue)
{
    EXPECT_EQ(MessageStatusEvent(QStringLiteral("200; id=m-status; rcount=3;")).bareStatusCode(), 200);
    EXPECT_EQ(MessageStatusEvent(QStringLiteral("id=opened; by=ann1; rcount=3;")).bareStatusCode(), 0);
    EXPECT_EQ(MessageStatusEvent(QStringLiteral("id=opened; 404 ;")).bareStatusCode(), 404);
}

} // namespace
