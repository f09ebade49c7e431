#pragma once

#include "duvoz/duvoz/model/KxSipContact.h"

#include <string>

namespace kx {

// A group of the organisation, as kxlib keeps it.
struct KivoGroup : SipContact
{
    KivoGroup() { type = GroupType; }

    std::string parentKivoId;
    std::string name;
    std::string acronym;
    bool belongs = false; // the signed-in user is a member
    bool openMembership = false;
    bool canBroadcast = false;
    bool canMessage = false;
    bool deleted = false;
    int groupType = 0; // the server's group type, kept as it comes

    std::string displayName() const { return name; }
};

} // namespace kx
