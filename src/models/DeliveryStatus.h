#pragma once

#include <QString>

// Delivery status codes of a sent chat message and their texts. Codes below
// 1000 other than 0 are SIP final status codes; 1000 and up are the client's
// own. The chat message's status line and the status history both show these
// texts, so the table lives here, below both.
class DeliveryStatus
{
public:
    enum Code {
        Sending = 0,
        Delivered = 200,
        WaitingForRecipient = 202,
        Read = 298,
        Synced = 299,
        RecipientNotFound = 404,
        AuthenticationRequired = 407,
        TimedOut = 408,
        NetworkError = 491,
        EncryptionError = 493,
        ServiceUnavailable = 503,
        CannotGetPublicKey = 1000,
        PublicKeyMismatch = 1001,
        Cancelled = 1002,
        ServerFileNotFound = 1003,
        ServerError = 1004,
        MissingUrl = 1005,
        TooManyRetries = 1007,
        ApplicationFileNotFound = 1008,
        UnknownRecipientType = 1012,
        RecipientNotAContact = 1104,
        NotAGroupMember = 1105,
        ContactWithoutPublicKey = 1106,
    };

    // The text shown for a code; codes outside the table read as a server
    // error (500 to 599) or an unknown error, with the code.
    static QString text(int code);
};
