/*
 * Feeds stored message status events to the installed receiver, one page per successful reply.
 * Delivery is synchronous within handleMessages, and done(true) follows the last item, so the base
 * class moves its marker on only after the page has been worked through.
 */
#include "duvoz/duvoz/web/messaging/KxGetPagedSecureMessageStatusesWebService.h"

#include "duvoz/duvoz/log/KxLog.h"

namespace kx::web {

GetPagedSecureMessageStatusesWebService::GetPagedSecureMessageStatusesWebService(WebClient* webClient)
    : GetPagedMessagesBaseWebService("/services/get_paged_secure_message_statuses", "status_marker",
                                     "last_status_marker", "msg_statuses", webClient)
{}

void GetPagedSecureMessageStatusesWebService::handleMessages(std::vector<Json>&& items, PageDone done)
{
    KXLOG_SUPPO("Statuses count: {}, total so far: {}", items.size(), totalCount());
    if (items.empty()) {
        done(true);
        return;
    }
    const std::shared_ptr<StoredTrafficReceiver> target = receiver();
    if (!target) {
        KXLOG_ERROR("No receiver of stored statuses, page left on the server");
        done(false);
        return;
    }
    // Counts the whole page, skipped items included: of 30 items with 2 lacking a callid, 30 are
    // counted and 28 at most reach receiveStatus.
    target->countReceivedNotifies(static_cast<int>(items.size()));
    for (const Json& item : items) {
        const std::string callId = json::stringValue(item, "callid");
        const std::string status = json::stringValue(item, "status");
        if (callId.empty())
            KXLOG_WARN("Ignoring status with empty callId");
        else if (status.empty())
            KXLOG_WARN("Ignoring status with empty status");
        else
            target->receiveStatus(callId, status);
    }
    // Skipped items do not hold the page back; answering false for them would end the download
    // with an error.
    done(true);
}

} // namespace kx::web
