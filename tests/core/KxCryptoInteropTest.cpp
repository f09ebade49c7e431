/*
 * Checks that the desktop's core::Crypto and kxlib's kx::Crypto can open what the other produces:
 * RSA-encrypted texts, private keys put under a new password, and AES-encrypted files. The fixture
 * saves a pair in the desktop object and passes it through kx::PlatformQt to the shared kx::Crypto
 * instance, so both work with the same keys. The tests then cross over, producing with one side
 * and opening with the other. A pair saved later on the desktop reaches kxlib only after another
 * setKeyPair call.
 */
#include "KeyForms.h"
#include "MemoryKeyStore.h"
#include "OpenSslCli.h"
#include "TestBytes.h"
#include "TestKeys.h"
#include "core/Crypto.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "util/KxPlatformQt.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using kivo::test::bytes;

namespace {

// After a login: the desktop's object holds the user's pair and has handed
// it to kxlib through the platform adapter, as the application does.
class KxCryptoInteropTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop.saveKeysForUser("u1", "pw", kivo::test::Rsa2048Pem,
                                            kivo::test::publicKeySpki(kivo::test::Rsa2048Pem)));
        // The pair must be saved before this line, because the getters hand over whatever desktop
        // holds at the moment of the call.
        platform.setKeyPair(desktop.evpPublicKey(), desktop.publicKey(), desktop.evpPrivateKey());
        library = kx::Crypto::instance();
        ASSERT_NE(library, nullptr);
    }

    core::Crypto desktop{new kivo::test::MemoryKeyStore};
    // Declared after desktop and therefore destroyed before it.
    kx::PlatformQt platform;
    kx::Crypto* library = nullptr;
};

TEST_F(KxCryptoInteropTest, BodiesFromEitherObjectDecryptWithTheOther)
{
    EXPECT_EQ(library->publicKey(), desktop.publicKey());
    // The sizes sit around the RSA block limit: a 2048-bit key gives 256-byte blocks, and PKCS#1
    // v1.5 padding takes at least 11 of them, leaving 245. So 244 and 245 bytes are at the edge,
    // and 20000 bytes cannot fit in one block. The last text has multi-byte UTF-8, which must come
    // back byte for byte.
    const std::string texts[] = {"a", bytes(244), bytes(245, 2), bytes(20000, 3),
                                 "Grüße, Dr. Øster \xe2\x80\x94 \xf0\x9f\x91\x8b"};
    for (const std::string& text : texts) {
        std::string fromDesktop;
        ASSERT_TRUE(desktop.encryptToBase64(text, &fromDesktop)) << text.size();
        bool ok = false;
        EXPECT_EQ(library->decryptFromBase64ToString(fromDesktop, &ok), text) << text.size();
        EXPECT_TRUE(ok) << text.size();

        const std::string fromLibrary = kx::Crypto::encryptToBase64WithKey(text, desktop.publicKey(), &ok);
        ASSERT_TRUE(ok) << text.size();
        // ok is true from the encryption above; resetting it makes the check below prove that the
        // decryption set it.
        ok = false;
        EXPECT_EQ(desktop.decryptFromBase64(fromLibrary, &ok), text) << text.size();
        EXPECT_TRUE(ok) << text.size();
    }
}

TEST_F(KxCryptoInteropTest, GroupKeysKeptByEitherObjectOpenInTheOther)
{
    const std::string fromServer = kivo::test::traditionalEncrypted(kivo::test::OtherRsa2048Pem, "user-pw");
    const std::string groupPublic = kivo::test::publicKeySpki(kivo::test::OtherRsa2048Pem);
    const std::string group = kx::Crypto::defaultGroupKeyPassword();
    // Both sides start from the same encrypted key and move it from the user's password to the
    // group password. The results are not compared as text; what counts is that each opens on the
    // other side.
    const std::string keptByDesktop = core::Crypto::privateKeyRepassword(fromServer, "user-pw", group);
    const std::string keptByLibrary = kx::Crypto::privateKeyRepassword(fromServer, "user-pw", group);
    ASSERT_FALSE(keptByDesktop.empty());
    ASSERT_FALSE(keptByLibrary.empty());

    std::string body;
    ASSERT_TRUE(core::Crypto::encryptWithKeyToBase64(std::string("to the ward"), groupPublic, &body));
    bool ok = false;
    // The one body is opened twice, here by kxlib with the key the desktop kept, then by the
    // desktop with the key kxlib kept.
    EXPECT_EQ(kx::Crypto::decryptWithKeyFromBase64ToString(body, keptByDesktop, group, &ok), "to the ward");
    EXPECT_TRUE(ok);
    ok = false;
    EXPECT_EQ(core::Crypto::decryptWithKeyFromBase64(body, keptByLibrary, group, &ok), "to the ward");
    EXPECT_TRUE(ok);
}

TEST_F(KxCryptoInteropTest, FilesAndKeyTextsFromEitherObjectOpenInTheOther)
{
    QTemporaryDir dir;
    const auto path = [&](const char* name) { return dir.filePath(QLatin1String(name)); };
    const QByteArray plain = QByteArray::fromStdString(bytes(100000, 4));
    ASSERT_TRUE(kivo::test::writeFile(path("plain"), plain));

    QString desktopKey;
    QString desktopDigest;
    // The return values differ between the two: the desktop's file calls give 0 for success, while
    // kxlib's give a positive number, which for decryption is the plain size, here 100000.
    ASSERT_EQ(core::Crypto::aesEncryptFile(path("plain"), path("by-desktop"), &desktopKey, &desktopDigest),
              0);
    std::string plainDigest;
    EXPECT_EQ(kx::Crypto::aesDecryptFile(path("by-desktop").toStdString(), path("back-1").toStdString(),
                                         desktopKey.toStdString(), &plainDigest),
              plain.size());
    EXPECT_EQ(kivo::test::readFile(path("back-1")), plain);

    std::string libraryKey;
    std::string libraryDigest;
    ASSERT_GT(kx::Crypto::aesEncryptFile(path("plain").toStdString(), path("by-library").toStdString(),
                                         &libraryKey, &libraryDigest),
              0);
    QString desktopPlainDigest;
    EXPECT_EQ(core::Crypto::aesDecryptFile(path("by-library"), path("back-2"),
                                           QString::fromStdString(libraryKey), &desktopPlainDigest),
              0);
    EXPECT_EQ(kivo::test::readFile(path("back-2")), plain);
    // These digests come from decrypting two separately encrypted files, one on each side, so they
    // match only if both sides digest the same content and write it in the same form.
    EXPECT_EQ(desktopPlainDigest.toStdString(), plainDigest);
    EXPECT_EQ(libraryKey.size(), static_cast<std::size_t>(desktopKey.size()));
}

// A new pair on the desktop (new keys from the server) reaches kxlib with
// the next hand-over; until then kxlib holds its own references to the old
// pair, which the desktop has freed.
TEST_F(KxCryptoInteropTest, ANewDesktopPairReachesTheSameLibraryObject)
{
    std::string oldBody;
    ASSERT_TRUE(desktop.encryptToBase64(std::string("before"), &oldBody));
    ASSERT_TRUE(desktop.saveKeysForUser("u1", "pw", kivo::test::OtherRsa2048Pem,
                                        kivo::test::publicKeySpki(kivo::test::OtherRsa2048Pem)));
    bool ok = false;
    // The desktop already holds the new pair here, yet kxlib still opens the old body because
    // setKeyPair has not been called again.
    EXPECT_EQ(library->decryptFromBase64ToString(oldBody, &ok), "before");
    EXPECT_TRUE(ok);

    platform.setKeyPair(desktop.evpPublicKey(), desktop.publicKey(), desktop.evpPrivateKey());
    EXPECT_EQ(kx::Crypto::instance(), library);
    std::string newBody;
    ASSERT_TRUE(desktop.encryptToBase64(std::string("after"), &newBody));
    EXPECT_EQ(library->decryptFromBase64ToString(newBody, &ok), "after");
    EXPECT_TRUE(ok);
    // ok is still true from the call before, so the false below has to come from this failed
    // decryption, which also returns an empty string.
    EXPECT_EQ(library->decryptFromBase64ToString(oldBody, &ok), "");
    EXPECT_FALSE(ok);
}

} // namespace
