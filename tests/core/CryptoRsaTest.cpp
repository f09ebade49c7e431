#include "KeyForms.h"
#include "LogCapture.h"
#include "MemoryKeyStore.h"
#include "OpenSslCli.h"
#include "TestBytes.h"
#include "TestKeys.h"
#include "core/Crypto.h"
#include "duvoz/duvoz/crypto/KxRsaBlockCipher.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include <vector>

#include <atomic>
#include <functional>
#include <thread>

using core::Crypto;
using kivo::test::LogCapture;

using kivo::test::bytes;

namespace {

std::vector<char> vec(const std::string& text)
{
    return std::vector<char>(text.begin(), text.end());
}

QStringList lines(const std::string& text)
{
    QStringList result = QString::fromStdString(text).split(QLatin1Char('\n'));
    result.removeLast(); // after the final line feed
    return result;
}

// A session crypto object with the user's 2048-bit pair loaded.
class CryptoRsaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LogCapture::instance().clear();
        ASSERT_TRUE(crypto.saveKeysForUser("u1", "pw", kivo::test::Rsa2048Pem, publicPem()));
    }

    static const std::string& publicPem()
    {
        static const std::string pem = kivo::test::publicKeySpki(kivo::test::Rsa2048Pem);
        return pem;
    }

    // Writes the private key for the command line.
    QString privateKeyFile()
    {
        const QString path = dir.filePath(QStringLiteral("key.pem"));
        EXPECT_TRUE(kivo::test::writeFile(path, QByteArray(kivo::test::Rsa2048Pem)));
        return path;
    }

    QTemporaryDir dir;
    Crypto crypto{new kivo::test::MemoryKeyStore};
};

TEST_F(CryptoRsaTest, EachBlockOfKeySizeLessTwelveBytesBecomesOneKeySizedBlock)
{
    const struct
    {
        std::size_t plain;
        std::size_t cipher;
    } cases[] = {{0, 0}, {1, 256}, {244, 256}, {245, 512}, {488, 512}, {489, 768}, {20000, 82 * 256}};
    for (const auto& c : cases) {
        const std::string plain = bytes(c.plain);
        std::vector<char> cipher{'x'};
        ASSERT_TRUE(crypto.encrypt(plain, &cipher)) << c.plain;
        EXPECT_EQ(cipher.size(), c.cipher) << c.plain;
        bool ok = false;
        EXPECT_EQ(crypto.decrypt(cipher, &ok), plain) << c.plain;
        EXPECT_TRUE(ok) << c.plain;
    }
}

TEST_F(CryptoRsaTest, Base64TextComesInLinesOf64EachEndedByLineFeed)
{
    std::string text;
    ASSERT_TRUE(crypto.encryptToBase64(bytes(244), &text));
    EXPECT_EQ(text.size(), 344u + 6u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    QList<int> lengths;
    for (const QString& line : lines(text))
        lengths << line.size();
    EXPECT_EQ(lengths, QList<int>({64, 64, 64, 64, 64, 24}));

    ASSERT_TRUE(crypto.encryptToBase64(std::string(), &text));
    EXPECT_TRUE(text.empty());
    bool ok = false;
    EXPECT_EQ(crypto.decryptFromBase64(std::string(), &ok), std::string());
    EXPECT_TRUE(ok);
}

TEST_F(CryptoRsaTest, OurBlocksDecryptWithTheOpensslCommandLine)
{
    const std::string plain = bytes(600, 7);
    std::string base64;
    ASSERT_TRUE(Crypto::encryptWithKeyToBase64(plain, publicPem(), &base64));

    // The text form is OpenSSL's own Base64.
    const auto decoded = kivo::test::openssl({QStringLiteral("base64"), QStringLiteral("-d")},
                                             QByteArray::fromStdString(base64));
    ASSERT_TRUE(decoded.succeeded()) << decoded.err.toStdString();
    ASSERT_EQ(decoded.out.size(), 3 * 256);

    const QString key = privateKeyFile();
    QByteArray recovered;
    for (int offset = 0; offset < decoded.out.size(); offset += 256) {
        const auto block = kivo::test::openssl({QStringLiteral("pkeyutl"), QStringLiteral("-decrypt"),
                                                QStringLiteral("-inkey"), key, QStringLiteral("-pkeyopt"),
                                                QStringLiteral("rsa_padding_mode:pkcs1")},
                                               decoded.out.mid(offset, 256));
        ASSERT_TRUE(block.succeeded()) << block.err.toStdString();
        recovered += block.out;
    }
    EXPECT_EQ(recovered.toStdString(), plain);
}

TEST_F(CryptoRsaTest, BlocksMadeByTheOpensslCommandLineDecryptWithOurs)
{
    const QString publicKey = dir.filePath(QStringLiteral("public.pem"));
    ASSERT_TRUE(kivo::test::writeFile(publicKey, QByteArray::fromStdString(publicPem())));
    const std::string plain = bytes(500, 3);
    QByteArray cipher;
    for (std::size_t offset = 0; offset < plain.size(); offset += 244) {
        const auto block =
            kivo::test::openssl({QStringLiteral("pkeyutl"), QStringLiteral("-encrypt"),
                                 QStringLiteral("-pubin"), QStringLiteral("-inkey"), publicKey,
                                 QStringLiteral("-pkeyopt"), QStringLiteral("rsa_padding_mode:pkcs1")},
                                QByteArray::fromStdString(plain.substr(offset, 244)));
        ASSERT_TRUE(block.succeeded()) << block.err.toStdString();
        cipher += block.out;
    }
    const auto encoded = kivo::test::openssl({QStringLiteral("base64")}, cipher);
    ASSERT_TRUE(encoded.succeeded());

    std::string ours;
    Crypto::base64Encode(vec(cipher.toStdString()), &ours);
    EXPECT_EQ(ours, encoded.out.toStdString());

    bool ok = false;
    EXPECT_EQ(crypto.decryptFromBase64(encoded.out.toStdString(), &ok), plain);
    EXPECT_TRUE(ok);
}

TEST_F(CryptoRsaTest, KeyTextsAreReadByTheirHeader)
{
    const std::string pkcs1 = kivo::test::publicKeyPkcs1(kivo::test::Rsa2048Pem);
    const std::string traditional = kivo::test::traditionalEncrypted(kivo::test::Rsa2048Pem, "pw");
    const std::string pkcs8 = kivo::test::pkcs8Encrypted(kivo::test::Rsa2048Pem, "pw");
    ASSERT_FALSE(pkcs1.empty());
    ASSERT_EQ(traditional.rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
    ASSERT_EQ(pkcs8.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);

    const struct
    {
        const char* name;
        std::string pem;
        bool valid;
        bool validRsa;
    } publicCases[] = {
        {"SubjectPublicKeyInfo", publicPem(), true, false},
        {"PKCS#1", pkcs1, true, true},
        // A PKCS#1 text not starting with its header goes to the generic reader.
        {"PKCS#1 after a line feed", "\n" + pkcs1, false, true},
        {"PKCS#1 after a blank", " " + pkcs1, false, false},
        {"private key", kivo::test::Rsa2048Pem, false, false},
        {"empty", "", false, false},
        {"garbage", "-----BEGIN RSA PUBLIC KEY-----\nAAAA\n-----END RSA PUBLIC KEY-----\n", false, false},
    };
    for (const auto& c : publicCases) {
        EXPECT_EQ(Crypto::isValidPublicKey(c.pem), c.valid) << c.name;
        EXPECT_EQ(Crypto::isValidPublicKeyRSA(c.pem), c.validRsa) << c.name;
    }

    const struct
    {
        const char* name;
        std::string pem;
        std::string password;
        bool valid;
    } privateCases[] = {
        {"traditional", traditional, "pw", true},
        {"traditional, wrong password", traditional, "other", false},
        {"traditional, empty password", traditional, "", false},
        {"PKCS#8", pkcs8, "pw", true},
        {"PKCS#8, wrong password", pkcs8, "other", false},
        {"unencrypted, any password", kivo::test::Rsa2048Pem, "anything", true},
        {"public key", publicPem(), "pw", false},
    };
    for (const auto& c : privateCases) {
        EXPECT_EQ(Crypto::isValidPrivateKey(c.pem, c.password), c.valid) << c.name;
        EXPECT_EQ(Crypto::isValidPrivateKeyRSA(c.pem, c.password), c.valid) << c.name;
    }

    // Either public form encrypts for the same private key.
    std::string base64;
    ASSERT_TRUE(Crypto::encryptWithKeyToBase64(std::string("hello"), pkcs1, &base64));
    bool ok = false;
    EXPECT_EQ(crypto.decryptFromBase64(base64, &ok), "hello");
    EXPECT_TRUE(ok);
}

TEST_F(CryptoRsaTest, FailedBlockReturnsThePlaintextBeforeItWithOkFalse)
{
    const std::string plain = bytes(300, 5);
    std::vector<char> cipher;
    ASSERT_TRUE(crypto.encrypt(plain, &cipher));
    ASSERT_EQ(cipher.size(), 512u);

    std::vector<char> damaged = cipher;
    damaged[256 + 100] ^= 0x5a;
    std::vector<char> truncated(cipher.begin(), cipher.end() - 1);
    // A block that starts with a zero byte is the same number without it: one
    // byte short and still well padded, so OpenSSL alone would decrypt it.
    std::vector<char> zeroFirst;
    for (unsigned attempt = 0; attempt < 20000 && (zeroFirst.empty() || zeroFirst[0] != 0); ++attempt)
        ASSERT_TRUE(crypto.encrypt(bytes(10, attempt), &zeroFirst));
    ASSERT_EQ(zeroFirst[0], 0);
    std::vector<char> shortButPadded(cipher.begin(), cipher.begin() + 256);
    shortButPadded.insert(shortButPadded.end(), zeroFirst.begin() + 1, zeroFirst.end());
    std::vector<char> wrongKey;
    Crypto other(new kivo::test::MemoryKeyStore);
    ASSERT_TRUE(other.saveKeysForUser("u2", "pw", kivo::test::OtherRsa2048Pem,
                                      kivo::test::publicKeySpki(kivo::test::OtherRsa2048Pem)));
    ASSERT_TRUE(other.encrypt(plain, &wrongKey));

    const struct
    {
        const char* name;
        std::vector<char> cipher;
        std::string expected;
    } cases[] = {
        {"second block damaged", damaged, plain.substr(0, 244)},
        {"last block cut short", truncated, plain.substr(0, 244)},
        {"last block short but well padded", shortButPadded, plain.substr(0, 244)},
        {"another key", wrongKey, std::string()},
    };
    for (const auto& c : cases) {
        LogCapture::instance().clear();
        bool ok = true;
        EXPECT_EQ(crypto.decrypt(c.cipher, &ok), c.expected) << c.name;
        EXPECT_FALSE(ok) << c.name;
        EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                    QStringLiteral("Error in RSA_private_decrypt:")))
            << c.name;

        std::vector<char> out;
        EXPECT_FALSE(crypto.decrypt(c.cipher, &out)) << c.name;
        EXPECT_EQ(std::string(out.begin(), out.end()), c.expected) << c.name;
    }
}

TEST_F(CryptoRsaTest, Base64ThatIsNotBase64FailsInsteadOfDecryptingNothing)
{
    std::string base64;
    ASSERT_TRUE(crypto.encryptToBase64(std::string("body"), &base64));
    std::string oneLine = base64;
    oneLine.erase(std::remove(oneLine.begin(), oneLine.end(), '\n'), oneLine.end());

    const struct
    {
        const char* name;
        std::string text;
        bool ok;
    } cases[] = {
        {"as written", base64, true},
        {"without line feeds", oneLine, true},
        {"with CR LF",
         QString::fromStdString(base64).replace(QLatin1String("\n"), QLatin1String("\r\n")).toStdString(),
         true},
        {"foreign characters", "!!!!" + base64, false},
        {"cut short", base64.substr(0, 10), false},
    };
    for (const auto& c : cases) {
        bool ok = !c.ok;
        const std::string plain = crypto.decryptFromBase64(c.text, &ok);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(plain, c.ok ? "body" : "") << c.name;
    }
}

TEST_F(CryptoRsaTest, TextFormsCarryUtf8AndBytesFormKeepsZeroBytes)
{
    const QString text = QStringLiteral("Grüße, Dr. Øster \u2014 \U0001F44B");
    QString base64;
    ASSERT_TRUE(crypto.encryptWithKeyToBase64(text, QString::fromStdString(publicPem()), &base64));
    bool ok = false;
    EXPECT_EQ(crypto.decryptFromBase64(base64, &ok), text);
    EXPECT_TRUE(ok);

    const QByteArray withZeros("a\0b\0", 4);
    std::string encoded;
    ASSERT_TRUE(crypto.encryptToBase64(withZeros.toStdString(), &encoded));
    EXPECT_EQ(crypto.decryptFromBase64(QByteArray::fromStdString(encoded), &ok), withZeros);
    EXPECT_TRUE(ok);
}

TEST_F(CryptoRsaTest, UnreadableKeyLeavesOutputAlone)
{
    std::vector<char> out{'x'};
    EXPECT_FALSE(crypto.encryptWithKey(std::string("a"), "not a key", &out));
    EXPECT_EQ(out, std::vector<char>{'x'});
    std::string text = "x";
    EXPECT_FALSE(Crypto::encryptWithKeyToBase64(std::string("a"), "not a key", &text));
    EXPECT_EQ(text, "x");
    QString qtext = QStringLiteral("x");
    EXPECT_FALSE(crypto.encryptWithKeyToBase64(QStringLiteral("a"), QStringLiteral("not a key"), &qtext));
    EXPECT_TRUE(qtext.isEmpty());
}

TEST_F(CryptoRsaTest, DecryptWithGivenKeyNeverLogsTheKey)
{
    const std::string traditional = kivo::test::traditionalEncrypted(kivo::test::Rsa2048Pem, "group-pw");
    std::string base64;
    ASSERT_TRUE(crypto.encryptToBase64(std::string("group body"), &base64));

    bool ok = false;
    EXPECT_EQ(Crypto::decryptWithKeyFromBase64(base64, traditional, "group-pw", &ok), "group body");
    EXPECT_TRUE(ok);

    LogCapture::instance().clear();
    EXPECT_EQ(Crypto::decryptWithKeyFromBase64(base64, traditional, "wrong", &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel, QStringLiteral("Cannot open private key (wrong password?):")));
    const QString body = QString::fromStdString(traditional).split(QLatin1Char('\n')).value(4);
    for (const auto& line : LogCapture::instance().lines()) {
        EXPECT_FALSE(line.text.contains(QLatin1String("PRIVATE KEY"))) << line.text.toStdString();
        EXPECT_FALSE(line.text.contains(body)) << line.text.toStdString();
    }
}

// A decryption bounded by the plaintext it may give refuses a ciphertext of
// more blocks than that needs before its Base64 is decoded or a block is
// decrypted (each block is one private-key operation), and a plaintext past
// the bound that still fits those blocks after.
TEST_F(CryptoRsaTest, BoundedDecryptionRefusesWhatIsPastTheBoundBeforeTheBlocks)
{
    const std::string traditional = kivo::test::traditionalEncrypted(kivo::test::Rsa2048Pem, "group-pw");
    const std::size_t bound = 1000; // five blocks of 244 bytes hold up to 1,220
    const auto sealed = [this](std::size_t size) {
        std::string base64;
        EXPECT_TRUE(crypto.encryptToBase64(std::string(size, 'r'), &base64));
        return base64;
    };
    std::string crlf = sealed(bound);
    for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2))
        crlf.replace(at, 1, "\r\n");
    const struct
    {
        const char* name;
        std::string base64;
        Crypto::Bounded result;
        bool decrypted; // whether any block was decrypted
    } cases[] = {
        {"at the bound", sealed(bound), Crypto::Bounded::Decrypted, true},
        {"at the bound in lines ended by CR LF", crlf, Crypto::Bounded::Decrypted, true},
        {"one byte past, in the same blocks", sealed(bound + 1), Crypto::Bounded::TooLarge, true},
        {"one block past", sealed(1221), Crypto::Bounded::TooLarge, false},
        {"far past", std::string(16u << 20, 'A'), Crypto::Bounded::TooLarge, false},
        {"no Base64", "not base64", Crypto::Bounded::Failed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const long setUps = kx::RsaBlockCipher::setUpsMade();
        std::string plain = "left over";
        EXPECT_EQ(Crypto::decryptWithKeyFromBase64(c.base64, traditional, "group-pw", bound, &plain),
                  c.result);
        EXPECT_EQ(plain, c.result == Crypto::Bounded::Decrypted ? std::string(bound, 'r') : std::string());
        EXPECT_EQ(kx::RsaBlockCipher::setUpsMade() > setUps, c.decrypted);
    }
    std::string plain;
    EXPECT_EQ(Crypto::decryptWithKeyFromBase64(sealed(10), traditional, "wrong", bound, &plain),
              Crypto::Bounded::Failed);
}

// A group's key serves each of the group's messages: it is read from its
// PEM once, whichever thread decrypts. A wrong password is read (and fails)
// each time; a key forgotten with its session is read again.
TEST_F(CryptoRsaTest, AGivenKeyIsReadOnceForManyBodies)
{
    Crypto::forgetReadPrivateKeys();
    const std::string traditional = kivo::test::traditionalEncrypted(kivo::test::Rsa2048Pem, "group-pw");
    std::vector<std::string> bodies(20);
    for (std::size_t i = 0; i < bodies.size(); ++i)
        ASSERT_TRUE(crypto.encryptToBase64("group body " + std::to_string(i), &bodies[i]));

    const quint64 before = Crypto::privateKeysRead();
    std::vector<std::thread> threads;
    std::atomic<int> opened{0};
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (std::size_t i = 0; i < bodies.size(); ++i) {
                bool ok = false;
                if (Crypto::decryptWithKeyFromBase64(bodies[i], traditional, "group-pw", &ok) ==
                        "group body " + std::to_string(i) &&
                    ok)
                    ++opened;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(opened.load(), 40);
    // Both threads may read it before either kept it; never once per body.
    EXPECT_LE(Crypto::privateKeysRead() - before, 2u);
    const quint64 kept = Crypto::privateKeysRead();

    bool ok = true;
    EXPECT_EQ(Crypto::decryptWithKeyFromBase64(bodies[0], traditional, "wrong", &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(Crypto::decryptWithKeyFromBase64(bodies[0], traditional, "wrong", &ok), "");
    EXPECT_EQ(Crypto::privateKeysRead() - kept, 2u) << "a key that did not open is not kept";

    Crypto::forgetReadPrivateKeys();
    EXPECT_EQ(Crypto::decryptWithKeyFromBase64(bodies[1], traditional, "group-pw", &ok), "group body 1");
    EXPECT_TRUE(ok);
    EXPECT_EQ(Crypto::privateKeysRead() - kept, 3u);
}

TEST_F(CryptoRsaTest, OwnKeyOperationsWithoutAPairFail)
{
    Crypto empty(new kivo::test::MemoryKeyStore);
    std::vector<char> out{'x'};
    EXPECT_FALSE(empty.encrypt(std::string("a"), &out));
    EXPECT_EQ(out, std::vector<char>{'x'});
    bool ok = true;
    EXPECT_EQ(empty.decrypt(vec("abc"), &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(empty.evpPrivateKey(), nullptr);
    EXPECT_TRUE(empty.publicKey().empty());
}

// The SIP thread decrypts while the GUI thread replaces the pair: every
// decryption must see a whole pair, never a freed one.
TEST_F(CryptoRsaTest, DecryptionOnAnotherThreadSurvivesKeyReplacement)
{
    std::string base64;
    ASSERT_TRUE(crypto.encryptToBase64(std::string("incoming"), &base64));

    std::atomic<bool> stop{false};
    std::atomic<int> decrypted{0};
    std::atomic<int> failed{0};
    std::thread sip([&] {
        while (!stop) {
            bool ok = false;
            std::vector<char> cipher;
            Crypto::base64Decode(base64, &cipher);
            std::vector<char> plain;
            const bool viaVector = crypto.decrypt(cipher, &plain);
            if (crypto.decryptFromBase64(base64, &ok) == "incoming" && ok && viaVector)
                ++decrypted;
            else
                ++failed;
        }
    });
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(crypto.saveKeysForUser("u1", "pw", kivo::test::Rsa2048Pem, publicPem()));
    for (int i = 0; i < 200 && decrypted == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    sip.join();
    EXPECT_GT(decrypted.load(), 0);
    EXPECT_EQ(failed.load(), 0);
}

// Every received message is decrypted with the user's private key: OpenSSL's
// set-up of the key is made once and kept with it, made again for a new
// pair, and not used again after a block failed in it.
TEST_F(CryptoRsaTest, OwnKeyIsSetUpOnceForEveryMessageUntilThePairIsReplaced)
{
    std::string base64;
    ASSERT_TRUE(crypto.encryptToBase64(std::string("incoming"), &base64));
    std::vector<char> damaged;
    Crypto::base64Decode(base64, &damaged);
    damaged[100] ^= 0x5a;
    const auto decrypted = [&] {
        bool ok = false;
        return crypto.decryptFromBase64(base64, &ok) == "incoming" && ok;
    };
    ASSERT_TRUE(decrypted());
    const auto setUpsFor = [](const std::function<void()>& work) {
        const long before = kx::RsaBlockCipher::setUpsMade();
        work();
        return kx::RsaBlockCipher::setUpsMade() - before;
    };

    const struct
    {
        const char* name;
        std::function<void()> before;
        long setUps;
    } cases[] = {
        {"the same pair", [] {}, 0},
        {"after a failed block", [&] {
             std::vector<char> out;
             EXPECT_FALSE(crypto.decrypt(damaged, &out));
         }, 1},
        {"after the pair was replaced", [&] {
             ASSERT_TRUE(crypto.saveKeysForUser("u1", "pw", kivo::test::Rsa2048Pem, publicPem()));
         }, 1},
    };
    for (const auto& c : cases) {
        c.before();
        int opened = 0;
        const long setUps = setUpsFor([&] {
            for (int i = 0; i < 20; ++i)
                opened += decrypted();
        });
        EXPECT_EQ(opened, 20) << c.name;
        EXPECT_EQ(setUps, c.setUps) << c.name;
    }
    std::string sealed;
    ASSERT_TRUE(crypto.encryptToBase64(std::string("outgoing"), &sealed));
    int sealedCount = 0;
    const long sealSetUps = setUpsFor([&] {
        for (int i = 0; i < 20; ++i)
            sealedCount += crypto.encryptToBase64(std::string("outgoing"), &sealed);
    });
    EXPECT_EQ(sealedCount, 20);
    EXPECT_EQ(sealSetUps, 0);
}

// A contact's key is read once and kept by its text; when the contact's key
// changes, the next message is sealed for the new key, and the old text still
// gives the old key. Threads sending at once share what is kept.
TEST_F(CryptoRsaTest, KeptPublicKeyFollowsTheKeyText)
{
    Crypto other{new kivo::test::MemoryKeyStore};
    const std::string otherPublic = kivo::test::publicKeySpki(kivo::test::OtherRsa2048Pem);
    ASSERT_TRUE(other.saveKeysForUser("u2", "pw", kivo::test::OtherRsa2048Pem, otherPublic));

    const auto sealedFor = [](const std::string& publicKey) {
        std::string base64;
        EXPECT_TRUE(Crypto::encryptWithKeyToBase64(std::string("for the ward"), publicKey, &base64));
        return base64;
    };
    const auto opens = [](const Crypto& holder, const std::string& base64) {
        bool ok = false;
        return holder.decryptFromBase64(base64, &ok) == "for the ward" && ok;
    };
    for (int round = 0; round < 2; ++round) {
        const std::string toFirst = sealedFor(publicPem());
        EXPECT_TRUE(opens(crypto, toFirst)) << round;
        EXPECT_FALSE(opens(other, toFirst)) << round;
        const std::string toChanged = sealedFor(otherPublic);
        EXPECT_TRUE(opens(other, toChanged)) << round;
        EXPECT_FALSE(opens(crypto, toChanged)) << round;
    }

    std::atomic<int> sealed{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i) {
        senders.emplace_back([&] {
            for (int n = 0; n < 20; ++n) {
                std::string base64;
                if (Crypto::encryptWithKeyToBase64(std::string("x"), n % 2 ? otherPublic : publicPem(), &base64))
                    ++sealed;
            }
        });
    }
    for (auto& sender : senders)
        sender.join();
    EXPECT_EQ(sealed.load(), 80);
}

} // namespace
