#pragma once

#include <string>

namespace kx {

// One stored web request of the outbox (a row of kx_web_request).
struct WebRequest
{
    int id = 0;         // 0 until stored
    int serverType = 0; // kx::web::WebClient::ServerType
    std::string path;
    std::string json; // the request body as JSON text
    std::string uuid; // the caller's identity of the request; a later post with it replaces the body

    bool isEmpty() const { return id == 0; }
};

} // namespace kx
