#pragma once

#include "duvoz/duvoz/model/KxSessionListener.h"
#include "duvoz/duvoz/model/KxUserProfile.h"

#include <memory>

namespace kx {

// kxlib's picture of the login session: one object for the whole program run,
// outliving the individual logins.
class Session
{
public:
    // Created at the first call, on any thread; never null.
    static Session* instance();

    // Adding twice changes nothing; listeners are not owned. Once
    // removeListener returns, the listener is not called again and no other
    // thread is inside one of its callbacks.
    void addListener(SessionListener* listener);
    void removeListener(SessionListener* listener);

    // Stores the profile, empty fields too. An empty kivo id, e-mail, display
    // name or password is a caller's mistake: one FATAL line each, no stop.
    void setProfile(const UserProfile& profile);
    // A copy of the profile last set; every field empty before the first.
    UserProfile profile() const;

private:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace kx
