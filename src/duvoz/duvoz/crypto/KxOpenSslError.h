#pragma once

#include <functional>
#include <string>

namespace kx {

// Takes OpenSSL's errors off the calling thread's queue. The queue is per
// thread, so each thread only ever sees its own failures. How the errors are
// worded is the caller's: kxlib and the desktop write them in their own forms.
class OpenSslError
{
public:
    // Hands each queued error to the sink, oldest first, with its code,
    // OpenSSL's description and its 0-based position; the queue is empty
    // afterwards. An empty queue calls nothing.
    using Sink = std::function<void(unsigned long code, const std::string& description, int position)>;
    static void drain(const Sink& sink);

    // Drops whatever is queued, for failures the caller reports in its own words.
    static void clear();
};

} // namespace kx
