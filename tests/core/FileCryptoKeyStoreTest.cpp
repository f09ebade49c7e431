#include "core/FileCryptoKeyStore.h"
#include "KeyFileWorkFactor.h"
#include "KeyForms.h"
#include "LogCapture.h"
#include "OpenSslCli.h"
#include "TempHome.h"
#include "TestKeys.h"
#include "core/Crypto.h"
#include "util/SettingsHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <openssl/evp.h>

#include <gtest/gtest.h>

using core::Crypto;
using core::CryptoKeyStore;
using core::FileCryptoKeyStore;
using kivo::test::LogCapture;

namespace {

class FileCryptoKeyStoreTest : public kivo::test::TempHomeTest
{
protected:
    void SetUp() override
    {
        LogCapture::instance().clear();
        keysDir = SettingsHelper::dataDirPath(QStringLiteral("u1"), {QStringLiteral("keys")});
    }

    std::unique_ptr<Crypto> session() const
    {
        return std::make_unique<Crypto>(new FileCryptoKeyStore(keysDir.toStdString()));
    }

    QString keyFile(const char* name) const { return keysDir + QLatin1Char('/') + QLatin1String(name); }

    QStringList storedFiles() const
    {
        return QDir(keysDir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // The pair as the server sends it: the private key under the login password.
    static std::string serverPrivateKey(const char* pem = kivo::test::Rsa2048Pem)
    {
        return kivo::test::traditionalEncrypted(pem, "login-pw");
    }

    static bool logged(const char* text)
    {
        return LogCapture::instance().contains(QsLogging::ErrorLevel, QLatin1String(text));
    }

    // What the files hold and how they open is the same at a light factor;
    // the test of the factor itself stores at the production one.
    kivo::test::KeyFileWorkFactor lightKeyFiles;
    QString keysDir;
};

TEST_F(FileCryptoKeyStoreTest, RootWithOrWithoutTrailingSeparatorNamesTheSameFiles)
{
    const FileCryptoKeyStore bare("/data/user/keys");
    const FileCryptoKeyStore trailing("/data/user/keys/");
    EXPECT_EQ(bare.pathForUser("u1"), "/data/user/keys/");
    EXPECT_EQ(trailing.pathForUser("anyone"), "/data/user/keys/");
    EXPECT_EQ(bare.pathForType("u1", CryptoKeyStore::KeyType::Public), "/data/user/keys/public_key");
    EXPECT_EQ(trailing.pathForType("u1", CryptoKeyStore::KeyType::Private), "/data/user/keys/private_key");
}

TEST_F(FileCryptoKeyStoreTest, SavedPairIsPrivateAndOpensInTheNextSessionAndWithOpenssl)
{
    const std::string publicPem = kivo::test::publicKeySpki(kivo::test::Rsa2048Pem);
    std::string body;
    {
        const auto crypto = session();
        ASSERT_TRUE(crypto->saveKeysForUser("u1", "login-pw", serverPrivateKey(), publicPem));
        ASSERT_TRUE(crypto->encryptToBase64(std::string("offline user info"), &body));
    }
    EXPECT_EQ(storedFiles(), QStringList({QStringLiteral("private_key"), QStringLiteral("public_key")}));
    EXPECT_EQ(QFileInfo(keysDir).permissions() & 0x0777,
              QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    for (const char* name : {"private_key", "public_key"})
        EXPECT_EQ(QFile::permissions(keyFile(name)) & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser)
            << name;

    const auto next = session();
    ASSERT_TRUE(next->openForUser("u1", "login-pw"));
    EXPECT_EQ(next->publicKey(), kivo::test::readFile(keyFile("public_key")).toStdString());
    EXPECT_EQ(next->publicKey(), publicPem);
    EXPECT_EQ(next->privateKey(), kivo::test::readFile(keyFile("private_key")).toStdString());
    bool ok = false;
    EXPECT_EQ(next->decryptFromBase64(body, &ok), "offline user info");
    EXPECT_TRUE(ok);

    const auto opened = kivo::test::openssl({QStringLiteral("pkey"), QStringLiteral("-in"),
                                             keyFile("private_key"), QStringLiteral("-passin"),
                                             QStringLiteral("pass:login-pw"), QStringLiteral("-pubout")});
    ASSERT_TRUE(opened.succeeded()) << opened.err.toStdString();
    EXPECT_EQ(opened.out.toStdString(), publicPem);
    EXPECT_FALSE(kivo::test::openssl({QStringLiteral("pkey"), QStringLiteral("-in"), keyFile("private_key"),
                                      QStringLiteral("-passin"), QStringLiteral("pass:wrong"),
                                      QStringLiteral("-noout")})
                     .succeeded());
    const auto publicKey = kivo::test::openssl(
        {QStringLiteral("pkey"), QStringLiteral("-pubin"), QStringLiteral("-in"), keyFile("public_key")});
    EXPECT_EQ(publicKey.out.toStdString(), publicPem);
}

// The file must not yield to a cheap password search: a slow, salted key
// derivation, not the single MD5 round of OpenSSL's traditional PEM encryption.
TEST_F(FileCryptoKeyStoreTest, PrivateKeyFileIsProtectedByASlowKeyDerivation)
{
    const kivo::test::KeyFileWorkFactor production(0);
    ASSERT_TRUE(session()->saveKeysForUser("u1", "login-pw", serverPrivateKey(),
                                           kivo::test::publicKeySpki(kivo::test::Rsa2048Pem)));
    const QByteArray stored = kivo::test::readFile(keyFile("private_key"));
    EXPECT_TRUE(stored.startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
    const auto parsed =
        kivo::test::openssl({QStringLiteral("asn1parse"), QStringLiteral("-in"), keyFile("private_key")});
    ASSERT_TRUE(parsed.succeeded());
    const QString structure = QString::fromLatin1(parsed.out);
    EXPECT_TRUE(structure.contains(QLatin1String(":PBKDF2")));
    EXPECT_TRUE(structure.contains(QLatin1String(":hmacWithSHA256")));
    EXPECT_TRUE(structure.contains(QLatin1String(":aes-256-cbc")));
    const QRegularExpressionMatch iterations =
        QRegularExpression(QStringLiteral("INTEGER +:([0-9A-F]+)")).match(structure);
    ASSERT_TRUE(iterations.hasMatch()) << structure.toStdString();
    EXPECT_EQ(iterations.captured(1).toInt(nullptr, 16), FileCryptoKeyStore::PrivateKeyIterations);
}

TEST_F(FileCryptoKeyStoreTest, WrongPasswordLeavesNoKeyLoaded)
{
    const auto crypto = session();
    ASSERT_TRUE(crypto->saveKeysForUser("u1", "login-pw", serverPrivateKey(),
                                        kivo::test::publicKeySpki(kivo::test::Rsa2048Pem)));
    ASSERT_NE(crypto->evpPrivateKey(), nullptr);

    EXPECT_FALSE(crypto->openForUser("u1", "wrong"));
    EXPECT_TRUE(logged("Cannot open private key"));
    EXPECT_EQ(crypto->evpPrivateKey(), nullptr);
    EXPECT_EQ(crypto->evpPublicKey(), nullptr);
    EXPECT_TRUE(crypto->publicKey().empty());
}

TEST_F(FileCryptoKeyStoreTest, PairsUnder2048BitsAreRefusedWhenOpened)
{
    const struct
    {
        const char* pem;
        int bits;
        bool opens;
    } cases[] = {{kivo::test::Rsa1024Pem, 1024, false},
                 {kivo::test::Rsa2048Pem, 2048, true},
                 {kivo::test::Rsa4096Pem, 4096, true}};
    for (const auto& c : cases) {
        LogCapture::instance().clear();
        const auto crypto = session();
        // Storing does not judge the size: the pair is the server's.
        ASSERT_TRUE(crypto->saveKeysForUser("u1", "login-pw", serverPrivateKey(c.pem),
                                            kivo::test::publicKeySpki(c.pem)))
            << c.bits;
        EXPECT_EQ(crypto->openForUser("u1", "login-pw"), c.opens) << c.bits;
        EXPECT_EQ(crypto->evpPrivateKey() != nullptr, c.opens) << c.bits;
        EXPECT_EQ(crypto->evpPublicKey() != nullptr, c.opens) << c.bits;
        EXPECT_EQ(logged("Refusing old keys because of insufficient size:"), !c.opens) << c.bits;
        if (!c.opens) {
            EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("insufficient size: %1").arg(c.bits)));
        }
    }
}

TEST_F(FileCryptoKeyStoreTest, PrivateKeyUnderAnotherPasswordIsNeitherStoredNorLoaded)
{
    const auto crypto = session();
    ASSERT_TRUE(crypto->saveKeysForUser("u1", "login-pw", serverPrivateKey(),
                                        kivo::test::publicKeySpki(kivo::test::Rsa2048Pem)));
    const QByteArray before = kivo::test::readFile(keyFile("private_key"));

    EXPECT_FALSE(crypto->saveKeysForUser(
        "u1", "login-pw", kivo::test::traditionalEncrypted(kivo::test::OtherRsa2048Pem, "other-pw"),
        kivo::test::publicKeySpki(kivo::test::OtherRsa2048Pem)));
    EXPECT_TRUE(logged("Cannot open keys (incorrect password?)"));
    EXPECT_EQ(crypto->evpPrivateKey(), nullptr);
    EXPECT_EQ(crypto->evpPublicKey(), nullptr);
    EXPECT_EQ(kivo::test::readFile(keyFile("private_key")), before);

    const auto fresh =
        std::make_unique<Crypto>(new FileCryptoKeyStore((keysDir + QStringLiteral("/other")).toStdString()));
    EXPECT_FALSE(fresh->saveKeysForUser("u1", "login-pw",
                                        kivo::test::traditionalEncrypted(kivo::test::Rsa2048Pem, "other-pw"),
                                        kivo::test::publicKeySpki(kivo::test::Rsa2048Pem)));
    EXPECT_FALSE(QFileInfo::exists(keysDir + QStringLiteral("/other/private_key")));
    EXPECT_FALSE(QFileInfo::exists(keysDir + QStringLiteral("/other/public_key")));
}

// The public key cannot be stored (a folder squats on its name) after the
// private key could: neither the files nor the keys in use become a
// mismatched pair, and the next session opens the pair stored before.
TEST_F(FileCryptoKeyStoreTest, PairThatCannotBeStoredWholeLeavesThePreviousPairOnDiskAndInUse)
{
    const std::string oldPublic = kivo::test::publicKeySpki(kivo::test::Rsa2048Pem);
    const std::string newPrivate = serverPrivateKey(kivo::test::OtherRsa2048Pem);
    const std::string newPublic = kivo::test::publicKeySpki(kivo::test::OtherRsa2048Pem);

    const auto crypto = session();
    ASSERT_TRUE(crypto->saveKeysForUser("u1", "login-pw", serverPrivateKey(), oldPublic));
    const QByteArray privateFile = kivo::test::readFile(keyFile("private_key"));
    ASSERT_TRUE(QFile::remove(keyFile("public_key")));
    ASSERT_TRUE(QDir(keysDir).mkpath(QStringLiteral("public_key/inside")));

    EVP_PKEY* const privateKey = crypto->evpPrivateKey();
    const std::string privateText = crypto->privateKey();
    std::string body;
    ASSERT_TRUE(crypto->encryptToBase64(std::string("for the old pair"), &body));

    LogCapture::instance().clear();
    EXPECT_FALSE(crypto->saveKeysForUser("u1", "login-pw", newPrivate, newPublic));
    EXPECT_TRUE(logged("Cannot open file for writing"));

    // On disk: the old private key, nothing beside it but the squatter.
    EXPECT_EQ(kivo::test::readFile(keyFile("private_key")), privateFile);
    EXPECT_EQ(storedFiles(), QStringList({QStringLiteral("private_key"), QStringLiteral("public_key")}));
    EXPECT_TRUE(QFileInfo(keyFile("public_key")).isDir());

    // In memory: the old keys and texts.
    EXPECT_EQ(crypto->evpPrivateKey(), privateKey);
    EXPECT_EQ(crypto->privateKey(), privateText);
    EXPECT_EQ(crypto->publicKey(), oldPublic);
    bool ok = false;
    EXPECT_EQ(crypto->decryptFromBase64(body, &ok), "for the old pair");
    EXPECT_TRUE(ok);

    // Once the squatter is gone the old pair is whole again.
    ASSERT_TRUE(QDir(keyFile("public_key")).removeRecursively());
    ASSERT_TRUE(kivo::test::writeFile(keyFile("public_key"), QByteArray::fromStdString(oldPublic)));
    const auto next = session();
    ASSERT_TRUE(next->openForUser("u1", "login-pw"));
    EXPECT_EQ(next->decryptFromBase64(body, &ok), "for the old pair");
    EXPECT_TRUE(ok);
}

TEST_F(FileCryptoKeyStoreTest, FilesWrittenByOtherSoftwareOpenByTheirHeader)
{
    const std::string pkcs1 = kivo::test::publicKeyPkcs1(kivo::test::Rsa2048Pem);
    const struct
    {
        const char* name;
        std::string privateKey;
        std::string publicKey;
        bool opens;
        const char* error;
    } cases[] = {
        {"traditional private key, PKCS#1 public key", serverPrivateKey(), pkcs1, true, nullptr},
        {"PKCS#8 private key, SubjectPublicKeyInfo",
         kivo::test::pkcs8Encrypted(kivo::test::Rsa2048Pem, "login-pw"),
         kivo::test::publicKeySpki(kivo::test::Rsa2048Pem), true, nullptr},
        {"PKCS#1 public key after an empty line", serverPrivateKey(), "\n" + pkcs1, false,
         "Cannot open public key"},
        {"no public key", serverPrivateKey(), "", false, "Cannot open public key"},
        {"private key under another password", kivo::test::traditionalEncrypted(kivo::test::Rsa2048Pem, "x"),
         pkcs1, false, "Cannot open private key"},
    };
    for (const auto& c : cases) {
        LogCapture::instance().clear();
        ASSERT_TRUE(kivo::test::writeFile(keyFile("private_key"), QByteArray::fromStdString(c.privateKey)));
        ASSERT_TRUE(kivo::test::writeFile(keyFile("public_key"), QByteArray::fromStdString(c.publicKey)));
        const auto crypto = session();
        EXPECT_EQ(crypto->openForUser("u1", "login-pw"), c.opens) << c.name;
        if (c.error) {
            EXPECT_TRUE(logged(c.error)) << c.name;
        }
        if (c.opens) {
            EXPECT_EQ(crypto->publicKey(), c.publicKey) << c.name;
        }
    }
}

TEST_F(FileCryptoKeyStoreTest, RemovingKeysToleratesMissingFilesButReportsOthers)
{
    FileCryptoKeyStore store(keysDir.toStdString());
    EXPECT_TRUE(store.removeKeys("u1"));
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("Cannot delete file:")));

    ASSERT_TRUE(session()->saveKeysForUser("u1", "login-pw", serverPrivateKey(),
                                           kivo::test::publicKeySpki(kivo::test::Rsa2048Pem)));
    EXPECT_TRUE(session()->removeKeysForUser("u1"));
    EXPECT_TRUE(storedFiles().isEmpty());

    // Something that cannot be removed in place of the private key: the public
    // key is still removed.
    ASSERT_TRUE(QDir(keysDir).mkpath(QStringLiteral("private_key/inside")));
    ASSERT_TRUE(kivo::test::writeFile(keyFile("public_key"), "x"));
    EXPECT_FALSE(store.removeKeys("u1"));
    EXPECT_TRUE(logged("Cannot delete file:"));
    EXPECT_FALSE(QFileInfo::exists(keyFile("public_key")));
}

TEST_F(FileCryptoKeyStoreTest, InitCreatesAPairOnlyWhenNoneIsStored)
{
    const auto crypto = session();
    ASSERT_TRUE(crypto->initForUser("u1", "login-pw"));
    ASSERT_NE(crypto->evpPrivateKey(), nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(crypto->evpPublicKey()), 2048);
    EXPECT_TRUE(
        LogCapture::instance().contains(QsLogging::SupportLevel, QStringLiteral("Generating new keys")));
    const QByteArray privateKey = kivo::test::readFile(keyFile("private_key"));
    const std::string publicKey = crypto->publicKey();

    const auto again = session();
    ASSERT_TRUE(again->initForUser("u1", "login-pw"));
    EXPECT_EQ(again->publicKey(), publicKey);

    // A mistyped password must not replace the pair the server knows.
    EXPECT_FALSE(again->initForUser("u1", "wrong"));
    EXPECT_EQ(kivo::test::readFile(keyFile("private_key")), privateKey);
    EXPECT_EQ(kivo::test::readFile(keyFile("public_key")).toStdString(), publicKey);
}

TEST_F(FileCryptoKeyStoreTest, FolderThatCannotBeMadeStoresNothing)
{
    const QString blocker = home.filePath(QStringLiteral("file"));
    ASSERT_TRUE(kivo::test::writeFile(blocker, "x"));
    Crypto crypto(new FileCryptoKeyStore((blocker + QStringLiteral("/keys")).toStdString()));
    EXPECT_FALSE(crypto.saveKeysForUser("u1", "login-pw", serverPrivateKey(),
                                        kivo::test::publicKeySpki(kivo::test::Rsa2048Pem)));
    EXPECT_TRUE(logged("Cannot create path for keystore:"));
}

} // namespace
