#pragma once

#include "duvoz/duvoz/util/KxJson.h"

#include <string>

namespace kx {

// kxlib records kept as one JSON text under a fixed key of the key/value
// table, over the calling thread's kxlib connection.
class StoredJsonRecord
{
public:
    // The stored value; null when nothing is stored, the text is not JSON or
    // it cannot be read.
    static Json load(const std::string& key);

    // Stores the value's compact text. Only when the stored text changed is
    // the event posted (through EventNotifier::staticPostEvent, on the calling
    // thread, once the row is committed); an identical write posts nothing and
    // a failed one returns false and posts nothing. The read and the write run
    // in one transaction, so two threads saving at once post one event per
    // real change. Inside a transaction the caller opened they join it.
    static bool save(const std::string& key, const Json& value, const char* changedEventName);
};

} // namespace kx
