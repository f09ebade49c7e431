// The objects a session has before anybody signs in, and that every web
// client of the run carries the command line's network settings.

#include "session/HeadlessSession.h"

#include "EventLoopWait.h"
#include "TempHome.h"

#include "db/Database.h"
#include "duvoz/duvoz/model/KxContactsModel.h"
#include "util/SettingsHelper.h"
#include "webclient/WebClient.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

class PerSessionObjectsTest : public kivo::test::TempHomeTest
{
protected:
    PerSessionObjectsTest() { SettingsHelper::setDataDir(home.filePath(QStringLiteral("data"))); }

    static HeadlessSession::Options options()
    {
        HeadlessSession::Options options;
        options.webServer = QStringLiteral("https://web.example.test");
        options.proxy = QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example.test"), 3128);
        options.ignoreSslErrors = true;
        options.disableNetwork = true;
        return options;
    }

    static void expectSettings(const WebClient& client)
    {
        EXPECT_EQ(client.networkProxy().hostName(), QStringLiteral("proxy.example.test"));
        EXPECT_EQ(client.networkProxy().port(), 3128);
        EXPECT_TRUE(client.ignoresSslErrors());
        EXPECT_TRUE(client.isNetworkDisabled());
        EXPECT_TRUE(client.webServerUrl().startsWith(QStringLiteral("https://web.example.test")));
    }
};

TEST_F(PerSessionObjectsTest, TheSetIsMadeOnceAndCarriesTheNetworkSettings)
{
    HeadlessSession session(options());
    QSignalSpy created(&session, &HeadlessSession::perSessionObjectsCreated);
    EXPECT_FALSE(session.hasPerSessionObjects());
    EXPECT_EQ(session.webClient(), nullptr);

    session.initializePerSessionObjects();
    ASSERT_TRUE(session.hasPerSessionObjects());
    WebClient* client = session.webClient();
    ASSERT_NE(client, nullptr);
    EXPECT_NE(session.database(), nullptr);
    EXPECT_NE(session.kxApplication(), nullptr);
    EXPECT_EQ(session.contactsModel(), kx::ContactsModel::instance());
    expectSettings(*client);

    session.initializePerSessionObjects();
    EXPECT_EQ(session.webClient(), client);
    EXPECT_EQ(created.count(), 1);
}

TEST_F(PerSessionObjectsTest, TheNextSetAfterASessionEndedCarriesTheSameSettings)
{
    HeadlessSession session(options());
    QSignalSpy failed(&session, &HeadlessSession::loginFailed);
    // The network is off: the login fails at once and ends the set.
    session.login(QStringLiteral("ann@example.test"), QStringLiteral("pw"));
    ASSERT_TRUE(kivo::test::processEventsUntil([&] { return failed.count() == 1; }));
    EXPECT_FALSE(session.hasPerSessionObjects());

    // A setting changed between the two sessions holds for the next one too.
    session.setNetworkProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example.test"), 3128));
    session.initializePerSessionObjects();
    ASSERT_NE(session.webClient(), nullptr);
    expectSettings(*session.webClient());
}

// A copy of a user's database opens with its hex key for inspection.
TEST_F(PerSessionObjectsTest, AnExternalDatabaseOpensWithItsHexKey)
{
    const QString key = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    const QString path = home.filePath(QStringLiteral("copy.db"));
    {
        HeadlessSession maker(options());
        QString error;
        ASSERT_TRUE(maker.openExternalDatabase(QStringLiteral("alice"), path, key, &error)) << error.toStdString();
        maker.database()->close();
    }
    HeadlessSession session(options());
    QString error;
    ASSERT_TRUE(session.openExternalDatabase(QStringLiteral("alice"), path, key, &error)) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(session.openDatabasePath(), path);
    EXPECT_EQ(session.encryptionKeyString(), key);
    session.database()->close();

    // A report without a key file: the file is read as plain text, never
    // with the key of the open before, so the encrypted copy stays shut.
    error.clear();
    EXPECT_FALSE(session.openExternalDatabase(QStringLiteral("alice"), path, QString(), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(session.encryptionKeyString().isEmpty());
    EXPECT_FALSE(session.database()->isOpen());
}

} // namespace
