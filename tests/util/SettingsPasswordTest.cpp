#include "util/SettingsPassword.h"

#include "util/SimpleCrypt.h"
#include "util/platform/FileSecretStore.h"
#include "util/platform/UserDataProtection.h"

#include "TempHome.h"

#include <gtest/gtest.h>

using platform::UserDataProtection;

namespace {

constexpr quint64 programKey = 0x4e1f09a7c3d2b865ULL;

class SettingsPasswordTest : public kivo::test::TempHomeTest
{
protected:
    void SetUp() override { useSecret(QStringLiteral("config/secret.key")); }
    void TearDown() override { UserDataProtection::setSecretStore(nullptr); }
    void useSecret(const QString& name)
    {
        UserDataProtection::setSecretStore(std::make_shared<platform::FileSecretStore>(home.filePath(name)));
    }
};

TEST_F(SettingsPasswordTest, RoundTripsAndTheProgramKeyAloneOpensNothing)
{
    for (const QString& password :
         {QStringLiteral("hunter2"), QString(), QStringLiteral("P\u00e4ss \u5bc6\u7801")}) {
        const QByteArray stored = SettingsPassword::encrypt(password, programKey);
        ASSERT_FALSE(stored.isEmpty());
        bool ok = false;
        bool legacy = true;
        EXPECT_EQ(SettingsPassword::decrypt(stored, programKey, &ok, &legacy), password);
        EXPECT_TRUE(ok);
        EXPECT_FALSE(legacy);
        // What someone holding the program (and so its key) could try.
        EXPECT_TRUE(SimpleCrypt(programKey).decryptToByteArray(stored).isEmpty());
    }
}

TEST_F(SettingsPasswordTest, ValuesOfEarlierVersionsOpenAndAskToBeStoredAgain)
{
    const QByteArray old = SimpleCrypt(programKey).encryptToByteArray(QStringLiteral("remembered"));
    bool ok = false;
    bool legacy = false;
    EXPECT_EQ(SettingsPassword::decrypt(old, programKey, &ok, &legacy), QStringLiteral("remembered"));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(legacy);
}

TEST_F(SettingsPasswordTest, ValuesThatDoNotOpen)
{
    const QByteArray stored = SettingsPassword::encrypt(QStringLiteral("hunter2"), programKey);
    QByteArray damaged = stored;
    damaged[damaged.size() - 3] = static_cast<char>(damaged[damaged.size() - 3] ^ 1);
    const QByteArray oldUnderOtherKey = SimpleCrypt(~programKey).encryptToByteArray(QStringLiteral("x"));
    const struct
    {
        const char* name;
        QByteArray stored;
        quint64 key;
    } cases[] = {
        {"empty", QByteArray(), programKey},
        {"damaged", damaged, programKey},
        {"other program key", stored, ~programKey},
        {"earlier value under another key", oldUnderOtherKey, programKey},
        {"too short", QByteArray("\x03", 1), programKey},
    };
    for (const auto& c : cases) {
        bool ok = true;
        EXPECT_TRUE(SettingsPassword::decrypt(c.stored, c.key, &ok).isEmpty()) << c.name;
        EXPECT_FALSE(ok) << c.name;
    }

    // Another user (another secret) cannot open it either.
    useSecret(QStringLiteral("other/secret.key"));
    bool ok = true;
    EXPECT_TRUE(SettingsPassword::decrypt(stored, programKey, &ok).isEmpty());
    EXPECT_FALSE(ok);
}

} // namespace
