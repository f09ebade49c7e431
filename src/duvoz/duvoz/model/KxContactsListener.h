#pragma once

#include "duvoz/duvoz/controller/KxDestructionNotifier.h"

namespace kx {

struct Presence;

// Hears contact changes that kxlib announces through ContactsModel. A
// listener leaves every model it was added to when it is destroyed, so no
// model calls it afterwards. Presence changes may be announced on any
// thread: a listener that other threads may be calling removes itself from
// the model in its own destructor, before its members are gone.
class ContactsListener : public DestructionNotifier
{
public:
    virtual ~ContactsListener() = default;

    // A user's stored presence changed.
    virtual void onPresenceChanged(const Presence& /*presence*/) {}
};

} // namespace kx
