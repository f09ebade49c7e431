#pragma once

#include "duvoz/duvoz/model/KxMultiparty.h"
#include "models/KivoGroup.h"
#include "models/KivoUser.h"

#include <QMetaType>

// Whichever user, group or multiparty chat a kivo id names; only the member
// that `type` names carries data.
class ContactEntity
{
public:
    enum Type : int {
        None = 0,
        User = 1,
        Group = 2,
        MultipartyChat = 3,
    };

    ContactEntity() = default;
    explicit ContactEntity(const KivoUser& user) : type(User), user(user) {}
    explicit ContactEntity(const KivoGroup& group) : type(Group), group(group) {}
    explicit ContactEntity(const kx::Multiparty& multiparty) : type(MultipartyChat), multiparty(multiparty) {}

    bool isEmpty() const { return type == None; }

    int type = None;
    KivoUser user;
    KivoGroup group;
    kx::Multiparty multiparty;
};

Q_DECLARE_METATYPE(ContactEntity)
