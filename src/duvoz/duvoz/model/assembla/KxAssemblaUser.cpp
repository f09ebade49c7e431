#include "duvoz/duvoz/model/assembla/KxAssemblaUser.h"

namespace kx {

AssemblaUser AssemblaUser::fromJson(const Json& value)
{
    AssemblaUser user;
    user.id = json::stringValue(value, "id");
    user.login = json::stringValue(value, "login");
    user.name = json::stringValue(value, "name");
    user.email = json::stringValue(value, "email");
    return user;
}

Json AssemblaUser::toJson() const
{
    Json object = Json::object();
    if (!id.empty())
        object["id"] = id;
    if (!login.empty())
        object["login"] = login;
    if (!name.empty())
        object["name"] = name;
    if (!email.empty())
        object["email"] = email;
    return object;
}

bool AssemblaUser::lessThen(const AssemblaUser& first, const AssemblaUser& second)
{
    // std::string compares through char_traits<char>, which compares as
    // unsigned char: byte order of the UTF-8 texts, the shorter first on a tie.
    return first.name.compare(second.name) < 0;
}

} // namespace kx
