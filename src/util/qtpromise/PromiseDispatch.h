#pragma once

#include <functional>
#include <memory>

namespace QtPromisePrivate {

// Where continuations attached on one thread are delivered: that thread's
// event loop. The mailbox closes when the thread ends; calls still waiting
// are then dropped unrun.
class ThreadMailbox;
using ThreadMailboxPtr = std::shared_ptr<ThreadMailbox>;

// The calling thread's mailbox, made at its first use on the thread.
ThreadMailboxPtr currentThreadMailbox();

// Queues the call to the mailbox's thread, to run from its event loop; never
// runs it inside this call. Dropped silently when that thread has ended.
void qtpromise_defer(const ThreadMailboxPtr& mailbox, std::function<void()> call);

} // namespace QtPromisePrivate
