/*
 * Collects what a SIP stack reports into plain vectors that a test can wait on. Each callback
 * passes through record(), which changes one vector under the mutex and then wakes waitFor(),
 * whose condition is evaluated with that same mutex held. Outside a wait, the vectors are read
 * through read() while the stack is running. waitUntil() stands apart: it polls, for state that
 * does not signal the condition variable here.
 */
#pragma once

#include "sip/SipIncomingRequest.h"
#include "sip/SipStackListener.h"

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kivo::test {

// Polls a condition that no recorder announces, with a bound.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        // Asked once more at the deadline, so a change made during the last sleep still counts.
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A received MESSAGE as the stack handed it over.
struct ReceivedMessage
{
    QByteArray callId;
    QByteArray from;
    QByteArray contentType;
    QByteArray body;
    SipHeaderList headers;
    std::thread::id thread;
};

// Records what a SIP stack reports on its worker thread; tests wait on it
// with a bound.
class StackRecorder : public SipStackListener
{
public:
    void onRegistrationState(const SipRegistrationReport& report) override
    {
        record([&] { registrations.push_back(report); });
    }
    void onRequestCompleted(const SipRequestResult& result) override
    {
        record([&] { results.push_back(result); });
    }
    void onIncomingMessage(const SipIncomingRequest& request) override
    {
        // Built before the lock is taken; the thread id is that of the caller, so a test can check
        // which thread delivered the message.
        ReceivedMessage message{request.callId(), request.fromUri(), request.contentType(),
                                request.body(),   request.headers(), std::this_thread::get_id()};
        record([&] { messages.push_back(message); });
    }
    void onTransportState(bool connected) override
    {
        record([&] { transportStates.push_back(connected); });
    }
    void onKeepAliveSent(int connections) override
    {
        record([&] { keepAlives.push_back(connections); });
    }

    // Waits until the condition, read under the lock, holds.
    bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The result is the condition's last value, so one that turns true just at the timeout
        // still returns true. The condition must not call read() or waitFor(): the mutex is held
        // and is not recursive.
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), condition);
    }

    // T has to be named by the caller, as in read<int>(...), because it cannot be deduced from a
    // lambda.
    template <typename T> T read(const std::function<T()>& reader)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reader();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SipRegistrationReport> registrations;
    std::vector<SipRequestResult> results;
    std::vector<ReceivedMessage> messages;
    std::vector<bool> transportStates;
    std::vector<int> keepAlives;

private:
    void record(const std::function<void()>& change)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            change();
        }
        // Notified after the lock is released, so a woken waiter can take the mutex at once.
        changed.notify_all();
    }
};

} // namespace kivo::test
