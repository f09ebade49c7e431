#pragma once

#include "EventLoopWait.h"

#include "dao/SipContactDao.h"
#include "db/Database.h"
#include "session/HeadlessSession.h"

#include <QString>

namespace kivo::test {

// Whether the session's database came to hold the contact row of `kivoId`.
// The contact list brings it, possibly after the registration, and a message
// to someone without one has nobody to be addressed to.
inline bool waitForContactRow(const HeadlessSession& session, const QString& kivoId, int timeoutMs = 15000)
{
    return processEventsUntil(
        [&] {
            return session.database() &&
                   !SipContactDao::selectOneBy(SipContactDao::ContactKivoId, kivoId, session.database()->database())
                        .kivoId.isEmpty();
        },
        timeoutMs);
}

} // namespace kivo::test
