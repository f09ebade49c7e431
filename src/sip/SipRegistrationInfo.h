#pragma once

#include <QByteArray>

// The registration of the account as the stack last saw it.
struct SipRegistrationInfo
{
    bool hasAccount = false;
    // Final status of the last REGISTER (408 for a time-out, 503 for a
    // transport error); 0 while none has ended.
    int statusCode = 0;
    QByteArray reason;
    // Seconds the registrar granted; -1 while not registered.
    int expiresSeconds = -1;

    bool isRegistered() const { return hasAccount && statusCode == 200 && expiresSeconds > 0; }
};
