#pragma once

#include "duvoz/duvoz/util/KxJson.h"

#include <string>

namespace kx {

// A user of the support team's outside ticket tracker, as its user list
// names them. User ids are texts at the tracker.
struct AssemblaUser
{
    std::string id;
    std::string login;
    std::string name;
    std::string email;

    // Never throws: a missing or mistyped member reads as empty.
    static AssemblaUser fromJson(const Json& value);
    // Only the members that are set.
    Json toJson() const;
    bool isEmpty() const { return id.empty(); }

    // By name, byte by byte (so capitals before small letters, a name before
    // a longer one it begins), which is how the user lists are ordered.
    static bool lessThen(const AssemblaUser& first, const AssemblaUser& second);
};

} // namespace kx
