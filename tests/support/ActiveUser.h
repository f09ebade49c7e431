#pragma once

#include "models/KivoUser.h"

#include <QString>

namespace kivo::test {

// A member with an account, reachable at first-name@example.test.
inline KivoUser activeUser(const QString& kivoId, const QString& first, const QString& last)
{
    KivoUser u;
    u.kivoId = kivoId;
    u.firstName = first;
    u.lastName = last;
    u.email = first.toLower() + QStringLiteral("@example.test");
    u.accountStatus = KivoUser::Active;
    return u;
}

} // namespace kivo::test
