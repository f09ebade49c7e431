#include "util/KxPlatformQt.h"
#include "LogCapture.h"
#include "TestKeys.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/crypto/KxEvpKey.h"
#include "duvoz/duvoz/model/KxSession.h"

#include <gtest/gtest.h>

#include <memory>

using kivo::test::LogCapture;

namespace {

// A key pair as the desktop's crypto object holds it after a login.
struct Pair
{
    explicit Pair(const char* privatePem)
        : privateKey(kx::EvpKey::readPrivateKey(privatePem, std::string())),
          publicKey(privateKey.publicPart()), publicPem(publicKey.publicKeyPem())
    {}

    std::string body(const std::string& text) const
    {
        bool ok = false;
        const std::string base64 = kx::Crypto::encryptToBase64WithKey(text, publicPem, &ok);
        EXPECT_TRUE(ok);
        return base64;
    }

    kx::EvpKey privateKey;
    kx::EvpKey publicKey;
    std::string publicPem;
};

TEST(KxPlatformQt, ASecondKeyPairReplacesTheFirstInTheSameObject)
{
    const Pair first(kivo::test::Rsa2048Pem);
    const Pair second(kivo::test::OtherRsa2048Pem);
    auto platform = std::make_unique<kx::PlatformQt>();
    EXPECT_EQ(kx::Crypto::instance(), nullptr);

    platform->setKeyPair(first.publicKey.get(), first.publicPem, first.privateKey.get());
    kx::Crypto* crypto = kx::Crypto::instance();
    ASSERT_NE(crypto, nullptr);
    bool ok = false;
    EXPECT_EQ(crypto->decryptFromBase64ToString(first.body("to the first"), &ok), "to the first");
    EXPECT_TRUE(ok);

    platform->setKeyPair(second.publicKey.get(), second.publicPem, second.privateKey.get());
    EXPECT_EQ(kx::Crypto::instance(), crypto);
    EXPECT_EQ(crypto->publicKey(), second.publicPem);
    EXPECT_EQ(crypto->decryptFromBase64ToString(second.body("to the second"), &ok), "to the second");
    EXPECT_TRUE(ok);
    EXPECT_EQ(crypto->decryptFromBase64ToString(first.body("to the first"), &ok), "");
    EXPECT_FALSE(ok);

    platform.reset();
    EXPECT_EQ(kx::Crypto::instance(), nullptr);
}

TEST(KxPlatformQt, TheUserBecomesTheSessionsProfileEvenWithAFieldMissing)
{
    const struct
    {
        const char* name;
        QString email;
        int fatal;
    } cases[] = {
        {"complete", QStringLiteral("anna.oster@clinic.example"), 0},
        {"no e-mail", QString(), 1},
    };
    for (const auto& c : cases) {
        LogCapture::instance().clear();
        kx::PlatformQt platform;
        platform.setMyUser(QStringLiteral("k-1001"), c.email, QStringLiteral("Dr. Anna Øster"),
                           QStringLiteral("pässword-secret"));
        int fatal = 0;
        for (const auto& line : LogCapture::instance().lines()) {
            fatal += line.level == QsLogging::FatalLevel ? 1 : 0;
            EXPECT_FALSE(line.text.contains(QStringLiteral("secret"))) << line.text.toStdString();
        }
        EXPECT_EQ(fatal, c.fatal) << c.name;
        if (c.fatal) {
            EXPECT_TRUE(LogCapture::instance().contains(
                QsLogging::FatalLevel, QStringLiteral("Assertion failed: !profile.email.empty()")));
        }
        // Read after counting: a reader of an incomplete profile adds its own line.
        const kx::UserProfile profile = kx::Session::instance()->profile();
        EXPECT_EQ(profile.kivoId, "k-1001") << c.name;
        EXPECT_EQ(profile.email, c.email.toStdString()) << c.name;
        EXPECT_EQ(profile.displayName, "Dr. Anna \xc3\x98ster") << c.name;
        EXPECT_EQ(profile.password, "p\xc3\xa4ssword-secret") << c.name;
    }
}

} // namespace
