#include "duvoz/duvoz/controller/KxEventNotifier.h"

#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/KxObserverSet.h"

#include <shared_mutex>

namespace kx {

namespace {

// Guards the installed notifier: static posts hold it shared for the whole
// delivery, uninstalling takes it exclusively.
std::shared_mutex sInstanceMutex;
EventNotifier* sInstance = nullptr;

// A static post from inside an observer of a static post must not take the
// shared lock again: a waiting setInstance would block it.
thread_local int tStaticPostDepth = 0;

} // namespace

class EventNotifier::Private
{
public:
    ObserverSet<Observer> observers{ObserverSet<Observer>::Order::Registration};
};

EventNotifier::EventNotifier() : d(std::make_unique<Private>()) {}

EventNotifier::~EventNotifier() = default;

void EventNotifier::addObserver(Observer* observer)
{
    d->observers.add(observer);
}

void EventNotifier::removeObserver(Observer* observer)
{
    d->observers.remove(observer);
}

void EventNotifier::postEvent(const Event& event)
{
    d->observers.forEach([&event](Observer* observer) { observer->onEvent(event); });
}

void EventNotifier::postEvent(const char* name)
{
    postEvent(Event(name ? name : ""));
}

void EventNotifier::setInstance(EventNotifier* notifier)
{
    std::unique_lock<std::shared_mutex> lock(sInstanceMutex);
    sInstance = notifier;
}

EventNotifier* EventNotifier::instance()
{
    std::shared_lock<std::shared_mutex> lock(sInstanceMutex);
    return sInstance;
}

void EventNotifier::staticPostEvent(const Event& event)
{
    std::shared_lock<std::shared_mutex> lock(sInstanceMutex, std::defer_lock);
    if (tStaticPostDepth == 0)
        lock.lock();
    if (!sInstance) {
        KXLOG_PRINTF(3, "No EventNotifier::instance() to post event: %s", event.name().c_str());
        return;
    }
    ++tStaticPostDepth;
    struct DepthScope
    {
        ~DepthScope() { --tStaticPostDepth; }
    } depthScope;
    sInstance->postEvent(event);
}

void EventNotifier::staticPostEvent(const char* name)
{
    staticPostEvent(Event(name ? name : ""));
}

} // namespace kx
