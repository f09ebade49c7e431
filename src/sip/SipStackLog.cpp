/*
 * Routes belle-sip's log output to a sink chosen by the thread that logs. Attaching stores the
 * sink under the calling thread's id in a map guarded by one mutex, then sets that thread's level;
 * the handler looks up the same id, formats the line and calls the sink. Attaching, changing the
 * level and detaching therefore must run on the thread whose lines are meant.
 */
#include "sip/SipStackLog.h"

#include <bctoolbox/logging.h>
#include <belle-sip/belle-sip.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>

namespace {

std::mutex& sinksMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<std::thread::id, SipStackLog::Sink>& sinks()
{
    static std::map<std::thread::id, SipStackLog::Sink> map;
    return map;
}

SipStackLog::Level toLevel(BctbxLogLevel level)
{
    switch (level) {
    case BCTBX_LOG_DEBUG:
    case BCTBX_LOG_TRACE:
        return SipStackLog::Debug;
    case BCTBX_LOG_MESSAGE:
        return SipStackLog::Message;
    case BCTBX_LOG_WARNING:
        return SipStackLog::Warning;
    case BCTBX_LOG_ERROR:
        return SipStackLog::Error;
    // Takes fatal itself and any level not listed above.
    default:
        return SipStackLog::Fatal;
    }
}

BctbxLogLevel fromLevel(SipStackLog::Level level)
{
    switch (level) {
    case SipStackLog::Debug:
        return BCTBX_LOG_DEBUG;
    case SipStackLog::Message:
        return BCTBX_LOG_MESSAGE;
    case SipStackLog::Warning:
        return BCTBX_LOG_WARNING;
    case SipStackLog::Error:
        return BCTBX_LOG_ERROR;
    case SipStackLog::Fatal:
        break;
    }
    return BCTBX_LOG_FATAL;
}

// Runs on whichever thread belle-sip logs from.
void handler(const char* /*domain*/, BctbxLogLevel level, const char* format, va_list args)
{
    SipStackLog::Sink sink;
    {
        std::lock_guard<std::mutex> lock(sinksMutex());
        const auto found = sinks().find(std::this_thread::get_id());
        if (found == sinks().end())
            return;
        // Copied so that the sink runs with the mutex released: a slow one holds up no other
        // thread, and one that logs again does not lock the mutex twice.
        sink = found->second;
    }
    // Measuring uses up an argument list, so it gets a copy and args stays fresh for the second
    // pass.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0)
        return;
    QByteArray text(length, Qt::Uninitialized);
    // The size counts the terminating zero: "abc" has length 3 and writes 4 bytes, the last into
    // the byte QByteArray keeps past its data.
    std::vsnprintf(text.data(), static_cast<size_t>(length) + 1, format, args);
    sink(toLevel(level), text);
}

void installHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        bctbx_set_log_handler(&handler);
        // Nothing is formatted for threads that set no level of their own.
        bctbx_set_log_level(BELLE_SIP_LOG_DOMAIN, BCTBX_LOG_FATAL);
    });
}

} // namespace

void SipStackLog::attachThread(Sink sink, Level minimumLevel)
{
    installHandler();
    {
        std::lock_guard<std::mutex> lock(sinksMutex());
        // Attaching again on the same thread replaces its sink.
        sinks()[std::this_thread::get_id()] = std::move(sink);
    }
    setThreadLevel(minimumLevel);
}

void SipStackLog::setThreadLevel(Level minimumLevel)
{
    bctbx_set_thread_log_level(BELLE_SIP_LOG_DOMAIN, fromLevel(minimumLevel));
}

void SipStackLog::detachThread()
{
    bctbx_clear_thread_log_level(BELLE_SIP_LOG_DOMAIN);
    std::lock_guard<std::mutex> lock(sinksMutex());
    // Does nothing for a thread that has no sink.
    sinks().erase(std::this_thread::get_id());
}

int SipStackLog::sinkCount()
{
    std::lock_guard<std::mutex> lock(sinksMutex());
    return static_cast<int>(sinks().size());
}
