#pragma once

#include "duvoz/duvoz/util/KxJson.h"

#include <map>
#include <string>

namespace kx {

// The SIP server the client registers with, as the server names it at
// login; kept as JSON under "SipServerInfo" in the key/value table.
struct SipServerInfo
{
    std::string url; // the host, as the server sends it
    int port = 0;
    std::string transport; // as the server sends it

    // A member that is missing or of another type reads as empty or 0.
    static SipServerInfo fromJson(const Json& object);
    Json toJson() const;

    // "url" and "transport" copied (empty when absent); "port" read as
    // std::stoi reads it: leading blanks and a sign, then digits, anything
    // after them ignored. A missing, empty or non-numeric port throws
    // std::invalid_argument, one outside int std::out_of_range.
    static SipServerInfo fromMap(const std::map<std::string, std::string>& map);
    // "url", "port" (plain decimal) and "transport".
    std::map<std::string, std::string> toMap() const;

    // The stored server; an empty one when none is stored or it cannot be read.
    static SipServerInfo load();
    // Stores the record; "SipServerInfoChanged" is posted only when the stored
    // text changed (see StoredJsonRecord::save).
    bool save() const;

    bool isEmpty() const { return url.empty(); }

    static const char* settingsKey() { return "SipServerInfo"; }
    static const char* changedEventName() { return "SipServerInfoChanged"; }
};

} // namespace kx
