/*
 * Keeps the process-wide list of SIP activity listeners and calls them with the mutex released.
 * The notifier works from a snapshot, but before each call it checks, under the lock, that the
 * listener is still registered and notes the call in `calling`. As both happen in one locked step,
 * a removal either comes first and prevents the call, or finds it noted and waits on callEnded.
 */
#include "duvoz/duvoz/log/sip/KxSipActivityListeners.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kx {

namespace {

using Listener = SipLogModule::SipActivityListener;

// The mutex guards both vectors. The listeners are not owned.
struct Listeners
{
    std::mutex mutex;
    std::condition_variable callEnded;
    std::vector<Listener*> list;
    // The calls in progress: which listener, on which thread.
    std::vector<std::pair<Listener*, std::thread::id>> calling;
};

Listeners& listeners()
{
    static Listeners l;
    return l;
}

// The caller holds the mutex.
bool isCalledElsewhere(const Listeners& l, Listener* listener)
{
    const std::thread::id self = std::this_thread::get_id();
    return std::any_of(l.calling.begin(), l.calling.end(), [&](const std::pair<Listener*, std::thread::id>& call) {
        return call.first == listener && call.second != self;
    });
}

} // namespace

void notifySipActivityListeners()
{
    Listeners& l = listeners();
    const std::thread::id self = std::this_thread::get_id();
    std::vector<Listener*> snapshot;
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        snapshot = l.list;
    }
    for (Listener* listener : snapshot) {
        {
            std::lock_guard<std::mutex> lock(l.mutex);
            // Removed since the snapshot: it may be gone already.
            if (std::find(l.list.begin(), l.list.end(), listener) == l.list.end())
                continue;
            l.calling.emplace_back(listener, self);
        }
        listener->onSipActivity();
        {
            std::lock_guard<std::mutex> lock(l.mutex);
            // Erases one entry only: a listener that triggers another notification on its own
            // thread is noted twice, and the outer call is still running when the inner one
            // returns.
            const auto call = std::find(l.calling.begin(), l.calling.end(), std::make_pair(listener, self));
            if (call != l.calling.end())
                l.calling.erase(call);
        }
        // Wakes every waiting remover, since they share the condition but may wait for different
        // listeners.
        l.callEnded.notify_all();
    }
}

void SipLogModule::addActivityListener(SipActivityListener* listener)
{
    std::lock_guard<std::mutex> lock(listeners().mutex);
    auto& list = listeners().list;
    // Null and repeated additions are ignored, so one removal is enough.
    if (listener && std::find(list.begin(), list.end(), listener) == list.end())
        list.push_back(listener);
}

// The caller must not hold a lock that onSipActivity needs, or the wait for a call on another
// thread would not end.
void SipLogModule::removeActivityListener(SipActivityListener* listener)
{
    Listeners& l = listeners();
    std::unique_lock<std::mutex> lock(l.mutex);
    l.list.erase(std::remove(l.list.begin(), l.list.end(), listener), l.list.end());
    // A call on this very thread (a listener removing itself) is not waited for.
    l.callEnded.wait(lock, [&] { return !isCalledElsewhere(l, listener); });
}

} // namespace kx
