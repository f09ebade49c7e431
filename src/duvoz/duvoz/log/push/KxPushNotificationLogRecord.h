#pragma once

#include <cstdint>
#include <string>

namespace kx {

// One row of push_notification_log.
struct PushNotificationLogRecord
{
    int32_t id = 0; // 0 while queued
    int32_t session = 0;
    int32_t sequence_id = 0;
    int32_t timestamp = 0;
    std::string call_id;
    std::string body;
};

} // namespace kx
