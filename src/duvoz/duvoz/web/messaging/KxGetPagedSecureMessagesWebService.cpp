/*
 * Turns pages of stored SIP messages into StoredSipMessage records and delivers them from a
 * thread-pool job. handleMessages looks up the receiver and counts the page on the web-reply
 * thread, then queues the job, which builds each record with fromItem and decrypts it where
 * needed. done runs back on the service's thread after the job, and only then can the next page be
 * requested.
 */
#include "duvoz/duvoz/web/messaging/KxGetPagedSecureMessagesWebService.h"

#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/log/KxLog.h"

namespace kx::web {

namespace {

const char* const encryptedMimeType = "application/octet-stream";

std::string withoutTrailingCarriageReturn(std::string value)
{
    if (!value.empty() && value.back() == '\r')
        value.pop_back();
    return value;
}

} // namespace

GetPagedSecureMessagesWebService::GetPagedSecureMessagesWebService(WebClient* webClient)
    : GetPagedMessagesBaseWebService("/services/get_paged_secure_messages", "msg_marker", "last_msg_marker",
                                     "secure_messages", webClient)
{}

StoredTrafficReceiver::StoredSipMessage GetPagedSecureMessagesWebService::fromItem(const Json& item)
{
    StoredTrafficReceiver::StoredSipMessage message;
    // An item that is not an object gives an empty message, without even the "Call-ID" header.
    if (!item.is_object())
        return message;
    for (const auto& [name, value] : item.items()) {
        // Matched in exactly this spelling, whereas X- names match in either case and need a
        // character after the dash, so a bare "X-" is dropped.
        if (name == "Content-Type")
            message.contentType = withoutTrailingCarriageReturn(json::stringValue(value));
        // In any letter case, as SIP names compare: the SIP layer reads them
        // all by one map and refuses a header it acts on named twice.
        else if (name.size() > 2 && (name[0] == 'X' || name[0] == 'x') && name[1] == '-')
            message.headers[name] = withoutTrailingCarriageReturn(json::stringValue(value));
    }
    message.callId = withoutTrailingCarriageReturn(json::stringValue(item, "callid"));
    message.from = withoutTrailingCarriageReturn(json::stringValue(item, "from"));
    message.to = withoutTrailingCarriageReturn(json::stringValue(item, "to"));
    message.body = withoutTrailingCarriageReturn(json::stringValue(item, "body"));
    message.headers["Call-ID"] = message.callId;
    return message;
}

void GetPagedSecureMessagesWebService::handleMessages(std::vector<Json>&& items, PageDone done)
{
    KXLOG_SUPPO("Message count: {}, total so far: {}", items.size(), totalCount());
    if (!items.empty()) {
        std::string list;
        for (const Json& item : items)
            list += "[" + json::stringValue(item, "callid") + ", from: " + json::stringValue(item, "from") +
                    ", to: " + json::stringValue(item, "to") + "], ";
        KXLOG_SUPPO("Messages: {}", list);
    }
    if (items.empty()) {
        done(true);
        return;
    }
    std::shared_ptr<StoredTrafficReceiver> target = receiver();
    if (!target) {
        KXLOG_ERROR("No receiver of stored messages, page left on the server");
        done(false);
        return;
    }
    target->countReceivedMessages(static_cast<int>(items.size()));
    // The job owns the items and a reference to the receiver and does not capture this, because
    // the service may be destroyed while the job is queued or running.
    runPageJob(
        [items = std::move(items), target](const std::atomic<bool>& cancelled) {
            const std::string me = target->ownKivoId();
            for (const Json& item : items) {
                // Checked before each item: once the service is destroyed, the message in hand is
                // finished and the rest of the page is dropped. The marker of that page has not
                // been sent by then.
                if (cancelled.load())
                    return;
                StoredTrafficReceiver::StoredSipMessage message = fromItem(item);
                if (message.contentType == encryptedMimeType && message.to == me) {
                    // Stays false when there is no crypto object, so that case is parked like a
                    // failed decryption.
                    bool ok = false;
                    const Crypto* crypto = Crypto::instance();
                    std::string plain =
                        crypto ? crypto->decryptFromBase64ToString(message.body, &ok) : std::string();
                    if (!ok) {
                        KXLOG_ERROR("Cannot decrypt message {} from: {} to: {}", message.callId, message.from,
                                    message.to);
                        // The message is changed only after a successful decryption, so the parked
                        // one still has its encrypted body and original content type.
                        target->parkUndecryptableMessage(message);
                        continue;
                    }
                    message.body = std::move(plain);
                    message.contentType = "text/plain";
                    message.decrypted = true;
                }
                target->receiveStoredMessage(message);
            }
        },
        [done = std::move(done)] { done(true); });
}

} // namespace kx::web
