#pragma once

#include "duvoz/duvoz/log/sip/KxSipLogRecord.h"

namespace kx {

// Writes the SIP log's rows (sip_log) on a thread of its own, so the thread
// that passes a SIP message never waits for the log database: rows queue up
// in the order they come, and what came within a short while is written as
// one transaction with statements kept for the writer's connection.
//
// Nothing queued is dropped: a full queue makes the caller wait for room, and
// the log database's close writes what is queued first (stop). While
// another connection holds log.db's write lock a batch waits and is tried
// again whole; only a lock held past a minute, or until the log database
// closes, or rows that come while no log database is open, make rows go,
// and the log says how many. Whoever reads
// sip_log and must see every row that passed calls flush() first. Every
// function may be called from any thread but the writer's own.
class SipLogWriter
{
public:
    // A request's row, or a response for its request's row; `now` is when
    // it passed (a response's time since its request ends there).
    static void enqueue(SipLogRecord record, bool isRequest, std::int64_t now);
    // Returns once every row queued before the call is written, or its
    // failure logged.
    static void flush();
    // flush(), then the writer thread ends and lets go of its statements and
    // its connection; the next row starts it again.
    static void stop();
};

} // namespace kx
