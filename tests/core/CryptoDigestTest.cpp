#include "KeyForms.h"
#include "LogCapture.h"
#include "MemoryKeyStore.h"
#include "OpenSslCli.h"
#include "TestKeys.h"
#include "core/Crypto.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using core::Crypto;
using kivo::test::LogCapture;

namespace {

class CryptoDigestTest : public ::testing::Test
{
protected:
    void SetUp() override { LogCapture::instance().clear(); }

    QString file(const char* name, const QByteArray& bytes) const
    {
        const QString path = dir.filePath(QLatin1String(name));
        EXPECT_TRUE(kivo::test::writeFile(path, bytes));
        return path;
    }

    static bool logged(const QString& text)
    {
        return LogCapture::instance().contains(QsLogging::ErrorLevel, text);
    }

    QTemporaryDir dir;
};

// The database key's password copy depends on this exact derivation: the salt
// is the 32 hex characters of the password's MD5, not its 16 raw bytes.
TEST_F(CryptoDigestTest, Pbkdf2MatchesTheCommandLineWithTheMd5TextAsSalt)
{
    for (const QString& password :
         {QStringLiteral("pw"), QStringLiteral("pässwörd €"), QStringLiteral("x")}) {
        const QByteArray utf8 = password.toUtf8();
        const std::string salt = Crypto::md5(utf8.toStdString());
        for (const int length : {16, 32}) {
            const auto expected = kivo::test::openssl(
                {QStringLiteral("kdf"), QStringLiteral("-keylen"), QString::number(length),
                 QStringLiteral("-kdfopt"), QStringLiteral("digest:SHA256"), QStringLiteral("-kdfopt"),
                 QStringLiteral("hexpass:") + QString::fromLatin1(utf8.toHex()), QStringLiteral("-kdfopt"),
                 QStringLiteral("salt:") + QString::fromStdString(salt), QStringLiteral("-kdfopt"),
                 QStringLiteral("iter:100000"), QStringLiteral("PBKDF2")});
            ASSERT_TRUE(expected.succeeded()) << expected.err.toStdString();
            const QByteArray key = Crypto::pbkdf2(password, length);
            EXPECT_EQ(key.size(), length);
            EXPECT_EQ(key.toHex(':').toUpper(), expected.out.trimmed()) << password.toStdString();
        }
    }
    const QByteArray rawSalt = QByteArray::fromHex(QByteArray::fromStdString(Crypto::md5(std::string("pw"))));
    EXPECT_NE(Crypto::pbkdf2(QStringLiteral("pw"), rawSalt, 32), Crypto::pbkdf2(QStringLiteral("pw"), 32));
    EXPECT_TRUE(Crypto::pbkdf2(QStringLiteral("pw"), 0).isEmpty());
}

TEST_F(CryptoDigestTest, DigestsAreTheStandardOnesInLowerCaseHex)
{
    const struct
    {
        std::string text;
        const char* md5;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Crypto::md5(c.text), c.md5) << c.text;
        EXPECT_EQ(Crypto::md5(c.text.data(), static_cast<unsigned>(c.text.size())), c.md5) << c.text;
    }
    // Binary bytes, zero bytes included, against the command line.
    const std::string binary("\0\xff\0body", 7);
    const auto expected =
        kivo::test::openssl({QStringLiteral("dgst"), QStringLiteral("-md5"), QStringLiteral("-r")},
                            QByteArray::fromStdString(binary));
    ASSERT_TRUE(expected.succeeded());
    EXPECT_EQ(Crypto::md5(binary), expected.out.left(32).toStdString());

    Crypto crypto(new kivo::test::MemoryKeyStore);
    EXPECT_EQ(crypto.digest("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_F(CryptoDigestTest, Md5TextsCompareByValueAsPeersWriteThem)
{
    const QString digest = QStringLiteral("0cc175b9c0f1b6a831c399e269772661");
    const struct
    {
        QString a;
        QString b;
        bool equal;
    } cases[] = {
        {digest, digest, true},
        {digest, digest.toUpper(), true},
        // Some peers print the digest as a number, dropping leading zeros.
        {digest, digest.mid(1), true},
        {QStringLiteral("  \t") + digest, digest, true},
        {QStringLiteral(" ") + digest.mid(1), QStringLiteral("\t") + digest.toUpper(), true},
        {digest + QLatin1Char(' '), digest, false},
        {digest, QStringLiteral("1cc175b9c0f1b6a831c399e269772661"), false},
        {digest, digest.left(31), false},
        // Not digests at all.
        {QString(), QString(), false},
        {QStringLiteral("   "), QStringLiteral("0"), false},
        {QStringLiteral("0") + digest, digest, false},
        {QStringLiteral("zz") + digest.mid(2), QStringLiteral("zz") + digest.mid(2), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Crypto::md5Equals(c.a, c.b), c.equal) << c.a.toStdString() << " / " << c.b.toStdString();
        EXPECT_EQ(Crypto::md5Equals(c.b, c.a), c.equal) << c.b.toStdString() << " / " << c.a.toStdString();
    }
}

TEST_F(CryptoDigestTest, FileDigestsReportFailureAsEmptyText)
{
    QByteArray big(200000, 'q');
    big[123456] = 'x';
    const QString bigFile = file("big", big);
    const QString expected = QString::fromStdString(Crypto::md5(big.toStdString()));
    EXPECT_EQ(Crypto::md5OfFile(bigFile), expected);
    EXPECT_EQ(Crypto::fileChecksumMd5(bigFile), expected);

    const QString empty = file("empty", QByteArray());
    EXPECT_TRUE(Crypto::md5OfFile(empty).isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("The input file is empty")));
    EXPECT_EQ(Crypto::fileChecksumMd5(empty), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));

    const QString missing = dir.filePath(QStringLiteral("missing"));
    EXPECT_TRUE(Crypto::md5OfFile(missing).isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("Cannot open input file:")));
    const QString checksum = Crypto::fileChecksumMd5(missing);
    EXPECT_TRUE(checksum.isNull());
    EXPECT_TRUE(logged(QStringLiteral("Error: File does not exists")));
}

TEST_F(CryptoDigestTest, RepasswordWritesPkcs8UnderTheNewPasswordOrClearPkcs1)
{
    const std::string original = kivo::test::traditionalEncrypted(kivo::test::Rsa2048Pem, "user-pw");
    const std::string publicPem = kivo::test::publicKeySpki(kivo::test::Rsa2048Pem);

    const std::string protectedKey = Crypto::privateKeyRepassword(original, "user-pw", "group-pw");
    EXPECT_EQ(protectedKey.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);
    EXPECT_TRUE(Crypto::isValidPrivateKey(protectedKey, "group-pw"));
    EXPECT_FALSE(Crypto::isValidPrivateKey(protectedKey, "user-pw"));
    const QString keyPath = file("group.pem", QByteArray::fromStdString(protectedKey));
    const auto opened = kivo::test::openssl({QStringLiteral("pkey"), QStringLiteral("-in"), keyPath,
                                             QStringLiteral("-passin"), QStringLiteral("pass:group-pw"),
                                             QStringLiteral("-pubout")});
    ASSERT_TRUE(opened.succeeded()) << opened.err.toStdString();
    EXPECT_EQ(opened.out.toStdString(), publicPem);
    const auto parsed = kivo::test::openssl({QStringLiteral("asn1parse"), QStringLiteral("-in"), keyPath});
    EXPECT_TRUE(parsed.out.contains(":des-ede3-cbc"));

    const std::string clear = Crypto::privateKeyRepassword(original, "user-pw", "");
    EXPECT_EQ(clear.rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
    EXPECT_EQ(clear.find("ENCRYPTED"), std::string::npos);
    EXPECT_TRUE(Crypto::isValidPrivateKeyRSA(clear, "anything"));

    LogCapture::instance().clear();
    EXPECT_EQ(Crypto::privateKeyRepassword(original, "wrong", "group-pw"), "");
    EXPECT_TRUE(logged(QStringLiteral("Cannot open private key (wrong password?):")));
    for (const auto& line : LogCapture::instance().lines())
        EXPECT_FALSE(line.text.contains(QLatin1String("PRIVATE KEY"))) << line.text.toStdString();
}

TEST_F(CryptoDigestTest, PlainTextOfTheLoadedPrivateKey)
{
    Crypto crypto(new kivo::test::MemoryKeyStore);
    EXPECT_EQ(crypto.privateKeyPlainText(), "");
    const std::string publicPem = kivo::test::publicKeySpki(kivo::test::Rsa2048Pem);
    ASSERT_TRUE(crypto.saveKeysForUser(
        "u1", "pw", kivo::test::traditionalEncrypted(kivo::test::Rsa2048Pem, "pw"), publicPem));
    const std::string clear = crypto.privateKeyPlainText();
    EXPECT_EQ(clear.rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
    EXPECT_EQ(kivo::test::publicKeySpki(clear), publicPem);
}

TEST_F(CryptoDigestTest, RandomBytesFillTheBuffer)
{
    char first[32] = {};
    char second[32] = {};
    EXPECT_EQ(Crypto::randomBytes(first, sizeof first), 1);
    EXPECT_EQ(Crypto::randomBytes(second, sizeof second), 1);
    EXPECT_NE(std::string(first, sizeof first), std::string(second, sizeof second));
}

} // namespace
