#pragma once

#include <QString>

// Where the SIP layer gets the key a message needs when the contact-key
// table has none (the web client, in the application): a user's public key,
// a group's key pair, or a multiparty chat with its key pair. The layer asks
// once per missing key and waits; the outcome reaches it through
// KivoSip::onPublicKeyReceived or KivoSip::onPublicKeyFailedToRetrieve, on
// the GUI thread, exactly once per request.
class SipKeySource
{
public:
    enum KeyKind { UserPublicKey, GroupKeyPair, MultipartyChat };

    virtual ~SipKeySource() = default;
    virtual void requestKey(const QString& kivoId, KeyKind kind) = 0;
};
