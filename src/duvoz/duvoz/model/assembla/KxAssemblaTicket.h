#pragma once

#include "duvoz/duvoz/util/KxJson.h"

#include <string>
#include <vector>

namespace kx {

// A ticket of the outside ticket tracker. `id` is the tracker's internal id;
// `number` is the one users see, which its web address carries and by which
// a ticket is fetched and deleted.
struct AssemblaTicket
{
    static constexpr int DefaultPriority = 3;
    static constexpr int HighestPriority = 1;
    static constexpr int LowestPriority = 5;

    std::string summary;
    std::string description;
    int id = 0;
    int number = 0;
    std::string reporterId;
    std::string assignedToId;
    int priority = DefaultPriority;
    std::vector<std::string> followers;

    // Never throws: a missing or mistyped member reads as empty or 0, a
    // priority outside 1 to 5 as the default.
    static AssemblaTicket fromJson(const Json& value);
    // "summary" always; the other members only when set, the default
    // priority never, so a new ticket carries neither id nor number.
    Json toJson() const;
    bool isEmpty() const { return number == 0; }
    // The ticket's page at the tracker's web interface; empty without a number.
    std::string url() const;
};

} // namespace kx
