#pragma once

#include <string>

namespace kx {

// Every party with a kivo id, and on its own one row of the contact-key table.
// Users, groups, roles and multiparty chats derive from it; each derived
// record's constructor sets its own type.
struct SipContact
{
    enum Type : int {
        NoType = 0, // a bare contact; as a lookup argument: any kind
        UserType = 1,
        GroupType = 2,
        MultipartyType = 3,
        RoleType = 4,
    };

    std::string kivoId;     // the record is empty when this is
    std::string privateKey; // groups and multiparty chats have one
    std::string publicKey;
    Type type = NoType;
};

} // namespace kx
