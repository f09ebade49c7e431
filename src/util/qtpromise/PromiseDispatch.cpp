#include "util/qtpromise/PromiseDispatch.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThreadStorage>

#include <atomic>
#include <mutex>
#include <utility>

namespace QtPromisePrivate {

namespace {

class CallEvent : public QEvent
{
public:
    explicit CallEvent(std::function<void()> call) : QEvent(eventType()), m_call(std::move(call))
    {
        m_handedOver.store(true, std::memory_order_release);
    }

    static QEvent::Type eventType()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    void run()
    {
        // Qt's event queue already orders this; the pair makes that visible to
        // ThreadSanitizer, which cannot see into QtCore.
        (void)m_handedOver.load(std::memory_order_acquire);
        const std::function<void()> call = std::move(m_call);
        call();
    }

private:
    std::function<void()> m_call;
    std::atomic<bool> m_handedOver{false};
};

} // namespace

class ThreadMailbox
{
public:
    explicit ThreadMailbox(QObject* receiver) : m_receiver(receiver) {}

    void post(std::function<void()> call)
    {
        auto* event = new CallEvent(std::move(call));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_receiver) {
                QCoreApplication::postEvent(m_receiver, event);
                return;
            }
        }
        delete event;
    }

    // Called by the receiver as its thread ends, before it is destroyed.
    void close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_receiver = nullptr;
    }

private:
    // Guards the receiver against the thread ending while another posts.
    std::mutex m_mutex;
    QObject* m_receiver;
};

namespace {

// Lives in the thread it was made in, until Qt cleans the thread's storage
// at the thread's end; events still queued to it are then deleted unrun.
class MailboxReceiver : public QObject
{
public:
    MailboxReceiver() : mailbox(std::make_shared<ThreadMailbox>(this)) {}
    ~MailboxReceiver() override { mailbox->close(); }

    bool event(QEvent* event) override
    {
        if (event->type() != CallEvent::eventType())
            return QObject::event(event);
        static_cast<CallEvent*>(event)->run();
        return true;
    }

    const ThreadMailboxPtr mailbox;
};

QThreadStorage<MailboxReceiver*>& receivers()
{
    static QThreadStorage<MailboxReceiver*> storage;
    return storage;
}

} // namespace

ThreadMailboxPtr currentThreadMailbox()
{
    QThreadStorage<MailboxReceiver*>& storage = receivers();
    if (!storage.hasLocalData())
        storage.setLocalData(new MailboxReceiver);
    return storage.localData()->mailbox;
}

void qtpromise_defer(const ThreadMailboxPtr& mailbox, std::function<void()> call)
{
    if (mailbox)
        mailbox->post(std::move(call));
}

} // namespace QtPromisePrivate
