#pragma once

#include "duvoz/duvoz/util/KxJson.h"

#include <cstdint>
#include <string>

namespace kx {

// A document of the outside ticket tracker: a stored file attached to a
// ticket or another item. Read from the tracker's replies, written as the
// members of an upload.
struct AssemblaDocument
{
    enum AttachableType { None = 0, Ticket = 1, Flow = 2, Milestone = 3 };

    std::string id;
    std::string createdAt;
    std::string createdBy;
    std::string updatedAt;
    std::string updatedBy;
    int version = 0;
    std::string description;
    int position = 0;
    uint32_t filesize = 0;
    // Read from "file_name", written as "filename": the tracker names it
    // differently in its replies and in its uploads.
    std::string fileName;
    // The two sources of an upload: the bytes in memory, else the file at
    // filePath, which is never read from or written to JSON.
    std::string file;
    std::string filePath;
    std::string name;
    std::string contentType;
    bool hasThumbnail = false;
    int attachableId = 0;
    std::string attachableGuid;
    AttachableType attachableType = None;
    int ticketId = 0;
    std::string spaceId;
    std::string url;

    // Never throws: a missing or mistyped member reads as empty, 0 or false;
    // an attachable type the table does not name exactly reads as None.
    static AssemblaDocument fromJson(const Json& value);
    // Only what an upload sets: the attachable members, description, file,
    // "filename" and name, each only when set.
    Json toJson() const;
    bool isEmpty() const { return id.empty(); }

    // "" for None, else the type's name as the tracker writes it.
    static std::string toString(AttachableType type);
};

} // namespace kx
