/*
 * Converts the records kept about the logged-in user to QVariantMap and back, with the user info
 * nesting the maps of the records it holds. Security settings have two readers that are not
 * interchangeable: fromServerMap takes the server's key names and checks types, while fromMap
 * takes the names toMap writes. The two readers given a misread list note members of the wrong
 * type there and leave the decision to the caller; the others convert silently and fall back to
 * defaults. A key changed in a toMap must change in its fromMap too, or the value is lost on the
 * way back without an error.
 */
#include "webclient/WebClientUserInfo.h"

#include "models/RecordFields.h"

#include <limits>

namespace {

// A member the server leaves out keeps the default given.
bool flag(const QVariantMap& map, const char* key, bool fallback = false)
{
    // Goes by presence, not by value: a personalContacts of false stays false although its
    // fallback is true.
    const auto it = map.constFind(QLatin1String(key));
    return it == map.constEnd() ? fallback : it->toBool();
}

int number(const QVariantMap& map, const char* key, int fallback = 0)
{
    // The fallback is for a missing member only. One that is there but cannot be converted gives
    // 0.
    const auto it = map.constFind(QLatin1String(key));
    return it == map.constEnd() ? fallback : it->toInt();
}

} // namespace

// --- security settings ---

WebClientSecuritySettings WebClientSecuritySettings::fromServerMap(const QVariantMap& settings,
                                                                  QStringList* misread)
{
    // Each member in its type: read as false, "no" or {} would turn the idle
    // lock off, and a fraction or a number past 32 bits would be rounded or
    // cut into a limit nobody set.
    const RecordFields fields(settings, misread, QStringLiteral("security_settings"));
    // Only a member that is present goes through the type check and can end up in misread. A
    // missing one takes the fallback and is not noted.
    const auto flagOr = [&fields](const char* key, bool fallback) {
        return fields.has(key) ? fields.flag(key) : fallback;
    };
    // The range given to integer() is 0 to 2147483647, the most an int holds, so a number within
    // it passes the cast unchanged.
    const auto countOr = [&fields](const char* key, int fallback) {
        return fields.has(key) ? int(fields.integer(key, 0, std::numeric_limits<int>::max())) : fallback;
    };
    WebClientSecuritySettings result;
    result.isInactivityLockEnabled = flagOr("inactivity_lock", false);
    result.inactivityTime = countOr("inactivity_time", 0);
    // Values for what the server leaves out: an empty map gives 5 for both the login attempts and
    // the lock-out time, and personal contacts switched on.
    result.maxLoginAttempts = countOr("login_failure_attempts", 5);
    result.lockOutTime = countOr("lock_out_time", 5);
    result.keepMessagesFor = countOr("keep_messages_for", 0);
    result.rememberPassword = flagOr("remember_password", false);
    result.allowRememberUsername = flagOr("remember_username", false);
    result.minimizeAfterLogin = flagOr("minimize_app", false);
    result.personalContacts = flagOr("personal_contacts", true);
    // Has to come after both reads. An inactivity_lock of false with an inactivity_time of 15
    // gives a time of 0, so no limit is left standing beside a lock that is off.
    if (!result.isInactivityLockEnabled)
        result.inactivityTime = 0;
    return result;
}

QVariantMap WebClientSecuritySettings::toMap() const
{
    // Every member that fromMap reads is written, so its fallbacks matter only for a map that did
    // not come from here.
    return {{QStringLiteral("isInactivityLockEnabled"), isInactivityLockEnabled},
            {QStringLiteral("inactivityTime"), inactivityTime},
            {QStringLiteral("maxLoginAttempts"), maxLoginAttempts},
            {QStringLiteral("lockOutTime"), lockOutTime},
            {QStringLiteral("keepMessagesFor"), keepMessagesFor},
            {QStringLiteral("rememberPassword"), rememberPassword},
            {QStringLiteral("allowRememberUsername"), allowRememberUsername},
            {QStringLiteral("minimizeAfterLogin"), minimizeAfterLogin},
            {QStringLiteral("personalContacts"), personalContacts}};
}

// Takes the values as they stand: types are not checked, and the time is not reset when the lock
// is off. A missing maxLoginAttempts or lockOutTime reads as 0, not as the 5 that fromServerMap
// uses.
WebClientSecuritySettings WebClientSecuritySettings::fromMap(const QVariantMap& map)
{
    WebClientSecuritySettings result;
    result.isInactivityLockEnabled = flag(map, "isInactivityLockEnabled");
    result.inactivityTime = number(map, "inactivityTime");
    result.maxLoginAttempts = number(map, "maxLoginAttempts");
    result.lockOutTime = number(map, "lockOutTime");
    result.keepMessagesFor = number(map, "keepMessagesFor");
    result.rememberPassword = flag(map, "rememberPassword");
    result.allowRememberUsername = flag(map, "allowRememberUsername");
    result.minimizeAfterLogin = flag(map, "minimizeAfterLogin");
    // The one switch here that is on when missing, as it is in fromServerMap.
    result.personalContacts = flag(map, "personalContacts", true);
    return result;
}

// --- feature switches ---

QVariantMap WebClientAppFeatures::toMap() const
{
    // These are the server's own key names, so one fromMap serves both the features_info of a
    // reply and a map written here.
    return {{QStringLiteral("emr_integration"), emrIntegration},
            {QStringLiteral("fax_integration"), faxIntegration},
            {QStringLiteral("care_channels"), careChannels},
            {QStringLiteral("oncall_groups"), onCallGroups}};
}

// A feature counts as off unless the map switches it on, so an empty map gives a record with all
// four off.
WebClientAppFeatures WebClientAppFeatures::fromMap(const QVariantMap& map)
{
    WebClientAppFeatures features;
    features.emrIntegration = flag(map, "emr_integration");
    features.faxIntegration = flag(map, "fax_integration");
    features.careChannels = flag(map, "care_channels");
    features.onCallGroups = flag(map, "oncall_groups");
    return features;
}

// --- escalated calls ---

QVariantMap WebClientEscalatedCallSettings::toMap() const
{
    // WebClient::updateEscalatedCallNotifyInfo copies these keys straight into its request, so
    // renaming one changes what is sent to the server.
    return {{QStringLiteral("escalation_number"), escalationNumber},
            {QStringLiteral("escalate_weekdays"), escalateWeekdays},
            {QStringLiteral("escalate_weeknights"), escalateWeeknights},
            {QStringLiteral("escalate_weekends"), escalateWeekends}};
}

WebClientEscalatedCallSettings WebClientEscalatedCallSettings::fromMap(const QVariantMap& map,
                                                                      QStringList* misread)
{
    // The server's object, kept as it came: "no" or an array is not a
    // setting, and reads as off or empty (noted for whoever stores it).
    const RecordFields fields(map, misread, QStringLiteral("escalated_callnotify_info"));
    // Nothing is refused here: the record is returned even when misread has gained entries, so
    // whoever stores it has to look at the list first.
    WebClientEscalatedCallSettings settings;
    settings.escalationNumber = fields.text("escalation_number");
    settings.escalateWeekdays = fields.flag("escalate_weekdays");
    settings.escalateWeeknights = fields.flag("escalate_weeknights");
    settings.escalateWeekends = fields.flag("escalate_weekends");
    return settings;
}

// --- the user info ---

QVariantMap WebClientUserInfo::toMap() const
{
    // The result carries the API key, a credential that never goes into a log, so the map must not
    // be logged whole.
    QVariantMap map;
    map.insert(QStringLiteral("credentials"), credentials.toMap());
    map.insert(QStringLiteral("user"), ownUser.toMap());
    // The host name is stored under "url", and fromMap reads it back from there. The server's id
    // is not written, so it does not survive the round trip.
    map.insert(QStringLiteral("sipAccount_serverInfo"),
               QVariantMap{{QStringLiteral("url"), sipAccount.serverInfo.fqdn},
                           {QStringLiteral("port"), int(sipAccount.serverInfo.port)},
                           {QStringLiteral("transport"), sipAccount.serverInfo.transport},
                           {QStringLiteral("multiDevice"), sipAccount.serverInfo.multiDevice}});
    map.insert(QStringLiteral("securitySettings"), securitySettings.toMap());
    map.insert(QStringLiteral("publicKeyMd5"), publicKeyMd5);
    map.insert(QStringLiteral("scheduledPresenceStatus"), scheduledPresenceStatus);
    map.insert(QStringLiteral("apiKey"), apiKey);
    // Nested in the same shape as in the server's configuration reply, with the address under
    // "url".
    map.insert(QStringLiteral("file_server_info"), QVariantMap{{QStringLiteral("url"), fileServerUrl}});
    map.insert(QStringLiteral("appFeatures"), appFeatures.toMap());
    return map;
}

WebClientUserInfo WebClientUserInfo::fromMap(const QVariantMap& map)
{
    // A missing part reads as an empty map, an empty string or 0, so an incomplete map still gives
    // a record and no error is reported.
    WebClientUserInfo info;
    info.credentials = UserCredentials::fromMap(map.value(QStringLiteral("credentials")).toMap());
    info.ownUser = KivoUser::fromMap(map.value(QStringLiteral("user")).toMap());
    const QVariantMap server = map.value(QStringLiteral("sipAccount_serverInfo")).toMap();
    info.sipAccount.serverInfo.fqdn = server.value(QStringLiteral("url")).toString();
    info.sipAccount.serverInfo.port = quint16(server.value(QStringLiteral("port")).toUInt());
    info.sipAccount.serverInfo.transport = server.value(QStringLiteral("transport")).toString();
    info.sipAccount.serverInfo.multiDevice = server.value(QStringLiteral("multiDevice")).toBool();
    // The account's user and password have no entries of their own in the map. They are derived
    // from ownUser and the credentials, so both must have been read before these two lines.
    info.sipAccount.user = info.ownUser;
    info.sipAccount.password = info.credentials.passwordSip();
    info.securitySettings =
        WebClientSecuritySettings::fromMap(map.value(QStringLiteral("securitySettings")).toMap());
    info.publicKeyMd5 = map.value(QStringLiteral("publicKeyMd5")).toString();
    info.scheduledPresenceStatus = map.value(QStringLiteral("scheduledPresenceStatus")).toInt();
    info.apiKey = map.value(QStringLiteral("apiKey")).toString();
    info.fileServerUrl =
        map.value(QStringLiteral("file_server_info")).toMap().value(QStringLiteral("url")).toString();
    info.appFeatures = WebClientAppFeatures::fromMap(map.value(QStringLiteral("appFeatures")).toMap());
    return info;
}
