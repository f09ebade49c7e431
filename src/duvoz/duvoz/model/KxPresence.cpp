/*
 * Turns the server's presence words into Status values through a table of prefixes, and Status
 * values into the words shown to the user.
 */
#include "duvoz/duvoz/model/KxPresence.h"

#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/StringUtils.h"

namespace kx {

Presence::Status Presence::statusFromString(const std::string& word)
{
    // The server may add a note after the word, so only the beginning counts; first match wins.
    static const struct
    {
        const char* prefix;
        Status status;
    } words[] = {
        {"online", Online},   {"away", Away},   {"dnd", DoNotDisturb}, {"do not disturb", DoNotDisturb},
        {"offline", Offline}, {"pager", Pager},
    };
    for (const auto& candidate : words) {
        // An empty word matches no prefix, so it is logged and reads Offline. No prefix in the
        // table begins another, so their order does not decide a match.
        if (StringUtils::startsWith(word, candidate.prefix, StringUtils::CaseInsensitive))
            return candidate.status;
    }
    KXLOG_ERROR("Unsupported presence status: '{}'", word);
    return Offline;
}

std::string Presence::statusToString(Status status)
{
    switch (status) {
    case Offline:
        return "Offline";
    case Online:
        return "Online";
    case Away:
        return "Away";
    case DoNotDisturb:
        return "Do Not Disturb";
    case Pager:
        return "Pager";
    }
    // Reached by a number outside the enum, such as 4 cast to Status.
    return std::string();
}

} // namespace kx
