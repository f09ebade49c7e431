#pragma once

#include "duvoz/duvoz/log/sip/KxSipLogModule.h"

#include <QHash>

#include <cstdint>
#include <functional>
#include <mutex>

// What the main window's network activity indicator shows: a web request on
// the wire (by request id), or SIP traffic in the last 500 ms. The web
// clients register requests and replies on the GUI thread; the SIP log
// module reports every SIP message on the SIP worker thread; the main window
// polls isActive(). Every operation holds one mutex, for a set operation or
// a clock read only. Request ids are unique in the process, so one reply can
// never clear another request's entry.
class NetworkIndicator : public kx::SipLogModule::SipActivityListener
{
public:
    // Milliseconds on a monotonic scale.
    using Clock = std::function<std::int64_t()>;

    static constexpr std::int64_t sipActivityMs = 500;
    // A request whose reply never came (a reply object lost before it
    // finished) stops counting after this long, so the indicator cannot stay
    // on for the rest of the session. Longer than any web request may take.
    static constexpr std::int64_t lostReplyMs = 5 * 60 * 1000;

    static NetworkIndicator* instance();

    // A private indicator for tests: registered with the SIP log module for
    // its lifetime like the process-wide one. An empty clock is the steady clock.
    explicit NetworkIndicator(Clock clock = Clock());
    ~NetworkIndicator() override;
    NetworkIndicator(const NetworkIndicator&) = delete;
    NetworkIndicator& operator=(const NetworkIndicator&) = delete;

    // Adding an id twice keeps one entry; removing an unknown id changes nothing.
    void registerWebRequest(int id);
    void registerWebResponse(int id);
    void reportActivity();
    void onSipActivity() override;

    bool isActive() const;
    // Forgets the requests and the SIP activity: inactive until the next one.
    void reset();

    bool hasWebRequests() const;
    int webRequestCount() const;
    bool isWebRequestPending(int id) const;

private:
    std::int64_t now() const;
    // Drops requests older than lostReplyMs; the mutex is held.
    void forgetLostRequests(std::int64_t now) const;

    Clock m_clock;
    mutable std::mutex m_mutex;
    // Request id -> when it was registered.
    mutable QHash<int, std::int64_t> m_webRequests;
    // When SIP traffic was last seen; invalid (no activity) while negative.
    std::int64_t m_lastSipActivity = -1;
};
