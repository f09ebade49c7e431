/*
 * Keeps video sessions in memory and answers the calls that open, join, leave and decline them.
 * All handlers share one RtcSessions: rtc_initiate adds an entry, and the others accept only ids
 * found there. withSession wraps the join, leave and decline actions with the same credential and
 * session checks, so each action holds only its own change. The on-call group call stands apart
 * and uses no session.
 */
#include "RtcOperations.h"

#include "OperationRegistry.h"

#include <QSet>

#include <memory>

namespace kivo::test {

namespace {

enum RtcError { UnknownUser = 103, NoSuchSession = 110 };

// The video sessions of one service: their ids and who takes part.
struct RtcSessions
{
    // Advances only when a session opens, so refused calls leave no gaps.
    int next = 1;
    // A key in this hash is what makes a session exist; its set may be empty.
    QHash<QString, QSet<QString>> participants;
};

QVariantMap sessionReply(const QString& sessionId, const QString& kivoId)
{
    QVariantMap data;
    data.insert(QStringLiteral("session_id"), sessionId);
    // The two-argument arg() fills both places in one pass: user "u1" in "rtc-1" gets
    // "token-u1-rtc-1".
    data.insert(QStringLiteral("token_id"), QStringLiteral("token-%1-%2").arg(kivoId, sessionId));
    return data;
}

} // namespace

void registerRtcOperations(OperationRegistry& registry)
{
    // The handlers hold copies of this pointer, which keep the sessions alive after this function
    // returns.
    const auto sessions = std::make_shared<RtcSessions>();

    registry.add(QStringLiteral("rtc_initiate"), [sessions](OperationContext& context) {
        OperationReply failure;
        TestUser* user = context.authenticate(&failure);
        if (!user)
            return failure;
        const QVariantList callees = context.request.data.value(QStringLiteral("callees")).toList();
        if (callees.isEmpty() || context.text("session_type") != QStringLiteral("video"))
            return OperationReply::error(MissingMember,
                                         QStringLiteral("callees and session_type are required"));
        // All callees are checked before an id is drawn, so one unknown user opens nothing. The
        // callees are not recorded; only the caller becomes a participant.
        for (const QVariant& callee : callees) {
            if (!context.state.userById(callee.toString()))
                return OperationReply::error(UnknownUser, QStringLiteral("No such user"));
        }
        const QString sessionId = QStringLiteral("rtc-%1").arg(sessions->next++);
        sessions->participants[sessionId].insert(user->kivoId);
        return OperationReply::success(sessionReply(sessionId, user->kivoId));
    });

    // Join, leave and decline name a session the service opened.
    const auto withSession = [sessions](auto act) {
        return [sessions, act](OperationContext& context) {
            OperationReply failure;
            TestUser* user = context.authenticate(&failure);
            if (!user)
                return failure;
            const QString sessionId = context.text("session_id");
            // Has to come before the operator[] below, which would create a session for an unknown
            // id.
            if (!sessions->participants.contains(sessionId))
                return OperationReply::error(NoSuchSession, QStringLiteral("No such session"));
            return act(sessions->participants[sessionId], sessionId, *user);
        };
    };
    registry.add(QStringLiteral("rtc_join"),
                 withSession([](QSet<QString>& participants, const QString& sessionId, const TestUser& user) {
                     // Joining twice changes nothing, and a user who was not among the callees can
                     // join too.
                     participants.insert(user.kivoId);
                     return OperationReply::success(sessionReply(sessionId, user.kivoId));
                 }));
    registry.add(QStringLiteral("rtc_leave"),
                 withSession([](QSet<QString>& participants, const QString&, const TestUser& user) {
                     // The session stays after its last participant leaves, so it can still be
                     // joined again.
                     participants.remove(user.kivoId);
                     return OperationReply::success();
                 }));
    registry.add(QStringLiteral("rtc_decline"),
                 withSession([](QSet<QString>&, const QString&, const TestUser&) {
                     return OperationReply::success();
                 }));

    registry.add(QStringLiteral("get_oncall_group_updates"), [](OperationContext& context) {
        OperationReply failure;
        if (!context.authenticate(&failure))
            return failure;
        const QVariant groups = context.request.data.value(QStringLiteral("oncall_groups"));
        // An empty list of groups is accepted; a missing one has no type and is refused.
        if (context.text("reason").isEmpty() || groups.type() != QVariant::List)
            return OperationReply::error(MissingMember,
                                         QStringLiteral("reason and oncall_groups are required"));
        // No group has changed on this service.
        QVariantMap data;
        data.insert(QStringLiteral("oncall_groups"), QVariantList());
        return OperationReply::success(data);
    });
}

} // namespace kivo::test
