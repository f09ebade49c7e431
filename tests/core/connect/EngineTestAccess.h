#pragma once

#include "core/connect/RiruDodevar.h"
#include "core/connect/RiruDodevarPrivate.h"

namespace core::connect {

// The engine's private steps that another slot routes to, for tests that
// drive one step on its own.
class RiruDodevarTestAccess
{
public:
    static void processInvitation(RiruDodevar& engine, const QString& from, const QVariantMap& data)
    {
        engine.d->processInvitation(from, data);
    }
    // Whether the resend loop's last run left something that may be owed.
    static bool resendMayBeOwed(const RiruDodevar& engine) { return engine.d->resendMayBeOwed; }
};

} // namespace core::connect
