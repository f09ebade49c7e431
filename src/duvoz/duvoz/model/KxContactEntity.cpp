/*
 * Answers for whichever member the entity's type selects, leaving the others unread.
 */
#include "duvoz/duvoz/model/KxContactEntity.h"

namespace kx {

bool ContactEntity::isEmpty() const
{
    switch (type) {
    case User:
        return user.kivoId.empty();
    case Group:
        return group.kivoId.empty();
    case MultipartyChat:
        return multiparty.isEmpty();
    // Nothing and any unlisted number count as empty, since type is a plain int.
    default:
        return true;
    }
}

std::string ContactEntity::displayName() const
{
    switch (type) {
    case Nothing:
        return "unknown";
    case User:
        return user.displayName();
    case Group:
        return group.name;
    case MultipartyChat:
        return multiparty.displayName();
    default:
        return std::string();
    }
}

} // namespace kx
