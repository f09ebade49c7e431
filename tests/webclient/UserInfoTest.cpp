// The signed-in user's session data and its saved form.
#include "webclient/WebClient.h"

#include <gtest/gtest.h>

namespace kivo::test {
namespace {

// Sends a filled UserInfo through toMap and fromMap and compares the result field by field. A
// presence of 3 and personal contacts switched off differ from what a missing entry reads as (0
// and on), so losing either on the way shows. The SIP account's password and user are left unset
// here; what the result holds for them has to be derived while reading.
TEST(UserInfoTest, TheSavedFormReadsBackWhatIsSavedAndRecomputesTheSipPassword)
{
    WebClient::UserInfo info;
    info.credentials.userName = QStringLiteral("alice@example.com");
    // The ä lies outside ASCII, so a saved form that altered such letters would fail the password
    // comparison and, with it, the one of the SIP password computed from it.
    info.credentials.password = QStringLiteral("pässword");
    info.credentials.kivoId = QStringLiteral("u1");
    info.ownUser.kivoId = QStringLiteral("u1");
    info.ownUser.firstName = QStringLiteral("Alice");
    info.ownUser.lastName = QStringLiteral("Archer");
    info.sipAccount.serverInfo.fqdn = QStringLiteral("sip.example.test");
    info.sipAccount.serverInfo.port = 5061;
    info.sipAccount.serverInfo.transport = QStringLiteral("TLS");
    info.sipAccount.serverInfo.multiDevice = true;
    info.securitySettings.isInactivityLockEnabled = true;
    info.securitySettings.inactivityTime = 15;
    info.securitySettings.personalContacts = false;
    info.scheduledPresenceStatus = 3;
    info.publicKeyMd5 = QStringLiteral("0123abcd");
    info.apiKey = QStringLiteral("key");
    info.fileServerUrl = QStringLiteral("https://files.example");
    info.appFeatures.onCallGroups = true;
    info.updateUrl = QStringLiteral("https://update.example"); // not saved

    const WebClient::UserInfo back = WebClient::UserInfo::fromMap(info.toMap());
    EXPECT_EQ(back.credentials.userName, info.credentials.userName);
    EXPECT_EQ(back.credentials.password, info.credentials.password);
    EXPECT_EQ(back.ownUser.lastName, QStringLiteral("Archer"));
    EXPECT_EQ(back.sipAccount.serverInfo.fqdn, QStringLiteral("sip.example.test"));
    EXPECT_EQ(back.sipAccount.serverInfo.port, 5061);
    EXPECT_EQ(back.sipAccount.serverInfo.transport, QStringLiteral("TLS"));
    EXPECT_TRUE(back.sipAccount.serverInfo.multiDevice);
    // The input set neither the SIP account's user nor its password. Since "u1" stands in both the
    // credentials and the own user, this check does not tell which of the two the id was taken
    // from.
    EXPECT_EQ(back.sipAccount.user.kivoId, QStringLiteral("u1"));
    EXPECT_EQ(back.sipAccount.password, info.credentials.passwordSip());
    // Comparing the two maps covers whatever toMap writes, so a setting added to toMap and fromMap
    // later is compared here without a new line.
    EXPECT_EQ(back.securitySettings.toMap(), info.securitySettings.toMap());
    EXPECT_EQ(back.scheduledPresenceStatus, 3);
    EXPECT_EQ(back.publicKeyMd5, info.publicKeyMd5);
    EXPECT_EQ(back.apiKey, info.apiKey);
    EXPECT_EQ(back.fileServerUrl, info.fileServerUrl);
    EXPECT_EQ(back.appFeatures.toMap(), info.appFeatures.toMap());
    EXPECT_TRUE(back.updateUrl.isEmpty());

    // A saved map without the presence reads as 0, while a newly made UserInfo starts at 1.
    // Reading an old or partial map therefore does not give the same object as the default
    // constructor.
    QVariantMap withoutPresence = info.toMap();
    withoutPresence.remove(QStringLiteral("scheduledPresenceStatus"));
    EXPECT_EQ(WebClient::UserInfo::fromMap(withoutPresence).scheduledPresenceStatus, 0);
    EXPECT_EQ(WebClient::UserInfo().scheduledPresenceStatus, 1);
}

TEST(UserInfoTest, SecuritySettingsTakeTheServersDefaultsForWhatItLeavesOut)
{
    // One list is handed to the calls below, so the single isEmpty check near the end covers the
    // empty map, the three lock cases and the full map together. A missing member takes its
    // default without being noted.
    QStringList misread;
    const WebClient::SecuritySettings empty = WebClient::SecuritySettings::fromServerMap({}, &misread);
    EXPECT_EQ(empty.maxLoginAttempts, 5);
    EXPECT_EQ(empty.lockOutTime, 5);
    EXPECT_EQ(empty.keepMessagesFor, 0);
    EXPECT_TRUE(empty.personalContacts);
    EXPECT_FALSE(empty.isInactivityLockEnabled);

    // The idle time counts only while the lock is on: 10 with the lock off is read as 0, and 10
    // with it on stays 10. A time of 0 with the lock on stays 0.
    const struct
    {
        bool lock;
        int time;
        int expectedTime;
    } cases[] = {{false, 10, 0}, {true, 10, 10}, {true, 0, 0}};
    for (const auto& c : cases) {
        const WebClient::SecuritySettings settings = WebClient::SecuritySettings::fromServerMap(
            {{QStringLiteral("inactivity_lock"), c.lock}, {QStringLiteral("inactivity_time"), c.time}}, &misread);
        EXPECT_EQ(settings.inactivityTime, c.expectedTime) << c.lock << " " << c.time;
    }

    // The numbers and personal contacts are chosen to differ from the defaults checked above (3
    // against 5, 30 against 5, 7 against 0, off against on), so a key that was not read would show
    // up as its default.
    const WebClient::SecuritySettings full =
        WebClient::SecuritySettings::fromServerMap({{QStringLiteral("login_failure_attempts"), 3},
                                                    {QStringLiteral("lock_out_time"), 30},
                                                    {QStringLiteral("keep_messages_for"), 7},
                                                    {QStringLiteral("remember_password"), true},
                                                    {QStringLiteral("remember_username"), true},
                                                    {QStringLiteral("minimize_app"), true},
                                                    {QStringLiteral("personal_contacts"), false}},
                                                   &misread);
    EXPECT_TRUE(misread.isEmpty());
    EXPECT_EQ(full.maxLoginAttempts, 3);
    EXPECT_EQ(full.lockOutTime, 30);
    EXPECT_EQ(full.keepMessagesFor, 7);
    EXPECT_TRUE(full.rememberPassword && full.allowRememberUsername && full.minimizeAfterLogin);
    EXPECT_FALSE(full.personalContacts);

    // The saved form: everything missing is off, except personal contacts.
    const WebClient::SecuritySettings saved = WebClient::SecuritySettings::fromMap({});
    // The same missing number gives 0 here but 5 from fromServerMap: the server's defaults apply
    // when its answer is read, not when the saved form is.
    EXPECT_EQ(saved.maxLoginAttempts, 0);
    EXPECT_TRUE(saved.personalContacts);
    EXPECT_EQ(WebClient::SecuritySettings::fromMap(full.toMap()).toMap(), full.toMap());
}

// A member of the server's security settings of another shape than its own
// is noted, never read as a value: {} or [true] read as false turned the idle
// lock off, "yes" turned it on, 0.4 became 0 and 1e10 was cut to 32 bits.
TEST(UserInfoTest, SecuritySettingsOfTheWrongShapeAreNoted)
{
    // Each row gives one member a value that a plain conversion might accept. The switches refuse
    // 1 and 0, the numbers refuse "15", 2147483648 is one more than a signed 32-bit number holds,
    // and -0.0 is noted although it compares equal to 0.
    const struct
    {
        const char* key;
        QVariant value;
    } wrong[] = {
        {"inactivity_lock", QVariantMap()},
        {"inactivity_lock", QVariantList{true}},
        {"inactivity_lock", QStringLiteral("yes")},
        {"inactivity_lock", 1},
        {"inactivity_time", 0.4},
        {"inactivity_time", -1},
        {"inactivity_time", -0.0},
        {"inactivity_time", QStringLiteral("15")},
        {"login_failure_attempts", 1e10},
        {"login_failure_attempts", 2147483648LL},
        {"lock_out_time", true},
        {"keep_messages_for", QVariantMap()},
        {"keep_messages_for", 2.5},
        {"remember_password", QStringLiteral("false")},
        {"remember_username", 0},
        {"minimize_app", QVariantList()},
        {"personal_contacts", QStringLiteral("no")},
    };
    for (const auto& c : wrong) {
        // Starts from valid settings and replaces or adds the one member under test. The lock
        // stays on in the idle time's rows, where the time matters.
        QVariantMap settings{{QStringLiteral("inactivity_lock"), true},
                             {QStringLiteral("inactivity_time"), 15},
                             {QStringLiteral("login_failure_attempts"), 3}};
        settings.insert(QLatin1String(c.key), c.value);
        QStringList misread;
        WebClient::SecuritySettings::fromServerMap(settings, &misread);
        // The whole list is compared, so a wrong member has to be noted once, with its prefix, and
        // must not cause a neighbouring valid member to be noted too.
        EXPECT_EQ(misread, QStringList{QStringLiteral("security_settings.") + QLatin1String(c.key)})
            << c.key << " " << c.value.toString().toStdString();
    }
}

TEST(UserInfoTest, FeatureSwitchesAndEscalationSettingsMissingAreOff)
{
    const WebClient::AppFeatures features =
        WebClient::AppFeatures::fromMap({{QStringLiteral("fax_integration"), true}});
    EXPECT_TRUE(features.faxIntegration);
    EXPECT_FALSE(features.emrIntegration || features.careChannels || features.onCallGroups);

    WebClient::EscalatedCallSettings escalation;
    escalation.escalationNumber = QStringLiteral("+15550100");
    escalation.escalateWeeknights = true;
    const WebClient::EscalatedCallSettings back =
        WebClient::EscalatedCallSettings::fromMap(escalation.toMap());
    EXPECT_EQ(back.escalationNumber, escalation.escalationNumber);
    EXPECT_TRUE(back.escalateWeeknights);
    EXPECT_FALSE(back.escalateWeekdays || back.escalateWeekends);

    // "no" is no answer: off, and noted.
    QStringList misread;
    const WebClient::EscalatedCallSettings odd = WebClient::EscalatedCallSettings::fromMap(
        {{QStringLiteral("escalate_weekends"), QStringLiteral("no")},
         {QStringLiteral("escalation_number"), QVariantList{QStringLiteral("+15550100")}}},
        &misread);
    EXPECT_FALSE(odd.escalateWeekends);
    EXPECT_TRUE(odd.escalationNumber.isEmpty());
    // The number comes first although a QVariantMap sorts "escalate_weekends" before
    // "escalation_number". The order noted is thus that in which fromMap reads the members, and
    // changing it there fails this check.
    EXPECT_EQ(misread, (QStringList{QStringLiteral("escalated_callnotify_info.escalation_number"),
                                    QStringLiteral("escalated_callnotify_info.escalate_weekends")}));
}

} // namespace
} // namespace kivo::test
