/*
 * Keeps observers in a list that can be walked while other threads change it. A published list is
 * never altered: add, remove and clear swap in a new one under the mutex, so a snapshot taken
 * earlier stays intact. Around each call, enter records the calling thread in the entry, or
 * refuses if the entry was removed, and leave takes the thread off again. That record is what
 * remove and clear wait on.
 */
#include "duvoz/duvoz/util/KxObserverRegistry.h"

#include <algorithm>
#include <functional>

namespace kx {

ObserverRegistry::ObserverRegistry(Order order) : m_order(order), m_list(std::make_shared<const List>()) {}

// The caller must hold m_mutex; the iterator belongs to the current m_list and is of use only
// until that is replaced.
ObserverRegistry::List::const_iterator ObserverRegistry::find(void* observer) const
{
    return std::find_if(m_list->begin(), m_list->end(),
                        [observer](const std::shared_ptr<Entry>& e) { return e->observer == observer; });
}

bool ObserverRegistry::add(void* observer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (find(observer) != m_list->end())
        return false;
    auto list = std::make_shared<List>(*m_list);
    auto position = list->end();
    if (m_order == Order::Address) {
        // Inserting before the first higher address keeps the list ascending. std::less orders
        // unrelated pointers, which a plain < does not promise.
        position = std::find_if(list->begin(), list->end(), [observer](const std::shared_ptr<Entry>& e) {
            return std::less<void*>()(observer, e->observer);
        });
    }
    list->insert(position, std::make_shared<Entry>(observer));
    m_list = std::move(list);
    return true;
}

bool ObserverRegistry::remove(void* observer)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto found = find(observer);
    if (found == m_list->end())
        return false;
    // Kept by its own pointer, since `found` may dangle once the old list is let go.
    const std::shared_ptr<Entry> entry = *found;
    auto list = std::make_shared<List>(*m_list);
    list->erase(list->begin() + (found - m_list->begin()));
    m_list = std::move(list);
    // From here enter() refuses the entry even to holders of an older snapshot, so its callers can
    // only become fewer.
    entry->removed = true;
    waitForOtherCallers(lock, List{entry});
    return true;
}

void ObserverRegistry::clear()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::shared_ptr<const List> entries = m_list;
    m_list = std::make_shared<const List>();
    for (const std::shared_ptr<Entry>& entry : *entries)
        entry->removed = true;
    waitForOtherCallers(lock, *entries);
}

void ObserverRegistry::waitForOtherCallers(std::unique_lock<std::mutex>& lock, const List& entries)
{
    // Calls already under way on other threads end before the owner may free
    // the observer; the caller's own call (self-removal) is not waited for.
    const std::thread::id self = std::this_thread::get_id();
    // Waiting releases the mutex, which leave() needs to report the end of a call.
    m_callEnded.wait(lock, [&entries, self] {
        return std::all_of(entries.begin(), entries.end(), [self](const std::shared_ptr<Entry>& entry) {
            return std::all_of(entry->callers.begin(), entry->callers.end(),
                               [self](std::thread::id caller) { return caller == self; });
        });
    });
}

bool ObserverRegistry::contains(void* observer) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return find(observer) != m_list->end();
}

std::size_t ObserverRegistry::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_list->size();
}

std::shared_ptr<const ObserverRegistry::List> ObserverRegistry::snapshot() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_list;
}

bool ObserverRegistry::enter(Entry& entry) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (entry.removed)
        return false;
    entry.callers.push_back(std::this_thread::get_id());
    return true;
}

void ObserverRegistry::leave(Entry& entry) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Takes off one record only, so a thread inside nested calls stays listed until the outermost
    // ends.
    const auto caller = std::find(entry.callers.begin(), entry.callers.end(), std::this_thread::get_id());
    if (caller != entry.callers.end())
        entry.callers.erase(caller);
    if (entry.removed)
        m_callEnded.notify_all();
}

} // namespace kx
