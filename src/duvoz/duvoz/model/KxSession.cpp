/*
 * Keeps one login session's data behind a single process-wide object: the state, tester mode and
 * retention period are separate atomics, while the profile, being several strings, sits behind a
 * mutex. The three session notifications share moveTo, which swaps the state before it tells the
 * listeners. The profile goes in and out as a whole copy, so no reader holds a reference into it.
 */
#include "duvoz/duvoz/model/KxSession.h"

#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/KxFilesystem.h"
#include "duvoz/duvoz/util/KxObserverSet.h"
#include "duvoz/duvoz/util/KxPlatformHooks.h"

#include <atomic>
#include <mutex>

namespace kx {

class Session::Private
{
public:
    std::atomic<int> state{None};
    std::atomic<bool> testerMode{false};
    std::atomic<int> retentionDays{0};
    // The GUI thread replaces the profile while the library's tasks read it.
    mutable std::mutex profileMutex;
    UserProfile profile;
    ObserverSet<SessionListener> listeners{ObserverSet<SessionListener>::Order::Address};
};

Session::Session() : d(std::make_unique<Private>()) {}

// Defined here, where Private is complete: unique_ptr needs the full type to delete it.
Session::~Session() = default;

Session* Session::instance()
{
    // The language runs this initialisation once even when several threads arrive together. The
    // object is destroyed at program exit, so the pointer must not be used after that.
    static Session session;
    return &session;
}

int Session::state() const
{
    return d->state.load();
}

void Session::addListener(SessionListener* listener)
{
    d->listeners.add(listener);
}

void Session::removeListener(SessionListener* listener)
{
    d->listeners.remove(listener);
}

// The order of states is not checked; that is up to the callers. From None (0) to Started (1) the
// exchange returns 0 and listeners are told; a second request returns 1 and stops there.
void Session::moveTo(State state, void (SessionListener::*callback)())
{
    // The exchange makes a repeated request a no-op even when two threads ask at once.
    if (d->state.exchange(state) == state)
        return;
    // profileMutex is not held here, so a callback may call profile() or setProfile() without
    // deadlock.
    d->listeners.forEach([callback](SessionListener* listener) { (listener->*callback)(); });
}

void Session::notifySessionStarted()
{
    moveTo(Started, &SessionListener::onSessionStarted);
}

void Session::notifySessionFinishing()
{
    moveTo(Finishing, &SessionListener::onSessionFinishing);
}

void Session::notifySessionFinished()
{
    moveTo(None, &SessionListener::onSessionFinished);
}

void Session::notifyForegroundStatusChanged(bool foreground)
{
    // Finishing already counts as outside, so a foreground change during logout reaches no
    // listener.
    if (d->state.load() != Started)
        return;
    d->listeners.forEach(
        [foreground](SessionListener* listener) { listener->onForegroundStatusChanged(foreground); });
}

void Session::setProfile(const UserProfile& profile)
{
    // The checks are independent and do not return: a profile without e-mail and password writes
    // two lines and is still stored below.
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
    UserProfile copy;
    {
        // The inner block releases the mutex before the checks, so no log line is written under
        // it.
        const std::lock_guard<std::mutex> lock(d->profileMutex);
        copy = d->profile;
    }
    // Checked on the copy, so the lines match what the caller got.
    if (copy.kivoId.empty())
        KXLOG_FATAL("Assertion failed: !d->profile.kivoId.empty()");
    if (copy.email.empty())
        KXLOG_FATAL("Assertion failed: !d->profile.email.empty()");
    if (copy.displayName.empty())
        KXLOG_FATAL("Assertion failed: !d->profile.displayName.empty()");
    if (copy.password.empty())
        KXLOG_FATAL("Assertion failed: !d->profile.password.empty()");
    return copy;
}

std::string Session::dataDirectoryPath() const
{
    std::string kivoId;
    {
        const std::lock_guard<std::mutex> lock(d->profileMutex);
        kivoId = d->profile.kivoId;
    }
    // The id comes from the server: one that could name another folder
    // (a separator, a parent step, a NUL, a hidden name) leads nowhere.
    if (!kivoId.empty() && !Filesystem::isPlainName(kivoId)) {
        KXLOG_ERROR("Refusing a data folder for a kivo id that is not a plain name");
        // Callers must test for this empty result before they append a file name to it.
        return std::string();
    }
    return Filesystem::join(kx_Session_dataDirectoryRootPath_impl(), kivoId);
}

bool Session::isTesterMode() const
{
    return d->testerMode.load();
}

void Session::setIsTesterMode(bool on)
{
    d->testerMode.store(on);
    // There is no test for a change, so enabling twice logs and switches the logs on twice.
    if (on) {
        KXLOG_SUPPO("Tester Mode is enabled");
        LogDatabase::setAllLogsEnabled(true, "Tester Mode is enabled");
    }
}

int Session::messageRetentionPeriodDays() const
{
    return d->retentionDays.load();
}

void Session::setMessageRetentionPeriodDays(int days)
{
    d->retentionDays.store(days);
}

void Session::reset()
{
    {
        const std::lock_guard<std::mutex> lock(d->profileMutex);
        // Assigned directly, because setProfile would write four FATAL lines for an empty profile.
        d->profile = UserProfile();
    }
    d->testerMode.store(false);
    d->retentionDays.store(0);
}

} // namespace kx
