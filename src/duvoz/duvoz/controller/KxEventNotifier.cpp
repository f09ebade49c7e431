#include "duvoz/duvoz/controller/KxEventNotifier.h"

#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/KxObserverSet.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kx {

namespace {

using Observers = ObserverSet<EventNotifier::Observer>;

// The installed notifier. A static post takes a counted reference to its
// observers under the lock and delivers without holding it: an observer may
// uninstall and delete the notifier on the posting thread (kxlib's
// application object going away) without waiting for itself.
std::mutex sInstanceMutex;
std::condition_variable sStaticPostEnded;
EventNotifier* sInstance = nullptr;
std::shared_ptr<Observers> sInstanceObservers;

// Static posts under way, each with the observers it delivers to; the
// reference the post holds keeps the address from being reused meanwhile.
struct StaticPost
{
    std::thread::id thread;
    const Observers* observers;
};
std::vector<StaticPost> sStaticPosts;

} // namespace

class EventNotifier::Private
{
public:
    // Shared with the static posts under way, which may outlive the notifier.
    std::shared_ptr<Observers> observers = std::make_shared<Observers>(Observers::Order::Registration);
};

EventNotifier::EventNotifier() : d(std::make_unique<Private>()) {}

EventNotifier::~EventNotifier()
{
    // A post still walking the list (the one whose observer deletes this
    // notifier) calls none of the observers left: they go with the notifier.
    d->observers->clear();
}

void EventNotifier::addObserver(Observer* observer)
{
    d->observers->add(observer);
}

void EventNotifier::removeObserver(Observer* observer)
{
    d->observers->remove(observer);
}

void EventNotifier::postEvent(const Event& event)
{
    d->observers->forEach([&event](Observer* observer) { observer->onEvent(event); });
}

void EventNotifier::postEvent(const char* name)
{
    postEvent(Event(name ? name : ""));
}

void EventNotifier::setInstance(EventNotifier* notifier)
{
    std::unique_lock<std::mutex> lock(sInstanceMutex);
    const Observers* previous = sInstanceObservers.get();
    sInstance = notifier;
    sInstanceObservers = notifier ? notifier->d->observers : nullptr;
    if (!previous || previous == sInstanceObservers.get())
        return;
    // Static posts through the previous notifier on other threads end before
    // its owner may delete it and its observers; the caller's own posts (an
    // observer uninstalling from inside its call) carry on with their reference.
    const std::thread::id self = std::this_thread::get_id();
    sStaticPostEnded.wait(lock, [previous, self] {
        return std::none_of(sStaticPosts.begin(), sStaticPosts.end(),
                            [previous, self](const StaticPost& post) {
                                return post.observers == previous && post.thread != self;
                            });
    });
}

EventNotifier* EventNotifier::instance()
{
    std::lock_guard<std::mutex> lock(sInstanceMutex);
    return sInstance;
}

void EventNotifier::staticPostEvent(const Event& event)
{
    const std::thread::id self = std::this_thread::get_id();
    std::shared_ptr<Observers> observers;
    {
        std::lock_guard<std::mutex> lock(sInstanceMutex);
        observers = sInstanceObservers;
        if (observers)
            sStaticPosts.push_back({self, observers.get()});
    }
    if (!observers) {
        KXLOG_PRINTF(3, "No EventNotifier::instance() to post event: %s", event.name().c_str());
        return;
    }
    struct PostScope
    {
        ~PostScope()
        {
            std::lock_guard<std::mutex> lock(sInstanceMutex);
            const auto post =
                std::find_if(sStaticPosts.begin(), sStaticPosts.end(), [this](const StaticPost& p) {
                    return p.thread == thread && p.observers == observers;
                });
            if (post != sStaticPosts.end())
                sStaticPosts.erase(post);
            sStaticPostEnded.notify_all();
        }
        std::thread::id thread;
        const Observers* observers;
    } scope{self, observers.get()};
    observers->forEach([&event](Observer* observer) { observer->onEvent(event); });
}

void EventNotifier::staticPostEvent(const char* name)
{
    staticPostEvent(Event(name ? name : ""));
}

} // namespace kx
