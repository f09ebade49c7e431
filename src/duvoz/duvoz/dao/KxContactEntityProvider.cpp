/*
 * Finds what a kivo id names by asking the user, group and multiparty tables as the type allows,
 * and answers repeated ids from a map.
 */
#include "duvoz/duvoz/dao/KxContactEntityProvider.h"

#include "duvoz/duvoz/dao/KxKivoGroupDao.h"
#include "duvoz/duvoz/dao/KxKivoUserDao.h"
#include "duvoz/duvoz/dao/KxMultipartyDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"

#include <utility>

namespace kx {

const ContactEntity& ContactEntityProvider::byKivoId(const std::string& kivoId, SipContact::Type type)
{
    const auto cached = m_cache.find(kivoId);
    if (cached != m_cache.end())
        return cached->second;

    ContactEntity entity;
    const bool anyKind = type == SipContact::NoType;
    if (anyKind || type == SipContact::UserType) {
        KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, 0, *KxDatabase::database());
        if (!user.kivoId.empty())
            entity = ContactEntity(user);
    }
    // For NoType a later table is asked only while the entity is still empty, so an id found among
    // the users costs one query.
    if (type == SipContact::GroupType || (anyKind && entity.isEmpty())) {
        KivoGroup group =
            KxBaseDao<KivoGroup>::selectOneBy(KivoGroupDao::KivoId, kivoId, 0, *KxDatabase::database());
        if (!group.kivoId.empty())
            entity = ContactEntity(group);
    }
    if (type == SipContact::MultipartyType || (anyKind && entity.isEmpty())) {
        Multiparty chat = MultipartyDao::selectOneByKivoId(kivoId);
        if (!chat.isEmpty())
            entity = ContactEntity(chat);
    }
    // A miss is stored as an empty entity. Adding to a std::map never moves its elements, so
    // references given out earlier hold.
    return m_cache.emplace(kivoId, std::move(entity)).first->second;
}

} // namespace kx
