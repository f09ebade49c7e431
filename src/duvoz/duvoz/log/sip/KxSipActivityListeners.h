#pragma once

#include "duvoz/duvoz/log/sip/KxSipLogModule.h"

namespace kx {

// The activity listeners live apart from the rest of the log module, so a
// program that only listens (the network indicator of a web client) links
// without the SIP layer the module's logging reaches into.
//
// Calls every registered listener on the calling thread, outside the list's
// lock (a listener may add or remove listeners). A listener removed while
// this runs is not called afterwards, and its removal waits until a call
// already in progress on another thread has returned, so the remover may
// destroy it at once.
void notifySipActivityListeners();

} // namespace kx
