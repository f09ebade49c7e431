// One session in this process against the local test service (HTTPS) and a
// real Kamailio with the service's SIP side: login, registration, the key of
// a contact fetched through the web client, and a clean logout.

#include "HeadlessSessionFixture.h"
#include "LogCapture.h"

#include "EventLoopWait.h"
#include "FakeRegistrar.h"
#include "MessagingPeers.h"

#include "core/Crypto.h"
#include "core/connect/ChatEngineServices.h"
#include "core/connect/ChatEnvelope.h"
#include "core/connect/RiruDodevar.h"
#include "core/connect/store/DBHelperConversation.h"
#include "dao/ConversationDao.h"
#include "dao/InvitationDao.h"
#include "dao/SipContactDao.h"
#include "db/Database.h"
#include "db/DatabaseKeyStore.h"
#include "duvoz/duvoz/controller/KxChangeNotificationProcessor.h"
#include "duvoz/duvoz/dao/KxChangeNotificationDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/web/KxGetDeviceStatusWebService.h"
#include "duvoz/duvoz/web/KxKivoWebError.h"
#include "duvoz/duvoz/web/messaging/KxGetPagedMessagesBaseWebService.h"
#include "duvoz/duvoz/web/messaging/KxGetPagedSecureMessagesWebService.h"
#include "models/DeliveryStatus.h"
#include "sip/KivoSip.h"
#include "util/InterprocessMutex.h"
#include "util/MachineId.h"
#include "util/SettingsHelper.h"
#include "util/UiThread.h"
#include "webclient/UserCredentials.h"
#include "webclient/WebClient.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSettings>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

namespace {

using kivo::test::KamailioHarness;
using kivo::test::MessagingPeers;
using kivo::test::processEventsUntil;

TEST_F(HeadlessSessionTest, LogsInRegistersAndLogsOutCleanly)
{
    session = std::make_unique<HeadlessSession>(options());
    QStringList heard;
    QObject::connect(session.get(), &HeadlessSession::loggedIn, [&](const QString& id) { heard << "in " + id; });
    QObject::connect(session.get(), &HeadlessSession::loginFailed,
                     [&](const QString& error, int code) { heard << QStringLiteral("failed %1 %2").arg(code).arg(error); });
    QObject::connect(session.get(), &HeadlessSession::registrationChanged,
                     [&](bool registered, int) { heard << (registered ? "registered" : "unregistered"); });
    QObject::connect(session.get(), &HeadlessSession::loggedOut, [&] { heard << "out"; });
    session->start();
    ASSERT_TRUE(processEventsUntil(
        [&] { return heard.contains(QStringLiteral("registered")) || !heard.filter(QStringLiteral("failed")).isEmpty(); },
        30000));
    ASSERT_TRUE(heard.contains(QStringLiteral("registered")))
        << heard.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(heard.first(), QStringLiteral("in u1"));
    EXPECT_EQ(session->state(), HeadlessSession::State::LoggedIn);
    ASSERT_TRUE(session->engine());
    ASSERT_TRUE(session->database() && session->database()->isOpen());
    // The database and the key pair are the user's, in the user's folder.
    const QString folder = QDir(home.filePath(QStringLiteral("data"))).filePath(QStringLiteral("u1"));
    EXPECT_EQ(session->databasePath(), QDir(folder).filePath(QStringLiteral("kivo.db")));
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath(QStringLiteral("keys/private_key"))));
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath(QStringLiteral("keys/db_key.pwd"))));
    EXPECT_TRUE(processEventsUntil([&] {
        for (const auto& registration : serviceSip->registrations())
            if (registration.user == "u1" && registration.expires > 0)
                return true;
        return false;
    }, 10000));

    // A message to a contact whose key is not stored: the key comes through the web client.
    ASSERT_TRUE(kivo::test::waitForContactRow(*session, QStringLiteral("u2")));
    QString error;
    ASSERT_TRUE(session->sendText(QStringLiteral("u2"), QStringLiteral("hello"), &error)) << error.toStdString();
    EXPECT_TRUE(processEventsUntil([&] { return !service.requests(QStringLiteral("get_contact_pubkey")).isEmpty(); },
                                   10000));
    // Bob is away: the service keeps the message.
    EXPECT_TRUE(processEventsUntil([&] { return serviceSip->storedCount("u2") == 1; }, 10000));

    session->logout();
    ASSERT_TRUE(processEventsUntil([&] { return heard.contains(QStringLiteral("out")); }, 15000));
    EXPECT_EQ(heard.count(QStringLiteral("out")), 1);
    EXPECT_EQ(session->state(), HeadlessSession::State::LoggedOut);
    EXPECT_FALSE(session->engine());
    EXPECT_FALSE(session->sip());
    EXPECT_FALSE(session->database());
    // LOGOUT before the un-REGISTER, as the proxy saw them, and the web logout.
    EXPECT_TRUE(processEventsUntil([&] { return !serviceSip->logouts().isEmpty(); }, 10000));
    EXPECT_EQ(serviceSip->logouts().first().user, QByteArray("u1"));
    EXPECT_TRUE(processEventsUntil([&] {
        for (const auto& registration : serviceSip->registrations())
            if (registration.user == "u1" && registration.expires == 0)
                return true;
        return false;
    }, 10000));
    QString logoutLine;
    QString unregisterLine;
    ASSERT_TRUE(kamailio->waitForLine(
        QStringLiteral("LOGOUT"),
        [](const QString& line) { return KamailioHarness::field(line, QStringLiteral("user")) == QLatin1String("u1"); },
        10000, &logoutLine));
    ASSERT_TRUE(kamailio->waitForLine(
        QStringLiteral("REGISTERED"),
        [](const QString& line) {
            return KamailioHarness::field(line, QStringLiteral("user")) == QLatin1String("u1") &&
                   KamailioHarness::field(line, QStringLiteral("expires")) == QLatin1String("0");
        },
        10000, &unregisterLine));
    EXPECT_LT(KamailioHarness::time(logoutLine), KamailioHarness::time(unregisterLine));
    EXPECT_EQ(kamailio->lines(QStringLiteral("LOGOUT")).size(), 1);
    EXPECT_EQ(service.requests(QStringLiteral("logout")).size(), 1);
}

TEST_F(HeadlessSessionTest, AWrongPasswordEndsInOneLoginFailureWithTheServiceCodeAndNothingOpen)
{
    session = std::make_unique<HeadlessSession>(options(QStringLiteral("wrong")));
    int failures = 0;
    int code = 0;
    int loggedIn = 0;
    QObject::connect(session.get(), &HeadlessSession::loginFailed, [&](const QString&, int c) {
        ++failures;
        code = c;
    });
    QObject::connect(session.get(), &HeadlessSession::loggedIn, [&] { ++loggedIn; });
    session->start();
    ASSERT_TRUE(processEventsUntil([&] { return failures > 0; }, 20000));
    kivo::test::processEventsFor(200);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(loggedIn, 0);
    EXPECT_GT(code, 0);
    EXPECT_EQ(session->state(), HeadlessSession::State::Idle);
    EXPECT_FALSE(session->database());
    EXPECT_FALSE(session->webClient());
    EXPECT_TRUE(serviceSip->registrations().isEmpty());
}

// A refreshed user configuration that moves the SIP server: the session
// registers with the new server at once, not again with the old one.
TEST_F(HeadlessSessionTest, ARefreshThatMovesTheSipServerRegistersWithTheNewOne)
{
    kivo::test::FakeRegistrar first;
    kivo::test::FakeRegistrar second;
    const auto serverAt = [](int port) {
        return QVariantMap{{QStringLiteral("url"), QStringLiteral("127.0.0.1")},
                           {QStringLiteral("port"), port},
                           {QStringLiteral("transport"), QStringLiteral("UDP")},
                           {QStringLiteral("multi_device"), true}};
    };
    const auto registers = [](const kivo::test::FakeRegistrar& registrar) {
        int count = 0;
        for (const auto& request : registrar.requests())
            count += request.method == "REGISTER";
        return count;
    };
    service.withState([&](kivo::test::ServiceState& state) {
        state.userById(QStringLiteral("u1"))->sipServerInfo = serverAt(first.port());
    });
    // "--sip-server" names the messaging server before any login did.
    const HeadlessSession::Options withOption = options();
    const SipAccountSettings named = HeadlessSession(withOption).messagingServer();
    EXPECT_EQ(named.host, kamailio->domain());
    EXPECT_EQ(named.port, kamailio->port());

    HeadlessSession::Options o = options();
    o.sipServer.clear(); // the configuration's server, as without "--sip-server"
    session = std::make_unique<HeadlessSession>(o);
    EXPECT_TRUE(session->messagingServer().host.isEmpty()) << "none known before a login named one";
    // The deployment names the server its logins are given; a login reply's wins.
    kivo::test::TempHome::setInstallerValue(QStringLiteral("WebService/MessagingServer"), QStringLiteral("sip.deploy.test"));
    EXPECT_EQ(session->messagingServer().host, QStringLiteral("sip.deploy.test"));
    EXPECT_EQ(session->messagingServer().port, 443);
    kivo::test::TempHome::setInstallerValue(QStringLiteral("WebService/MessagingServer"), QStringLiteral("sip.deploy.test:5061"));
    EXPECT_EQ(session->messagingServer().port, 5061);
    kivo::test::TempHome::setInstallerValue(QStringLiteral("WebService/MessagingServer"), QStringLiteral("sip.deploy.test:x"));
    EXPECT_TRUE(session->messagingServer().host.isEmpty()) << "a port that is none names nothing";
    kivo::test::TempHome::setInstallerValue(QStringLiteral("WebService/MessagingServer"), QVariant());
    int registered = 0;
    QObject::connect(session.get(), &HeadlessSession::registrationChanged, [&](bool yes, int) { registered += yes; });
    session->start();
    ASSERT_TRUE(processEventsUntil([&] { return registered > 0; }, 30000));
    EXPECT_GT(registers(first), 0);
    EXPECT_EQ(registers(second), 0);
    EXPECT_EQ(session->messagingServer().host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(session->messagingServer().port, first.port());

    service.withState([&](kivo::test::ServiceState& state) {
        state.userById(QStringLiteral("u1"))->sipServerInfo = serverAt(second.port());
    });
    const int atFirst = registers(first);
    session->webClient()->getUserConfig(false, false);
    ASSERT_TRUE(processEventsUntil([&] { return registers(second) > 0 && registered > 1; }, 30000));
    EXPECT_EQ(session->sip()->accountSettings().port, second.port());
    EXPECT_EQ(session->webClient()->userInfo().sipAccount.serverInfo.port, second.port());
    kivo::test::processEventsFor(300);
    EXPECT_LE(registers(first) - atFirst, 1) << "at most the old server's un-REGISTER";
    EXPECT_EQ(session->messagingServer().port, second.port());

    session->logout();
    ASSERT_TRUE(processEventsUntil([&] { return session->state() == HeadlessSession::State::LoggedOut; }, 15000));
    // Still named after the session ended, for a failed login that follows.
    EXPECT_EQ(session->messagingServer().port, second.port());
}

// A changed SIP configuration restarts SIP with the command line's server
// kept: at once when the server's name is the same, only after the contact
// list came again when it changed. What an offline login keeps is announced
// again for a new configuration or a presence the server took, never for a
// refused one. An undecipherable MESSAGE fetches the key pair.
TEST_F(HeadlessSessionTest, AChangedSipConfigurationRestartsSipAtOnceOrAfterTheContacts)
{
    session = std::make_unique<HeadlessSession>(options());
    int registered = 0;
    bool contactsCame = false;
    QList<bool> contactsBeforeRegistration;
    QObject::connect(session.get(), &HeadlessSession::registrationChanged, [&](bool yes, int status) {
        if (yes && status == 200) {
            ++registered;
            contactsBeforeRegistration << contactsCame;
        }
    });
    int offlineData = 0;
    QObject::connect(session.get(), &HeadlessSession::offlineLoginDataChanged, [&] { ++offlineData; });
    session->start();
    ASSERT_TRUE(processEventsUntil([&] { return registered == 1; }, 30000));
    WebClient* client = session->webClient();
    QObject::connect(client, &WebClient::gotAllContacts, [&] { contactsCame = true; });
    const auto contactRequests = [&] { return service.requests(QStringLiteral("get_paged_contacts")).size(); };
    const int contactsAtStart = contactRequests();

    emit client->sipConfigChanged(false, true);
    ASSERT_TRUE(processEventsUntil([&] { return registered == 2; }, 30000));
    EXPECT_FALSE(contactsBeforeRegistration.last());
    EXPECT_EQ(contactRequests(), contactsAtStart);
    // "--sip-server" still names the server.
    EXPECT_EQ(session->sip()->accountSettings().host, kamailio->domain());
    EXPECT_EQ(session->sip()->accountSettings().port, kamailio->port());

    emit client->sipConfigChanged(true, false);
    ASSERT_TRUE(processEventsUntil([&] { return registered == 3; }, 30000));
    EXPECT_TRUE(contactsBeforeRegistration.last());
    EXPECT_GT(contactRequests(), contactsAtStart);
    EXPECT_EQ(session->sip()->accountSettings().host, kamailio->domain());

    const int beforeOfflineData = offlineData;
    emit client->setPresenceStatusFinished(QStringLiteral("Refused"));
    EXPECT_EQ(offlineData, beforeOfflineData);
    emit client->setPresenceStatusFinished(QString());
    EXPECT_EQ(offlineData, beforeOfflineData + 1);
    client->getUserConfig(false, false);
    ASSERT_TRUE(processEventsUntil([&] { return offlineData == beforeOfflineData + 2; }, 15000));

    // A MESSAGE the layer could not decrypt has the user's key pair fetched again.
    const int keyPairs = service.requests(QStringLiteral("get_key_pair")).size();
    emit session->sip()->undecipherableMessageReceived(QStringLiteral("u2"));
    ASSERT_TRUE(processEventsUntil(
        [&] { return service.requests(QStringLiteral("get_key_pair")).size() == keyPairs + 1; }, 15000));

    session->logout();
    ASSERT_TRUE(processEventsUntil([&] { return session->state() == HeadlessSession::State::LoggedOut; }, 15000));
}

// The key of a recipient no table knows as a user, group or chat is not
// asked for: the message fails at once with 1012.
TEST_F(HeadlessSessionTest, AKeyForAnIdNoTableKnowsFailsAtOnceWithoutARequest)
{
    session = std::make_unique<HeadlessSession>(options());
    bool registered = false;
    QObject::connect(session.get(), &HeadlessSession::registrationChanged,
                     [&](bool yes, int status) { registered = registered || (yes && status == 200); });
    QMap<QString, int> finalStatus;
    QObject::connect(session.get(), &HeadlessSession::deliveryStatusChanged,
                     [&](const QString& uuid, int status, const QString&) {
                         if (status != DeliveryStatus::Sending)
                             finalStatus[uuid] = status;
                     });
    session->start();
    ASSERT_TRUE(processEventsUntil([&] { return registered; }, 30000));
    const int keyRequests = service.requests(QStringLiteral("get_contact_pubkey")).size() +
                            service.requests(QStringLiteral("get_group_keypair")).size();
    // A key row without a key, of an id that is neither a user, a group nor a chat.
    SipContact row(SipContact::User);
    row.kivoId = QStringLiteral("u9");
    ASSERT_TRUE(SipContactDao::insert(row, session->database()->database()));
    QString error;
    const auto message = session->sendText(QStringLiteral("u9"), QStringLiteral("to nobody"), &error);
    ASSERT_NE(message, nullptr) << error.toStdString();
    const QString uuid = message->metadata.uuid;
    ASSERT_TRUE(processEventsUntil([&] { return finalStatus.contains(uuid); }, 15000));
    EXPECT_EQ(finalStatus.value(uuid), KivoSip::StatusUnknownKivoId);
    EXPECT_EQ(service.requests(QStringLiteral("get_contact_pubkey")).size() +
                  service.requests(QStringLiteral("get_group_keypair")).size(),
              keyRequests);

    session->logout();
    ASSERT_TRUE(processEventsUntil([&] { return session->state() == HeadlessSession::State::LoggedOut; }, 15000));
}

// A message to someone the contact list has not brought yet has nobody to
// go to: it fails at once and says so, and nothing goes out.
TEST_F(HeadlessSessionTest, AMessageToSomeoneNotYetAContactFailsAndSaysSo)
{
    service.addFault(QStringLiteral("get_paged_contacts"), kivo::test::Fault::hold(), -1);
    session = std::make_unique<HeadlessSession>(options());
    bool registered = false;
    QObject::connect(session.get(), &HeadlessSession::registrationChanged,
                     [&](bool yes, int status) { registered = registered || (yes && status == 200); });
    QMap<QString, int> statuses;
    QObject::connect(session.get(), &HeadlessSession::deliveryStatusChanged,
                     [&](const QString& uuid, int status, const QString&) { statuses[uuid] = status; });
    session->start();
    ASSERT_TRUE(processEventsUntil([&] { return registered; }, 30000));
    const auto message = session->sendText(QStringLiteral("u2"), QStringLiteral("Bed 4 is free"));
    ASSERT_TRUE(message);
    ASSERT_TRUE(processEventsUntil([&] { return statuses.contains(message->metadata.uuid); }, 5000));
    EXPECT_EQ(statuses.value(message->metadata.uuid), DeliveryStatus::RecipientNotAContact);
    EXPECT_EQ(core::connect::DBHelperConversation::getMessage(message->id, session->database()->database())
                  ->deliveryStatus,
              DeliveryStatus::RecipientNotAContact);
    EXPECT_TRUE(kamailio->lines(QStringLiteral("OFFLINE")).isEmpty());
    EXPECT_EQ(serviceSip->storedCount("u2"), 0);

    service.releaseHeld(QStringLiteral("get_paged_contacts"));
    session->logout();
    ASSERT_TRUE(processEventsUntil([&] { return session->state() == HeadlessSession::State::LoggedOut; }, 15000));
}

// The sound player set on the session is the one every engine it makes plays
// through: Bob's session hears Alice's message, kept for him while he was away.
TEST_F(HeadlessSessionTest, TheEngineOfEachLaterSessionPlaysThroughTheSessionsSoundPlayer)
{
    ASSERT_NO_FATAL_FAILURE(keepTextForBob(QStringLiteral("hello")));

    struct Recorder : core::connect::ChatSoundPlayer
    {
        void playSound(Event event) override { events << event; }
        QList<int> events;
    } sounds;
    HeadlessSession::Options o = options(QStringLiteral("Bob-pw-2"));
    o.userName = QStringLiteral("bob@example.test");
    session = std::make_unique<HeadlessSession>(o);
    session->setSoundPlayer(&sounds);
    int received = 0;
    QObject::connect(session.get(), &HeadlessSession::messageReceived, [&] { ++received; });
    session->start();
    ASSERT_TRUE(processEventsUntil([&] { return received > 0; }, 30000));
    EXPECT_EQ(sounds.events, QList<int>{core::connect::ChatSoundPlayer::NormalMessageEvent});

    session->logout();
    ASSERT_TRUE(processEventsUntil([&] { return session->state() == HeadlessSession::State::LoggedOut; }, 15000));
}

// The memory a burst of work freed (here the message dump of a login) goes
// back to the system while the program runs on, not only at its end; the
// allocator's side is shown in FreedMemoryTest.
TEST_F(HeadlessSessionTest, FreedMemoryIsGivenBackWhileTheSessionRuns)
{
    ASSERT_NO_FATAL_FAILURE(keepTextForBob(QStringLiteral("kept for Bob")));

    kivo::test::LogCapture::instance().clear();
    const QString givenBack = QStringLiteral("Freed memory given back to the system:");
    HeadlessSession::Options o = options(QStringLiteral("Bob-pw-2"));
    o.userName = QStringLiteral("bob@example.test");
    o.freedMemoryCheckIntervalMs = 50;
    o.freedMemoryToGiveBack = 0;
    session = std::make_unique<HeadlessSession>(o);
    int received = 0;
    bool dumpFinished = false;
    QObject::connect(session.get(), &HeadlessSession::messageReceived, [&] { ++received; });
    QObject::connect(session.get(), &HeadlessSession::messageDumpFinished, [&] {
        kivo::test::LogCapture::instance().clear();
        dumpFinished = true;
    });
    session->start();
    ASSERT_TRUE(processEventsUntil([&] { return received == 1 && dumpFinished; }, 30000));
    EXPECT_TRUE(processEventsUntil([&] { return kivo::test::LogCapture::instance().contains(givenBack); }, 10000));

    session->logout();
    ASSERT_TRUE(processEventsUntil([&] { return session->state() == HeadlessSession::State::LoggedOut; }, 15000));
}

// The user's database at login: the first login creates and updates it with
// the login window's texts in order, the next one opens it; a missing key and
// a damaged file each fail the login with their message and stay on disk.
class DatabaseAtLoginTest : public HeadlessSessionTest
{
protected:
    // Logs in with a fresh session; the progress texts heard and the failure (empty when logged in).
    QString loginOnce(QStringList* texts, const QString& databasePath = QString(), const QString& databaseKey = QString(),
                      const std::function<void()>& whileLoggedIn = {})
    {
        session.reset();
        session = std::make_unique<HeadlessSession>(options());
        session->setDatabaseOptions(databasePath, databaseKey);
        if (resetHandler)
            session->setDatabaseResetHandler(resetHandler);
        QString failure;
        bool done = false;
        QObject::connect(session.get(), &HeadlessSession::databaseOpeningProgress,
                         [&](const QString& text) { *texts << text; });
        QObject::connect(session.get(), &HeadlessSession::loggedIn, [&] { done = true; });
        QObject::connect(session.get(), &HeadlessSession::loginFailed, [&](const QString& error, int) {
            failure = error.isEmpty() ? QStringLiteral("?") : error;
            done = true;
        });
        session->start();
        EXPECT_TRUE(processEventsUntil([&] { return done; }, 30000));
        if (failure.isEmpty()) {
            EXPECT_TRUE(session->database() && session->database()->isOpen());
            if (whileLoggedIn)
                whileLoggedIn();
            bool out = false;
            QObject::connect(session.get(), &HeadlessSession::loggedOut, [&] { out = true; });
            session->logout();
            EXPECT_TRUE(processEventsUntil([&] { return out; }, 20000));
        } else {
            EXPECT_FALSE(session->database());
        }
        return failure;
    }

    HeadlessSession::DatabaseResetHandler resetHandler;

    QString dataFile(const QString& name) const
    {
        return QDir(SettingsHelper::dataDirPath(QStringLiteral("u1"))).filePath(name);
    }
};

// The first login fetches what a new database lacks (key pair, configuration,
// on-call groups); the next one trusts the stored key pair the server names,
// skips the configuration of a user whose groups are stored, and drops the
// sent invitations that were accepted.
TEST_F(DatabaseAtLoginTest, FirstLoginCreatesTheDatabaseAndTheNextOpensIt)
{
    const QString upgrading = QStringLiteral("Upgrading database...");
    const QString updating = QStringLiteral("Updating database to new structure, please wait");
    const QString optimizing = QStringLiteral("Optimizing database");
    const QString configuration = QStringLiteral("Getting user's configuration");
    const auto count = [&](const char* operation) { return service.requests(QLatin1String(operation)).size(); };
    QStringList first;
    EXPECT_EQ(loginOnce(&first, QString(), QString(),
                        [&] {
                            const QSqlDatabase db = session->database()->database();
                            for (const Invitation::Status status : {Invitation::SentAccepted, Invitation::SentPending}) {
                                Invitation invitation;
                                invitation.uuid = QStringLiteral("inv-%1").arg(int(status));
                                invitation.status = status;
                                ASSERT_TRUE(InvitationDao::insert(invitation, db));
                            }
                        }),
              QString());
    EXPECT_EQ(first, (QStringList{upgrading, updating, QString(), optimizing, configuration}));
    ASSERT_TRUE(QFileInfo::exists(dataFile(QStringLiteral("kivo.db"))));
    EXPECT_EQ(count("get_key_pair"), 1);
    EXPECT_EQ(count("get_user_config"), 1);
    EXPECT_EQ(count("get_quick_messages"), 1);
    EXPECT_EQ(count("get_all_oncall_groups"), 1);
    EXPECT_EQ(count("get_paged_contacts"), 1);

    QStringList second;
    QList<Invitation> left;
    EXPECT_EQ(loginOnce(&second, QString(), QString(),
                        [&] { left = InvitationDao::selectAll(session->database()->database()); }),
              QString());
    EXPECT_EQ(second, (QStringList{upgrading, updating, QString(), optimizing}));
    EXPECT_EQ(count("get_key_pair"), 1);
    EXPECT_EQ(count("get_user_config"), 1);
    EXPECT_EQ(count("get_quick_messages"), 2);
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().status, Invitation::SentPending);
}

// A SIP server the login reply names differently from the stored one has the
// configuration fetched again, though the user's groups are stored.
TEST_F(DatabaseAtLoginTest, AMovedSipServerFetchesTheConfigurationAgain)
{
    QStringList texts;
    ASSERT_EQ(loginOnce(&texts), QString());
    ASSERT_EQ(service.requests(QStringLiteral("get_user_config")).size(), 1);
    service.withState([&](kivo::test::ServiceState& state) {
        state.userById(QStringLiteral("u1"))->sipServerInfo =
            QVariantMap{{QStringLiteral("url"), QStringLiteral("sip2.example.test")},
                        {QStringLiteral("port"), 5060},
                        {QStringLiteral("transport"), QStringLiteral("UDP")},
                        {QStringLiteral("multi_device"), true}};
    });
    texts.clear();
    ASSERT_EQ(loginOnce(&texts, QString(), QString(),
                        [&] {
                            EXPECT_TRUE(processEventsUntil(
                                [&] { return service.requests(QStringLiteral("get_user_config")).size() == 2; },
                                10000));
                        }),
              QString());
    EXPECT_EQ(texts.last(), QStringLiteral("Getting user's configuration"));
}

// A stored key pair whose public key is not the one the server names is not
// trusted: the login fetches the server's.
TEST_F(DatabaseAtLoginTest, AStoredKeyPairTheServerDoesNotNameIsFetchedAgain)
{
    QStringList texts;
    ASSERT_EQ(loginOnce(&texts), QString());
    ASSERT_EQ(service.requests(QStringLiteral("get_key_pair")).size(), 1);
    service.withState([&](kivo::test::ServiceState& state) {
        kivo::test::TestUser* alice = state.userById(QStringLiteral("u1"));
        ASSERT_NE(alice, nullptr);
        QString error;
        ASSERT_TRUE(kivo::test::ServiceState::makeKeyPair(QStringLiteral("Alice-pw-1"), &alice->publicKey,
                                                          &alice->privateKey, &error))
            << error.toStdString();
    });
    texts.clear();
    ASSERT_EQ(loginOnce(&texts), QString());
    EXPECT_EQ(service.requests(QStringLiteral("get_key_pair")).size(), 2);
}

TEST_F(DatabaseAtLoginTest, AMissingKeyOrADamagedFileFailsTheLoginAndKeepsTheFiles)
{
    QStringList texts;
    ASSERT_EQ(loginOnce(&texts), QString());
    const QString database = dataFile(QStringLiteral("kivo.db"));
    const QString keys = dataFile(QStringLiteral("keys"));

    // Without its key the file is never opened, and no new key replaces the old one.
    const QString aside = home.filePath(QStringLiteral("keys-aside"));
    ASSERT_TRUE(QDir().rename(keys, aside));
    QFile file(database);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    texts.clear();
    const QString missing = loginOnce(&texts);
    EXPECT_TRUE(missing.startsWith(QStringLiteral("The database key of this user is missing\nPath: ")))
        << missing.toStdString();
    EXPECT_TRUE(texts.isEmpty());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    file.close();

    // With the key back but the file damaged: the open fails, the file stays.
    QDir(keys).removeRecursively();
    ASSERT_TRUE(QDir().rename(aside, keys));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QByteArray damaged(8192, '\x5a');
    file.write(damaged);
    file.close();
    texts.clear();
    const QString broken = loginOnce(&texts);
    EXPECT_TRUE(broken.startsWith(QStringLiteral("Cannot open the database"))) << broken.toStdString();
    EXPECT_TRUE(broken.contains(QStringLiteral("\nPath: ") + database));
    EXPECT_EQ(texts.value(0), QStringLiteral("Upgrading database..."));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), damaged);
}

// A database that cannot be opened is offered for a reset: the answer decides
// between a new database, the restart advice and the deletion's failure.
TEST_F(DatabaseAtLoginTest, TheResetQuestionDecidesWhatFollowsADamagedFile)
{
    QStringList texts;
    ASSERT_EQ(loginOnce(&texts), QString());
    const QString database = dataFile(QStringLiteral("kivo.db"));
    const QByteArray damaged(8192, '\x5a');
    const auto damage = [&] {
        QFile file(database);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
    };
    struct Case
    {
        HeadlessSession::DatabaseReset answer;
        QString failureStart;
    };
    const QList<Case> cases{
        {HeadlessSession::DatabaseReset::Declined, QStringLiteral("Cannot open the database")},
        {HeadlessSession::DatabaseReset::NotReset, QStringLiteral("Cannot move the database file aside")},
        {HeadlessSession::DatabaseReset::Reset, QString()},
    };
    for (const Case& c : cases) {
        damage();
        QStringList questions;
        resetHandler = [&](const QString& path, const QString& question) {
            EXPECT_EQ(path, database);
            questions << question;
            if (c.answer == HeadlessSession::DatabaseReset::Reset) {
                EXPECT_TRUE(QFile::remove(database));
            }
            return c.answer;
        };
        texts.clear();
        const QString failure = loginOnce(&texts);
        ASSERT_EQ(questions.size(), 1);
        EXPECT_TRUE(questions.first().startsWith(QStringLiteral("Cannot open the database")));
        EXPECT_TRUE(questions.first().endsWith(QStringLiteral("\nPath: ") + database +
                                               QStringLiteral("\n\nDo you want to reset the database?")))
            << questions.first().toStdString();
        EXPECT_TRUE(failure.startsWith(c.failureStart)) << failure.toStdString();
        QFile file(database);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        if (c.answer == HeadlessSession::DatabaseReset::Declined) {
            EXPECT_TRUE(failure.endsWith(QStringLiteral("\nRestart computer and try again.\n"
                                                        "If this error persists please reinstall the application.")));
            EXPECT_FALSE(failure.contains(QStringLiteral("reset")));
        }
        // Only the reset replaces the damaged file, with a new database.
        EXPECT_EQ(file.readAll() == damaged, c.answer != HeadlessSession::DatabaseReset::Reset);
    }
}

// "--db-path" with "--db-key plain": that one file, unencrypted, and no key made.
TEST_F(DatabaseAtLoginTest, APlainDatabaseAtAGivenPath)
{
    const QString path = home.filePath(QStringLiteral("shared/one.db"));
    QStringList texts;
    ASSERT_EQ(loginOnce(&texts, path, QStringLiteral("plain")), QString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.read(15), QByteArrayLiteral("SQLite format 3"));
    EXPECT_FALSE(QFileInfo::exists(dataFile(QStringLiteral("kivo.db"))));
    EXPECT_FALSE(QFileInfo::exists(DatabaseKeyStore::keyPath(dataFile(QStringLiteral("keys")))));
}

} // namespace

// The login window's request: the name trimmed, one session per user name
// whatever its case, a second request ignored while one runs; the failure as
// the service told it; remember-me stored at the start; a password reset
// forgets the user's keys only once the server took it.
class NetworkLoginTest : public HeadlessSessionTest
{
protected:
    struct Heard
    {
        QStringList failures;
        int loggedIn = 0;
        int networkError = -1;
        int errorCode = -1;
    };

    // A new session whose login outcome is heard in `heard`.
    void makeSession(const QString& password = QStringLiteral("Alice-pw-1"))
    {
        session = std::make_unique<HeadlessSession>(options(password));
        listen(&heard);
    }

    static HeadlessSession::LoginRequest request(const QString& userName, const QString& password)
    {
        HeadlessSession::LoginRequest r;
        r.userName = userName;
        r.password = password;
        return r;
    }

    void listen(Heard* heard)
    {
        QObject::connect(session.get(), &HeadlessSession::loginFailure,
                         [heard](const QString& message, int networkError, int errorCode, const QVariantMap&) {
                             heard->failures << message;
                             heard->networkError = networkError;
                             heard->errorCode = errorCode;
                         });
        QObject::connect(session.get(), &HeadlessSession::loggedIn, [heard] { ++heard->loggedIn; });
    }

    void logOut()
    {
        session->logout();
        ASSERT_TRUE(processEventsUntil([&] { return session->state() == HeadlessSession::State::LoggedOut; }, 20000));
    }

    // A chat message from Bob to Alice that the service kept for her (the
    // uuid doubles as the SIP Call-ID), as the paged download hands it out.
    // Bob's chat to Alice as the service keeps it: sealed for her, as it came.
    void keepMessageFromBob(const QString& uuid, const QString& text)
    {
        keepItemFromBob(uuid, sealedForAlice(chatFromBob(uuid, text)), {},
                        QStringLiteral("application/octet-stream"));
    }

    static QString chatFromBob(const QString& uuid, const QString& text,
                               const QString& from = QStringLiteral("u2"),
                               const QString& conversationUuid = QStringLiteral("conv-kept-bob"))
    {
        core::connect::ChatMessage message;
        message.fromUserId = from;
        message.toUserId = QStringLiteral("u1");
        message.text = text;
        message.metadata.uuid = uuid;
        Conversation conversation;
        conversation.conversationUuid = conversationUuid;
        return core::connect::ChatEnvelope::chatBody(
            core::connect::ChatEnvelope::chatData(message, conversation, QDateTime::currentDateTimeUtc(), 0));
    }

    // A body sealed with Alice's public key, as a peer sends it to her.
    QString sealedForAlice(const QString& body)
    {
        QString key;
        service.withState(
            [&](kivo::test::ServiceState& state) { key = state.userById(QStringLiteral("u1"))->publicKey; });
        std::string sealed;
        EXPECT_TRUE(core::Crypto::encryptWithKeyToBase64(body.toStdString(), key.toStdString(), &sealed));
        return QString::fromStdString(sealed);
    }

    // Any body from Bob to Alice that the service kept, with the "X-"
    // headers Bob wrote (a kept item holds them all).
    void keepItemFromBob(const QString& uuid, const QString& body, const QVariantMap& headers = {},
                         const QString& contentType = QStringLiteral("text/plain"))
    {
        keepItemFrom(QStringLiteral("sip:u2@") + kamailio->domain(), uuid, body, headers, contentType);
    }

    // Any item the service kept for Alice, from any address, with any headers.
    void keepItemFrom(const QString& from, const QString& uuid, const QString& body,
                      const QVariantMap& headers = {},
                      const QString& contentType = QStringLiteral("text/plain"))
    {
        QVariantMap item{{QStringLiteral("callid"), uuid},
                         {QStringLiteral("from"), from},
                         {QStringLiteral("to"), QStringLiteral("sip:u1@") + kamailio->domain()},
                         {QStringLiteral("body"), body},
                         {QStringLiteral("Content-Type"), contentType}};
        item.insert(headers);
        service.withState([&](kivo::test::ServiceState& state) {
            state.keepItem(QStringLiteral("u1"), QStringLiteral("secure_messages"), item);
        });
    }

    Heard heard;

    static QVariant setting(const QString& key)
    {
        QSettings settings;
        settings.beginGroup(QStringLiteral("KivoApplication"));
        return settings.value(key);
    }
};

TEST_F(NetworkLoginTest, ACaseVariantOfASignedInUserIsRefusedWithoutARequest)
{
    InterprocessMutex other;
    ASSERT_TRUE(other.open(HeadlessSession::userSessionMutexName(QStringLiteral("alice@example.test"))));
    makeSession();
    const HeadlessSession::LoginRequest request =
        NetworkLoginTest::request(QStringLiteral("  ALICE@Example.TEST \t"), QStringLiteral("Alice-pw-1"));
    EXPECT_TRUE(session->login(request));
    ASSERT_TRUE(processEventsUntil([&] { return !heard.failures.isEmpty(); }, 5000));
    EXPECT_EQ(heard.failures, QStringList{QStringLiteral(
                                  "You are already logged in as ALICE@Example.TEST in another instance of the "
                                  "application.")});
    EXPECT_EQ(heard.networkError, 0);
    EXPECT_EQ(heard.errorCode, 0);
    EXPECT_EQ(session->state(), HeadlessSession::State::Idle);
    EXPECT_TRUE(service.requests(QStringLiteral("login")).isEmpty());

    // Released by the other holder: the trimmed name logs in, and now holds
    // the lock against every case variant.
    other.close();
    EXPECT_TRUE(session->login(request));
    // A second click while the first request runs does nothing.
    EXPECT_FALSE(session->login(request));
    ASSERT_TRUE(processEventsUntil([&] { return heard.loggedIn > 0 || heard.failures.size() > 1; }, 30000));
    ASSERT_EQ(heard.loggedIn, 1) << heard.failures.join('|').toStdString();
    EXPECT_EQ(service.requests(QStringLiteral("login")).size(), 1);
    EXPECT_EQ(session->options().userName, QStringLiteral("ALICE@Example.TEST"));
    EXPECT_FALSE(other.open(HeadlessSession::userSessionMutexName(QStringLiteral("Alice@EXAMPLE.test"))));
    logOut();
    EXPECT_FALSE(session->holdsUserSessionMutex());
    EXPECT_TRUE(other.open(HeadlessSession::userSessionMutexName(QStringLiteral("alice@example.test"))));
}

TEST_F(NetworkLoginTest, TheLoginCarriesTheWindowsChoicesAndAFailureHowTheServiceToldIt)
{
    makeSession(QStringLiteral("wrong"));
    HeadlessSession::LoginRequest request =
        NetworkLoginTest::request(QStringLiteral("alice@example.test"), QStringLiteral("wrong"));
    request.rememberMe = true;
    request.minimizeAfterLogin = true;
    session->setLoginOptions(false, true, false);
    session->login(request);
    ASSERT_TRUE(processEventsUntil([&] { return !heard.failures.isEmpty(); }, 20000));
    EXPECT_EQ(heard.networkError, 0);
    EXPECT_EQ(heard.errorCode, 100);
    EXPECT_FALSE(session->holdsUserSessionMutex());
    const auto logins = service.requests(QStringLiteral("login"));
    ASSERT_EQ(logins.size(), 1);
    const QVariantMap data = logins.first().data;
    EXPECT_EQ(data.value(QStringLiteral("app_version")).toInt(), 88);
    EXPECT_EQ(data.value(QStringLiteral("shared_computer_or_terminal_server")), QVariant(true));
    EXPECT_EQ(data.value(QStringLiteral("remember_me")), QVariant(true));
    EXPECT_EQ(data.value(QStringLiteral("minimize_after_login")), QVariant(true));
}

TEST_F(NetworkLoginTest, TheSessionStartStoresRememberMeAsTheServerAllows)
{
    makeSession();
    HeadlessSession::LoginRequest request =
        NetworkLoginTest::request(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1"));
    request.rememberMe = true;
    session->login(request);
    ASSERT_TRUE(processEventsUntil([&] { return heard.loggedIn > 0 || !heard.failures.isEmpty(); }, 30000));
    ASSERT_EQ(heard.loggedIn, 1);
    // The test service's default policy does not allow remembering.
    EXPECT_FALSE(setting(QStringLiteral("allowRememberMe")).toBool());
    EXPECT_FALSE(setting(QStringLiteral("userId")).isValid());
    EXPECT_TRUE(setting(QStringLiteral("userIdList")).toStringList().isEmpty());
    logOut();
}

// "--disable-kivostor" and "--disable-sip": the session is built, the engine
// told that nothing is archived, and SIP never starts.
TEST_F(NetworkLoginTest, WithoutArchiveAndSipTheSessionStartsWithoutThem)
{
    makeSession();
    session->setSessionStartOptions(true, false, QString());
    session->setSipServerOptions(session->options().sipServer, false, true);
    session->start();
    ASSERT_TRUE(processEventsUntil([&] { return heard.loggedIn > 0 || !heard.failures.isEmpty(); }, 30000));
    ASSERT_EQ(heard.loggedIn, 1) << heard.failures.join('|').toStdString();
    ASSERT_TRUE(session->engine());
    EXPECT_FALSE(session->engine()->isKivoStorEnabled());
    EXPECT_FALSE(session->kivoStorClient());
    ASSERT_TRUE(session->sip());
    EXPECT_FALSE(session->sip()->isStarted());
    EXPECT_TRUE(serviceSip->registrations().isEmpty());
    // Kept messages go into the SIP layer's receive path, which is not set up.
    EXPECT_TRUE(service.requests(QStringLiteral("get_paged_secure_messages")).isEmpty());
    logOut();
}

// A change notification the session did not finish stays stored; the next
// session's start takes it up.
TEST_F(NetworkLoginTest, AChangeNotificationLeftByOneSessionIsCarriedOutByTheNext)
{
    makeSession();
    session->setSipServerOptions(session->options().sipServer, false, true);
    session->start();
    ASSERT_TRUE(processEventsUntil([&] { return heard.loggedIn == 1; }, 30000)) << heard.failures.join('|').toStdString();
    ASSERT_TRUE(session->changeNotificationProcessor());
    service.addFault(QStringLiteral("get_presence_status"), kivo::test::Fault::hold());
    session->changeNotificationProcessor()->onSipMessage(
        R"({"Type":"a2a","Command":"change-notification","Subject":"presence","Data":{"kivo_id":"u2"}})");
    ASSERT_TRUE(processEventsUntil([&] { return service.requestCount(QStringLiteral("get_presence_status")) == 1; },
                                   10000));
    logOut();
    EXPECT_EQ(session->changeNotificationProcessor(), nullptr);

    session->start();
    ASSERT_TRUE(processEventsUntil([&] { return heard.loggedIn == 2; }, 30000)) << heard.failures.join('|').toStdString();
    EXPECT_TRUE(processEventsUntil(
        [&] {
            return service.requestCount(QStringLiteral("get_presence_status")) == 2 &&
                   kx::ChangeNotificationDao::selectAll(*KxDatabase::database()).empty();
        },
        10000));
    logOut();
}

TEST_F(NetworkLoginTest, APasswordResetForgetsTheUsersKeysOnlyOnceTheServerTookIt)
{
    const QString keys = SettingsHelper::dataDirPath(QStringLiteral("u1"), {QStringLiteral("keys")});
    for (const char* name : {"private_key", "public_key"}) {
        QFile file(QDir(keys).filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old key");
    }
    {
        QSettings settings;
        settings.beginGroup(QStringLiteral("KivoApplication"));
        settings.setValue(QStringLiteral("lastNetworkLoginEmail"), QStringLiteral("alice@example.test"));
        settings.setValue(QStringLiteral("lastNetworkLoginKivoId"), QStringLiteral("u1"));
    }
    session = std::make_unique<HeadlessSession>(options());
    QList<bool> results;
    QStringList messages;
    QObject::connect(session.get(), &HeadlessSession::passwordResetFinished,
                     [&](bool ok, const QString& message) {
                         results << ok;
                         messages << message;
                     });

    // Refused by the server: nothing is forgotten.
    session->requestPasswordReset(QStringLiteral("nobody@example.test"));
    ASSERT_TRUE(processEventsUntil([&] { return results.size() == 1; }, 20000));
    EXPECT_FALSE(results.at(0));
    EXPECT_TRUE(QFile::exists(QDir(keys).filePath(QStringLiteral("private_key"))));
    EXPECT_EQ(setting(QStringLiteral("lastNetworkLoginEmail")).toString(), QStringLiteral("alice@example.test"));

    session->requestPasswordReset(QStringLiteral(" alice@example.test "));
    ASSERT_TRUE(processEventsUntil([&] { return results.size() == 2; }, 20000));
    EXPECT_TRUE(results.at(1)) << messages.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(QFile::exists(QDir(keys).filePath(QStringLiteral("private_key"))));
    EXPECT_FALSE(QFile::exists(QDir(keys).filePath(QStringLiteral("public_key"))));
    EXPECT_FALSE(setting(QStringLiteral("lastNetworkLoginEmail")).isValid());
    EXPECT_EQ(setting(QStringLiteral("userId")).toString(), QStringLiteral("alice@example.test"));
}

// The settings window asks the web client for a reset itself and tells the
// answer itself: the session answers only the reset it asked for, so the
// program does not tell the same answer again from its login window.
TEST_F(NetworkLoginTest, APasswordResetAskedOfTheWebClientItselfIsNotAnsweredByTheSession)
{
    session = std::make_unique<HeadlessSession>(options());
    session->initializePerSessionObjects();
    int webAnswers = 0;
    QObject::connect(session->webClient(), &WebClient::passwordResetFinished, [&] { ++webAnswers; });
    QList<bool> results;
    QObject::connect(session.get(), &HeadlessSession::passwordResetFinished,
                     [&](bool ok, const QString&) { results << ok; });

    session->webClient()->resetPassword(QStringLiteral("alice@example.test"));
    ASSERT_TRUE(processEventsUntil([&] { return webAnswers == 1; }, 20000));
    // The session hears the web client through a queued call.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(results.isEmpty());

    // Its own request is still answered, once.
    session->requestPasswordReset(QStringLiteral("alice@example.test"));
    ASSERT_TRUE(processEventsUntil([&] { return webAnswers == 2; }, 20000));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(results, QList<bool>{true});
}

// What the server kept while SIP could not reach the user comes through the
// web's paged download into the session's SIP layer and chat engine, once;
// after the session the download hands nothing to it. A chat kept in clear
// is refused there as it would be over SIP: only the sealed one arrives.
TEST_F(NetworkLoginTest, AMessageKeptOnTheServerReachesTheEngineThroughThePagedDownload)
{
    makeSession();
    bool registered = false;
    QStringList received;
    QObject::connect(session.get(), &HeadlessSession::registrationChanged,
                     [&](bool r, int) { registered = r; });
    QObject::connect(session.get(), &HeadlessSession::messageReceived,
                     [&](const core::connect::ChatMessage& message, const QString&) { received << message.text; });
    session->start();
    ASSERT_TRUE(processEventsUntil([&] { return registered || !heard.failures.isEmpty(); }, 30000));
    ASSERT_TRUE(registered) << heard.failures.join('|').toStdString();

    keepItemFromBob(QStringLiteral("kept-clear"),
                    chatFromBob(QStringLiteral("kept-clear"), QStringLiteral("kept in clear")));
    keepMessageFromBob(QStringLiteral("kept-1"), QStringLiteral("kept while you were away"));

    kx::web::GetPagedSecureMessagesWebService download(session->webClient());
    int done = 0;
    download.call(false, [&](const kx::web::KivoWebError& error, int count) {
        ++done;
        EXPECT_TRUE(error.isSuccess()) << error.toString();
        EXPECT_EQ(count, 2);
    });
    ASSERT_TRUE(processEventsUntil([&] { return done > 0 && !received.isEmpty(); }, 20000)) << done;
    // The items reach the SIP layer in the order they were kept.
    EXPECT_EQ(received, QStringList{QStringLiteral("kept while you were away")});
    EXPECT_FALSE(core::connect::DBHelperConversation::getMessageWithUuid(QStringLiteral("kept-clear"),
                                                                         session->database()->database()));

    logOut();
    EXPECT_EQ(kx::web::GetPagedMessagesBaseWebService::receiver(), nullptr);
}

// A kept item from another domain is nobody of the service's: not the
// service (its logout and its change of the login credentials do nothing),
// not the user (her own address there stores nothing as sent by her) and
// not a colleague (Bob's user part there is not Bob). Each is refused; the
// sealed chat from Bob kept after them arrives.
TEST_F(NetworkLoginTest, KeptItemsOfAnotherDomainAreNobodysAndChangeNothing)
{
    const QString evil = QStringLiteral("@evil.test");
    struct Row
    {
        const char* uuid;
        QString from;
        QString body;
        QString contentType;
    };
    const QString clear = QStringLiteral("text/plain");
    const QString sealed = QStringLiteral("application/octet-stream");
    const Row rows[] = {
        {"evil-logout", QStringLiteral("sip:notifier") + evil,
         QStringLiteral(R"({"Message":{"Type":"a2a","Command":"change-notification","Subject":"logout",)"
                        R"("Data":{"kivo_id":"u1"}}})"),
         clear},
        {"evil-credentials", QStringLiteral("sip:notifier") + evil,
         QStringLiteral(R"({"Message":{"Type":"a2a","Command":"change-notification",)"
                        R"("Subject":"login_credentials","Data":{"kivo_id":"u1",)"
                        R"("email":"mallory@example.test","pubkey_md5":"0"}}})"),
         clear},
        {"evil-self", QStringLiteral("<sip:u1") + evil + QLatin1Char('>'), QString(), sealed},
        {"evil-bob", QStringLiteral("\"Bob\" <sip:u2") + evil + QLatin1Char('>'), QString(), sealed},
    };
    for (const Row& row : rows) {
        const QString uuid = QString::fromLatin1(row.uuid);
        const QString body =
            row.body.isEmpty()
                ? sealedForAlice(chatFromBob(uuid, QStringLiteral("forged"),
                                             uuid == QLatin1String("evil-self") ? QStringLiteral("u1")
                                                                                : QStringLiteral("u2")))
                : row.body;
        keepItemFrom(row.from, uuid, body, {}, row.contentType);
    }
    keepMessageFromBob(QStringLiteral("kept-after"), QStringLiteral("after the refused ones"));

    makeSession();
    QStringList received;
    QObject::connect(
        session.get(), &HeadlessSession::messageReceived,
        [&](const core::connect::ChatMessage& message, const QString&) { received << message.text; });
    session->start();
    ASSERT_TRUE(processEventsUntil([&] { return !received.isEmpty() || !heard.failures.isEmpty(); }, 30000))
        << heard.failures.join('|').toStdString();
    EXPECT_EQ(received, QStringList{QStringLiteral("after the refused ones")});
    // A logout would come from the notification's processing, off this turn.
    EXPECT_FALSE(
        processEventsUntil([&] { return session->state() != HeadlessSession::State::LoggedIn; }, 2000));
    EXPECT_EQ(heard.loggedIn, 1);
    const QString keys = SettingsHelper::dataDirPath(QStringLiteral("u1"), {QStringLiteral("keys")});
    EXPECT_TRUE(QFile::exists(QDir(keys).filePath(QStringLiteral("private_key"))));
    for (const Row& row : rows)
        EXPECT_FALSE(core::connect::DBHelperConversation::getMessageWithUuid(QString::fromLatin1(row.uuid),
                                                                             session->database()->database()))
            << row.uuid;
    logOut();
}

// Bob's messages kept on the server hold every "X-" header he wrote. His
// "X-sender: notifier" makes none of them the service's word: a logout and
// a change of the login credentials among them do nothing, and the session
// stays signed in with its saved login while his chat after them arrives.
TEST_F(NetworkLoginTest, AColleaguesKeptMessageNamingTheServiceChangesNothing)
{
    const QVariantMap asService{{QStringLiteral("X-sender"), QStringLiteral("notifier")}};
    keepItemFromBob(
        QStringLiteral("kept-logout"),
        QStringLiteral(R"({"Message":{"Type":"a2a","Command":"change-notification","Subject":"logout",)"
                       R"("Data":{"kivo_id":"u1"}}})"),
        asService);
    keepItemFromBob(QStringLiteral("kept-credentials"),
                    QStringLiteral(R"({"Message":{"Type":"a2a","Command":"change-notification",)"
                                   R"("Subject":"login_credentials","Data":{"kivo_id":"u1",)"
                                   R"("email":"mallory@example.test","pubkey_md5":"0"}}})"),
                    asService);
    keepMessageFromBob(QStringLiteral("kept-after"), QStringLiteral("after the forged ones"));

    makeSession();
    QStringList received;
    QObject::connect(
        session.get(), &HeadlessSession::messageReceived,
        [&](const core::connect::ChatMessage& message, const QString&) { received << message.text; });
    session->start();
    ASSERT_TRUE(processEventsUntil([&] { return !received.isEmpty() || !heard.failures.isEmpty(); }, 30000))
        << heard.failures.join('|').toStdString();
    EXPECT_EQ(received, QStringList{QStringLiteral("after the forged ones")});
    // A logout would come from the notification's processing, off this turn.
    EXPECT_FALSE(
        processEventsUntil([&] { return session->state() != HeadlessSession::State::LoggedIn; }, 2000));
    EXPECT_EQ(heard.loggedIn, 1);
    const QString keys = SettingsHelper::dataDirPath(QStringLiteral("u1"), {QStringLiteral("keys")});
    EXPECT_TRUE(QFile::exists(QDir(keys).filePath(QStringLiteral("private_key"))));
    logOut();
}

// Bob's messages kept on the server are read by the header map of a MESSAGE
// from the stack: a broadcast in clear marked in another letter case is the
// broadcast the membership rule let in, and is stored as one; one marked
// and unmarked, or a message with two lifetimes, is refused whole and
// nothing of it is stored.
TEST_F(NetworkLoginTest, KeptHeadersAreReadAsTheLivePathReadsThem)
{
    const QString created = QStringLiteral("at=%1").arg(QDateTime::currentSecsSinceEpoch() - 120);
    struct Row
    {
        const char* uuid;
        QVariantMap headers;
        bool sealed;
        int broadcastType; // -1: refused
    };
    const Row rows[] = {
        {"kept-broadcast-capitals",
         {{QStringLiteral("X-Group-Broadcast"), QStringLiteral("yes")}},
         false,
         Conversation::ReceivedBroadcast},
        {"kept-broadcast-small",
         {{QStringLiteral("x-group-broadcast"), QStringLiteral(" yes")}},
         false,
         Conversation::ReceivedBroadcast},
        {"kept-broadcast-twice",
         {{QStringLiteral("X-Group-Broadcast"), QStringLiteral("yes")},
          {QStringLiteral("X-group-broadcast"), QStringLiteral("no")}},
         false,
         -1},
        {"kept-two-lifetimes",
         {{QStringLiteral("X-Msg-Control"), QStringLiteral("none")},
          {QStringLiteral("X-msg-control"), QStringLiteral("expires=1")},
          {QStringLiteral("X-created"), created}},
         true,
         -1},
    };
    for (const Row& row : rows) {
        const QString uuid = QString::fromLatin1(row.uuid);
        const QString chat = chatFromBob(uuid, uuid, QStringLiteral("u2"), uuid);
        keepItemFromBob(uuid, row.sealed ? sealedForAlice(chat) : chat, row.headers,
                        row.sealed ? QStringLiteral("application/octet-stream")
                                   : QStringLiteral("text/plain"));
    }
    keepMessageFromBob(QStringLiteral("kept-after"), QStringLiteral("after the kept ones"));

    makeSession();
    QStringList received;
    QObject::connect(
        session.get(), &HeadlessSession::messageReceived,
        [&](const core::connect::ChatMessage& message, const QString&) { received << message.text; });
    session->start();
    ASSERT_TRUE(processEventsUntil(
        [&] { return received.contains(QStringLiteral("after the kept ones")) || !heard.failures.isEmpty(); },
        30000))
        << heard.failures.join('|').toStdString();
    const QSqlDatabase db = session->database()->database();
    for (const Row& row : rows) {
        const core::connect::ChatMessagePtr message =
            core::connect::DBHelperConversation::getMessageWithUuid(QString::fromLatin1(row.uuid), db);
        if (row.broadcastType < 0) {
            EXPECT_FALSE(message) << row.uuid;
            continue;
        }
        if (!message) {
            ADD_FAILURE() << row.uuid << " is not stored";
            continue;
        }
        EXPECT_EQ(
            int(ConversationDao::selectOneBy(ConversationDao::Id, message->conversationId, db).broadcastType),
            row.broadcastType)
            << row.uuid;
    }
    logOut();
}

// Messages the server kept for the user before the login are downloaded page
// by page once the session has started, without anybody asking, and stored;
// then the statuses and change notifications are asked for. A second login
// downloads again, tells the server its database is no longer empty and
// stores nothing twice.
TEST_F(NetworkLoginTest, MessagesKeptBeforeTheLoginAreDownloadedPageByPageAndStoredOnce)
{
    const int defaultPerPage = kx::web::GetPagedMessagesBaseWebService::defaultPerPage();
    kx::web::GetPagedMessagesBaseWebService::setDefaultPerPage(2);
    const auto restorePerPage = std::shared_ptr<void>(
        nullptr, [=](void*) { kx::web::GetPagedMessagesBaseWebService::setDefaultPerPage(defaultPerPage); });
    const QStringList uuids{QStringLiteral("kept-a"), QStringLiteral("kept-b"), QStringLiteral("kept-c")};
    const QStringList texts{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")};
    for (int i = 0; i < uuids.size(); ++i)
        keepMessageFromBob(uuids.at(i), texts.at(i));

    QStringList received;
    QList<bool> downloads;
    const auto startSession = [&] {
        makeSession();
        QObject::connect(session.get(), &HeadlessSession::messageReceived,
                         [&](const core::connect::ChatMessage& message, const QString&) { received << message.text; });
        QObject::connect(session.get(), &HeadlessSession::keptTrafficDownloadFinished,
                         [&](bool error) { downloads << error; });
        session->start();
    };
    startSession();
    ASSERT_TRUE(processEventsUntil([&] { return !downloads.isEmpty() || !heard.failures.isEmpty(); }, 30000));
    ASSERT_EQ(heard.loggedIn, 1) << heard.failures.join('|').toStdString();
    EXPECT_EQ(downloads, QList<bool>{false});
    // The pages' messages are handed to the SIP layer off the download's
    // own steps: they may still be on their way when it ends.
    ASSERT_TRUE(processEventsUntil([&] { return received.size() >= texts.size(); }, 20000))
        << received.join('|').toStdString();
    EXPECT_EQ(received, texts);
    for (const QString& uuid : uuids)
        EXPECT_TRUE(core::connect::DBHelperConversation::getMessageWithUuid(uuid, session->database()->database()))
            << uuid.toStdString();

    // Two full pages, then the empty one that ends the download.
    const QList<kivo::test::HttpRequest> pages = service.requests(QStringLiteral("get_paged_secure_messages"));
    ASSERT_EQ(pages.size(), 3);
    EXPECT_EQ(pages.at(0).data.value(QStringLiteral("empty_db")), QVariant(true));
    EXPECT_FALSE(pages.at(0).data.contains(QStringLiteral("msg_marker")));
    EXPECT_EQ(pages.at(0).data.value(QStringLiteral("per_page")).toInt(), 2);
    EXPECT_EQ(pages.at(1).data.value(QStringLiteral("empty_db")), QVariant(false));
    EXPECT_EQ(pages.at(1).data.value(QStringLiteral("msg_marker")).toString(), QStringLiteral("2"));
    EXPECT_EQ(pages.at(2).data.value(QStringLiteral("msg_marker")).toString(), QStringLiteral("3"));
    EXPECT_EQ(service.requests(QStringLiteral("get_paged_secure_message_statuses")).size(), 1);
    EXPECT_EQ(service.requests(QStringLiteral("get_paged_change_notifications")).size(), 1);

    logOut();
    session.reset();
    heard = Heard();
    startSession();
    ASSERT_TRUE(processEventsUntil([&] { return downloads.size() == 2 || !heard.failures.isEmpty(); }, 30000));
    ASSERT_EQ(heard.loggedIn, 1) << heard.failures.join('|').toStdString();
    EXPECT_FALSE(downloads.at(1));
    const QList<kivo::test::HttpRequest> again = service.requests(QStringLiteral("get_paged_secure_messages"));
    ASSERT_EQ(again.size(), 6);
    EXPECT_EQ(again.at(3).data.value(QStringLiteral("empty_db")), QVariant(false));
    // The download ends only after its pages were handed to the SIP layer;
    // whatever of them is still queued there runs before this marker.
    bool flushed = false;
    QMetaObject::invokeMethod(session->sip(), [&] { flushed = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(processEventsUntil([&] { return flushed; }, 20000));
    EXPECT_EQ(received, texts);
    EXPECT_EQ(core::connect::DBHelperConversation::getMessagesCount(session->database()->database()), 3);
}

// The offline login: the login data saved at a network login opens again with
// the password on the same calendar day, without one request to the server,
// and not on the next day; a wrong password falls through to the server.
class OfflineLoginTest : public NetworkLoginTest
{
protected:
    // A session on the test's clock, SIP left out: only the web matters here.
    void makeClockedSession(const QString& password = QStringLiteral("Alice-pw-1"))
    {
        heard = Heard();
        makeSession(password);
        session->setClock([this] { return now; });
        session->setSipServerOptions(session->options().sipServer, false, true);
    }

    // Logs in and waits for the outcome; true when the session started.
    bool logIn(const QString& password)
    {
        session->login(request(QStringLiteral("alice@example.test"), password));
        const bool done =
            processEventsUntil([&] { return heard.loggedIn > 0 || !heard.failures.isEmpty(); }, 30000);
        return done && heard.loggedIn > 0;
    }

    QDateTime now = QDateTime(QDate::currentDate(), QTime(9, 0));
};

TEST_F(OfflineLoginTest, TheSavedLoginOpensTheSameDayWithoutTheServerAndNotTheNext)
{
    makeClockedSession();
    ASSERT_TRUE(logIn(QStringLiteral("Alice-pw-1"))) << heard.failures.join('|').toStdString();
    EXPECT_EQ(setting(QStringLiteral("lastNetworkLoginEmail")).toString(), QStringLiteral("alice@example.test"));
    EXPECT_EQ(setting(QStringLiteral("lastNetworkLoginKivoId")).toString(), QStringLiteral("u1"));
    EXPECT_EQ(setting(QStringLiteral("lastNetworkLoginTime")).toDateTime(), now);
    const QByteArray saved = setting(QStringLiteral("lastNetworkLoginUserInfo")).toByteArray();
    ASSERT_FALSE(saved.isEmpty());
    // Password and API key are in it, never in clear, in a file for the user alone.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFileInfo(QSettings().fileName()).permissions() & others, QFileDevice::Permissions());
    EXPECT_FALSE(saved.contains("Alice-pw-1"));
    EXPECT_FALSE(saved.contains(session->webClient()->apiKey().toUtf8()));
    const QString apiKey = session->webClient()->apiKey();
    // A presence the server took saves the data again, as does a new configuration.
    now = now.addSecs(600);
    session->webClient()->setPresenceStatus(KivoUser::Away, QStringLiteral("back soon"), QString(), true);
    EXPECT_TRUE(processEventsUntil(
        [&] { return setting(QStringLiteral("lastNetworkLoginTime")).toDateTime() == now; }, 10000));
    now = now.addSecs(600);
    session->webClient()->getUserConfig(false, false);
    EXPECT_TRUE(processEventsUntil(
        [&] { return setting(QStringLiteral("lastNetworkLoginTime")).toDateTime() == now; }, 10000));
    // The program ends without a logout: the saved login stays.
    session.reset();

    // Later the same day: no login and no key request; the device status is
    // asked for, so that a lock or wipe order given meanwhile is heard (the
    // database's own fetches, quick messages and the like, go as at every login).
    now = now.addSecs(6 * 3600);
    const int requestsBefore = service.requests().size();
    const int statusesBefore = service.requests(QStringLiteral("get_device_status")).size();
    makeClockedSession();
    ASSERT_TRUE(logIn(QStringLiteral("Alice-pw-1"))) << heard.failures.join('|').toStdString();
    EXPECT_TRUE(processEventsUntil(
        [&] { return service.requests(QStringLiteral("get_device_status")).size() == statusesBefore + 1; }, 10000));
    QStringList operations;
    for (const auto& r : service.requests().mid(requestsBefore))
        operations << r.operation;
    for (const char* operation : {"login", "get_key_pair", "get_user_config"})
        EXPECT_FALSE(operations.contains(QLatin1String(operation))) << operations.join(' ').toStdString();
    EXPECT_EQ(session->kivoId(), QStringLiteral("u1"));
    EXPECT_EQ(session->webClient()->credentials().kivoId, QStringLiteral("u1"));
    EXPECT_EQ(session->webClient()->apiKey(), apiKey);
    ASSERT_TRUE(session->database());
    EXPECT_TRUE(session->database()->isOpen());
    ASSERT_TRUE(session->engine());
    session.reset();

    // A wrong password does not open the saved data: the server judges it.
    makeClockedSession(QStringLiteral("wrong"));
    EXPECT_FALSE(logIn(QStringLiteral("wrong")));
    EXPECT_EQ(heard.errorCode, 100);
    EXPECT_EQ(service.requests(QStringLiteral("login")).size(), 2);
    EXPECT_EQ(LoginLockout::failedLoginAttemptCount(), 1);
    session.reset();

    // The server unreachable: the same day still works...
    service.stop();
    now = QDateTime(now.date(), QTime(23, 59));
    makeClockedSession();
    ASSERT_TRUE(logIn(QStringLiteral("Alice-pw-1"))) << heard.failures.join('|').toStdString();
    EXPECT_EQ(LoginLockout::failedLoginAttemptCount(), 0);
    session.reset();

    // ...the next day the login goes to the server, which does not answer.
    now = now.addSecs(120);
    makeClockedSession();
    EXPECT_FALSE(logIn(QStringLiteral("Alice-pw-1")));
    EXPECT_NE(heard.networkError, 0);
}

TEST_F(OfflineLoginTest, SavedDataThatDoesNotOpenOrIsAnotherUsersLeadsToTheNetworkLogin)
{
    makeClockedSession();
    ASSERT_TRUE(logIn(QStringLiteral("Alice-pw-1"))) << heard.failures.join('|').toStdString();
    session.reset();
    const QByteArray saved = setting(QStringLiteral("lastNetworkLoginUserInfo")).toByteArray();

    struct Case
    {
        const char* name;
        QVariant userInfo; // invalid: removed
        QString kivoId;
    };
    QByteArray damaged = saved;
    damaged[damaged.size() / 2] = static_cast<char>(damaged.at(damaged.size() / 2) ^ 0x5a);
    // Alice's key pair under u2's folder too, so only the kivo id inside tells them apart.
    const QDir aliceKeys(SettingsHelper::dataDirPath(QStringLiteral("u1"), {QStringLiteral("keys")}));
    const QDir otherKeys(SettingsHelper::dataDirPath(QStringLiteral("u2"), {QStringLiteral("keys")}));
    for (const char* name : {"private_key", "public_key"})
        ASSERT_TRUE(QFile::copy(aliceKeys.filePath(QLatin1String(name)), otherKeys.filePath(QLatin1String(name))));
    const Case cases[] = {
        {"nothing saved", QVariant(), QStringLiteral("u1")},
        {"empty", QByteArray(), QStringLiteral("u1")},
        {"damaged", damaged, QStringLiteral("u1")},
        // Hand-edited: u2's key folder does not open with Alice's password,
        // and Alice's data under u2 would not be u2's.
        {"another kivo id", saved, QStringLiteral("u2")},
    };
    for (const Case& c : cases) {
        {
            QSettings settings;
            settings.beginGroup(QStringLiteral("KivoApplication"));
            if (c.userInfo.isValid())
                settings.setValue(QStringLiteral("lastNetworkLoginUserInfo"), c.userInfo);
            else
                settings.remove(QStringLiteral("lastNetworkLoginUserInfo"));
            settings.setValue(QStringLiteral("lastNetworkLoginKivoId"), c.kivoId);
            settings.setValue(QStringLiteral("lastNetworkLoginEmail"), QStringLiteral("alice@example.test"));
            settings.setValue(QStringLiteral("lastNetworkLoginTime"), now);
        }
        const int logins = service.requests(QStringLiteral("login")).size();
        makeClockedSession();
        ASSERT_TRUE(logIn(QStringLiteral("Alice-pw-1"))) << c.name << heard.failures.join('|').toStdString();
        EXPECT_EQ(service.requests(QStringLiteral("login")).size(), logins + 1) << c.name;
        EXPECT_EQ(session->kivoId(), QStringLiteral("u1")) << c.name;
        session.reset();
    }
}

// Logging out: one teardown however often asked, the server told, the offline
// login of the day given up; "delete all data" leaves nothing of the user.
TEST_F(NetworkLoginTest, DeleteAllDataLeavesNothingOfTheUser)
{
    makeSession();
    int loggedOut = 0;
    QList<bool> deleted;
    QStringList removed;
    QObject::connect(session.get(), &HeadlessSession::loggedOut, [&] { ++loggedOut; });
    QObject::connect(session.get(), &HeadlessSession::databaseDeleted, [&](bool ok, const QStringList& files) {
        EXPECT_EQ(loggedOut, 0);
        deleted << ok;
        removed = files;
    });
    session->start();
    ASSERT_TRUE(processEventsUntil([&] { return heard.loggedIn > 0 || !heard.failures.isEmpty(); }, 30000));
    ASSERT_EQ(heard.loggedIn, 1) << heard.failures.join('|').toStdString();
    const QDir folder(session->userFolder());
    // A journal a crash left behind: closing the database does not take it away.
    {
        QFile file(folder.filePath(QStringLiteral("kivo.db-journal")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("pages of an earlier transaction");
    }
    const QStringList databaseFiles = {QStringLiteral("kivo.db*"), QStringLiteral("log.db*")};
    const QStringList before = folder.entryList(databaseFiles, QDir::Files, QDir::Name);
    for (const char* name : {"kivo.db", "kivo.db-wal", "kivo.db-journal", "log.db"})
        EXPECT_TRUE(before.contains(QLatin1String(name))) << name << ": " << before.join(' ').toStdString();
    EXPECT_EQ(setting(QStringLiteral("lastNetworkLoginEmail")).toString(), QStringLiteral("alice@example.test"));

    session->scheduleDeleteDatabaseAfterLogout();
    session->logout();
    session->logout();
    ASSERT_TRUE(processEventsUntil([&] { return loggedOut > 0; }, 20000));
    ASSERT_EQ(deleted, QList<bool>{true});
    // What a wipe order removes: the user's whole folder (database and
    // companions, log.db, keys, attachments, media files), told as one entry.
    EXPECT_FALSE(folder.exists());
    EXPECT_EQ(removed, QStringList{folder.absolutePath()});
    EXPECT_FALSE(setting(QStringLiteral("lastNetworkLoginEmail")).isValid());
    EXPECT_EQ(service.requests(QStringLiteral("logout")).size(), 1);
    EXPECT_FALSE(session->holdsUserSessionMutex());

    // A second logout, and a late server answer, find nothing to end.
    session->logout();
    QCoreApplication::processEvents();
    EXPECT_EQ(loggedOut, 1);
    EXPECT_EQ(deleted.size(), 1);
    EXPECT_FALSE(session->isDeleteDatabaseAfterLogoutScheduled());
}

// Logins refused for invalid credentials lock the login for the stored time;
// the server hears of it once per lock-out, and again when it is over.
TEST_F(NetworkLoginTest, FailedLoginsLockTheLoginOutUntilTheTimeIsOver)
{
    {
        QSettings settings;
        settings.beginGroup(QStringLiteral("KivoApplication"));
        settings.setValue(QStringLiteral("mla"), 2);
        settings.setValue(QStringLiteral("lot"), 1);
    }
    QDateTime now(QDate(2026, 3, 2), QTime(10, 0));
    makeSession(QStringLiteral("wrong"));
    session->setClock([&] { return now; });
    QList<QDateTime> lockedOut;
    QStringList texts;
    QObject::connect(session.get(), &HeadlessSession::loginLockedOut,
                     [&](const QString& text, const QDateTime& until) {
                         texts << text;
                         lockedOut << until;
                     });
    const HeadlessSession::LoginRequest wrong =
        request(QStringLiteral("alice@example.test"), QStringLiteral("wrong"));
    for (int n = 1; n <= 2; ++n) {
        session->login(wrong);
        ASSERT_TRUE(processEventsUntil([&] { return heard.failures.size() == n; }, 20000));
        EXPECT_EQ(heard.errorCode, 100);
    }
    EXPECT_EQ(LoginLockout::failedLoginAttemptCount(), 2);
    EXPECT_EQ(LoginLockout::lockOutUntilDateTime(), now.addSecs(1));

    // Refused without a login request; the server told once.
    EXPECT_TRUE(session->login(wrong));
    EXPECT_TRUE(session->login(wrong));
    ASSERT_EQ(lockedOut.size(), 2);
    EXPECT_EQ(lockedOut.first(), now.addSecs(1));
    EXPECT_EQ(texts.first(), QStringLiteral("You have entered invalid credentials 2 times."));
    EXPECT_EQ(session->state(), HeadlessSession::State::Idle);
    EXPECT_FALSE(session->holdsUserSessionMutex());
    EXPECT_EQ(service.requests(QStringLiteral("login")).size(), 2);
    EXPECT_TRUE(session->isDeviceLockedByLockout());
    ASSERT_TRUE(processEventsUntil([&] { return !service.requests(QStringLiteral("set_device_status")).isEmpty(); },
                                   10000));
    EXPECT_EQ(service.requests(QStringLiteral("set_device_status")).first().data.value("lock_state").toString(),
              QStringLiteral("locked"));

    // The timer (the remaining second) tells the server the device is unlocked.
    ASSERT_TRUE(processEventsUntil([&] { return service.requests(QStringLiteral("set_device_status")).size() == 2; },
                                   10000));
    const QVariantMap unlocked = service.requests(QStringLiteral("set_device_status")).last().data;
    EXPECT_EQ(unlocked.value("lock_state").toString(), QStringLiteral("unlocked"));
    EXPECT_EQ(unlocked.value("offline"), QVariant(false));
    EXPECT_FALSE(unlocked.contains(QStringLiteral("password"))) << "the device reports it alone";
    EXPECT_EQ(LoginLockout::failedLoginAttemptCount(), 0);
    EXPECT_FALSE(LoginLockout::lockOutUntilDateTime().isValid());
    EXPECT_EQ(service.requests(QStringLiteral("set_device_status")).size(), 2);
}

// A session with the wrong password, on a set clock, five failures into a
// lock-out that still runs for `secondsLeft`.
class LockOutTest : public NetworkLoginTest
{
protected:
    void makeLockedOutSession(qint64 secondsLeft, const QString& password = QStringLiteral("wrong"))
    {
        LoginLockout::setFailedLoginAttemptCount(5);
        LoginLockout::setLockOutUntilDateTime(now.addSecs(secondsLeft));
        makeSession(password);
        session->setClock([this] { return now; });
        QObject::connect(session.get(), &HeadlessSession::loginLockedOut, [this] { ++lockedOut; });
    }

    const HeadlessSession::LoginRequest wrong =
        request(QStringLiteral("alice@example.test"), QStringLiteral("wrong"));
    QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(10, 0));
    int lockedOut = 0;
};

// A failure once the lock-out is over still counts, and starts the next one
// at once; nothing but the time lets a login through.
TEST_F(LockOutTest, AFailureAfterTheLockOutStillCountsAndMovesTheEndOn)
{
    makeLockedOutSession(-1);
    session->login(wrong);
    ASSERT_TRUE(processEventsUntil([&] { return !heard.failures.isEmpty(); }, 20000));
    EXPECT_EQ(lockedOut, 0);
    EXPECT_EQ(heard.errorCode, 100);
    EXPECT_EQ(LoginLockout::failedLoginAttemptCount(), 6);
    EXPECT_EQ(LoginLockout::lockOutUntilDateTime(), now.addSecs(300));
}

// The server lifting the lock ends the lock-out with its count: one more
// failure afterwards does not lock the user out again.
TEST_F(LockOutTest, AServerStatusWithoutLockEndsTheLockOutAndItsCount)
{
    makeLockedOutSession(300);
    session->login(wrong);
    EXPECT_EQ(lockedOut, 1);
    ASSERT_TRUE(session->isDeviceLockedByLockout());

    kx::web::GetDeviceStatusWebService::processResponse(
        R"({"Message":{"Data":{"lock_state":"unlocked","wipe_state":"none"}}})");
    ASSERT_TRUE(processEventsUntil([&] { return !session->isDeviceLockedByLockout(); }, 5000));
    EXPECT_EQ(LoginLockout::failedLoginAttemptCount(), 0);
    EXPECT_FALSE(LoginLockout::lockOutUntilDateTime().isValid());

    session->login(wrong);
    ASSERT_TRUE(processEventsUntil([&] { return !heard.failures.isEmpty(); }, 20000));
    EXPECT_EQ(LoginLockout::failedLoginAttemptCount(), 1);
    EXPECT_FALSE(LoginLockout::lockOutUntilDateTime().isValid());
}

// The kivo id of the login reply names the user's folder: an id that could
// lead elsewhere (a separator of either system, a parent step, NUL, a hidden
// name) fails the login with a clear error before any folder is made.
TEST_F(NetworkLoginTest, AKivoIdThatIsNoFolderNameFailsTheLoginBeforeAnyFolderIsMade)
{
    const auto folders = [this] {
        QStringList found;
        QDirIterator it(home.path(), QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    };
    const QString refused[] = {QStringLiteral("../evil"), QStringLiteral("a/b"), QStringLiteral("a\\b"),
                               QStringLiteral(".."),      QStringLiteral(".hidden"),
                               QStringLiteral("k") + QChar(0) + QStringLiteral("x")};
    for (const QString& kivoId : refused) {
        SCOPED_TRACE(kivoId.toStdString());
        service.withState([&](kivo::test::ServiceState& state) { state.userById(QStringLiteral("u1"))->kivoId = kivoId; });
        const QStringList before = folders();
        heard = Heard();
        makeSession();
        session->login(request(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
        ASSERT_TRUE(processEventsUntil([&] { return !heard.failures.isEmpty() || heard.loggedIn > 0; }, 20000));
        EXPECT_EQ(heard.loggedIn, 0);
        EXPECT_EQ(heard.failures.value(0), QLatin1String(HeadlessSession::UnusableKivoIdError));
        EXPECT_EQ(folders(), before);
        EXPECT_EQ(session->state(), HeadlessSession::State::Idle);
        EXPECT_FALSE(session->holdsUserSessionMutex());
        session.reset();
    }
}

// A server's lock-out of a month is past what a timer holds in milliseconds:
// it still lasts, with no early "unlocked" for the server. The server hears
// "locked" in the name of the refused attempt's user without its password,
// from the device alone: it takes it from a device the user signed in from
// whatever password was typed, and refuses it from any other.
TEST_F(LockOutTest, AMonthLongLockOutHoldsAndTheServerIsToldWithoutThePassword)
{
    constexpr qint64 month = 30LL * 24 * 3600;
    const struct
    {
        const char* name;
        QString password;
        bool knownDevice;
        const char* logged;
    } cases[] = {
        {"the user's password", QStringLiteral("Alice-pw-1"), true,
         "The server took the device status locked"},
        {"a wrong password", QStringLiteral("wrong"), true, "The server took the device status locked"},
        {"the user's password, unknown device", QStringLiteral("Alice-pw-1"), false,
         "The server refused the device status locked"},
        {"a wrong password, unknown device", QStringLiteral("wrong"), false,
         "The server refused the device status locked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.withState([&](kivo::test::ServiceState& state) {
            kivo::test::TestUser* alice = state.userById(QStringLiteral("u1"));
            alice->deviceStatusReports.clear();
            alice->devices = c.knownDevice ? QStringList{MachineId::id()} : QStringList();
            return 0;
        });
        kivo::test::LogCapture::instance().clear();
        const int before = service.requests(QStringLiteral("set_device_status")).size();
        makeLockedOutSession(month, c.password);
        QList<QPair<bool, bool>> answers;
        QObject::connect(session.get(), &HeadlessSession::lockoutReportAnswered,
                         [&](bool locked, bool taken) { answers.append({locked, taken}); });
        session->login(request(QStringLiteral("alice@example.test"), c.password));
        EXPECT_EQ(lockedOut, 1);
        ASSERT_TRUE(processEventsUntil(
            [&] { return kivo::test::LogCapture::instance().contains(QLatin1String(c.logged)); }, 10000));
        EXPECT_EQ(answers, (QList<QPair<bool, bool>>{{true, c.knownDevice}}));
        const QList<kivo::test::HttpRequest> sent = service.requests(QStringLiteral("set_device_status"));
        ASSERT_EQ(sent.size(), before + 1);
        const kivo::test::HttpRequest& report = sent.last();
        EXPECT_FALSE(report.data.contains(QStringLiteral("password")));
        EXPECT_TRUE(report.header("Authorization").isNull());
        UserCredentials typed;
        typed.password = c.password;
        EXPECT_FALSE(report.body.contains(typed.passwordWeb().toUtf8())) << report.body.constData();
        EXPECT_EQ(report.data.value(QStringLiteral("username")).toString(),
                  QStringLiteral("alice@example.test"));
        EXPECT_EQ(report.data.value(QStringLiteral("device_uuid")).toString(), MachineId::id());
        const QList<QVariantMap> reports = service.withState(
            [](kivo::test::ServiceState& state) { return state.userById(QStringLiteral("u1"))->deviceStatusReports; });
        ASSERT_EQ(reports.size(), c.knownDevice ? 1 : 0);
        if (c.knownDevice) {
            EXPECT_EQ(reports.first().value(QStringLiteral("lock_state")).toString(), QStringLiteral("locked"));
        }
        // A while later the lock-out still holds, and no "unlocked" went out.
        kivo::test::processEventsFor(300);
        EXPECT_TRUE(session->isDeviceLockedByLockout());
        EXPECT_EQ(LoginLockout::lockOutUntilDateTime(), now.addSecs(month));
        EXPECT_EQ(service.requests(QStringLiteral("set_device_status")).size(), before + 1);
        session.reset();
        lockedOut = 0;
    }
}

// The program quits during a login: the lock on the user goes at once.
TEST_F(NetworkLoginTest, QuittingReleasesTheUserSessionLock)
{
    makeSession();
    session->login(request(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    ASSERT_EQ(session->state(), HeadlessSession::State::LoggingIn);
    EXPECT_TRUE(session->holdsUserSessionMutex());
    session->quitSession();
    EXPECT_FALSE(session->holdsUserSessionMutex());
    InterprocessMutex other;
    EXPECT_TRUE(other.open(HeadlessSession::userSessionMutexName(QStringLiteral("alice@example.test"))));
}
