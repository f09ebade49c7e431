/*
 * Fetches stored change notifications and passes each to the installed receiver synchronously,
 * inside handleMessages. The base class sends the requests and calls handleMessages for each
 * successful reply; the value given to done decides whether the marker moves on or the download
 * ends with an error.
 */
#include "duvoz/duvoz/web/messaging/KxGetPagedChangeNotificationsWebService.h"

#include "duvoz/duvoz/log/KxLog.h"

namespace kx::web {

GetPagedChangeNotificationsWebService::GetPagedChangeNotificationsWebService(WebClient* webClient)
    : GetPagedMessagesBaseWebService("/services/get_paged_change_notifications", "cn_marker",
                                     "last_cn_marker", "change_notifications", webClient)
{}

void GetPagedChangeNotificationsWebService::handleMessages(std::vector<Json>&& items, PageDone done)
{
    KXLOG_SUPPO("CN count: {}, total so far: {}", items.size(), totalCount());
    // Tested before the receiver, so an empty page ends the download with success even when no
    // receiver is installed.
    if (items.empty()) {
        done(true);
        return;
    }
    const std::shared_ptr<StoredTrafficReceiver> target = receiver();
    // The page stays on the server rather than being lost: its marker is not sent.
    if (!target || !target->canReceiveChangeNotifications()) {
        KXLOG_FATAL("No ChangeNotificationReceiver object, cannot process CNs");
        done(false);
        return;
    }
    for (const Json& item : items)
        target->receiveChangeNotification(json::dump(json::member(item, "Message")));
    done(true);
}

} // namespace kx::web
