/*
 * Reads roles from the server's JSON. Both text entry points parse first and then use the same
 * object reader, so a role comes out alike alone or in an array.
 */
#include "duvoz/duvoz/model/KxKivoRole.h"

namespace kx {

KivoRole KivoRole::fromJson(const Json& object)
{
    using json::member;
    using json::stringValue;

    KivoRole role;
    role.kivoId = stringValue(object, "kivo_id");
    role.name = stringValue(object, "name");
    role.acronym = stringValue(object, "acronym");
    const Json& parent = member(object, "parent_group");
    role.parentGroup.kivoId = stringValue(parent, "kivo_id");
    role.parentGroup.name = stringValue(parent, "name");
    role.parentGroup.acronym = stringValue(parent, "acronym");
    return role;
}

KivoRole KivoRole::fromJsonObject(const std::string& text)
{
    return fromJson(json::parse(text));
}

std::vector<KivoRole> KivoRole::fromJsonArray(const std::string& text)
{
    const Json array = json::parse(text);
    std::vector<KivoRole> roles;
    for (const Json& item : json::arrayItems(array)) {
        KivoRole role = fromJson(item);
        // Tests the kivo id alone: an item with just a name is dropped, one with just an id is
        // kept.
        if (!role.isEmpty())
            roles.push_back(std::move(role));
    }
    return roles;
}

} // namespace kx
