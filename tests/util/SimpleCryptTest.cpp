/*
 * Pins down the byte layout SimpleCrypt writes and the way it reports failure. The tests encrypt
 * with a fixed key, look at the raw bytes and decrypt them again. A failed call returns an empty
 * result, which is also what an encrypted empty text decrypts to, so lastError() is what tells the
 * two apart.
 */
#include "util/SimpleCrypt.h"

#include "QtMessageCapture.h"

#include <gtest/gtest.h>

#include <set>

namespace {

constexpr quint64 key = 0x0c2ad4a4acb9f023ULL;

TEST(SimpleCryptTest, OutputLayoutFollowsCompressionAndProtection)
{
    SimpleCrypt crypt(key);
    const QByteArray shortText = crypt.encryptToByteArray(QByteArray("abc"));
    // Two header bytes, one more byte, a two-byte checksum and the three of the text: 2 + 1 + 2 +
    // 3 = 8.
    EXPECT_EQ(shortText.size(), 8);
    EXPECT_EQ(shortText.at(0), 3);
    // The second byte holds flags: 0x01 for compression, 0x02 for the checksum, 0x04 for the hash.
    // The 0x03 below is therefore compressed text with a checksum.
    EXPECT_EQ(shortText.at(1), 0x02);

    const QByteArray repetitive(4000, 'a');
    const QByteArray compressed = crypt.encryptToByteArray(repetitive);
    EXPECT_EQ(compressed.at(1), 0x03);
    EXPECT_LT(compressed.size(), 200);
    EXPECT_EQ(crypt.decryptToByteArray(compressed), repetitive);

    const QByteArray empty = crypt.encryptToByteArray(QByteArray());
    EXPECT_EQ(empty.size(), 5);
    EXPECT_EQ(crypt.decryptToByteArray(empty), QByteArray());
    EXPECT_EQ(crypt.lastError(), SimpleCrypt::ErrorNoError);

    crypt.setIntegrityProtectionMode(SimpleCrypt::ProtectionHash);
    crypt.setCompressionMode(SimpleCrypt::CompressionNever);
    const QByteArray hashed = crypt.encryptToByteArray(QByteArray("abc"));
    EXPECT_EQ(hashed.at(1), 0x04);
    EXPECT_EQ(hashed.size(), 2 + 1 + 20 + 3);
    EXPECT_EQ(crypt.decryptToByteArray(hashed), QByteArray("abc"));
}

TEST(SimpleCryptTest, EqualInputsDifferAndAllDecipher)
{
    SimpleCrypt crypt(key);
    std::set<QByteArray> outputs;
    for (int i = 0; i < 20; ++i) {
        const QByteArray out = crypt.encryptToByteArray(QStringLiteral("hunter2"));
        EXPECT_EQ(crypt.decryptToString(out), QStringLiteral("hunter2"));
        outputs.insert(out);
    }
    // A loose bound on purpose: two outputs may coincide by chance, and only twenty equal ones
    // fail.
    EXPECT_GT(outputs.size(), 1u);
}

TEST(SimpleCryptTest, TextFormsRoundTripNonLatinText)
{
    SimpleCrypt crypt(key);
    const QString text = QStringLiteral("P\u00e4ssw\u00f6rd \u5bc6\u7801 \U0001F512");
    const QString encoded = crypt.encryptToString(text);
    // The text form is the byte form in base64, so decoding it must show the version byte 3 again.
    EXPECT_EQ(QByteArray::fromBase64(encoded.toLatin1()).at(0), 3);
    EXPECT_EQ(crypt.decryptToString(encoded), text);
}

TEST(SimpleCryptTest, FailuresGiveEmptyResultsAndRecordTheOutcome)
{
    SimpleCrypt crypt(key);
    const QByteArray out = crypt.encryptToByteArray(QByteArray("secret password"));

    SimpleCrypt other(key + 1);
    EXPECT_TRUE(other.decryptToByteArray(out).isEmpty());
    EXPECT_EQ(other.lastError(), SimpleCrypt::ErrorIntegrityFailed);

    kivo::test::QtMessageCapture messages;
    QByteArray wrongVersion = out;
    // Writing through the non-const operator[] detaches the copy, so out stays intact for the last
    // check below.
    wrongVersion[0] = 2;
    EXPECT_TRUE(crypt.decryptToByteArray(wrongVersion).isEmpty());
    EXPECT_EQ(crypt.lastError(), SimpleCrypt::ErrorUnknownVersion);
    EXPECT_TRUE(messages.contains(QStringLiteral("Invalid version or not a cyphertext.")));

    EXPECT_TRUE(crypt.decryptToByteArray(QByteArray("\x03\x02", 2)).isEmpty());
    // A block too short for its checksum.
    EXPECT_TRUE(crypt.decryptToByteArray(QByteArray("\x03\x02\x11\x22", 4)).isEmpty());
    // Behind the two header bytes a block needs at least 1 + 2 bytes; the four-byte input has only
    // two there and must be refused before a checksum is read.
    EXPECT_EQ(crypt.lastError(), SimpleCrypt::ErrorIntegrityFailed);

    SimpleCrypt noKey;
    EXPECT_TRUE(noKey.encryptToByteArray(QByteArray("x")).isEmpty());
    EXPECT_EQ(noKey.lastError(), SimpleCrypt::ErrorNoKeySet);
    EXPECT_TRUE(messages.contains(QStringLiteral("No key set.")));
    EXPECT_TRUE(noKey.decryptToByteArray(out).isEmpty());
}

} // namespace
