#pragma once

class SipIncomingRequest;

// Sees every incoming request before the stack's own handling, on the
// stack's worker thread, in the ascending order of the priorities the hooks
// were added with (the lower, the earlier). A hook may change the request's
// body for the hooks after it; one that answers the request ends its
// processing: later hooks and the listener never see it.
class SipRequestHook
{
public:
    virtual ~SipRequestHook() = default;
    virtual void onIncomingRequest(SipIncomingRequest& request) = 0;
};
