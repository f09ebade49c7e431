#include "models/DeliveryStatusOrder.h"

#include <gtest/gtest.h>

namespace {

struct OrderCase
{
    int current;
    int next;
    bool replaces;
};

// Reports come late and twice: nothing moves a message back from "Read" or
// from a delivery, while a failure and the server's acceptance may follow
// each other (a copy sent again).
TEST(DeliveryStatusOrder, AStatusIsStoredOnlyWhenItIsNotBehindTheStoredOne)
{
    const OrderCase cases[] = {
        {0, 202, true},    {0, 408, true},    {408, 202, true},   {202, 404, true},
        {202, 200, true},  {299, 202, true},  {200, 298, true},   {298, 298, true},
        {200, 200, true},  {200, 201, true},  {298, 202, false},  {298, 200, false},
        {200, 202, false}, {200, 408, false}, {298, 1007, false}, {201, 0, false},
    };
    for (const OrderCase& c : cases)
        EXPECT_EQ(DeliveryStatusOrder::mayReplace(c.current, c.next), c.replaces)
            << c.current << " -> " << c.next;
}

} // namespace
