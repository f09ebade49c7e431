#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "KeyForms.h"
#include "LogCapture.h"
#include "OpenSslCli.h"
#include "TestBytes.h"
#include "TestKeys.h"
#include "duvoz/duvoz/crypto/KxEvpKey.h"
#include "duvoz/duvoz/util/KxBase64.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <stdexcept>
#include <thread>

using kivo::test::LogCapture;
using kx::Crypto;

using kivo::test::bytes;

namespace {

std::string publicPemOf(const char* privatePem)
{
    return kx::EvpKey::readPrivateKey(privatePem, std::string()).publicKeyPem();
}

std::string decoded(const std::string& base64)
{
    std::string out;
    kx::base64::decode(base64, &out);
    return out;
}

bool logged(QsLogging::Level level, const char* text)
{
    return LogCapture::instance().contains(level, QString::fromUtf8(text));
}

// The session's object with the user's pair, read from the texts.
class KxCryptoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LogCapture::instance().clear();
        ASSERT_TRUE(crypto.setKeys(publicPem(), kivo::test::Rsa2048Pem, std::string()));
    }

    static const std::string& publicPem()
    {
        static const std::string pem = publicPemOf(kivo::test::Rsa2048Pem);
        return pem;
    }

    Crypto crypto;
};

TEST_F(KxCryptoTest, BodiesComeInKeySizedBlocksAndDecryptWithTheCommandLine)
{
    const struct
    {
        std::size_t plain;
        std::size_t blocks;
    } cases[] = {{1, 1}, {244, 1}, {245, 2}, {20000, 82}};
    for (const auto& c : cases) {
        const std::string plain = bytes(c.plain, static_cast<unsigned>(c.plain));
        bool ok = false;
        const std::string base64 = Crypto::encryptToBase64WithKey(plain, publicPem(), &ok);
        ASSERT_TRUE(ok) << c.plain;
        EXPECT_EQ(decoded(base64).size(), c.blocks * 256) << c.plain;
        EXPECT_EQ(base64.back(), '\n');

        ok = false;
        EXPECT_EQ(crypto.decryptFromBase64ToString(base64, &ok), plain) << c.plain;
        EXPECT_TRUE(ok) << c.plain;
    }

    // One block as a peer with only OpenSSL would read it.
    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    ASSERT_TRUE(kivo::test::writeFile(key, QByteArray(kivo::test::Rsa2048Pem)));
    bool ok = false;
    const std::string base64 = Crypto::encryptToBase64WithKey(std::string("Grüße"), publicPem(), &ok);
    ASSERT_TRUE(ok);
    const auto theirs =
        kivo::test::openssl({QStringLiteral("pkeyutl"), QStringLiteral("-decrypt"), QStringLiteral("-inkey"),
                             key, QStringLiteral("-pkeyopt"), QStringLiteral("rsa_padding_mode:pkcs1")},
                            QByteArray::fromStdString(decoded(base64)));
    ASSERT_TRUE(theirs.succeeded()) << theirs.err.toStdString();
    EXPECT_EQ(theirs.out.toStdString(), "Grüße");
}

TEST_F(KxCryptoTest, EncryptionFailuresGiveNothingAndSayWhy)
{
    const kx::EvpKey key = kx::EvpKey::readPublicKey(publicPem());
    const struct
    {
        const char* name;
        std::function<std::string(bool*)> call;
        bool okAfter; // `ok` starts true, to see whether it was touched
        QsLogging::Level level;
        const char* line;
    } cases[] = {
        {"empty text",
         [](bool* ok) { return Crypto::encryptToBase64WithKey(std::string(), publicPem(), ok); }, false,
         QsLogging::ErrorLevel, "Cannot encrypt data"},
        {"null data", [&](bool* ok) { return Crypto::encryptToBase64WithKey(nullptr, 5, key.get(), ok); },
         false, QsLogging::ErrorLevel, "Cannot encrypt data"},
        {"null key", [](bool* ok) { return Crypto::encryptToBase64WithKey("abc", 3, nullptr, ok); }, false,
         QsLogging::FatalLevel, "Assertion failed: pubKey != nullptr"},
        {"unreadable key text",
         [](bool* ok) { return Crypto::encryptToBase64WithKey(std::string("abc"), "not a key", ok); }, true,
         QsLogging::ErrorLevel, "Cannot read public key"},
        {"private key as public key",
         [](bool* ok) {
             return Crypto::encryptToBase64WithKey(std::string("abc"), kivo::test::Rsa2048Pem, ok);
         },
         true, QsLogging::ErrorLevel, "Cannot read public key"},
    };
    for (const auto& c : cases) {
        LogCapture::instance().clear();
        bool ok = true;
        EXPECT_EQ(c.call(&ok), "") << c.name;
        EXPECT_EQ(ok, c.okAfter) << c.name;
        EXPECT_TRUE(LogCapture::instance().contains(c.level, QString::fromUtf8(c.line))) << c.name;
        for (const auto& line : LogCapture::instance().lines())
            EXPECT_FALSE(line.text.contains(QLatin1String("PRIVATE KEY"))) << line.text.toStdString();
    }

    LogCapture::instance().clear();
    EXPECT_EQ(Crypto::encryptToBase64WithKey("abc", 3, key.get(), nullptr), "");
    EXPECT_TRUE(logged(QsLogging::FatalLevel, "Assertion failed: ok != nullptr"));
}

TEST_F(KxCryptoTest, DecryptionFailuresGiveNoPlaintextAtAll)
{
    const std::string plain = bytes(300, 5);
    bool ok = false;
    const std::string base64 = Crypto::encryptToBase64WithKey(plain, publicPem(), &ok);
    ASSERT_TRUE(ok);
    std::string damaged = decoded(base64);
    damaged[256 + 100] ^= 0x5a;
    std::string damagedBase64;
    kx::base64::encode(damaged, &damagedBase64);
    const std::string foreign =
        Crypto::encryptToBase64WithKey(plain, publicPemOf(kivo::test::OtherRsa2048Pem), &ok);
    ASSERT_TRUE(ok);

    const struct
    {
        const char* name;
        std::string base64;
        const char* line;
    } cases[] = {
        // The first block alone would be a part of the body taken for the whole.
        {"second block damaged", damagedBase64, "Error in RSA_private_decrypt:"},
        {"another key", foreign, "Error in RSA_private_decrypt:"},
        {"last block cut short", base64.substr(0, 344 + 6 + 100), "Cannot decrypt data"},
        {"not Base64", "!!!!" + base64, "Cannot Base64 decode data: '!!!!"},
        {"empty", std::string(), "Cannot Base64 decode data: ''"},
    };
    for (const auto& c : cases) {
        LogCapture::instance().clear();
        ok = true;
        EXPECT_EQ(crypto.decryptFromBase64ToString(c.base64, &ok), "") << c.name;
        EXPECT_FALSE(ok) << c.name;
        EXPECT_TRUE(logged(QsLogging::ErrorLevel, c.line)) << c.name;
    }

    Crypto empty;
    LogCapture::instance().clear();
    ok = true;
    EXPECT_EQ(empty.decryptFromBase64ToString(base64, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(logged(QsLogging::FatalLevel, "Assertion failed: d->privKey != nullptr"));
    EXPECT_EQ(crypto.decryptFromBase64ToString(base64, nullptr), "");
    EXPECT_TRUE(logged(QsLogging::FatalLevel, "Assertion failed: ok != nullptr"));
}

TEST_F(KxCryptoTest, GroupKeysAreReprotectedUnderTheGroupPasswordAndOpenOnlyWithIt)
{
    // As the server hands a group key to a member: under the member's password.
    const std::string fromServer = kivo::test::traditionalEncrypted(kivo::test::OtherRsa2048Pem, "user-pw");
    ASSERT_FALSE(fromServer.empty());
    EXPECT_EQ(Crypto::defaultGroupKeyPassword(), "mintarbol");

    const std::string kept =
        Crypto::privateKeyRepassword(fromServer, "user-pw", Crypto::defaultGroupKeyPassword());
    EXPECT_EQ(kept.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);
    EXPECT_TRUE(Crypto::isValidPrivateKey(kept, Crypto::defaultGroupKeyPassword()));
    EXPECT_FALSE(Crypto::isValidPrivateKey(kept, "user-pw"));

    bool ok = false;
    const std::string body = Crypto::encryptToBase64WithKey(std::string("to the group"),
                                                            publicPemOf(kivo::test::OtherRsa2048Pem), &ok);
    ASSERT_TRUE(ok);
    ok = false;
    EXPECT_EQ(Crypto::decryptWithKeyFromBase64ToString(body, kept, Crypto::defaultGroupKeyPassword(), &ok),
              "to the group");
    EXPECT_TRUE(ok);

    LogCapture::instance().clear();
    ok = false;
    EXPECT_EQ(Crypto::decryptWithKeyFromBase64ToString(body, kept, "user-pw", &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(logged(QsLogging::ErrorLevel, "Cannot read private key from string"));

    // An empty new password would leave the key open: refused.
    EXPECT_EQ(Crypto::privateKeyRepassword(fromServer, "user-pw", ""), "");
    // A wrong old password is logged without the key: under the group
    // password its text would be as good as the key itself.
    LogCapture::instance().clear();
    EXPECT_EQ(Crypto::privateKeyRepassword(kept, "wrong", "other"), "");
    EXPECT_TRUE(logged(QsLogging::ErrorLevel, "Cannot open private key (wrong password?):"));
    const QString keyLine = QString::fromStdString(kept).split(QLatin1Char('\n')).value(3);
    for (const auto& line : LogCapture::instance().lines()) {
        EXPECT_FALSE(line.text.contains(QLatin1String("PRIVATE KEY"))) << line.text.toStdString();
        EXPECT_FALSE(line.text.contains(keyLine)) << line.text.toStdString();
    }
}

TEST_F(KxCryptoTest, AFailedKeyInstallationLeavesNoKeyBehind)
{
    const std::string md5 =
        QCryptographicHash::hash(QByteArray::fromStdString(publicPem()), QCryptographicHash::Md5)
            .toHex()
            .toStdString();
    EXPECT_EQ(crypto.publicKey(), publicPem());
    EXPECT_EQ(crypto.publicKeyMd5(), md5);

    const std::string other = kivo::test::pkcs8Encrypted(kivo::test::OtherRsa2048Pem, "pw");
    EXPECT_FALSE(crypto.setKeys(publicPemOf(kivo::test::OtherRsa2048Pem), other, "wrong"));
    EXPECT_EQ(crypto.publicKey(), "");
    EXPECT_EQ(crypto.publicKeyMd5(), "");
    bool ok = false;
    const std::string body = Crypto::encryptToBase64WithKey(std::string("x"), publicPem(), &ok);
    LogCapture::instance().clear();
    EXPECT_EQ(crypto.decryptFromBase64ToString(body, &ok), "");
    EXPECT_TRUE(logged(QsLogging::FatalLevel, "Assertion failed: d->privKey != nullptr"));

    EXPECT_TRUE(crypto.setKeys(publicPemOf(kivo::test::OtherRsa2048Pem), other, "pw"));
    EXPECT_EQ(crypto.publicKey(), publicPemOf(kivo::test::OtherRsa2048Pem));
}

TEST_F(KxCryptoTest, KeysGivenAsObjectsStayUsableAfterTheCallerFreesItsOwn)
{
    Crypto second;
    {
        kx::EvpKey privateKey = kx::EvpKey::readPrivateKey(kivo::test::OtherRsa2048Pem, std::string());
        kx::EvpKey publicKey = privateKey.publicPart();
        second.setKeys(publicKey.get(), publicKey.publicKeyPem(), privateKey.get());
    }
    bool ok = false;
    const std::string body = Crypto::encryptToBase64WithKey(std::string("still here"),
                                                            publicPemOf(kivo::test::OtherRsa2048Pem), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(second.decryptFromBase64ToString(body, &ok), "still here");
    EXPECT_TRUE(ok);
}

// Only an RSA key of at least 2048 bits is stored as a contact's key; the
// openssl command line makes the forms that are not.
TEST(KxCryptoPeerKeys, OnlyRsaPublicKeysOfTheMinimumSizeAreUsable)
{
    const kivo::test::CliResult ec =
        kivo::test::openssl({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("EC"),
                             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256")});
    ASSERT_TRUE(ec.succeeded()) << ec.err.constData();
    const std::string ecPublic = kivo::test::publicKeySpki(ec.out.toStdString());
    ASSERT_FALSE(ecPublic.empty());

    const struct
    {
        const char* name;
        std::string pem;
        bool usable;
    } cases[] = {
        {"RSA 2048, SubjectPublicKeyInfo", kivo::test::publicKeySpki(kivo::test::Rsa2048Pem), true},
        {"RSA 2048, PKCS#1", kivo::test::publicKeyPkcs1(kivo::test::Rsa2048Pem), true},
        {"RSA 4096", kivo::test::publicKeySpki(kivo::test::Rsa4096Pem), true},
        {"RSA 1024", kivo::test::publicKeySpki(kivo::test::Rsa1024Pem), false},
        {"EC P-256", ecPublic, false},
        {"a private key", kivo::test::Rsa2048Pem, false},
        {"empty", "", false},
        {"garbage", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Crypto::isUsablePeerPublicKey(c.pem), c.usable);
    }
    EXPECT_TRUE(Crypto::isValidPublicKey(ecPublic)) << "readable, only not usable";
}

TEST(KxCryptoInstance, DestroyingTheInstalledObjectClearsTheInstanceOnly)
{
    EXPECT_EQ(Crypto::instance(), nullptr);
    auto first = std::make_unique<Crypto>();
    Crypto::setInstance(first.get());
    EXPECT_EQ(Crypto::instance(), first.get());
    {
        // Another object going away leaves the installed one alone.
        Crypto passing;
    }
    EXPECT_EQ(Crypto::instance(), first.get());

    Crypto second;
    Crypto::setInstance(&second);
    first.reset();
    EXPECT_EQ(Crypto::instance(), &second);
    Crypto::setInstance(first.get());
    EXPECT_EQ(Crypto::instance(), nullptr);
}

// The SIP thread decrypts while the GUI thread installs pairs: every
// decryption sees a whole pair, never a freed one, and gives the body or
// nothing.
TEST_F(KxCryptoTest, DecryptionOnAnotherThreadSurvivesKeyReplacement)
{
    bool ok = false;
    const std::string body = Crypto::encryptToBase64WithKey(std::string("incoming"), publicPem(), &ok);
    ASSERT_TRUE(ok);
    kx::EvpKey own = kx::EvpKey::readPrivateKey(kivo::test::Rsa2048Pem, std::string());
    kx::EvpKey other = kx::EvpKey::readPrivateKey(kivo::test::OtherRsa2048Pem, std::string());

    std::atomic<bool> stop{false};
    std::atomic<int> decrypted{0};
    std::atomic<int> refused{0};
    std::atomic<int> wrong{0};
    std::thread sip([&] {
        while (!stop) {
            bool done = false;
            const std::string plain = crypto.decryptFromBase64ToString(body, &done);
            if (done && plain == "incoming")
                ++decrypted;
            else if (!done && plain.empty())
                ++refused;
            else
                ++wrong;
        }
    });
    for (int i = 0; i < 200; ++i) {
        const kx::EvpKey& key = i % 2 ? other : own;
        crypto.setKeys(key.get(), std::string(), key.get());
    }
    crypto.setKeys(own.get(), publicPem(), own.get());
    for (int i = 0; i < 200 && decrypted == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    sip.join();
    EXPECT_GT(decrypted.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

class KxCryptoFiles : public ::testing::Test
{
protected:
    void SetUp() override { LogCapture::instance().clear(); }

    std::string path(const char* name) const { return dir.filePath(QLatin1String(name)).toStdString(); }

    std::string file(const char* name, const QByteArray& content) const
    {
        EXPECT_TRUE(kivo::test::writeFile(QString::fromStdString(path(name)), content));
        return path(name);
    }

    static QByteArray read(const std::string& path)
    {
        return kivo::test::readFile(QString::fromStdString(path));
    }
    bool exists(const char* name) const { return QFileInfo::exists(QString::fromStdString(path(name))); }

    static std::string md5(const QByteArray& data)
    {
        return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex().toStdString();
    }

    static std::string keyText(const std::string& key, const std::string& iv)
    {
        std::string keyBase64;
        std::string ivBase64;
        kx::base64::encode(key, &keyBase64);
        kx::base64::encode(iv, &ivBase64);
        return keyBase64 + "|" + ivBase64;
    }

    // The exception's text, or "" when none was thrown.
    template <typename Call> static std::string thrown(Call call)
    {
        try {
            call();
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return std::string();
    }

    QTemporaryDir dir;
};

// The byte counts are recorded as a media file's size: a file of 2 GiB and
// more must keep its size, not a clamped or wrapped one. Writing such a file
// in a test costs minutes and gigabytes, so the types are what is checked.
TEST(KxCryptoSizes, ByteCountsOfFilesHoldMoreThan2GiB)
{
    using Encrypted = decltype(Crypto::aesEncryptFile(std::string(), std::string(), nullptr, nullptr));
    using Decrypted = decltype(Crypto::aesDecryptFile(std::string(), std::string(), std::string(), nullptr));
    static_assert(std::numeric_limits<Encrypted>::max() >= std::numeric_limits<std::int64_t>::max(),
                  "an encrypted file's size must not be clamped to int");
    static_assert(std::numeric_limits<Decrypted>::max() >= std::numeric_limits<std::int64_t>::max(),
                  "a decrypted file's size must not be clamped to int");
    static_assert(std::is_signed<Decrypted>::value, "-1 stays the answer to a key text that is no key");
    const std::int64_t threeGiB = 3LL << 30;
    EXPECT_EQ(static_cast<Encrypted>(threeGiB), threeGiB);
}

TEST_F(KxCryptoFiles, FilesComeBackWholeAndAgreeWithTheCommandLine)
{
    for (const int size : {1, 16, 4096, 70000}) {
        const QByteArray plain = QByteArray::fromStdString(bytes(static_cast<std::size_t>(size), 3));
        const std::string input = file("plain", plain);
        std::string key;
        std::string digest = "prefix:";
        const std::int64_t written = Crypto::aesEncryptFile(input, path("cipher"), &key, &digest);
        const QByteArray cipher = read(path("cipher"));
        EXPECT_EQ(written, (size / 16 + 1) * 16) << size;
        EXPECT_EQ(cipher.size(), written) << size;
        EXPECT_EQ(digest, "prefix:" + md5(cipher)) << size;
        EXPECT_EQ(key.size(), 71u) << size;

        std::string plainDigest;
        EXPECT_EQ(Crypto::aesDecryptFile(path("cipher"), path("back"), key, &plainDigest), size);
        EXPECT_EQ(read(path("back")), plain) << size;
        EXPECT_EQ(plainDigest, md5(plain)) << size;

        // The key text carries the key and IV that OpenSSL's own tool takes.
        const auto parts = QString::fromStdString(key).split(QLatin1Char('|'));
        const auto theirs = kivo::test::openssl(
            {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"),
             QStringLiteral("-K"),
             QString::fromLatin1(QByteArray::fromBase64(parts.value(0).toLatin1()).toHex()),
             QStringLiteral("-iv"),
             QString::fromLatin1(QByteArray::fromBase64(parts.value(1).toLatin1()).toHex())},
            cipher);
        ASSERT_TRUE(theirs.succeeded()) << theirs.err.toStdString();
        EXPECT_EQ(theirs.out, plain) << size;
    }
}

TEST_F(KxCryptoFiles, KeyTextsThatAreNotAKeyAndABlockOfIvTouchNoFile)
{
    const std::string key(32, 'k');
    const std::string iv(16, 'i');
    const std::string input = file("cipher", QByteArray(32, 'c'));
    const struct
    {
        const char* name;
        std::string keyText;
    } cases[] = {
        {"one part", keyText(key, iv).substr(0, 45)},
        {"three parts", keyText(key, iv) + "|AAAA\n"},
        {"empty IV", keyText(key, "")},
        {"IV of 8 bytes", keyText(key, iv.substr(0, 8))},
        {"IV of 32 bytes", keyText(key, key)},
        {"not Base64", "%%%%|####"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Crypto::aesDecryptFile(input, path("out"), c.keyText, nullptr), -1) << c.name;
        EXPECT_FALSE(exists("out")) << c.name;
    }
}

TEST_F(KxCryptoFiles, FailuresThrowTheirTextAndLeaveNoPartialOutput)
{
    const std::string input = file("plain", QByteArray::fromStdString(bytes(5000)));
    // Fixed bytes under a fixed key, so that the padding check fails every
    // time, not just in 255 of 256 runs as with a random wrong key.
    const std::string cipher = file("cipher", QByteArray(4096, 'c'));
    const std::string otherKey = keyText(std::string(32, 'k'), std::string(16, 'i'));
    const std::string empty = file("empty", QByteArray());
    const std::string existing = file("existing", "keep me");
    std::string unused;

    const struct
    {
        const char* name;
        std::function<void()> call;
        std::string error;
        const char* output;
    } cases[] = {
        {"wrong key", [&] { Crypto::aesDecryptFile(cipher, path("new"), otherKey, nullptr); },
         "Decryption error (at final, wrong key or damaged data)", "new"},
        {"empty input", [&] { Crypto::aesEncryptFile(empty, path("new"), &unused, nullptr); },
         "The input file is empty", "new"},
        {"missing input", [&] { Crypto::aesEncryptFile(path("missing"), path("new"), &unused, nullptr); },
         "Cannot open input file: " + path("missing") + ", error: No such file or directory", "new"},
        {"output folder missing",
         [&] { Crypto::aesEncryptFile(input, path("no/such/out"), &unused, nullptr); },
         "Cannot open output file: " + path("no/such/out") + ", error: ", "new"},
        {"key of 20 bytes",
         [&] {
             Crypto::aesDecryptFile(input, path("new"), keyText(std::string(20, 'k'), std::string(16, 'i')),
                                    nullptr);
         },
         "Invalid key size specified: 20", "new"},
    };
    for (const auto& c : cases) {
        LogCapture::instance().clear();
        const std::string error = thrown(c.call);
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_FALSE(exists(c.output)) << c.name;
    }

    // The cipher's own complaint reaches the log; a file in the way survives.
    LogCapture::instance().clear();
    EXPECT_EQ(thrown([&] { Crypto::aesDecryptFile(cipher, existing, otherKey, nullptr); }),
              "Decryption error (at final, wrong key or damaged data)");
    EXPECT_TRUE(logged(QsLogging::ErrorLevel, "Decryption error (at final, wrong key or damaged data): "));
    EXPECT_TRUE(logged(QsLogging::ErrorLevel, ":bad decrypt, level: 0"));
    EXPECT_EQ(read(existing), "keep me");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

} // namespace
