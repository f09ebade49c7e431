#pragma once

#include <cstdint>
#include <string>

namespace kx {

// One row of web_log: a web request as it left and, later, its reply.
struct WebLogRecord
{
    enum HttpMethod : int32_t { None = 0, Get = 1, Post = 2, Put = 3, Delete = 4 };

    int32_t id = 0; // row id; in a queued record the caller's key
    int32_t module = 0;
    int32_t session = 0;
    int32_t sequence_id = 0;
    int32_t timestamp = 0;
    int32_t method = None;
    std::string url;
    int32_t response_code = 0;
    int32_t duration = 0; // milliseconds
    int32_t json_error = 0;
    std::string request;
    std::string response;
};

} // namespace kx
