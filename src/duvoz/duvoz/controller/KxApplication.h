#pragma once

#include <memory>

namespace kx {

class EventNotifier;

// kxlib's view of the running application for one session. While it exists
// the library has its event notifier and its logging terminate handler. The
// desktop's application object creates it with the session's objects, calls
// onDatabaseOpened once the user's databases are open, and onLoggedOut before
// it destroys it at the session's end. GUI thread only.
class Application
{
public:
    // Sessions whose records the log database keeps at a login; testers get more.
    static constexpr int keptLogSessions = 3;
    static constexpr int keptLogSessionsInTesterMode = 5;
    // A session with this many rows or fewer (a start that stopped at once)
    // does not count toward the sessions kept.
    static constexpr int shortSessionRows = 4;

    Application();
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    EventNotifier* eventNotifier() const { return m_eventNotifier.get(); }

    // Trims the log database to the most recent sessions.
    void onDatabaseOpened();
    // Forgets the signed-in user in kxlib's session record.
    void onLoggedOut();

    // The trimming, on the calling thread's connection to the default log
    // database: every session of each log table older than the `keep` most
    // recent ones with more than shortSessionRows rows is deleted. A table
    // whose statements fail is logged and left as it is; the next follows.
    static void trimLogDatabase(int keep);

private:
    std::unique_ptr<EventNotifier> m_eventNotifier;
};

} // namespace kx
