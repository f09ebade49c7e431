#pragma once

#include "ChatState.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace kivo::test {

// The service's SIP side as the web operations reach it, once a SIP side
// serves this service (ServiceSip::serve): what an operation opens is told
// to the users it concerns over SIP, as the service's notifier tells them.
// Called on the service's thread under its lock; the calls only queue work
// and never call back into the service.
class ServiceNotifier
{
public:
    virtual ~ServiceNotifier() = default;

    // The records that travel with a multiparty chat, as get_multiparty
    // answers them under "structured_attachments": sealed for the chat's
    // public key. Empty when they cannot be sealed.
    virtual QVariantMap sealedStructuredAttachments(const QVariantList& items, const QString& chatPublicKey) const = 0;
    // A message of the chat from `sender` ("text", "messageId",
    // "conversationUuid", ... in `data`) to each participant: at once to
    // those registered, after their next registration to the others.
    virtual void sendToChat(const TestMultiparty& chat, const QString& sender, const QVariantMap& data) = 0;
};

} // namespace kivo::test
