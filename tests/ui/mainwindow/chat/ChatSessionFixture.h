#pragma once

// The chat pane over a real session: signed in to the local test service,
// registered through a real Kamailio with the service's SIP side, the chat
// engine attached.
#include "ChatPaneFixture.h"

#include "ContactRowWait.h"
#include "EventLoopWait.h"
#include "KeyFileWorkFactor.h"
#include "MessagingPeers.h"
#include "TempHome.h"

#include "session/HeadlessSession.h"
#include "util/SettingsHelper.h"
#include "util/UiThread.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

namespace kivo::test {

class ChatSessionTest : public ::testing::Test
{
public:
    // One Kamailio for the suite, emptied before each test (SuiteKamailio);
    // the suites made from this fixture share theirs the same way.
    static void SetUpTestSuite() { MessagingPeers::shareKamailioInSuite(); }
    static void TearDownTestSuite() { MessagingPeers::endSharedKamailio(); }

protected:
    void SetUp() override
    {
        ASSERT_TRUE(workingFolder.isValid());
        previousWorkingFolder = QDir::currentPath();
        QDir::setCurrent(workingFolder.path());
        QApplication::setQuitOnLastWindowClosed(false);
        SettingsHelper::setDataDir(home.filePath(QStringLiteral("data")));

        const TestUser alice =
            MessagingPeers::person(QStringLiteral("u1"), QStringLiteral("Alice"), QStringLiteral("Alice-pw-1"));
        MessagingPeers::Options peerOptions = MessagingPeers::defaultOptions(
            QList<TestUser>{alice,
                            MessagingPeers::person(QStringLiteral("u2"), QStringLiteral("Bob"), QStringLiteral("Bob-pw-2"))} +
            morePeople);
        peerOptions.serviceSip.storeAndForward = true;
        peerOptions.kamailio.statusesToService = statusesToService;
        QString error;
        const bool started = peers.start(peerOptions, &error);
        kamailio = peers.kamailio();
        serviceSip = peers.serviceSip();
        ASSERT_TRUE(started) << error.toStdString();

        HeadlessSession::Options o;
        o.webServer = service.url();
        o.caFile = service.caCertificatePath();
        o.sipServer = QStringLiteral("udp://%1:%2").arg(kamailio->domain()).arg(kamailio->port());
        o.userName = QStringLiteral("alice@example.test");
        o.password = alice.password;
        o.sip.dnsHostsFile = kamailio->hostsFile();
        o.sip.bindAddress = QStringLiteral("127.0.0.1");
        o.sip.shutdownTimeoutMs = 2000;
        sessionOptions = o;
        session = std::make_unique<HeadlessSession>(o);
        bool registered = false;
        QString failure;
        QObject::connect(session.get(), &HeadlessSession::registrationChanged,
                         [&](bool yes, int) { registered = registered || yes; });
        QObject::connect(session.get(), &HeadlessSession::loginFailed, [&](const QString& e, int) {
            failure = e.isEmpty() ? QStringLiteral("failed") : e;
        });
        session->start();
        ASSERT_TRUE(processEventsUntil([&] { return registered || !failure.isEmpty(); }, 30000));
        ASSERT_TRUE(registered) << failure.toStdString();
        ASSERT_TRUE(session->engine());
        ASSERT_TRUE(kivo::test::waitForContactRow(*session, QStringLiteral("u2")));
    }

    void TearDown() override
    {
        pane.reset();
        if (session && session->state() == HeadlessSession::State::LoggedIn) {
            session->logout();
            processEventsUntil([&] { return session->state() == HeadlessSession::State::LoggedOut; }, 15000);
        }
        session.reset();
        peers.stop();
        SettingsHelper::setDataDir(QString());
        QApplication::setQuitOnLastWindowClosed(true);
        QDir::setCurrent(previousWorkingFolder);
    }

    int send(const QString& text)
    {
        QString error;
        const auto message = session->sendText(QStringLiteral("u2"), text, &error);
        EXPECT_TRUE(message) << error.toStdString();
        return message ? message->conversationId : 0;
    }

    // A member stored in Alice's database only, as if downloaded.
    static void storeHere(const QString& kivoId, const QString& first, const QString& last)
    {
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(activeUser(kivoId, first, last), QSqlDatabase::database()));
    }

    // Alice's session ends; Bob's, not yet started, takes its place.
    void signOutAliceAndMakeBobsSession()
    {
        pane.reset();
        session->logout();
        ASSERT_TRUE(
            processEventsUntil([&] { return session->state() == HeadlessSession::State::LoggedOut; }, 15000));
        session.reset();
        HeadlessSession::Options o = sessionOptions;
        o.userName = QStringLiteral("bob@example.test");
        o.password = QStringLiteral("Bob-pw-2");
        session = std::make_unique<HeadlessSession>(o);
    }

    // Every file under the folder, relative, with whether it is a plain SQLite file.
    static QStringList filesUnder(const QString& folder, QStringList* plainSqlite)
    {
        QStringList files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files << QDir(folder).relativeFilePath(path);
            QFile file(path);
            if (file.open(QIODevice::ReadOnly) && file.read(16).startsWith("SQLite format 3"))
                *plainSqlite << QDir(folder).relativeFilePath(path);
        }
        files.sort();
        return files;
    }

    // The participants the service has for a multiparty chat, sorted.
    QStringList serviceParticipants(const QString& chatId)
    {
        QStringList participants;
        service.withState(
            [&](ServiceState& state) { participants = state.chats.multiparties.value(chatId).participants; });
        participants.sort();
        return participants;
    }

    // Status MESSAGEs go to the service, which tells their users with
    // NOTIFYs, as the real one does.
    bool statusesToService = false;
    // Members of the service beside Alice and Bob, contacts of both.
    QList<TestUser> morePeople;
    KeyFileWorkFactor lightKeyFiles;
    TempHome home;
    QTemporaryDir workingFolder;
    QString previousWorkingFolder;
    GuiThread poster;
    MessagingPeers peers;
    KamailioHarness* kamailio = nullptr;
    TestService& service = peers.service();
    testservice::ServiceSip* serviceSip = nullptr;
    HeadlessSession::Options sessionOptions;
    std::unique_ptr<HeadlessSession> session;
    std::unique_ptr<ChatWidget> pane;
};

} // namespace kivo::test
