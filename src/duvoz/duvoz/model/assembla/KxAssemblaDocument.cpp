/*
 * Maps a tracker document between JSON and the struct, in two directions that are deliberately
 * unequal. fromJson takes in the tracker's description of a stored file, while toJson writes the
 * few members an upload carries, so a document does not survive a round trip. Both use toString
 * for the attachable type, which keeps the names in one place.
 */
#include "duvoz/duvoz/model/assembla/KxAssemblaDocument.h"

namespace kx {

namespace {

AssemblaDocument::AttachableType attachableTypeFromString(const std::string& text)
{
    // Compares against toString instead of a second table. A new type must be added both to this
    // list and to that switch, or it reads back as None.
    for (const AssemblaDocument::AttachableType type :
         {AssemblaDocument::Ticket, AssemblaDocument::Flow, AssemblaDocument::Milestone}) {
        if (text == AssemblaDocument::toString(type))
            return type;
    }
    return AssemblaDocument::None;
}

} // namespace

AssemblaDocument AssemblaDocument::fromJson(const Json& value)
{
    AssemblaDocument document;
    document.id = json::stringValue(value, "id");
    document.createdAt = json::stringValue(value, "created_at");
    document.createdBy = json::stringValue(value, "created_by");
    document.updatedAt = json::stringValue(value, "updated_at");
    document.updatedBy = json::stringValue(value, "updated_by");
    document.version = json::intValue(value, "version");
    document.description = json::stringValue(value, "description");
    document.position = json::intValue(value, "position");
    document.fileName = json::stringValue(value, "file_name");
    // A byte count that went through a double: cut towards zero, of which
    // the low 32 bits are kept.
    document.filesize = uint32_t(uint64_t(json::int64Value(value, "filesize")));
    document.name = json::stringValue(value, "name");
    document.contentType = json::stringValue(value, "content_type");
    document.hasThumbnail = json::boolValue(value, "has_thumbnail");
    document.ticketId = json::intValue(value, "ticket_id");
    document.attachableId = json::intValue(value, "attachable_id");
    document.attachableGuid = json::stringValue(value, "attachable_guid");
    // The match is case-sensitive: "Ticket" gives Ticket, but "ticket" gives None, and toJson then
    // leaves the type out.
    document.attachableType = attachableTypeFromString(json::stringValue(value, "attachable_type"));
    document.spaceId = json::stringValue(value, "space_id");
    document.url = json::stringValue(value, "url");
    return document;
}

Json AssemblaDocument::toJson() const
{
    // Starts as an object, so a document with nothing set still gives an empty object.
    Json object = Json::object();
    const std::string type = toString(attachableType);
    if (!type.empty())
        object["attachable_type"] = type;
    if (!attachableGuid.empty())
        object["attachable_guid"] = attachableGuid;
    // 0 stands for not set, so an id of 0 cannot be written.
    if (attachableId != 0)
        object["attachable_id"] = attachableId;
    if (!description.empty())
        object["description"] = description;
    if (!file.empty())
        object["file"] = file;
    // fromJson looks for "file_name", so it would not find the name written here.
    if (!fileName.empty())
        object["filename"] = fileName;
    if (!name.empty())
        object["name"] = name;
    return object;
}

std::string AssemblaDocument::toString(AttachableType type)
{
    switch (type) {
    case Ticket:
        return "Ticket";
    case Flow:
        return "Flow";
    case Milestone:
        return "Milestone";
    // None shares the final return with values outside the enum. Without a default label,
    // compilers can warn when a new type has no case.
    case None:
        break;
    }
    return std::string();
}

} // namespace kx
