#pragma once

#include <QByteArray>

#include <functional>
#include <thread>

// The SIP stack's own log text. belle-sip has one log handler per process;
// this class installs it once (replacing belle-sip's default, which prints
// to stdout) and hands every line to the sink of the stack whose worker
// thread wrote it, so two stacks in one process keep their texts apart.
// Lines from threads without a sink are dropped.
class SipStackLog
{
public:
    enum Level : int { Debug, Message, Warning, Error, Fatal };
    using Sink = std::function<void(Level level, const QByteArray& text)>;

    // Worker of the stack only: the sink and the level of the calling thread.
    // Lines below the level are never formatted.
    static void attachThread(Sink sink, Level minimumLevel);
    static void setThreadLevel(Level minimumLevel);
    static void detachThread();

    // How many sinks are attached; for tests.
    static int sinkCount();
};
