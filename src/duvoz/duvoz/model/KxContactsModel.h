#pragma once

#include <memory>

namespace kx {

class ContactsListener;
struct Presence;

// Where kxlib announces contact changes to the application: kxlib code that
// stored a new presence tells the model, and the model tells every listener.
// The application creates one model per session and deletes it at logout;
// the first model that exists is the instance.
class ContactsModel
{
public:
    // Becomes the instance when there is none.
    ContactsModel();
    // Stops being the instance; listeners still added stay usable.
    ~ContactsModel();
    ContactsModel(const ContactsModel&) = delete;
    ContactsModel& operator=(const ContactsModel&) = delete;

    // The session's model. With none (kxlib code running outside a session)
    // a FATAL line, once until a model exists again, and a stand-by model
    // that nobody listens to; a model created later becomes the instance.
    static ContactsModel* instance();

    // Adding twice registers once. A listener added during a notification
    // hears the next one.
    void addListener(ContactsListener* listener);
    // Once it returns the listener is not called again by this model, and no
    // other thread is inside a call to it. Allowed from inside a callback.
    void removeListener(ContactsListener* listener);

    // Calls every listener once, in address order, on the calling thread.
    // Listeners may add, remove and destroy listeners (themselves too) from
    // inside the call: one removed before its turn is skipped.
    void notifyPresenceChanged(const Presence& presence);

private:
    struct StandBy
    {
    };
    explicit ContactsModel(StandBy);

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace kx
