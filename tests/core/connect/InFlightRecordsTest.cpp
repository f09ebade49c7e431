// The chat engine's records in flight: found by the object a SIP request
// carried and by their row, as many as a burst of sends puts out.
#include "core/connect/InFlightRecords.h"

#include <gtest/gtest.h>

#include <vector>

using core::connect::ChatMessage;
using core::connect::InFlightRecords;

namespace {

std::shared_ptr<ChatMessage> record(int id)
{
    auto message = std::make_shared<ChatMessage>();
    message->id = id;
    return message;
}

// Two copies of one row (a message and its resend, or the NOTIFY's record
// beside the sent one) and many others: each found by its own object, the
// row held while any copy is out, and a row's end taking every copy.
TEST(InFlightRecords, RecordsAreFoundByTheirObjectAndByTheirRow)
{
    InFlightRecords records;
    std::vector<std::shared_ptr<ChatMessage>> burst;
    for (int id = 1; id <= 5000; ++id) {
        burst.push_back(record(id));
        EXPECT_TRUE(records.insert(burst.back()));
    }
    const auto first = record(7);
    const auto second = record(7);
    EXPECT_TRUE(records.insert(first));
    EXPECT_TRUE(records.insert(second));
    EXPECT_FALSE(records.insert(first)) << "in already";
    EXPECT_FALSE(records.insert(nullptr));
    EXPECT_EQ(records.size(), 5002u);

    EXPECT_EQ(records.find(first.get()), first);
    EXPECT_EQ(records.find(burst[4999].get()), burst[4999]);
    const auto stranger = record(7);
    EXPECT_EQ(records.find(stranger.get()), nullptr);
    EXPECT_EQ(records.find(nullptr), nullptr);
    EXPECT_EQ(records.count(stranger), 0u);

    EXPECT_EQ(records.erase(first), 1u);
    EXPECT_EQ(records.erase(first), 0u);
    EXPECT_TRUE(records.holdsId(7)) << "two copies went out, one came back";
    EXPECT_EQ(records.find(second.get()), second);

    records.eraseId(7);
    EXPECT_FALSE(records.holdsId(7));
    EXPECT_EQ(records.find(second.get()), nullptr);
    EXPECT_EQ(records.find(burst[6].get()), nullptr) << "the burst's own row 7 went with it";
    EXPECT_EQ(records.size(), 4999u);

    // Known by the row it had when it went out, whatever it holds now.
    burst[99]->id = 123456;
    EXPECT_TRUE(records.holdsId(100));
    EXPECT_EQ(records.erase(burst[99]), 1u);
    EXPECT_FALSE(records.holdsId(100));

    int seen = 0;
    records.forEach([&](const std::shared_ptr<ChatMessage>&) { ++seen; });
    EXPECT_EQ(seen, 4998);
    records.clear();
    EXPECT_TRUE(records.empty());
    EXPECT_FALSE(records.holdsId(1));
}

} // namespace
