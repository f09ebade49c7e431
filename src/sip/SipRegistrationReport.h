#pragma once

#include <QByteArray>

// One ended REGISTER, as reported to the stack's listener.
struct SipRegistrationReport
{
    int statusCode = 0;
    QByteArray reason;
    // 2xx with a granted expiry above 0: the account is registered now.
    bool registered = false;
    int expiresSeconds = -1;
    // The report of an un-REGISTER.
    bool unregistration = false;
    // The stack tries again by itself after retryDelayMs.
    bool willRetry = false;
    int retryDelayMs = 0;
};
