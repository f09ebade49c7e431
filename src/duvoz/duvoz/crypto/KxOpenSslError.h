#pragma once

#include <string>
#include <vector>

namespace kx {

// Takes OpenSSL's errors off the calling thread's queue. The queue is per
// thread, so each thread only ever sees its own failures.
class OpenSslError
{
public:
    // The queued errors, oldest first, one line each in the one wording that
    // kxlib's log, the desktop's log and the desktop's error texts share: the
    // caller's text (what failed), the error code in decimal, OpenSSL's
    // description (why) and the error's 0-based position in the queue, as in
    //   "Decryption error (at final, wrong key or damaged data): 478150756
    //    error:1C800064:Provider routines::bad decrypt, level: 0"
    // The queue is empty afterwards; an empty queue gives no lines.
    static std::vector<std::string> takeLines(const char* text);

    // Drops whatever is queued, for failures the caller reports in its own words.
    static void clear();
};

} // namespace kx
