#include "duvoz/duvoz/model/KxContactsModel.h"

#include "duvoz/duvoz/controller/KxDestructionNotifier.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/KxContactsListener.h"
#include "duvoz/duvoz/util/KxObserverSet.h"

#include <atomic>
#include <map>
#include <mutex>

namespace kx {

namespace {

std::atomic<ContactsModel*> s_instance{nullptr};
// The missing model is reported once per absence, not on every call.
std::atomic<bool> s_missingReported{false};

} // namespace

class ContactsModel::Private : public DestructionListener
{
public:
    ~Private() override
    {
        // The listeners outlive the model: none may tell it of its end later.
        std::map<DestructionNotifier*, ContactsListener*> remaining;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            remaining.swap(m_byNotifier);
        }
        for (const auto& entry : remaining)
            entry.first->removeDestructionListener(this);
        m_listeners.clear();
    }

    void add(ContactsListener* listener)
    {
        DestructionNotifier* const notifier = listener;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_byNotifier[notifier] = listener;
        }
        m_listeners.add(listener);
        notifier->addDestructionListener(this);
    }

    void remove(ContactsListener* listener)
    {
        DestructionNotifier* const notifier = listener;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_byNotifier.erase(notifier);
        }
        m_listeners.remove(listener);
        notifier->removeDestructionListener(this);
    }

    // The listener is part-way through its destruction: it is found by its
    // notifier part and dropped by address, never called or cast again.
    void onDestructed(DestructionNotifier* notifier) override
    {
        ContactsListener* listener = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto it = m_byNotifier.find(notifier);
            if (it == m_byNotifier.end())
                return;
            listener = it->second;
            m_byNotifier.erase(it);
        }
        m_listeners.remove(listener);
    }

    void notify(const Presence& presence)
    {
        m_listeners.forEach(
            [&presence](ContactsListener* listener) { listener->onPresenceChanged(presence); });
        if (m_listeners.size() == 0)
            KXLOG_ERROR("No ContactsListeners to invoke onPresenceChanged()");
    }

private:
    // Walked on a snapshot: a listener removed or destroyed during a walk is
    // skipped when its turn comes, and removal waits for calls on other threads.
    ObserverSet<ContactsListener> m_listeners{ObserverSet<ContactsListener>::Order::Address};
    std::mutex m_mutex;
    // Each listener under its notifier part, taken while the listener was whole.
    std::map<DestructionNotifier*, ContactsListener*> m_byNotifier;
};

ContactsModel::ContactsModel() : d(std::make_unique<Private>())
{
    ContactsModel* none = nullptr;
    if (s_instance.compare_exchange_strong(none, this))
        s_missingReported.store(false);
}

ContactsModel::ContactsModel(StandBy) : d(std::make_unique<Private>()) {}

ContactsModel::~ContactsModel()
{
    ContactsModel* self = this;
    s_instance.compare_exchange_strong(self, nullptr);
}

ContactsModel* ContactsModel::instance()
{
    if (ContactsModel* model = s_instance.load())
        return model;
    if (!s_missingReported.exchange(true))
        KXLOG_FATAL("s_instance is null, using the stand-by ContactsModel to avoid crash");
    // Never the instance, so the next session's model still becomes it; and
    // never deleted, so a caller may keep the pointer.
    static ContactsModel* const standBy = new ContactsModel(StandBy{});
    return standBy;
}

void ContactsModel::addListener(ContactsListener* listener)
{
    if (listener)
        d->add(listener);
}

void ContactsModel::removeListener(ContactsListener* listener)
{
    if (listener)
        d->remove(listener);
}

void ContactsModel::notifyPresenceChanged(const Presence& presence)
{
    d->notify(presence);
}

} // namespace kx
