#pragma once

#include "duvoz/duvoz/model/KxSessionListener.h"
#include "duvoz/duvoz/model/KxUserProfile.h"

#include <memory>
#include <string>

namespace kx {

// kxlib's picture of the login session: one object for the whole program run,
// outliving the individual logins. The desktop drives it from the GUI thread;
// the state and the profile are read from any thread (the SIP worker reads the
// profile when a message arrives).
class Session
{
public:
    enum State { None = 0, Started = 1, Finishing = 2 };

    // Created at the first call, on any thread; never null.
    static Session* instance();

    int state() const;

    // Adding twice changes nothing; listeners are not owned. Once
    // removeListener returns, the listener is not called again and no other
    // thread is inside one of its callbacks. Listeners are called on a copy
    // of the set, so one may register or unregister from inside its callback.
    void addListener(SessionListener* listener);
    void removeListener(SessionListener* listener);

    // Each moves to its state and then tells every listener, once: a request
    // for the state the session is already in does nothing. Listeners see the
    // new state from inside their callbacks.
    void notifySessionStarted();
    void notifySessionFinishing();
    void notifySessionFinished();
    // Only while the session is Started; in any other state nobody is told.
    void notifyForegroundStatusChanged(bool foreground);

    // Stores the profile, empty fields too. An empty kivo id, e-mail, display
    // name or password is a caller's mistake: one FATAL line each, no stop.
    void setProfile(const UserProfile& profile);
    // A copy of the profile last set, taken under the lock: the GUI thread may
    // replace the profile while another thread reads it. Every field empty
    // before the first setProfile and after reset; each empty field is one
    // FATAL line (a reader ran outside a session).
    UserProfile profile() const;

    // The user's data folder: the data root joined with the kivo id; the root
    // alone while there is no user. Reads the kivo id without the checks of
    // profile(). Empty (logged) for a kivo id that is no plain name
    // (Filesystem::isPlainName): it could lead out of the data root.
    std::string dataDirectoryPath() const;

    // Tester mode switches every log of the log database on; turning it off
    // leaves them as they are.
    bool isTesterMode() const;
    void setIsTesterMode(bool on);

    // Days; below 1 means messages are kept without limit.
    int messageRetentionPeriodDays() const;
    void setMessageRetentionPeriodDays(int days);

    // After a logout: clears the profile, tester mode and the retention
    // period. The state and the listeners carry over to the next login.
    void reset();

private:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void moveTo(State state, void (SessionListener::*callback)());

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace kx
