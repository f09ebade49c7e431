#pragma once

#include <string>

namespace kx {

// The signed-in user, as UTF-8 texts. A default profile has every field empty.
struct UserProfile
{
    std::string kivoId;
    std::string email;
    std::string displayName;
    std::string password; // the login password in plain text: never logged
};

} // namespace kx
