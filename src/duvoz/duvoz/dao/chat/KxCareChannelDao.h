#pragma once

#include <string>

namespace kx {

// Care channels on kxlib's connection: conversations whose uuid is the uuid
// of a stored FHIR encounter, letter case aside. A database error makes a
// conversation count as an ordinary one.
class CareChannelDao
{
public:
    // Whether any conversation is a care channel.
    static bool hasAny();
    // Whether an encounter has that uuid.
    static bool existsWithUuid(const std::string& uuid);
    // Removes the encounter and, when no other encounter names it, its
    // patient, together or not at all. The conversation, its messages and
    // the multiparty chat stay. False on a database error.
    static bool remove(const std::string& uuid);
};

} // namespace kx
