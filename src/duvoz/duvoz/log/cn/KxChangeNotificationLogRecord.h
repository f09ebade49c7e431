#pragma once

#include <cstdint>
#include <string>

namespace kx {

// One row of cn_log: a change notification the client stored.
struct ChangeNotificationLogRecord
{
    ChangeNotificationLogRecord() = default;

    int32_t id = 0;
    int32_t session = 0;
    int32_t sequence_id = 0;
    int32_t timestamp = 0;
    std::string subject;
    std::string kivo_id;
    std::string feature;
    std::string json;
    int32_t processing_status = 0;
};

} // namespace kx
