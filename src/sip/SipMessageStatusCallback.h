#pragma once

#include <QString>

class SipMessage;

// Told the final status of the SIP messages it sent (the chat engine, the
// archive client). The SIP layer never owns one; an owner that goes away
// first calls KivoSip::unregisterMessageStatusCallback.
class SipMessageStatusCallback
{
public:
    virtual ~SipMessageStatusCallback() = default;
    // On the GUI thread; message is the layer's copy, valid during the call.
    virtual void onSipMessageStatusChanged(const SipMessage* message, const QString& callId, int status) = 0;
};
