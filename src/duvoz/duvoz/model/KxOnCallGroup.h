#pragma once

#include "duvoz/duvoz/util/KxJson.h"

#include <cstdint>
#include <string>

namespace kx {

// What kxlib needs of an on-call group of the desktop's stored list: its kivo
// id and the server's version stamp, which kxlib sends back when it asks for
// updates. The stamp is 64 bits, so one in milliseconds or past 2^31 is sent
// back as the server wrote it.
struct OnCallGroup
{
    std::string kivoId;
    int64_t lastUpdatedEpoch = 0;

    bool isEmpty() const { return kivoId.empty(); }

    // "kivo_id" and "last_updated_epoch"; a missing member, or one of another
    // type, reads as empty or 0; a fractional stamp is cut to its integer part.
    static OnCallGroup fromJson(const Json& object);
};

} // namespace kx
