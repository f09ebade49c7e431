/*
 * Maps a tracker ticket between JSON and the struct and builds its web address. Zero, empty text
 * and the default priority mean "not set" and are left out when writing, which matches what
 * fromJson yields for absent members.
 */
#include "duvoz/duvoz/model/assembla/KxAssemblaTicket.h"

#include "duvoz/duvoz/model/assembla/KxAssemblaConfig.h"

namespace kx {

AssemblaTicket AssemblaTicket::fromJson(const Json& value)
{
    AssemblaTicket ticket;
    ticket.summary = json::stringValue(value, "summary");
    ticket.description = json::stringValue(value, "description");
    ticket.id = json::intValue(value, "id");
    ticket.number = json::intValue(value, "number");
    ticket.reporterId = json::stringValue(value, "reporter_id");
    ticket.assignedToId = json::stringValue(value, "assigned_to_id");
    const int priority = json::intValue(value, "priority");
    // Smaller numbers are more urgent, so the highest priority is the lower bound. A priority of
    // 7, or a missing one read as 0, fails the test and leaves the 3 set by the initialiser.
    if (priority >= HighestPriority && priority <= LowestPriority)
        ticket.priority = priority;
    for (const Json& follower : json::arrayItems(json::member(value, "followers")))
        ticket.followers.push_back(json::stringValue(follower));
    return ticket;
}

Json AssemblaTicket::toJson() const
{
    Json object = Json::object();
    object["summary"] = summary;
    if (!description.empty())
        object["description"] = description;
    if (id != 0)
        object["id"] = id;
    if (number != 0)
        object["number"] = number;
    if (!reporterId.empty())
        object["reporter_id"] = reporterId;
    if (!assignedToId.empty())
        object["assigned_to_id"] = assignedToId;
    // A ticket with priority 3 carries no priority member, and fromJson reads that back as 3.
    if (priority != DefaultPriority)
        object["priority"] = priority;
    if (!followers.empty())
        object["followers"] = followers;
    return object;
}

std::string AssemblaTicket::url() const
{
    if (number == 0)
        return std::string();
    // The prefix already ends in a slash: number 42 gives an address ending in "/tickets/42".
    return AssemblaConfig::viewTicketUrlWithNamespace() + std::to_string(number);
}

} // namespace kx
