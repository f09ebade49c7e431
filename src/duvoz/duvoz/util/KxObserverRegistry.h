#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kx {

// The registration list behind kxlib's notifiers. Observers are called outside
// the lock, on the notifying thread, so an observer may post, register or
// unregister from inside its own call. Removal is safe against notifications
// running on other threads: once remove() has returned, the observer is not
// called again and no other thread is still inside a call to it, so its owner
// may delete it right away. An observer removing itself from inside its own
// call does not wait for that call, which simply completes.
class ObserverRegistry
{
public:
    enum class Order {
        Registration, // notified in the order they were added
        Address,      // notified in the order of their addresses
    };

    explicit ObserverRegistry(Order order);
    ObserverRegistry(const ObserverRegistry&) = delete;
    ObserverRegistry& operator=(const ObserverRegistry&) = delete;

    // False when the observer was registered already (nothing changes).
    bool add(void* observer);
    // False when the observer was not registered. Blocks while another thread
    // is inside a call to the observer.
    bool remove(void* observer);
    // Removes every observer, with the same wait as remove().
    void clear();
    bool contains(void* observer) const;
    std::size_t size() const;

    // Calls call(observer) for every observer registered when the walk
    // starts, skipping those removed before their turn comes.
    template <typename Call> void forEach(Call&& call) const
    {
        const std::shared_ptr<const List> list = snapshot();
        for (const std::shared_ptr<Entry>& entry : *list) {
            if (!enter(*entry))
                continue;
            CallScope scope(*this, *entry);
            call(entry->observer);
        }
    }

private:
    struct Entry
    {
        explicit Entry(void* o) : observer(o) {}
        void* const observer;
        bool removed = false;
        std::vector<std::thread::id> callers; // threads inside a call right now
    };
    // Replaced as a whole on every change, so a walk holds its own stable copy.
    using List = std::vector<std::shared_ptr<Entry>>;

    struct CallScope
    {
        CallScope(const ObserverRegistry& r, Entry& e) : registry(r), entry(e) {}
        ~CallScope() { registry.leave(entry); }
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;
        const ObserverRegistry& registry;
        Entry& entry;
    };

    std::shared_ptr<const List> snapshot() const;
    bool enter(Entry& entry) const;
    void leave(Entry& entry) const;
    List::const_iterator find(void* observer) const;
    // Until no thread but the caller is inside a call to one of the entries.
    void waitForOtherCallers(std::unique_lock<std::mutex>& lock, const List& entries);

    const Order m_order;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_callEnded;
    std::shared_ptr<const List> m_list;
};

} // namespace kx
