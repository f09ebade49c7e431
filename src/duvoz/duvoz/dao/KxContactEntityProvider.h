#pragma once

#include "duvoz/duvoz/model/KxContactEntity.h"
#include "duvoz/duvoz/model/KxSipContact.h"

#include <map>
#include <string>

namespace kx {

// Tells what a kivo id names (a user, a group or a multiparty chat) for one
// piece of work, such as the export of one conversation. Every answer, found
// or not, is kept for the provider's life and never refreshed, so each id is
// read at most once; make a new provider for new work. One thread at a time,
// reading over that thread's kxlib connection.
class ContactEntityProvider
{
public:
    ContactEntityProvider() = default;
    ContactEntityProvider(const ContactEntityProvider&) = delete;
    ContactEntityProvider& operator=(const ContactEntityProvider&) = delete;

    // An id asked for before gives the earlier answer, whatever the type.
    // Otherwise the type says where to look: NoType looks among users, then
    // groups, then multiparty chats, the first hit winning; UserType,
    // GroupType and MultipartyType only there; any other type (a role)
    // nowhere. The reference stays valid while the provider lives; an entity
    // naming nothing displays as "unknown".
    const ContactEntity& byKivoId(const std::string& kivoId, SipContact::Type type);

private:
    std::map<std::string, ContactEntity> m_cache;
};

} // namespace kx
