/*
 * Hands out what the service kept for a signed-in user, one page at a time. The three operations
 * share one paging function and differ just in the names of the items member and of the markers.
 * Where a client stands is told by the marker it sends back; no position is stored here between
 * requests.
 */
#include "StoredTrafficOperations.h"

namespace kivo::test {

OperationReply pageOfKeptItems(OperationContext& context, const char* itemsKey, const char* markerKey,
                               const char* lastMarkerKey)
{
    OperationReply failure;
    const TestUser* user = context.authenticate(&failure);
    if (!user)
        return failure;
    const QVariant perPageValue = context.request.data.value(QStringLiteral("per_page"));
    const int perPage = perPageValue.toInt();
    if (!perPageValue.isValid() || perPage < 1)
        return OperationReply::error(MissingMember, QStringLiteral("per_page is required"));
    if (!context.request.data.contains(QStringLiteral("empty_db")))
        return OperationReply::error(MissingMember, QStringLiteral("empty_db is required"));
    // With five items kept and per_page 2, the replies carry the markers "2", "4" and "5"; a
    // request with "5" then gets an empty page and no marker, which ends the download.
    int start = 0;
    const QString marker = context.text(markerKey);
    if (!marker.isEmpty()) {
        bool ok = false;
        start = marker.toInt(&ok);
        if (!ok || start < 0)
            return OperationReply::error(MissingMember,
                                         QStringLiteral("bad %1").arg(QLatin1String(markerKey)));
    }
    const QVariantList kept = context.state.keptItems(user->kivoId, QLatin1String(itemsKey));
    // mid() cuts a short last page and gives an empty list for a start past the end, so neither
    // needs a check.
    const QVariantList page = kept.mid(start, perPage);
    QVariantMap data;
    data.insert(QLatin1String(itemsKey), page);
    if (!page.isEmpty())
        data.insert(QLatin1String(lastMarkerKey), QString::number(start + page.size()));
    return OperationReply::success(data);
}

void registerStoredTrafficOperations(OperationRegistry& registry)
{
    registry.add(QStringLiteral("get_paged_secure_messages"), [](OperationContext& context) {
        return pageOfKeptItems(context, "secure_messages", "msg_marker", "last_msg_marker");
    });
    registry.add(QStringLiteral("get_paged_secure_message_statuses"), [](OperationContext& context) {
        return pageOfKeptItems(context, "msg_statuses", "status_marker", "last_status_marker");
    });
    registry.add(QStringLiteral("get_paged_change_notifications"), [](OperationContext& context) {
        return pageOfKeptItems(context, "change_notifications", "cn_marker", "last_cn_marker");
    });
}

} // namespace kivo::test
