#include "LogCapture.h"
#include "OpenSslCli.h"
#include "core/AesCipher.h"
#include "core/Crypto.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using core::Crypto;
using kivo::test::LogCapture;

namespace {

QByteArray content(int size, int seed = 1)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + seed * 13 + i / 251) & 0xff);
    return bytes;
}

QString md5Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Key and IV of a key text, as the hex the command line takes.
struct KeyMaterial
{
    QByteArray key;
    QByteArray iv;
};

KeyMaterial decodeKeyText(const QString& keyText)
{
    const QStringList parts = keyText.split(QLatin1Char('|'));
    return {QByteArray::fromBase64(parts.value(0).toLatin1()),
            QByteArray::fromBase64(parts.value(1).toLatin1())};
}

QString keyText(const QByteArray& key, const QByteArray& iv)
{
    std::string keyBase64;
    std::string ivBase64;
    Crypto::base64Encode(std::vector<char>(key.begin(), key.end()), &keyBase64);
    Crypto::base64Encode(std::vector<char>(iv.begin(), iv.end()), &ivBase64);
    return QString::fromStdString(keyBase64 + "|" + ivBase64);
}

QString cipherName(int keyLength)
{
    return QStringLiteral("aes-%1-cbc").arg(keyLength * 8);
}

class CryptoAesTest : public ::testing::Test
{
protected:
    void SetUp() override { LogCapture::instance().clear(); }

    QString path(const QString& name) const { return dir.filePath(name); }

    QString file(const QString& name, const QByteArray& bytes) const
    {
        EXPECT_TRUE(kivo::test::writeFile(path(name), bytes));
        return path(name);
    }

    kivo::test::CliResult opensslEnc(bool encrypt, const KeyMaterial& material, const QString& in,
                                     const QString& out)
    {
        QStringList arguments{QStringLiteral("enc"),
                              encrypt ? QStringLiteral("-e") : QStringLiteral("-d"),
                              QLatin1Char('-') + cipherName(material.key.size()),
                              QStringLiteral("-K"),
                              QString::fromLatin1(material.key.toHex()),
                              QStringLiteral("-iv"),
                              QString::fromLatin1(material.iv.toHex()),
                              QStringLiteral("-in"),
                              in,
                              QStringLiteral("-out"),
                              out};
        return kivo::test::openssl(arguments);
    }

    QTemporaryDir dir;
};

TEST_F(CryptoAesTest, FilesGrowToTheNextBlockAndComeBackWhole)
{
    const struct
    {
        int plain;
        int cipher;
    } cases[] = {{1, 16},      {15, 16},     {16, 32},       {4095, 4096},
                 {4096, 4112}, {4097, 4112}, {65536, 65552}, {70000, 70016}};
    for (const auto& c : cases) {
        const QByteArray plain = content(c.plain, c.plain);
        const QString input = file(QStringLiteral("plain"), plain);
        QString key;
        QString digest = QStringLiteral("prefix:");
        QString error;
        ASSERT_EQ(Crypto::aesEncryptFile(input, path(QStringLiteral("cipher")), &key, &digest, &error), 0)
            << c.plain;
        EXPECT_TRUE(error.isEmpty());
        // Base64 of 32 and of 16 bytes, each with its line feed, joined by "|".
        EXPECT_EQ(key.size(), 71) << c.plain;
        EXPECT_TRUE(key.endsWith(QLatin1Char('\n')));
        EXPECT_EQ(key.indexOf(QLatin1String("\n|")), 44);

        const QByteArray cipher = kivo::test::readFile(path(QStringLiteral("cipher")));
        EXPECT_EQ(cipher.size(), c.cipher) << c.plain;
        EXPECT_EQ(digest, QStringLiteral("prefix:") + md5Hex(cipher)) << c.plain;

        QString plainDigest;
        ASSERT_EQ(Crypto::aesDecryptFile(path(QStringLiteral("cipher")), path(QStringLiteral("back")), key,
                                         &plainDigest, &error),
                  0)
            << c.plain;
        EXPECT_EQ(kivo::test::readFile(path(QStringLiteral("back"))), plain) << c.plain;
        EXPECT_EQ(plainDigest, md5Hex(plain)) << c.plain;
    }
}

// Many pieces, more than the cipher keeps in flight while their digests are
// made, with a full and with a partial last one.
TEST_F(CryptoAesTest, DigestsOfFilesOfManyPiecesCoverTheWholeOutput)
{
    for (const int size : {2 * core::AesCipher::PieceSize, 7 * core::AesCipher::PieceSize + 333}) {
        const QByteArray plain = content(size, 5);
        const QString input = file(QStringLiteral("plain"), plain);
        QString key;
        QString digest;
        ASSERT_EQ(Crypto::aesEncryptFile(input, path(QStringLiteral("cipher")), &key, &digest), 0) << size;
        const QByteArray cipher = kivo::test::readFile(path(QStringLiteral("cipher")));
        EXPECT_EQ(cipher.size(), (size / 16 + 1) * 16) << size;
        EXPECT_EQ(digest, md5Hex(cipher)) << size;

        QString plainDigest;
        ASSERT_EQ(Crypto::aesDecryptFile(path(QStringLiteral("cipher")), path(QStringLiteral("back")), key,
                                         &plainDigest),
                  0)
            << size;
        EXPECT_EQ(kivo::test::readFile(path(QStringLiteral("back"))), plain) << size;
        EXPECT_EQ(plainDigest, md5Hex(plain)) << size;

        // A failure at the end, with the digests of the pieces before it
        // still being made, leaves no output. The flipped bit lands in the
        // padding of the last block, so the check fails every time.
        QByteArray damaged = cipher;
        const int before = damaged.size() - 17;
        damaged[before] = static_cast<char>(damaged.at(before) ^ 0x01);
        file(QStringLiteral("damaged"), damaged);
        QString error;
        EXPECT_EQ(Crypto::aesDecryptFile(path(QStringLiteral("damaged")), path(QStringLiteral("failed")), key,
                                         &plainDigest, &error),
                  8)
            << size;
        EXPECT_TRUE(error.startsWith(QLatin1String("Decryption error (at final"))) << error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("failed"))));
    }
}

TEST_F(CryptoAesTest, FilesAgreeWithTheOpensslCommandLineBothWays)
{
    // Several pieces and a partial last one.
    const QByteArray plain = content(3 * core::AesCipher::PieceSize + 1001, 3);
    const QString input = file(QStringLiteral("plain"), plain);

    // Ours, decrypted by the command line.
    QString key;
    ASSERT_EQ(Crypto::aesEncryptFile(input, path(QStringLiteral("ours")), &key), 0);
    const KeyMaterial material = decodeKeyText(key);
    ASSERT_EQ(material.key.size(), 32);
    ASSERT_EQ(material.iv.size(), 16);
    const auto decrypted =
        opensslEnc(false, material, path(QStringLiteral("ours")), path(QStringLiteral("theirs-plain")));
    ASSERT_TRUE(decrypted.succeeded()) << decrypted.err.toStdString();
    EXPECT_EQ(kivo::test::readFile(path(QStringLiteral("theirs-plain"))), plain);

    // The command line's, for each key length, decrypted by ours.
    for (const int keyLength : {16, 24, 32}) {
        const KeyMaterial theirs{content(keyLength, keyLength + 1), content(16, keyLength + 2)};
        const auto encrypted = opensslEnc(true, theirs, input, path(QStringLiteral("theirs")));
        ASSERT_TRUE(encrypted.succeeded()) << encrypted.err.toStdString();
        ASSERT_EQ(Crypto::aesDecryptFile(path(QStringLiteral("theirs")), path(QStringLiteral("ours-plain")),
                                         keyText(theirs.key, theirs.iv)),
                  0)
            << keyLength;
        EXPECT_EQ(kivo::test::readFile(path(QStringLiteral("ours-plain"))), plain) << keyLength;
    }
}

TEST_F(CryptoAesTest, EmptyInputFileIsAnIoErrorOfItsOwn)
{
    const QString input = file(QStringLiteral("empty"), QByteArray());
    QString key;
    QString error;
    const int code = Crypto::aesEncryptFile(input, path(QStringLiteral("out")), &key, nullptr, &error);
    EXPECT_EQ(code, 6);
    EXPECT_EQ(error, QStringLiteral("The input file is empty: ") + input);
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel, error));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out"))));

    const struct
    {
        int code;
        bool empty;
        bool io;
    } codes[] = {{0, false, false}, {1, false, false}, {2, false, true}, {3, false, true},
                 {4, false, true},  {5, false, true},  {6, true, true},  {7, false, false},
                 {8, false, false}, {10, false, false}};
    for (const auto& c : codes) {
        EXPECT_EQ(Crypto::isFileEmptyError(c.code), c.empty) << c.code;
        EXPECT_EQ(Crypto::isAesIoError(c.code), c.io) << c.code;
    }
}

TEST_F(CryptoAesTest, WrongKeyFailsAtTheEndAndLeavesNoOutput)
{
    // Fixed bytes under a fixed key, so that the padding check fails every
    // time, not just in 255 of 256 runs as with a random wrong key.
    file(QStringLiteral("cipher"), QByteArray(5008, 'c'));
    const QString otherKey = keyText(content(32, 1), content(16, 2));

    QString error;
    EXPECT_EQ(Crypto::aesDecryptFile(path(QStringLiteral("cipher")), path(QStringLiteral("new")), otherKey,
                                     nullptr, &error),
              8);
    // Which operation failed, the likely cause, and OpenSSL's reason with the
    // position after it, each readable on its own.
    const QRegularExpression wording(QStringLiteral(
        "^Decryption error \\(at final, wrong key or damaged data\\): [0-9]+ error:[0-9A-F]{8}:[^\n]*"
        ":bad decrypt, level: 0$"));
    EXPECT_TRUE(wording.match(error).hasMatch()) << error.toStdString();
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel, error));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("new"))));

    // A file already at the output path is not lost to a failed decryption.
    const QString existing = file(QStringLiteral("existing"), "keep me");
    EXPECT_EQ(Crypto::aesDecryptFile(path(QStringLiteral("cipher")), existing, otherKey), 8);
    EXPECT_EQ(kivo::test::readFile(existing), "keep me");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

TEST_F(CryptoAesTest, KeyTextsWithoutAKeyAndA16ByteIvAreRefused)
{
    const QString input = file(QStringLiteral("plain"), content(100));
    const QByteArray key = content(32, 9);
    const QByteArray iv = content(16, 8);
    const struct
    {
        const char* name;
        QString keyText;
        int code;
        const char* error;
    } cases[] = {
        {"three parts", keyText(key, iv) + QStringLiteral("|AAAA\n"), 1, "Invalid encryption key text"},
        {"no IV", keyText(key, iv).section(QLatin1Char('|'), 0, 0) + QLatin1Char('|'), 1,
         "Invalid encryption key text"},
        {"empty", QString(), 1, "Invalid encryption key text"},
        {"IV of 8 bytes", keyText(key, iv.left(8)), 1, "Invalid encryption key text"},
        {"IV of 32 bytes", keyText(key, key), 1, "Invalid encryption key text"},
        {"not Base64", QStringLiteral("%%%%|####"), 1, "Invalid encryption key text"},
        {"key of 20 bytes", keyText(key.left(20), iv), 10, "Invalid key size specified: 20"},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_EQ(Crypto::aesDecryptFile(input, path(QStringLiteral("out")), c.keyText, nullptr, &error),
                  c.code)
            << c.name;
        EXPECT_EQ(error, QLatin1String(c.error)) << c.name;
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out")))) << c.name;
    }
    EXPECT_EQ(kivo::test::readFile(input), content(100));
}

TEST_F(CryptoAesTest, FilesThatCannotBeOpenedAreIoErrors)
{
    QString key;
    QString error;
    EXPECT_EQ(Crypto::aesEncryptFile(path(QStringLiteral("missing")), path(QStringLiteral("out")), &key,
                                     nullptr, &error),
              2);
    EXPECT_TRUE(
        error.startsWith(QStringLiteral("Cannot open input file: '") + path(QStringLiteral("missing"))));
    // The key text is set before the files are touched.
    EXPECT_EQ(key.size(), 71);

    const QString input = file(QStringLiteral("plain"), content(10));
    EXPECT_EQ(
        Crypto::aesEncryptFile(input, path(QStringLiteral("no/such/folder/out")), &key, nullptr, &error), 3);
    EXPECT_TRUE(error.startsWith(QLatin1String("Cannot open output file: '"))) << error.toStdString();
}

TEST_F(CryptoAesTest, OutputReplacesAnOldFileAndIsPrivate)
{
    const QString input = file(QStringLiteral("plain"), content(300));
    const QString output = file(QStringLiteral("out"), "old");
    ASSERT_TRUE(QFile::setPermissions(output, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    QString key;
    ASSERT_EQ(Crypto::aesEncryptFile(input, output, &key), 0);
    EXPECT_EQ(kivo::test::readFile(output).size(), 304);
    EXPECT_EQ(QFile::permissions(output) & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);

    // Decrypting over the input itself is safe too: the output is a new file.
    ASSERT_EQ(Crypto::aesDecryptFile(output, output, key), 0);
    EXPECT_EQ(kivo::test::readFile(output), content(300));
}

TEST_F(CryptoAesTest, BuffersMatchTheCommandLineByteForByte)
{
    const QByteArray plain = content(2 * core::AesCipher::PieceSize + 4321, 4);
    const QString input = file(QStringLiteral("plain"), plain);
    for (const int keyLength : {16, 24, 32}) {
        const QByteArray key = content(keyLength, 5);
        QByteArray iv = content(16, 6);
        QByteArray cipher;
        QString digest;
        ASSERT_EQ(Crypto::aesEncryptDecrypt(plain, &cipher, key, &iv, true, &digest), 0) << keyLength;
        const auto theirs = opensslEnc(true, {key, iv}, input, path(QStringLiteral("theirs")));
        ASSERT_TRUE(theirs.succeeded());
        EXPECT_EQ(cipher, kivo::test::readFile(path(QStringLiteral("theirs")))) << keyLength;
        EXPECT_EQ(digest, md5Hex(cipher));

        QByteArray back;
        ASSERT_EQ(Crypto::aesEncryptDecrypt(cipher, &back, key, &iv, false), 0);
        EXPECT_EQ(back, plain);
    }
}

TEST_F(CryptoAesTest, BufferIvIsMadeUpWhenEncryptingButNeverWhenDecrypting)
{
    const QByteArray key = content(32, 1);
    QByteArray iv;
    QByteArray cipher;
    ASSERT_EQ(Crypto::aesEncryptDecrypt(content(10), &cipher, key, &iv, true), 0);
    EXPECT_EQ(iv.size(), 16);
    EXPECT_EQ(cipher.size(), 16);
    QByteArray otherIv;
    QByteArray otherCipher;
    ASSERT_EQ(Crypto::aesEncryptDecrypt(content(10), &otherCipher, key, &otherIv, true), 0);
    EXPECT_NE(iv, otherIv);

    QByteArray plain;
    ASSERT_EQ(Crypto::aesEncryptDecrypt(cipher, &plain, key, &iv, false), 0);
    EXPECT_EQ(plain, content(10));

    QByteArray noIv;
    QByteArray garbage;
    QString error;
    EXPECT_EQ(Crypto::aesEncryptDecrypt(cipher, &garbage, key, &noIv, false, nullptr, &error), 1);
    EXPECT_TRUE(noIv.isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(CryptoAesTest, BufferFormRefusesWhatItCannotHold)
{
    const QByteArray plain = content(100);
    const QByteArray key = content(32);
    const QByteArray iv = content(16);
    std::vector<unsigned char> out(200);
    const auto* in = reinterpret_cast<const unsigned char*>(plain.constData());
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.constData());

    // Encrypting 100 bytes asks for 100 + 32 rounded up to 16: 144.
    unsigned length = 143;
    EXPECT_EQ(Crypto::aesEncryptDecrypt(in, 100, out.data(), &length, k, 32, v, true), 5);
    length = 144;
    EXPECT_EQ(Crypto::aesEncryptDecrypt(in, 100, out.data(), &length, k, 32, v, true), 0);
    EXPECT_EQ(length, 112u);

    length = 200;
    EXPECT_EQ(Crypto::aesEncryptDecrypt(in, 0, out.data(), &length, k, 32, v, true), 6);
    EXPECT_EQ(Crypto::aesEncryptDecrypt(nullptr, 100, out.data(), &length, k, 32, v, true), 6);
    QString error;
    EXPECT_EQ(Crypto::aesEncryptDecrypt(in, 100, out.data(), &length, k, 20, v, true, nullptr, &error), 10);
    EXPECT_EQ(error, QStringLiteral("Invalid key size specified: 20"));

    // Damaged padding in the last block: 8, as for a wrong key.
    QByteArray cipher;
    QByteArray ivCopy = iv;
    ASSERT_EQ(Crypto::aesEncryptDecrypt(plain, &cipher, key, &ivCopy, true), 0);
    cipher[cipher.size() - 1] = static_cast<char>(cipher.at(cipher.size() - 1) ^ 0x01);
    QByteArray back;
    EXPECT_EQ(Crypto::aesEncryptDecrypt(cipher, &back, key, &ivCopy, false, nullptr, &error), 8);
    EXPECT_TRUE(error.startsWith(QLatin1String("Decryption error (at final, wrong key or damaged data): ")))
        << error.toStdString();
}

} // namespace
