/*
 * Parses the input as JSON and reads the result as a user, a ticket and a document alike, then
 * does the same with the items arrayItems gives for it. One value goes to three unrelated readers,
 * so each has to cope with members meant for another record. The records are judged mainly by the
 * JSON they write.
 */
#include "FuzzTargets.h"

#include "duvoz/duvoz/model/assembla/KxAssemblaDocument.h"
#include "duvoz/duvoz/model/assembla/KxAssemblaTicket.h"
#include "duvoz/duvoz/model/assembla/KxAssemblaUser.h"
#include "duvoz/duvoz/util/KxJson.h"

#include <string>

namespace kivo::fuzz {

namespace {

using kx::AssemblaDocument;
using kx::AssemblaTicket;
using kx::AssemblaUser;

// One value of a tracker reply read as each record, and what each writes
// read back: the writer's members must come back as they were.
void readValue(const kx::Json& value)
{
    const AssemblaUser user = AssemblaUser::fromJson(value);
    require(user.isEmpty() == user.id.empty(), "a user without id is not empty");
    // Two written forms are compared, not two users, so a member that toJson leaves out is not
    // covered here.
    require(AssemblaUser::fromJson(user.toJson()).toJson() == user.toJson(), "a user changed when read back");
    // Sorting needs a strict order, in which no element precedes itself; std::sort has undefined
    // behaviour without one.
    require(!AssemblaUser::lessThen(user, user), "a user sorts before itself");

    const AssemblaTicket ticket = AssemblaTicket::fromJson(value);
    require(ticket.priority >= AssemblaTicket::HighestPriority && ticket.priority <= AssemblaTicket::LowestPriority,
            "a priority outside 1 to 5");
    const kx::Json written = ticket.toJson();
    require(written.contains("summary"), "a ticket written without its summary");
    // An absent priority stands for the default, so leaving it out loses nothing as long as
    // fromJson fills it in again.
    require(!written.contains("priority") || written.at("priority") != AssemblaTicket::DefaultPriority,
            "the default priority written");
    require(AssemblaTicket::fromJson(written).toJson() == written, "a ticket changed when read back");

    const AssemblaDocument document = AssemblaDocument::fromJson(value);
    require(document.file.empty() && document.filePath.empty(), "a document's content read from a reply");
    const kx::Json upload = document.toJson();
    require(!upload.contains("file_name") && !upload.contains("id"), "a reply member written into an upload");
    // The comparison works both ways: None must give empty text, and another type must give some.
    require(AssemblaDocument::toString(document.attachableType).empty() == (document.attachableType ==
                                                                            AssemblaDocument::None),
            "an attachable type without its text");
    kx::json::dump(written);
    kx::json::dump(upload);
}

} // namespace

int assemblaRecords(const uint8_t* data, size_t size)
{
    const kx::Json value = kx::json::parse(std::string(reinterpret_cast<const char*>(data), size));
    readValue(value);
    // A list reply: each item as the list services read it.
    for (const kx::Json& item : kx::json::arrayItems(value))
        readValue(item);
    return 0;
}

} // namespace kivo::fuzz
