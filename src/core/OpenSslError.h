#pragma once

#include <QString>

namespace core {

// Empties the calling thread's OpenSSL error queue into the log or into a text.
// The queue is per thread, so each thread only ever reports its own failures.
class OpenSslError
{
public:
    // One error-level line per queued error: the text, the error code, OpenSSL's
    // description, "level:" and the error's position in the queue.
    static void logAndClearError(const char* text);

    // The same items as one text, a line per error; empty when nothing was queued.
    static QString getAndClearError(const char* text);

    // Drops whatever is queued, for failures the caller reports in its own words.
    static void clear();
};

} // namespace core
