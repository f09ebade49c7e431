#pragma once

#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

namespace kx {

// Named events with an optional payload, delivered synchronously to every
// registered observer on the posting thread, in registration order. kxlib's
// application object installs one notifier per session.
class EventNotifier
{
public:
    class Event
    {
    public:
        Event() = default;
        explicit Event(std::string name) : m_name(std::move(name)) {}
        // The payload is a copy of the value; every observer sees the same copy.
        template <typename T>
        Event(std::string name, T value)
            : m_name(std::move(name)), m_payload(std::make_shared<T>(std::move(value))),
              m_payloadType(&typeid(T))
        {}

        const std::string& name() const { return m_name; }
        void setName(std::string name) { m_name = std::move(name); }
        bool hasPayload() const { return m_payloadType != nullptr; }

        // The payload as T, or null when there is none or it is of another type.
        template <typename T> const T* payload() const
        {
            if (!m_payloadType || *m_payloadType != typeid(T))
                return nullptr;
            return static_cast<const T*>(m_payload.get());
        }

    private:
        std::string m_name;
        std::shared_ptr<void> m_payload;
        const std::type_info* m_payloadType = nullptr;
    };

    class Observer
    {
    public:
        virtual ~Observer() = default;
        virtual void onEvent(const Event& event) = 0;
    };

    EventNotifier();
    ~EventNotifier();
    EventNotifier(const EventNotifier&) = delete;
    EventNotifier& operator=(const EventNotifier&) = delete;

    // Registering twice changes nothing. Observers are not owned.
    void addObserver(Observer* observer);
    // Once this returns the observer is never called again and no other thread
    // is still inside its onEvent, so it may be deleted. Must not be called for
    // an observer whose onEvent is waiting for the calling thread.
    void removeObserver(Observer* observer);

    void postEvent(const Event& event);
    void postEvent(const char* name);

    // Installs the session's notifier (null uninstalls). Uninstalling waits
    // for posts made through staticPostEvent on other threads to end, so the
    // notifier may be deleted right after. An observer may uninstall and
    // delete the notifier from inside a static post on its own thread: that
    // post is not waited for, and calls none of the observers left once the
    // notifier is gone. Must not be called while a static post on another
    // thread waits for the calling thread.
    static void setInstance(EventNotifier* notifier);
    static EventNotifier* instance();

    // Posts through the installed notifier; with none installed the event is
    // logged as lost.
    static void staticPostEvent(const Event& event);
    static void staticPostEvent(const char* name);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace kx
