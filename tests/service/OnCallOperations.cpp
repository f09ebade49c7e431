/*
 * Serves on-call groups that the state holds as plain maps, and tells clients what changed since
 * they last asked. Change is judged by "last_updated_epoch": the client sends the value it has,
 * and the handlers compare it with the group's for equality, not for which is newer. findGroup and
 * epochOf do the lookup and the reading of that value for the handlers. Replies whose "Data" is a
 * list are built by hand and sent raw.
 */
#include "MultipartyOperations.h"

#include "OperationRegistry.h"
#include "json/qt-json/Json.h"

namespace kivo::test {

namespace {

// No such group; the group has not changed since the epoch asked about.
enum OnCallError { UnknownGroup = 103, NoUpdate = 110 };

// The pointer leads into the caller's list, so it holds only while that list lives and is not
// changed. Null when no group has the id.
const QVariantMap* findGroup(const QList<QVariantMap>& groups, const QString& kivoId)
{
    for (const QVariantMap& group : groups)
        if (group.value(QStringLiteral("kivo_id")).toString() == kivoId)
            return &group;
    return nullptr;
}

// A missing or unreadable epoch gives 0, so a client that sends none is treated as holding epoch
// 0.
quint64 epochOf(const QVariantMap& object)
{
    return object.value(QStringLiteral("last_updated_epoch")).toULongLong();
}

OperationReply getAllOnCallGroups(OperationContext& context)
{
    OperationReply failure;
    if (!context.authenticate(&failure))
        return failure;
    QVariantList groups;
    for (const QVariantMap& group : context.state.chats.onCallGroups)
        groups << group;
    // "Data" is the list itself, which the envelope helper does not make.
    const QVariantMap body{{QStringLiteral("Message"), QVariantMap{{QStringLiteral("Data"), groups}}}};
    OperationReply reply;
    reply.raw = HttpResponse::raw(200, "application/json", Json::toJson(body).toUtf8());
    return reply;
}

OperationReply getOnCallGroup(OperationContext& context)
{
    OperationReply failure;
    if (!context.authenticate(&failure))
        return failure;
    const QString kivoId = context.text("group_kivo_id");
    const QVariantMap* group = findGroup(context.state.chats.onCallGroups, kivoId);
    if (!group)
        return OperationReply::error(UnknownGroup, QStringLiteral("No on-call group %1").arg(kivoId));
    // The epoch sits directly in the request's data, beside the group id, so the same helper reads
    // both sides.
    if (epochOf(*group) == epochOf(context.request.data))
        return OperationReply::error(NoUpdate, QStringLiteral("No update"));
    return OperationReply::success(*group);
}

// Each group asked about is "updated" when its epoch differs, "unknown" when
// the service has no such group; groups not asked about are "added".
OperationReply getOnCallUpdates(OperationContext& context)
{
    OperationReply failure;
    if (!context.authenticate(&failure))
        return failure;
    QVariantList items;
    QStringList asked;
    for (const QVariant& entry : context.request.data.value(QStringLiteral("oncall_groups")).toList()) {
        const QVariantMap known = entry.toMap();
        const QString kivoId = known.value(QStringLiteral("kivo_id")).toString();
        // Noted before the lookup, so that an unchanged group, which yields no item, is not
        // reported as "added" by the second loop.
        asked << kivoId;
        const QVariantMap* group = findGroup(context.state.chats.onCallGroups, kivoId);
        if (!group) {
            // There is no stored group to take an epoch from, so the client's own value is sent
            // back.
            items << QVariantMap{{QStringLiteral("status"), QStringLiteral("unknown")},
                                 {QStringLiteral("kivo_id"), kivoId},
                                 {QStringLiteral("last_updated_epoch"), epochOf(known)}};
        } else if (epochOf(*group) != epochOf(known)) {
            // The status goes into a copy; the stored group must not gain a "status" member.
            QVariantMap item = *group;
            item.insert(QStringLiteral("status"), QStringLiteral("updated"));
            items << item;
        }
    }
    for (const QVariantMap& group : context.state.chats.onCallGroups) {
        if (asked.contains(group.value(QStringLiteral("kivo_id")).toString()))
            continue;
        QVariantMap item = group;
        item.insert(QStringLiteral("status"), QStringLiteral("added"));
        items << item;
    }
    const QVariantMap body{{QStringLiteral("Message"), QVariantMap{{QStringLiteral("Data"), items}}}};
    OperationReply reply;
    reply.raw = HttpResponse::raw(200, "application/json", Json::toJson(body).toUtf8());
    return reply;
}

} // namespace

void registerOnCallOperations(OperationRegistry& registry)
{
    registry.add(QStringLiteral("get_all_oncall_groups"), getAllOnCallGroups);
    registry.add(QStringLiteral("get_oncall_group"), getOnCallGroup);
    registry.add(QStringLiteral("get_oncall_updates"), getOnCallUpdates);
}

} // namespace kivo::test
