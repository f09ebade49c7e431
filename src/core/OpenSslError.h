#pragma once

#include <QString>

namespace core {

// Empties the calling thread's OpenSSL error queue into the log or into a text,
// worded as kx::OpenSslError::takeLines says. The queue is per thread, so each
// thread only ever reports its own failures.
class OpenSslError
{
public:
    // One error-level line per queued error; nothing for an empty queue.
    static void logAndClearError(const char* text);

    // The same lines as one text, separated by line feeds. With nothing
    // queued the text is the caller's alone (without its closing colon), so
    // that a failure never comes with an empty description.
    static QString getAndClearError(const char* text);

    // Drops whatever is queued, for failures the caller reports in its own words.
    static void clear();
};

} // namespace core
