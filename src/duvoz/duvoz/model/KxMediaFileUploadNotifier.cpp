#include "duvoz/duvoz/model/KxMediaFileUploadNotifier.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kx {

struct MediaFileUploadNotifier::Private
{
    struct Entry
    {
        MediaFileUploadSubscriber* subscriber = nullptr;
        QThread* thread = nullptr; // where the subscriber is called
        // Lives on `thread`; notifications from other threads are posted to
        // it, and deleting it drops those still waiting. Null once removed.
        QObject* context = nullptr;
        bool subscribed = true;
        std::vector<std::thread::id> callers; // threads inside a call to it now
    };
    using EntryPointer = std::shared_ptr<Entry>;

    // One notification on its way to a subscriber on another thread.
    class Delivery : public QEvent
    {
    public:
        Delivery(std::weak_ptr<Private> notifier, EntryPointer entry, Event event, int uploadId)
            : QEvent(eventType()), m_notifier(std::move(notifier)), m_entry(std::move(entry)), m_event(event),
              m_uploadId(uploadId)
        {
            // Qt's event queue orders the hand-over; the pair makes that
            // visible to ThreadSanitizer, which cannot see into QtCore.
            m_handedOver.store(true, std::memory_order_release);
        }

        // Also when the event is dropped unrun, with its subscriber's context.
        ~Delivery() override { (void)m_handedOver.load(std::memory_order_acquire); }

        static QEvent::Type eventType()
        {
            static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
            return type;
        }

        void run()
        {
            (void)m_handedOver.load(std::memory_order_acquire);
            if (const std::shared_ptr<Private> notifier = m_notifier.lock())
                notifier->deliver(m_entry, m_event, m_uploadId);
        }

    private:
        std::weak_ptr<Private> m_notifier;
        EntryPointer m_entry;
        Event m_event;
        int m_uploadId;
        std::atomic<bool> m_handedOver{false};
    };

    class Context : public QObject
    {
    public:
        bool event(QEvent* event) override
        {
            if (event->type() != Delivery::eventType())
                return QObject::event(event);
            static_cast<Delivery*>(event)->run();
            return true;
        }
    };

    std::mutex mutex;
    std::condition_variable callEnded;
    std::vector<EntryPointer> entries;

    std::vector<EntryPointer>::iterator find(MediaFileUploadSubscriber* subscriber)
    {
        return std::find_if(entries.begin(), entries.end(), [subscriber](const EntryPointer& entry) {
            return entry->subscriber == subscriber;
        });
    }

    // Calls the subscriber unless it was removed meanwhile; on its own thread.
    void deliver(const EntryPointer& entry, Event event, int uploadId)
    {
        const std::thread::id self = std::this_thread::get_id();
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!entry->subscribed)
                return;
            entry->callers.push_back(self);
        }
        struct Leave
        {
            Private& d;
            Entry& entry;
            std::thread::id self;
            ~Leave()
            {
                {
                    const std::lock_guard<std::mutex> lock(d.mutex);
                    entry.callers.erase(std::find(entry.callers.begin(), entry.callers.end(), self));
                }
                d.callEnded.notify_all();
            }
        } leave{*this, *entry, self};
        entry->subscriber->onMediaFileUploadEvent(event, uploadId);
    }
};

MediaFileUploadNotifier::MediaFileUploadNotifier() : d(std::make_shared<Private>()) {}

// Subscribers still in the list at this point outlived the program's views;
// their contexts are left alone, as Qt may be gone by now.
MediaFileUploadNotifier::~MediaFileUploadNotifier() = default;

MediaFileUploadNotifier* MediaFileUploadNotifier::instance()
{
    static MediaFileUploadNotifier notifier;
    return &notifier;
}

void MediaFileUploadNotifier::subscribe(MediaFileUploadSubscriber* subscriber)
{
    if (!subscriber)
        return;
    const std::lock_guard<std::mutex> lock(d->mutex);
    if (d->find(subscriber) != d->entries.end())
        return;
    auto entry = std::make_shared<Private::Entry>();
    entry->subscriber = subscriber;
    entry->thread = QThread::currentThread();
    entry->context = new Private::Context;
    d->entries.push_back(std::move(entry));
}

void MediaFileUploadNotifier::unsubscribe(MediaFileUploadSubscriber* subscriber)
{
    const std::thread::id self = std::this_thread::get_id();
    QObject* context = nullptr;
    bool calledHere = false;
    {
        std::unique_lock<std::mutex> lock(d->mutex);
        const auto found = d->find(subscriber);
        if (found == d->entries.end())
            return;
        const Private::EntryPointer entry = *found;
        d->entries.erase(found);
        entry->subscribed = false;
        std::swap(context, entry->context);
        // A call under way on another thread ends before the owner may free
        // the subscriber; its own call on this thread simply completes.
        d->callEnded.wait(lock, [&entry, self] {
            return std::all_of(entry->callers.begin(), entry->callers.end(),
                               [self](std::thread::id caller) { return caller == self; });
        });
        calledHere = !entry->callers.empty();
    }
    // Nothing is posted to the context any more. A call running here may
    // have come through it, so it is not deleted under its own event.
    if (context->thread() == QThread::currentThread() && !calledHere)
        delete context;
    else
        context->deleteLater();
}

void MediaFileUploadNotifier::notify(Event event, int uploadId)
{
    std::vector<Private::EntryPointer> entries;
    {
        const std::lock_guard<std::mutex> lock(d->mutex);
        entries = d->entries;
    }
    QThread* const here = QThread::currentThread();
    const std::weak_ptr<Private> weak = d;
    for (const Private::EntryPointer& entry : entries) {
        if (entry->thread == here) {
            d->deliver(entry, event, uploadId);
            continue;
        }
        // Posted under the lock, so a context is never deleted while a post
        // to it is under way: unsubscribe takes it out under the same lock.
        const std::lock_guard<std::mutex> lock(d->mutex);
        if (!entry->subscribed)
            continue;
        QCoreApplication::postEvent(entry->context, new Private::Delivery(weak, entry, event, uploadId));
    }
}

} // namespace kx
