#pragma once

#include <cstdint>
#include <string>

namespace kx {

// One row of sip_log: a SIP request that passed, completed by its response.
struct SipLogRecord
{
    enum Direction : int32_t { Received = 0, Sent = 1 };
    enum DecryptionStatus : int32_t {
        Unknown = 0,
        Plain = 1,     // the body was not encrypted
        Decrypted = 2, // the plain text is stored beside it
        Waiting = 3,   // encrypted, no plain text yet (waits for a key)
        Failed = 4,    // a later decryption with a new key failed
    };

    int32_t id = 0;
    int32_t session = 0;
    int32_t sequence_id = 0;
    int32_t timestamp = 0;
    int32_t direction = Received;
    std::string method;
    std::string from_;
    std::string to_;
    std::string call_id;
    std::string cseq;
    int32_t status_code = 0;
    int32_t duration = 0;
    std::string request;
    std::string plaintext_request_body;
    std::string response;
    int32_t decryption_status = Unknown;
};

} // namespace kx
