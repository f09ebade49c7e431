#include "duvoz/duvoz/model/KxSession.h"

#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/KxObserverSet.h"

namespace kx {

class Session::Private
{
public:
    UserProfile profile;
    ObserverSet<SessionListener> listeners{ObserverSet<SessionListener>::Order::Address};
};

Session::Session() : d(std::make_unique<Private>()) {}

Session::~Session() = default;

Session* Session::instance()
{
    static Session session;
    return &session;
}

void Session::addListener(SessionListener* listener)
{
    d->listeners.add(listener);
}

void Session::removeListener(SessionListener* listener)
{
    d->listeners.remove(listener);
}

void Session::setProfile(const UserProfile& profile)
{
    if (profile.kivoId.empty())
        KXLOG_FATAL("Assertion failed: !profile.kivoId.empty()");
    if (profile.email.empty())
        KXLOG_FATAL("Assertion failed: !profile.email.empty()");
    if (profile.displayName.empty())
        KXLOG_FATAL("Assertion failed: !profile.displayName.empty()");
    if (profile.password.empty())
        KXLOG_FATAL("Assertion failed: !profile.password.empty()");
    d->profile = profile;
}

} // namespace kx
