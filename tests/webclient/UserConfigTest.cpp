// The user configuration outside the login, the security settings, the
// password reset and the escalated-call settings.
#include "LoginFixture.h"

#include "dao/KivoRoleDao.h"
#include "dao/SipServerDao.h"

#include "MisshapenVariants.h"
#include "json/qt-json/Json.h"

#include <QSqlRecord>

#include <mutex>

namespace kivo::test {
namespace {

// Every test starts after a completed login as alice, "u1", so the database and the client's user
// info already hold one configuration. A test then changes the service's state or the stored rows,
// runs another refresh and looks at what the refresh did with the difference.
class UserConfigTest : public LoginTest
{
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        // A fatal assertion inside a helper only leaves that helper. The wrapper carries the
        // failure up, so that no test goes on without a login.
        ASSERT_NO_FATAL_FAILURE(logIn());
        ASSERT_EQ(outcomes.succeeded, 1);
    }

    // Changes only what the service will answer. The client and its database see it at the next
    // request, so a test calls this before the refresh. The user is dereferenced unchecked: "u1"
    // must exist in the service's state.
    void changeAlice(const std::function<void(TestUser&)>& change)
    {
        service.withState([&](ServiceState& state) { change(*state.userById(QStringLiteral("u1"))); });
    }

    // A refresh outside the login, as a change notification starts it.
    KivoWebError refresh()
    {
        WebOutcome outcome;
        client->getUserConfig(false, false, recordInto(outcome));
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. The callback's call count is what ends the wait, whether the outcome is
        // a success or an error.
        EXPECT_TRUE(processEventsUntil([&] { return outcome.calls > 0; }, 15000));
        // The outcome can arrive before the work it sets off has ended. Settling here lets the
        // tests check signals, rows and log lines directly after the call.
        settle();
        return outcome.error;
    }

    // Reads the row from the database on each call, so a check through it covers what was stored,
    // not what the client holds in memory.
    KivoUser stored(const QString& kivoId)
    {
        return KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, db());
    }

    // The user row goes in first, then the membership that refers to it. The function returns void
    // because ASSERT_TRUE needs that, and callers wrap it in ASSERT_NO_FATAL_FAILURE to stop when
    // the setup failed.
    void storeMember(const QString& kivoId, const QString& groupId)
    {
        KivoUser user = KivoUser::fromMap(
            {{QStringLiteral("kivo_id"), kivoId}, {QStringLiteral("user_status"), QStringLiteral("active")}});
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(user, db()));
        ASSERT_TRUE(KivoUserDao::addToGroup(&user, groupId, QStringLiteral("member"), db()));
    }
};

TEST_F(UserConfigTest, WithoutGroupsEveryMembershipGoesAndUsersSharingNoGroupAreMarkedDeleted)
{
    // u2 shares g1 and u4 shares g2 with alice until her groups are cleared. After the refresh
    // neither has a group in common with her, which is the condition for being marked deleted.
    ASSERT_NO_FATAL_FAILURE(storeMember(QStringLiteral("u2"), QStringLiteral("g1")));
    ASSERT_NO_FATAL_FAILURE(storeMember(QStringLiteral("u4"), QStringLiteral("g2")));
    changeAlice([](TestUser& alice) { alice.groups.clear(); });
    SignalRecord configs(client.get(), &WebClient::gotUserConfig);
    SignalRecord users(client.get(), &WebClient::usersChanged);
    // The log is emptied after the setup, so the check for "group contacts" at the end can only
    // find lines written by this refresh.
    LogCapture::instance().clear();

    EXPECT_FALSE(refresh().isError());
    EXPECT_TRUE(
        column(QStringLiteral("SELECT group_kivo_id FROM user_group WHERE user_kivo_id = 'u1'")).isEmpty());
    // DISTINCT gives the single value "1" only if there is at least one group and each one is
    // marked. An empty table would give an empty list and fail, so this also shows that the groups
    // are kept as rows and not removed.
    EXPECT_EQ(column(QStringLiteral("SELECT DISTINCT deleted FROM kivo_group")),
              QStringList{QStringLiteral("1")});
    for (const char* id : {"u2", "u4"}) {
        const KivoUser user = stored(QLatin1String(id));
        EXPECT_EQ(user.accountStatus, KivoUser::Deleted) << id;
        EXPECT_EQ(user.lastUpdateReason, QStringLiteral("no shared groups after get_user_config")) << id;
    }
    EXPECT_EQ(stored(QStringLiteral("ks1")).accountStatus, KivoUser::KivoStorService)
        << "archive accounts stay";
    // The count is asserted before first() is called, since first() on an empty record has nothing
    // to return.
    ASSERT_EQ(configs.count(), 1);
    EXPECT_EQ(configs.first().first().toString(), QStringLiteral("u1"));
    ASSERT_EQ(users.count(), 1);
    // value(0) gives a default user for an empty list, so a signal without users fails the
    // comparison instead of reading past the end.
    EXPECT_EQ(users.first().first().value<QList<KivoUser>>().value(0).kivoId, QStringLiteral("u1"));
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("group contacts"))) << "no group to download";
}

// The cases build on each other: each refresh is compared with the roles the one before it left,
// and the first with r1 and r2 from the login. Reordering the cases changes which of them should
// be told.
TEST_F(UserConfigTest, RolesAreReplacedAndAChangeOfTheirSetIsTold)
{
    const struct
    {
        const char* name;
        QVariantList roles;
        // Whether userRolesChanged is expected. It depends on the set of ids alone: r2, r1 against
        // the stored r1, r2 is no change, while adding r3 is one, and so is going from three roles
        // to none. The last case sends one role without any members, which stores nothing and so
        // leaves the empty set as it was.
        bool told;
        QStringList ids;
    } cases[] = {
        {"same set in another order",
         {role(QStringLiteral("r2"), QStringLiteral("Charge nurse")),
          role(QStringLiteral("r1"), QStringLiteral("Triage"))},
         false,
         {QStringLiteral("r1"), QStringLiteral("r2")}},
        {"one more",
         {role(QStringLiteral("r3"), QStringLiteral("Nights")),
          role(QStringLiteral("r1"), QStringLiteral("Triage")),
          role(QStringLiteral("r2"), QStringLiteral("Renamed"))},
         true,
         {QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r3")}},
        {"none", {}, true, {}},
        {"none again", {QVariantMap()}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        changeAlice([&](TestUser& alice) { alice.roles = c.roles; });
        // A new record for each case, so its count starts at zero and holds only this refresh's
        // signals.
        SignalRecord changed(client.get(), &WebClient::userRolesChanged);
        EXPECT_FALSE(refresh().isError());
        // The query sorts by id, so the expected ids in the table above have to be listed in
        // ascending order whatever order the service sends.
        EXPECT_EQ(column(QStringLiteral("SELECT kivo_id FROM kivo_role ORDER BY 1")), c.ids);
        ASSERT_EQ(changed.count(), c.told ? 1 : 0);
        if (c.told) {
            EXPECT_EQ(changed.first().first().toStringList(), c.ids);
        }
    }
    EXPECT_EQ(column(QStringLiteral("SELECT name FROM kivo_role")).size(), 0);
}

// The refresh has to merge the reply into the stored rows. Replacing them would lose the group's
// keys and the archive account's public key, which are put into the database here directly and not
// through the service.
TEST_F(UserConfigTest, StoredGroupsKeepTheirKeysAndArchiveAccountsTheirPublicKey)
{
    KivoGroup cardiology = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, QStringLiteral("g1"), db());
    cardiology.privateKey = QStringLiteral("group private");
    cardiology.publicKey = QStringLiteral("group public");
    ASSERT_TRUE(KivoGroupDao::update(cardiology, true, db()));
    ASSERT_TRUE(
        SipContactDao::updatePublicKey(QStringLiteral("ks1"), QStringLiteral("archive public"), db()));
    // g2 gets an archive server only in the database. The service names none for it, so the
    // refresh has to take the assignment away.
    KivoGroup neurology = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, QStringLiteral("g2"), db());
    ASSERT_TRUE(KivoGroupDao::setKivoStorForGroup(neurology, stored(QStringLiteral("ks1")), db()));
    // With all groups marked deleted beforehand, the later check on g1 shows that the refresh
    // clears the mark for a group that is still in the reply.
    ASSERT_TRUE(KivoGroupDao::setAllGroupsDeleted(db()));

    EXPECT_FALSE(refresh().isError());
    const KivoGroup after = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, QStringLiteral("g1"), db());
    EXPECT_EQ(after.privateKey, QStringLiteral("group private"));
    EXPECT_EQ(after.publicKey, QStringLiteral("group public"));
    EXPECT_FALSE(after.deleted);
    EXPECT_EQ(stored(QStringLiteral("ks1")).publicKey, QStringLiteral("archive public"));
    EXPECT_TRUE(
        column(QStringLiteral("SELECT kivo_id FROM group_kivostor WHERE group_kivo_id = 'g2'")).isEmpty())
        << "a group without an archive server loses its assignment";
}

// The group's archive server is named by the address the service gave it
// ("sip_uri", the deployment's), never by a domain built into the program;
// without an address, by its kivo id.
TEST_F(UserConfigTest, TheArchiveServerIsNamedByTheAddressTheServiceGave)
{
    const struct
    {
        const char* name;
        QString sipUri;
        QString address;
        // The expected display name. It equals the address where there is one; for the blank
        // address it falls back to "Kivo ID ks1".
        QString shown;
    } cases[] = {
        {"as given", QStringLiteral("sip:ks1@archive.example.test"),
         QStringLiteral("ks1@archive.example.test"), QStringLiteral("ks1@archive.example.test")},
        {"another case, with parameters", QStringLiteral("SIPS:Ks1@Archive.Example.Test;transport=tls?x=1"),
         QStringLiteral("Ks1@Archive.Example.Test"), QStringLiteral("Ks1@Archive.Example.Test")},
        {"in angle brackets, with a port", QStringLiteral(" <sip:ks1@127.0.0.1:5061> "),
         QStringLiteral("ks1@127.0.0.1:5061"), QStringLiteral("ks1@127.0.0.1:5061")},
        {"without a scheme", QStringLiteral("ks1@sip.example.test"), QStringLiteral("ks1@sip.example.test"),
         QStringLiteral("ks1@sip.example.test")},
        {"blank", QStringLiteral("  "), QString(), QStringLiteral("Kivo ID ks1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.withState([&](ServiceState& state) {
            // Works on a copy of the group and hands it back through addGroup under the same id,
            // so the other members of g1 stay as they were.
            TestGroup cardiology = *state.group(QStringLiteral("g1"));
            cardiology.kivoStorInfo.insert(QStringLiteral("sip_uri"), c.sipUri);
            state.addGroup(cardiology);
        });
        ASSERT_FALSE(refresh().isError());
        const KivoUser archive = stored(QStringLiteral("ks1"));
        EXPECT_EQ(archive.accountStatus, KivoUser::KivoStorService);
        // The cases run against the same stored ks1, so the blank case also shows that an address
        // from an earlier refresh is cleared and not kept.
        EXPECT_EQ(archive.email, c.address);
        EXPECT_EQ(archive.displayNameLastFirst(), c.shown);
    }
}

TEST_F(UserConfigTest, OutsideTheLoginASipServerChangeIsToldAndTheGroupsWaitForTheContactDownload)
{
    SipServerInfo server = SipServerDao::selectFirst(db());
    // Puts the stored port at odds with the 5061 the service sends, while the host stays equal.
    // The refresh then finds a changed port on the same server, and the two signal arguments can
    // be told apart.
    server.port = 5070;
    ASSERT_TRUE(SipServerDao::insertOrUpdate(server, db()));
    // Makes the client believe that a contact download is still running. The refresh must then
    // leave out its own request for the group contacts, which the log line at the end confirms.
    client->setContactDownloadProbe([] { return true; });
    SignalRecord sip(client.get(), &WebClient::sipConfigChanged);
    SignalRecord succeeded(client.get(), &WebClient::loginSucceeded);

    EXPECT_FALSE(refresh().isError());
    ASSERT_EQ(sip.count(), 1);
    EXPECT_FALSE(sip.first().at(0).toBool()) << "same server";
    EXPECT_TRUE(sip.first().at(1).toBool()) << "another port";
    // The service's value wins over the stored 5070.
    EXPECT_EQ(SipServerDao::selectFirst(db()).port, 5061);
    // loginSucceeded belongs to the login alone; a refresh that changes the SIP server must not
    // announce another one.
    EXPECT_EQ(succeeded.count(), 0);
    EXPECT_TRUE(LogCapture::instance().contains(
        QStringLiteral("Not calling getGroupContacts because get_paged_contacts is still in progress")));
}

// The user info holds the server as stored, whole: a re-registration on
// sipConfigChanged reads the new one from there.
TEST_F(UserConfigTest, AServerThatMovedIsTheUserInfosAfterTheRefresh)
{
    // The row's id is noted before the move, to tell an update of the row from a delete and
    // insert, which could give it another id.
    const int storedId = SipServerDao::selectFirst(db()).id;
    changeAlice([](TestUser& alice) {
        alice.sipServerInfo = {{QStringLiteral("url"), QStringLiteral("sip2.example.test")},
                               {QStringLiteral("port"), 5080},
                               {QStringLiteral("transport"), QStringLiteral("TCP")},
                               {QStringLiteral("multi_device"), false}};
    });
    SignalRecord sip(client.get(), &WebClient::sipConfigChanged);
    EXPECT_FALSE(refresh().isError());
    ASSERT_EQ(sip.count(), 1);
    EXPECT_TRUE(sip.first().at(0).toBool()) << "another server";
    const SipServerInfo info = client->userInfo().sipAccount.serverInfo;
    EXPECT_EQ(info.fqdn, QStringLiteral("sip2.example.test"));
    EXPECT_EQ(info.port, 5080);
    EXPECT_EQ(info.transport, QStringLiteral("TCP"));
    EXPECT_FALSE(info.multiDevice);
    const SipServerInfo stored = SipServerDao::selectFirst(db());
    EXPECT_EQ(stored.fqdn, info.fqdn);
    // The user info has to carry the database id too, not only the values from the reply, or a
    // later write from it might not reach the same row.
    EXPECT_EQ(info.id, stored.id);
    EXPECT_EQ(stored.id, storedId) << "the one row is rewritten";
}

// The time of the own avatar upload decides whether a refresh goes out. The cases put the limit
// above 10 and at no more than 15 seconds.
TEST_F(UserConfigTest, ARefreshRightAfterTheOwnAvatarUploadIsAnsweredWithoutARequest)
{
    const struct
    {
        // Age of the upload in seconds. A negative age is a time in the future, as after the clock
        // was set back: -5 becomes now plus 5 seconds, and it still counts as recent.
        int secondsAgo;
        bool sent;
    } cases[] = {{10, false}, {-5, false}, {15, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secondsAgo);
        // Without this the requests of the login and of the earlier cases would be in the count at
        // the end of the loop.
        service.clearRequests();
        client->setOwnAvatarChangedAt(QDateTime::currentDateTimeUtc().addSecs(-c.secondsAgo));
        WebOutcome outcome;
        client->getUserConfig(false, false, recordInto(outcome));
        // Checked before any events are processed. A skipped refresh calls back from within
        // getUserConfig, so callers must be ready for an answer before the call returns; a sent
        // one can't have answered yet.
        EXPECT_EQ(outcome.calls, c.sent ? 0 : 1) << "answered at once when skipped";
        ASSERT_TRUE(processEventsUntil([&] { return outcome.calls > 0; }, 15000));
        EXPECT_FALSE(outcome.error.isError());
        settle();
        EXPECT_EQ(service.requestCount(QStringLiteral("get_user_config")), c.sent ? 1 : 0);
    }
}

TEST_F(UserConfigTest, SecuritySettingsResetPasswordAndEscalation)
{
    changeAlice([](TestUser& alice) {
        // The lock is off but a time of 10 is given, and personal_contacts is left out. Both
        // matter for the values checked below.
        alice.securitySettings = {{QStringLiteral("inactivity_lock"), false},
                                  {QStringLiteral("inactivity_time"), 10},
                                  {QStringLiteral("enforce_pin"), false},
                                  {QStringLiteral("login_failure_attempts"), 7},
                                  {QStringLiteral("lock_out_time"), 1}};
    });
    SignalRecord changed(client.get(), &WebClient::securitySettingsChanged);
    WebOutcome outcome;
    client->getSecuritySettings(recordInto(outcome));
    ASSERT_TRUE(processEventsUntil([&] { return outcome.calls > 0; }, 15000));
    EXPECT_FALSE(outcome.error.isError());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(client->userInfo().securitySettings.maxLoginAttempts, 7);
    // With inactivity_lock off the given time of 10 is not taken over: the time in force is 0.
    EXPECT_EQ(client->userInfo().securitySettings.inactivityTime, 0);
    // Not among the settings given above; a missing personal_contacts reads as allowed.
    EXPECT_TRUE(client->userInfo().securitySettings.personalContacts);

    // Without "Data": success, nothing changed.
    service.addFault(QStringLiteral("get_security_settings"),
                     Fault::raw(200, "application/json", R"({"Message":{}})"));
    WebOutcome empty;
    client->getSecuritySettings(recordInto(empty));
    ASSERT_TRUE(processEventsUntil([&] { return empty.calls > 0; }, 15000));
    EXPECT_FALSE(empty.error.isError());
    // Still the one signal from the first reply. A reply without settings must not announce a
    // change.
    EXPECT_EQ(changed.count(), 1);

    WebClient::EscalatedCallSettings escalation;
    escalation.escalationNumber = QStringLiteral("+15550199");
    escalation.escalateWeekdays = true;
    client->updateEscalatedCallNotifyInfo(escalation);
    // The update is called without a callback, so the test waits for the client to be idle before
    // it looks into the service's state.
    ASSERT_TRUE(waitUntilIdle());
    // The map is returned by value, so the checks below work on a copy taken inside withState.
    const QVariantMap info = service.withState(
        [](ServiceState& state) { return state.userById(QStringLiteral("u1"))->escalatedCallNotifyInfo; });
    EXPECT_EQ(info.value(QStringLiteral("escalation_number")).toString(), QStringLiteral("+15550199"));
    EXPECT_TRUE(info.value(QStringLiteral("escalate_weekdays")).toBool());

    const struct
    {
        const char* email;
        // Runs directly before the reset and may queue a fault for it. A fault serves one request:
        // the "nobody" case after two faulted ones gets the service's own answer again.
        std::function<void()> arrange;
        // The last case has an error code with an empty text. The presence of the error makes it a
        // failure, not its message.
        bool success;
        QString message;
    } resets[] = {
        {"alice@example.com", [] {}, true, QString()},
        // The server's success with nothing to say is a success.
        {"alice@example.com",
         [&] {
             service.addFault(QStringLiteral("reset_password"),
                              Fault::raw(200, "application/json", R"({"Message":{"Data":{}}})"));
         },
         true, QString()},
        {"alice@example.com",
         [&] { service.addFault(QStringLiteral("reset_password"), Fault::raw(200, "application/json", R"({"Message":{}})")); },
         true, QString()},
        {"nobody@example.com", [] {}, false, QStringLiteral("No account with that address")},
        {"alice@example.com",
         [&] {
             service.addFault(QStringLiteral("reset_password"),
                              Fault::raw(200, "application/json",
                                         R"({"Message":{"Error":{"error_code":"7","error_msg":""}}})"));
         },
         false, QString()},
    };
    for (const auto& r : resets) {
        SCOPED_TRACE(r.email);
        r.arrange();
        // Listening starts before the request, so the signal can't be missed.
        SignalRecord finished(client.get(), &WebClient::passwordResetFinished);
        client->resetPassword(QLatin1String(r.email));
        ASSERT_TRUE(finished.wait(15000));
        EXPECT_EQ(finished.first().at(0).toBool(), r.success);
        // An empty message in the table means that the text isn't checked, not that it has to be
        // empty.
        if (!r.message.isEmpty()) {
            EXPECT_EQ(finished.first().at(1).toString(), r.message);
        }
    }
    // The first of the recorded resets. The client is logged in at this point, and still the
    // request must name only the email and carry neither user name nor password.
    const HttpRequest reset = service.requests(QStringLiteral("reset_password")).value(0);
    EXPECT_FALSE(reset.data.contains(QStringLiteral("password")));
    EXPECT_FALSE(reset.data.contains(QStringLiteral("username")));
    EXPECT_EQ(reset.data.value(QStringLiteral("email")).toString(), QStringLiteral("alice@example.com"));
}

// The service's security settings with one member of a shape its reading
// refuses: the reply is an error and the settings in force stay, the idle
// lock with them.
TEST_F(UserConfigTest, SecuritySettingsOfTheWrongShapeAreRefusedAndTheOnesInForceStay)
{
    // A complete set that the reader accepts. Each refused row below differs from it in one
    // member, so the refusal can be put down to that member.
    const QVariantMap full{{QStringLiteral("inactivity_lock"), true},
                           {QStringLiteral("inactivity_time"), 15},
                           {QStringLiteral("enforce_pin"), false},
                           {QStringLiteral("login_failure_attempts"), 3},
                           {QStringLiteral("lock_out_time"), 10},
                           {QStringLiteral("keep_messages_for"), 30},
                           {QStringLiteral("remember_password"), false},
                           {QStringLiteral("remember_username"), true},
                           {QStringLiteral("minimize_app"), false},
                           {QStringLiteral("personal_contacts"), true}};
    changeAlice([&](TestUser& alice) { alice.securitySettings = full; });
    WebOutcome first;
    client->getSecuritySettings(recordInto(first));
    ASSERT_TRUE(processEventsUntil([&] { return first.calls > 0; }, 15000));
    ASSERT_FALSE(first.error.isError());
    // Taken after the good reply was accepted, with the lock on. A refused reply that was applied
    // in part, or that fell back to defaults, would differ from this map.
    const QVariantMap inForce = client->userInfo().securitySettings.toMap();
    ASSERT_TRUE(client->userInfo().securitySettings.isInactivityLockEnabled);

    std::vector<Misshapen> rows = misshapenVariants(full);
    // Wrong only for a count of these: negative, or past 32 bits.
    for (const char* key : {"inactivity_time", "login_failure_attempts", "lock_out_time", "keep_messages_for"}) {
        // 2147483648 is one more than the largest signed 32-bit value, 2147483647; cut to 32 bits
        // it would turn negative. 1e10 is far past the range and arrives as a floating-point
        // number. Three values for four keys add 12 rows.
        for (const QVariant& value : {QVariant(-1), QVariant(1e10), QVariant(2147483648LL)}) {
            QVariantMap changed = full;
            changed.insert(QLatin1String(key), value);
            rows.push_back({QLatin1String(key), QLatin1String(key), changed});
        }
    }
    // Created after the accepted reply, whose signal must not be counted: for the refused ones the
    // total has to stay zero.
    SignalRecord changed(client.get(), &WebClient::securitySettingsChanged);
    for (const Misshapen& row : rows) {
        SCOPED_TRACE(row.place.toStdString() + " = " + Json::toJson(row.record.toMap().value(row.key)).toStdString());
        const QVariantMap settings = row.record.toMap();
        changeAlice([&](TestUser& alice) { alice.securitySettings = settings; });
        WebOutcome outcome;
        client->getSecuritySettings(recordInto(outcome));
        ASSERT_TRUE(processEventsUntil([&] { return outcome.calls > 0; }, 15000));
        EXPECT_TRUE(outcome.error.isError());
        EXPECT_EQ(client->userInfo().securitySettings.toMap(), inForce);
    }
    EXPECT_EQ(changed.count(), 0);
    // Guards against a loop that passes because it had little to do. 12 rows come from the counts
    // above, so more than 28 must come from misshapenVariants.
    EXPECT_GT(rows.size(), 40u);
}

TEST_F(UserConfigTest, TheInactivityLockCanBeTurnedOffForTheSession)
{
    // The settings go straight into the parser, without a request, which leaves the request count
    // below untouched by the setup.
    client->parseSecuritySettings({{QStringLiteral("inactivity_lock"), true},
                                   {QStringLiteral("inactivity_time"), 10},
                                   {QStringLiteral("login_failure_attempts"), 7},
                                   {QStringLiteral("lock_out_time"), 3}});
    ASSERT_TRUE(client->userInfo().securitySettings.isInactivityLockEnabled);
    const int requests = service.requestCount();
    // A copy, so that it keeps the old values when the client's own settings change in the next
    // call.
    const WebClient::SecuritySettings before = client->userInfo().securitySettings;
    client->disableInactivityLock();
    const WebClient::SecuritySettings after = client->userInfo().securitySettings;
    EXPECT_FALSE(after.isInactivityLockEnabled);
    // Only the flag goes off and the time stays. This differs from a reply with inactivity_lock
    // false, after which the time is 0.
    EXPECT_EQ(after.inactivityTime, before.inactivityTime);
    EXPECT_EQ(after.maxLoginAttempts, 7);
    EXPECT_EQ(after.lockOutTime, before.lockOutTime);
    EXPECT_EQ(service.requestCount(), requests) << "the server's setting is not touched";
}

TEST_F(UserConfigTest, TheOwnRecordAndFeaturesFollowTheConfigurationAndANewNameIsTold)
{
    SignalRecord renamed(client.get(), &WebClient::userNameChanged);
    // The unchanged configuration comes first, to show that userNameChanged depends on a
    // difference and not on each refresh.
    EXPECT_FALSE(refresh().isError());
    EXPECT_EQ(renamed.count(), 0) << "the same name";

    changeAlice([](TestUser& alice) {
        alice.lastName = QStringLiteral("Armstrong");
        // Replaces the whole feature map, so careChannels is absent from the next reply rather
        // than sent as false.
        alice.features = {{QStringLiteral("oncall_groups"), true}};
    });
    EXPECT_FALSE(refresh().isError());
    // The same record as above, so this is the total over both refreshes.
    EXPECT_EQ(renamed.count(), 1);
    EXPECT_EQ(client->userInfo().ownUser.lastName, QStringLiteral("Armstrong"));
    EXPECT_TRUE(client->userInfo().appFeatures.onCallGroups);
    EXPECT_FALSE(client->userInfo().appFeatures.careChannels) << "a switch left out is off";
    EXPECT_EQ(stored(QStringLiteral("u1")).lastName, QStringLiteral("Armstrong"));
}

TEST_F(UserConfigTest, WithTheDatabaseClosedTheCallerIsToldNothingWasStored)
{
    // Closed after the login, so the request itself still goes through and only the storing can
    // fail. The error must reach the caller with a text, and gotUserConfig must not claim a stored
    // configuration.
    database->close();
    SignalRecord configs(client.get(), &WebClient::gotUserConfig);
    WebOutcome outcome;
    client->getUserConfig(false, false, recordInto(outcome));
    ASSERT_TRUE(processEventsUntil([&] { return outcome.calls > 0; }, 15000));
    EXPECT_TRUE(outcome.error.isError());
    EXPECT_FALSE(outcome.error.message.isEmpty());
    EXPECT_EQ(configs.count(), 0);
}

TEST_F(UserConfigTest, TheOwnAvatarIsFetchedAgainOnlyOutsideTheLogin)
{
    QStringList refreshed;
    // Puts a recorder in place of the real refresher, so each call shows up as one id in the list.
    client->setOwnAvatarRefresher([&refreshed](const QString& kivoId) { refreshed << kivoId; });
    changeAlice([](TestUser& alice) { alice.avatarUrl = QStringLiteral("https://files.example/a.png"); });

    EXPECT_FALSE(refresh().isError());
    EXPECT_EQ(refreshed, QStringList{QStringLiteral("u1")});

    // The avatar address is still set during this second login, so the unchanged count is due to
    // the login and not to a missing address.
    ASSERT_NO_FATAL_FAILURE(logIn());
    EXPECT_EQ(refreshed.size(), 1) << "not in the login";
    changeAlice([](TestUser& alice) { alice.avatarUrl.clear(); });
    EXPECT_FALSE(refresh().isError());
    EXPECT_EQ(refreshed.size(), 1) << "no avatar to fetch";
}

// A reply with a member of a type the readers cannot take stores nothing of
// it: read as empty, the member would be stored over the stored one. Every
// member of the service's own reply in turn, in the user, the first group
// and its archive server, the first role and the SIP server.
TEST_F(UserConfigTest, AReplyWithAMemberOfTheWrongTypeChangesNothingStored)
{
    // Only members present in the reply can be given a wrong type. This adds a role and the
    // escalation settings, so that there is something of each to change.
    changeAlice([](TestUser& alice) {
        alice.roles = {role(QStringLiteral("r1"), QStringLiteral("Triage"))};
        alice.escalatedCallNotifyInfo = {{QStringLiteral("escalation_number"), QStringLiteral("+15550100")},
                                         {QStringLiteral("escalate_weekdays"), true},
                                         {QStringLiteral("escalate_weeknights"), false},
                                         {QStringLiteral("escalate_weekends"), false}};
    });
    // Shared between the service's callback and the test. The shared pointer keeps it alive for as
    // long as the callback exists, and the mutex guards the map between the two.
    auto reply = std::make_shared<std::pair<std::mutex, QVariantMap>>();
    // Used here only to look at the reply: the callback copies the data and leaves it as it is.
    service.addFault(QStringLiteral("get_user_config"), Fault::changedData([reply](QVariantMap& data) {
                         std::lock_guard<std::mutex> lock(reply->first);
                         reply->second = data;
                     }));
    // This refresh also stores the new role and escalation settings. The rows noted below
    // therefore match the unchanged reply, and any later difference comes from a changed one.
    ASSERT_FALSE(refresh().isError());
    QVariantMap data;
    {
        std::lock_guard<std::mutex> lock(reply->first);
        data = reply->second;
    }
    // Flattens the rows of the six tables into one list of strings, so a single comparison notices
    // a changed value as well as an added or missing row.
    const auto storedConfig = [this] {
        QStringList rows;
        for (const char* table :
             {"kivo_user", "kivo_group", "user_group", "kivo_role", "key_value", "sip_server_info"}) {
            QSqlQuery query(db());
            EXPECT_TRUE(query.exec(QStringLiteral("SELECT * FROM ") + QLatin1String(table)));
            while (query.next())
                for (int i = 0; i < query.record().count(); ++i)
                    rows << query.value(i).toString();
        }
        return rows;
    };
    const QStringList before = storedConfig();
    const quint16 portBefore = client->userInfo().sipAccount.serverInfo.port;
    std::vector<Misshapen> rows = misshapenVariants(data);
    // What only a port is refused for: past 16 bits (cut to 4464) or negative.
    for (const QVariant& port : {QVariant(70000), QVariant(65536), QVariant(-1)}) {
        QVariantMap changed = data;
        // toMap gives a copy, so the changed server has to be inserted into the reply again;
        // without that the row would equal the good reply.
        QVariantMap server = changed.value(QStringLiteral("sip_server_info")).toMap();
        server.insert(QStringLiteral("port"), port);
        changed.insert(QStringLiteral("sip_server_info"), server);
        rows.push_back({QStringLiteral("sip_server_info.port"), QStringLiteral("port"), changed});
    }
    int refused = 0;
    for (const Misshapen& row : rows) {
        // Chosen by prefix, so "user" also takes in any other place whose name begins that way.
        // Later groups and roles are passed over, as their members repeat those of the first.
        const bool within = row.place.startsWith(QLatin1String("user")) ||
                            row.place.startsWith(QLatin1String("kivo_groups[0]")) ||
                            row.place.startsWith(QLatin1String("kivo_roles[0]")) ||
                            row.place.startsWith(QLatin1String("sip_server_info")) ||
                            row.place.startsWith(QLatin1String("escalated_callnotify_info"));
        if (!within)
            continue;
        SCOPED_TRACE(row.place.toStdString());
        const QVariantMap changed = row.record.toMap();
        // Replaces the whole reply with the prepared one. The map is captured by value, because
        // the callback runs later, during the refresh.
        service.addFault(QStringLiteral("get_user_config"),
                         Fault::changedData([changed](QVariantMap& data) { data = changed; }));
        // Not every row has to be refused: a member that is never read may have any type. The
        // stored rows must be the same in both cases, since an accepted reply then writes the
        // values that are already there.
        const bool isRefused = refresh().isError();
        // Every member of these two is read; of the others some are not.
        if (row.place.startsWith(QLatin1String("sip_server_info")) ||
            row.place.startsWith(QLatin1String("escalated_callnotify_info")))
            EXPECT_TRUE(isRefused);
        refused += isRefused ? 1 : 0;
        EXPECT_EQ(storedConfig(), before);
        // The copy in memory is checked beside the tables, as a refused port must not reach the
        // user info either.
        EXPECT_EQ(client->userInfo().sipAccount.serverInfo.port, portBefore);
    }
    // Without a lower bound the test would also pass if the filter let nothing through or if the
    // replies were accepted throughout.
    EXPECT_GT(refused, 30);
}

} // namespace
} // namespace kivo::test
