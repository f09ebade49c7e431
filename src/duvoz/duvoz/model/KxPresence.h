#pragma once

#include <string>

namespace kx {

// The presence of one user.
struct Presence
{
    // Stored as these numbers in the user table; there is no 4.
    enum Status : int {
        Offline = 0,
        Online = 1,
        Away = 2,
        DoNotDisturb = 3,
        Pager = 5,
    };

    Status status = Offline;
    std::string kivoId; // the user; the presence is empty without one
    std::string message;
    std::string forwardingKivoId; // the user messages are forwarded to

    bool isEmpty() const { return kivoId.empty(); }

    // The server's word, matched by its beginning in any case ("ONLINE",
    // "Do Not Disturb (surgery)"). An unknown word is logged and reads Offline.
    static Status statusFromString(const std::string& word);
    // The word shown to the user; empty for a number that is no status.
    static std::string statusToString(Status status);
};

} // namespace kx
