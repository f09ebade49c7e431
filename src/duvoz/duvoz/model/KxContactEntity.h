#pragma once

#include "duvoz/duvoz/model/KxKivoGroup.h"
#include "duvoz/duvoz/model/KxKivoUser.h"
#include "duvoz/duvoz/model/KxMultiparty.h"

#include <string>

namespace kx {

// Whichever user, group or multiparty chat a kivo id names. Only the member
// that `type` names carries data.
struct ContactEntity
{
    enum Type : int { Nothing = 0, User = 1, Group = 2, MultipartyChat = 3 };

    ContactEntity() = default;
    explicit ContactEntity(const KivoUser& user) : type(User), user(user) {}
    explicit ContactEntity(const KivoGroup& group) : type(Group), group(group) {}
    explicit ContactEntity(const Multiparty& multiparty) : type(MultipartyChat), multiparty(multiparty) {}

    int type = Nothing;
    KivoUser user;
    KivoGroup group;
    Multiparty multiparty;

    bool isEmpty() const;
    // "unknown" for an entity naming nothing.
    std::string displayName() const;
};

} // namespace kx
