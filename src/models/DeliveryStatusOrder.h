#pragma once

#include "models/DeliveryStatus.h"

// The order in which the delivery status of a sent message may move. Reports
// arrive late, twice, or in another order than they were made (the final
// SIP status of a copy, the service's NOTIFYs, the paged download of
// statuses), so a status is stored only when it is not behind the one
// stored: a late 202 or "Delivered" never replaces "Read", and a failure
// never replaces a delivery.
class DeliveryStatusOrder
{
public:
    // 0: not delivered yet (sending, accepted by the server, synced from
    // another device, or failed); 1: delivered; 2: read.
    static int rank(int code)
    {
        if (code == DeliveryStatus::Read)
            return 2;
        if (code / 100 == 2 && code != DeliveryStatus::WaitingForRecipient && code != DeliveryStatus::Synced)
            return 1;
        return 0;
    }

    // Whether `next` may replace the stored `current`.
    static bool mayReplace(int current, int next) { return rank(next) >= rank(current); }
};
