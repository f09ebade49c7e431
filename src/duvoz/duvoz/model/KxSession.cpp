#include "duvoz/duvoz/model/KxSession.h"

#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/KxObserverSet.h"

#include <mutex>

namespace kx {

class Session::Private
{
public:
    // The GUI thread sets the profile while the library's tasks read it.
    mutable std::mutex profileMutex;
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
    const std::lock_guard<std::mutex> lock(d->profileMutex);
    d->profile = profile;
}

UserProfile Session::profile() const
{
    const std::lock_guard<std::mutex> lock(d->profileMutex);
    return d->profile;
}

} // namespace kx
