#pragma once

#include "sip/SipRequestHook.h"

#include <atomic>
#include <functional>

// Keeps the reports waiting for the GUI thread bounded. The stack answers a
// MESSAGE 200, and the NOTIFY handling a NOTIFY, before the GUI thread has
// stored anything of it: a report waits in the bridge's queue meanwhile. Once
// that many wait, every further MESSAGE and NOTIFY is answered 503 with
// "Retry-After", so the service keeps it and tries again later, instead of
// the queue growing without end. The crossing of the bound is logged once,
// and again after the queue drained below it.
//
// The window between the 200 and the storing is accepted rather than closed:
// closing it would hold every SIP transaction open until the GUI thread has
// written its row, and a GUI thread busy for seconds would then make the
// service time out and send again what was already stored. With the bound,
// what a crash in that window can lose is at most that many reports.
class SipBackpressure : public SipRequestHook
{
public:
    static constexpr int Priority = 60;
    static constexpr int RetryAfterSeconds = 30;

    // waiting: the number of reports queued for the GUI thread now (any
    // thread may be asked).
    SipBackpressure(int limit, std::function<int()> waiting);

    void onIncomingRequest(SipIncomingRequest& request) override;

private:
    int m_limit;
    std::function<int()> m_waiting;
    std::atomic<bool> m_full{false};
};
