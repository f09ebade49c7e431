#pragma once

namespace core::connect {

// The order in which a sent message's delivery status may move. Reports reach
// the client late and out of order (a NOTIFY may overtake another, a resent
// copy may be answered after the recipient read the first), so a stored
// status is replaced only by one at least as far along: nothing known (0),
// then known to the server (202 "Waiting for Recipient" and every failure
// code), then delivered (the other 2xx codes), then read (298, and 299 for
// the own devices' copies).
class DeliveryStatusOrder
{
public:
    static int rank(int code)
    {
        if (code == 0)
            return 0;
        if (code == 298 || code == 299)
            return 3;
        if (code / 100 == 2 && code != 202)
            return 2;
        return 1;
    }

    // Whether a stored status may give way to a reported one.
    static bool mayReplace(int stored, int reported) { return rank(reported) >= rank(stored); }
};

} // namespace core::connect
