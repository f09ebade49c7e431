#include "util/NetworkProxySettings.h"

#include "FileSecret.h"
#include "LogCapture.h"
#include "ProxyEnvironment.h"
#include "TempHome.h"
#include "util/SettingsHelper.h"
#include "util/SimpleCrypt.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace {

using kivo::test::LogCapture;

class NetworkProxySettingsTest : public kivo::test::TempHomeTest
{
protected:
    void useSecret(const QString& name) { kivo::test::FileSecret::use(home.filePath(name)); }

    static void store(const QString& key, const QVariant& value)
    {
        QSettings().setValue(QStringLiteral("NetworkProxySettings/") + key, value);
    }
    static QVariant stored(const QString& key)
    {
        return QSettings().value(QStringLiteral("NetworkProxySettings/") + key);
    }

    static NetworkProxySettings loaded()
    {
        NetworkProxySettings settings;
        settings.load();
        return settings;
    }

    kivo::test::FileSecret secret{home.filePath(QStringLiteral("config/secret.key"))};
    kivo::test::ProxyEnvironment environment;
};

TEST_F(NetworkProxySettingsTest, NothingSavedMeansTheSystemProxy)
{
    const NetworkProxySettings settings = loaded();
    EXPECT_EQ(settings.configType, NetworkProxySettings::SystemProxy);
    EXPECT_TRUE(settings.hostName.isEmpty());
    EXPECT_EQ(settings.port, 0);
    EXPECT_TRUE(settings.userName.isEmpty());
    EXPECT_TRUE(settings.password.isEmpty());
}

TEST_F(NetworkProxySettingsTest, RoundTripsWithThePasswordOnlyInProtectedForm)
{
    NetworkProxySettings saved;
    saved.configType = NetworkProxySettings::ManualProxy;
    saved.hostName = QStringLiteral("proxy.example.test");
    saved.port = 3128;
    saved.userName = QStringLiteral("proxy-user");
    saved.password = QStringLiteral("proxy-s3cret");
    ASSERT_TRUE(saved.save());

    const NetworkProxySettings back = loaded();
    EXPECT_EQ(back.configType, saved.configType);
    EXPECT_EQ(back.hostName, saved.hostName);
    EXPECT_EQ(back.port, saved.port);
    EXPECT_EQ(back.userName, saved.userName);
    EXPECT_EQ(back.password, saved.password);
    EXPECT_EQ(stored(QStringLiteral("configType")).toInt(), 2);
    EXPECT_EQ(stored(QStringLiteral("port")).toInt(), 3128);
    const QByteArray password = stored(QStringLiteral("password")).toByteArray();
    EXPECT_FALSE(password.contains("proxy-s3cret"));
    EXPECT_TRUE(SimpleCrypt(0x4e1f09a7c3d2b865ULL).decryptToByteArray(password).isEmpty())
        << "the program's own key alone opens nothing";

    // The settings file copied to another user, who has a secret of his own.
    useSecret(QStringLiteral("bob/secret.key"));
    const NetworkProxySettings elsewhere = loaded();
    EXPECT_EQ(elsewhere.hostName, saved.hostName);
    EXPECT_TRUE(elsewhere.password.isEmpty());
    EXPECT_EQ(elsewhere.toNetworkProxy().password(), QString());
}

TEST_F(NetworkProxySettingsTest, AnOlderAutoDetectSwitchIsReadOnceAndDroppedBySave)
{
    const struct
    {
        const char* name;
        QVariant configType; // invalid: absent
        QVariant autoDetect; // invalid: absent
        int expected;
    } cases[] = {
        {"switch off, no type", QVariant(), false, NetworkProxySettings::ManualProxy},
        {"switch off as text", QVariant(), QStringLiteral("false"), NetworkProxySettings::ManualProxy},
        {"switch off over a type", 1, false, NetworkProxySettings::ManualProxy},
        {"switch on, no type", QVariant(), true, NetworkProxySettings::SystemProxy},
        {"switch on keeps the type", 1, true, NetworkProxySettings::NoProxy},
        {"type only", 1, QVariant(), NetworkProxySettings::NoProxy},
    };
    for (const auto& c : cases) {
        QSettings().remove(QStringLiteral("NetworkProxySettings"));
        if (c.configType.isValid())
            store(QStringLiteral("configType"), c.configType);
        if (c.autoDetect.isValid())
            store(QStringLiteral("autoDetect"), c.autoDetect);
        NetworkProxySettings settings = loaded();
        EXPECT_EQ(settings.configType, c.expected) << c.name;
        ASSERT_TRUE(settings.save()) << c.name;
        EXPECT_FALSE(QSettings().contains(QStringLiteral("NetworkProxySettings/autoDetect"))) << c.name;
        EXPECT_EQ(loaded().configType, c.expected) << c.name;
    }
}

TEST_F(NetworkProxySettingsTest, AnOlderPasswordIsStoredAgainInTheCurrentForm)
{
    QByteArray xorForm("!@#__!");
    for (char byte : QByteArray("old-pw"))
        xorForm.append(char(byte ^ 0x5a));
    store(QStringLiteral("password"), xorForm);
    LogCapture::instance().clear();
    EXPECT_EQ(loaded().password, QStringLiteral("old-pw"));
    const QByteArray now = stored(QStringLiteral("password")).toByteArray();
    EXPECT_FALSE(SettingsHelper::isXorEncrypted(now));
    bool oldForm = true;
    EXPECT_EQ(SettingsHelper::decodePassword(now, &oldForm), QStringLiteral("old-pw"));
    EXPECT_FALSE(oldForm);
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::SupportLevel, QStringLiteral("Detected old encrypted user password, reencrypting with new algorithm")));

    // An empty one stays as it is.
    store(QStringLiteral("password"), QByteArray("!@#__!"));
    EXPECT_TRUE(loaded().password.isEmpty());
    EXPECT_EQ(stored(QStringLiteral("password")).toByteArray(), QByteArray("!@#__!"));
}

TEST_F(NetworkProxySettingsTest, EachKindBecomesItsProxy)
{
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    const struct
    {
        const char* name;
        NetworkProxySettings settings;
        QNetworkProxy expected;
    } cases[] = {
        {"manual", {NetworkProxySettings::ManualProxy, "p", 3128, "u", "pw"},
         QNetworkProxy(QNetworkProxy::HttpProxy, "p", 3128, "u", "pw")},
        {"manual without host", {NetworkProxySettings::ManualProxy, "", 3128, "u", "pw"},
         QNetworkProxy(QNetworkProxy::NoProxy)},
        {"manual without port", {NetworkProxySettings::ManualProxy, "p", 0, "", ""},
         QNetworkProxy(QNetworkProxy::NoProxy)},
        {"manual beyond the last port", {NetworkProxySettings::ManualProxy, "p", 65536, "", ""},
         QNetworkProxy(QNetworkProxy::NoProxy)},
        {"none", {NetworkProxySettings::NoProxy, "p", 3128, "", ""}, QNetworkProxy(QNetworkProxy::NoProxy)},
        {"unknown kind", {7, "p", 3128, "", ""}, QNetworkProxy(QNetworkProxy::DefaultProxy)},
    };
    for (const auto& c : cases) {
        const QNetworkProxy proxy = c.settings.toNetworkProxy();
        EXPECT_EQ(proxy.type(), c.expected.type()) << c.name;
        EXPECT_EQ(proxy.hostName(), c.expected.hostName()) << c.name;
        EXPECT_EQ(proxy.port(), c.expected.port()) << c.name;
        EXPECT_EQ(proxy.user(), c.expected.user()) << c.name;
        EXPECT_EQ(proxy.password(), c.expected.password()) << c.name;
    }
    EXPECT_FALSE(QNetworkProxyFactory::usesSystemConfiguration()) << "only the system kind turns it on";
}

// Qt remembers the credentials answered for a proxy under its user name,
// where an empty name is not a missing one: a proxy read back with an empty
// name would have the user asked again on every new connection.
TEST_F(NetworkProxySettingsTest, AProxySavedWithoutCredentialsIsReadBackWithNone)
{
    store(QStringLiteral("configType"), NetworkProxySettings::ManualProxy);
    store(QStringLiteral("hostName"), QStringLiteral("proxy.example.test"));
    store(QStringLiteral("port"), 3128);
    store(QStringLiteral("userName"), QStringLiteral(""));
    const QNetworkProxy proxy = loaded().toNetworkProxy();
    EXPECT_EQ(proxy.type(), QNetworkProxy::HttpProxy);
    EXPECT_TRUE(proxy.user().isNull());
    EXPECT_TRUE(proxy.password().isNull());
}

TEST_F(NetworkProxySettingsTest, TheSystemKindTakesTheEnvironmentsProxy)
{
    NetworkProxySettings system;
    ASSERT_EQ(system.configType, NetworkProxySettings::SystemProxy);

    // Nothing in the environment: each request asks the system configuration.
    EXPECT_EQ(system.toNetworkProxy().type(), QNetworkProxy::DefaultProxy);
    EXPECT_TRUE(QNetworkProxyFactory::usesSystemConfiguration());

    qputenv("http_proxy", "http://proxy-user:proxy-s3cret@proxy.example.test:3128");
    const QNetworkProxy proxy = system.toNetworkProxy();
    EXPECT_EQ(proxy.type(), QNetworkProxy::HttpProxy);
    EXPECT_EQ(proxy.hostName(), QStringLiteral("proxy.example.test"));
    EXPECT_EQ(proxy.port(), 3128);
    EXPECT_EQ(proxy.user(), QStringLiteral("proxy-user"));

    // Only an https_proxy: nothing for plain HTTP, so again request by request.
    qunsetenv("http_proxy");
    qputenv("https_proxy", "http://proxy.example.test:3129");
    EXPECT_EQ(system.toNetworkProxy().type(), QNetworkProxy::DefaultProxy);
    const QList<QNetworkProxy> perRequest =
        QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl(QStringLiteral("https://service.example.test/"))));
    ASSERT_FALSE(perRequest.isEmpty());
    EXPECT_EQ(perRequest.first().port(), 3129);
}

} // namespace
