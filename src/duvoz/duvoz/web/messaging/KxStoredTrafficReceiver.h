#pragma once

#include <map>
#include <string>

namespace kx::web {

// Where the paged downloads hand what the server kept for the user: stored SIP
// messages go into the SIP layer's receive path as if they had come over SIP,
// status events into its event parser, change notifications to the desktop's
// change-notification receiver. kxlib cannot reach those desktop objects, so
// the desktop installs one implementation with
// GetPagedMessagesBaseWebService::setReceiver.
class StoredTrafficReceiver
{
public:
    // One stored SIP message. Its body is plain text ("text/plain") when it was
    // addressed to the user and decrypted here; a message to a group or
    // multiparty chat stays encrypted for the SIP layer to decrypt or park.
    struct StoredSipMessage
    {
        std::string callId;
        std::string from;
        std::string to;
        std::string body;
        std::string contentType;
        // The X- headers by name, and "Call-ID".
        std::map<std::string, std::string> headers;
        // The body was kept encrypted for the user and decrypted here (its
        // content type is "text/plain" since).
        bool decrypted = false;
    };

    virtual ~StoredTrafficReceiver() = default;

    // The signed-in user's kivo id: messages to it are decrypted here.
    virtual std::string ownKivoId() const = 0;

    // Stored SIP messages, on a thread-pool thread: pages one after the other,
    // items in the server's order, never two calls at once.
    virtual void receiveStoredMessage(const StoredSipMessage& message) = 0;
    // A message to the user that does not decrypt with the user's key: kept
    // encrypted, as received, so it can be read once the right key is here.
    // Same thread and order as receiveStoredMessage.
    virtual void parkUndecryptableMessage(const StoredSipMessage& message) = 0;

    // The remaining calls come on the thread that delivers web replies.

    // A stored status event, as a NOTIFY's event value would give it.
    virtual void receiveStatus(const std::string& callId, const std::string& status) = 0;
    // False when there is no change-notification receiver right now; a page
    // is then left on the server.
    virtual bool canReceiveChangeNotifications() const = 0;
    // One change notification's "Message" object as JSON text.
    virtual void receiveChangeNotification(const std::string& messageJson) = 0;

    // The SIP layer's statistics of received messages and NOTIFYs.
    virtual void countReceivedMessages(int /*count*/) {}
    virtual void countReceivedNotifies(int /*count*/) {}
};

} // namespace kx::web
