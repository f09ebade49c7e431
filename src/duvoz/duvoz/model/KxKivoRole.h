#pragma once

#include "duvoz/duvoz/model/KxKivoGroup.h"
#include "duvoz/duvoz/model/KxSipContact.h"
#include "duvoz/duvoz/util/KxJson.h"

#include <string>
#include <vector>

namespace kx {

// A role within a group, messaged like a party of its own.
struct KivoRole : SipContact
{
    KivoRole() { type = RoleType; }

    std::string name;
    std::string acronym;
    // From the server: kivo id, name and acronym; from the database: the kivo id only.
    KivoGroup parentGroup;

    bool isEmpty() const { return kivoId.empty(); }

    // One role object of the server, with its "parent_group" object; members
    // that are missing or not texts read as empty.
    static KivoRole fromJson(const Json& object);
    // The same from JSON text; text that is not JSON gives an empty role.
    static KivoRole fromJsonObject(const std::string& text);
    // The roles of a JSON array text in order, those without a kivo id left
    // out; anything but an array gives none.
    static std::vector<KivoRole> fromJsonArray(const std::string& text);
};

} // namespace kx
