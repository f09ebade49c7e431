// The wipe order kept across a kill: sealed for this user of the computer,
// naming the account and nothing that signs in; an unreadable one goes; the
// acknowledgement an earlier version kept (with the password) leaves the
// settings the first time it is read.

#include "session/KeptWipeOrder.h"

#include "FileSecret.h"
#include "TempHome.h"

#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "util/Settings.h"
#include "util/SettingsHelper.h"
#include "util/platform/UserDataProtection.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

class KeptWipeOrderTest : public kivo::test::TempHomeTest
{
protected:
    void SetUp() override { SettingsHelper::setApplicationAndOrganizationNames(); }

    QByteArray settingsBytes() const
    {
        QFile file(kx::SettingsFile::path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    kivo::test::FileSecret secret{home.filePath(QStringLiteral("secret/key"))};
};

TEST_F(KeptWipeOrderTest, TheOrderIsSealedAndNamesNoCredential)
{
    EXPECT_FALSE(KeptWipeOrder::read());
    ASSERT_TRUE(KeptWipeOrder::keep({QStringLiteral("u1"), QStringLiteral("alice@example.test"), true}));
    const std::optional<KeptWipeOrder::Order> order = KeptWipeOrder::read();
    ASSERT_TRUE(order);
    EXPECT_EQ(order->kivoId, QStringLiteral("u1"));
    EXPECT_EQ(order->email, QStringLiteral("alice@example.test"));
    EXPECT_TRUE(order->locked);
    // Sealed: the address is nowhere in the file, in clear or escaped.
    const QByteArray bytes = settingsBytes();
    EXPECT_TRUE(bytes.contains("pendingWipeOrder"));
    for (const QByteArray& clear : {QByteArray("alice"), QByteArray("example"), QByteArray("password")})
        EXPECT_FALSE(bytes.contains(clear)) << clear.toStdString();
    // Opened, it holds the account and the lock, nothing else.
    const QString sealed = QSettings().value(QStringLiteral("KivoApplication/pendingWipeOrder")).toString();
    const QJsonObject record = QJsonDocument::fromJson(platform::UserDataProtection::unprotect(
                                                           QByteArray::fromBase64(sealed.toLatin1()),
                                                           QByteArrayLiteral("kivoDesktop wipe order")))
                                   .object();
    EXPECT_EQ(record.keys(), (QStringList{"email", "kivo_id", "locked"}));

    ASSERT_TRUE(KeptWipeOrder::forget());
    EXPECT_FALSE(KeptWipeOrder::read());
    EXPECT_FALSE(settingsBytes().contains("pendingWipeOrder"));
    EXPECT_TRUE(KeptWipeOrder::forget()) << "nothing kept is nothing to forget";
}

// Sealed under another secret (the file of another home), or damaged:
// nothing can carry it out, and it goes.
TEST_F(KeptWipeOrderTest, AnOrderNobodyCanOpenGoes)
{
    ASSERT_TRUE(KeptWipeOrder::keep({QStringLiteral("u1"), QStringLiteral("alice@example.test"), false}));
    {
        kivo::test::FileSecret other(home.filePath(QStringLiteral("other/key")));
        EXPECT_FALSE(KeptWipeOrder::read());
    }
    kivo::test::FileSecret::use(home.filePath(QStringLiteral("secret/key")));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("KivoApplication/pendingWipeOrder")));
    ASSERT_TRUE(Settings::writeValueInGroup(QStringLiteral("KivoApplication"), QStringLiteral("pendingWipeOrder"),
                                            QStringLiteral("bm90IHNlYWxlZA==")));
    EXPECT_FALSE(KeptWipeOrder::read());
    EXPECT_FALSE(QSettings().contains(QStringLiteral("KivoApplication/pendingWipeOrder")));
}

// Earlier versions kept the acknowledgement with the account's password:
// read once, it is gone from the settings before anything is sent.
TEST_F(KeptWipeOrderTest, AnEarlierAcknowledgementWithItsPasswordLeavesTheSettingsWhenRead)
{
    const QByteArray record = QJsonDocument(QJsonObject{{QStringLiteral("kivo_id"), QStringLiteral("u1")},
                                                        {QStringLiteral("email"), QStringLiteral("alice@example.test")},
                                                        {QStringLiteral("password"), QStringLiteral("Alice-pw-1")},
                                                        {QStringLiteral("locked"), false}})
                                  .toJson(QJsonDocument::Compact);
    const QByteArray sealed =
        platform::UserDataProtection::protect(record, QByteArrayLiteral("kivoDesktop wipe acknowledgement"));
    ASSERT_FALSE(sealed.isEmpty());
    ASSERT_TRUE(Settings::writeValueInGroup(QStringLiteral("KivoApplication"),
                                            QStringLiteral("pendingWipeAcknowledgement"),
                                            QString::fromLatin1(sealed.toBase64())));

    const std::optional<KeptWipeOrder::EarlierAcknowledgement> taken = KeptWipeOrder::takeEarlierAcknowledgement();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->kivoId, QStringLiteral("u1"));
    EXPECT_EQ(taken->email, QStringLiteral("alice@example.test"));
    EXPECT_EQ(taken->password, QStringLiteral("Alice-pw-1"));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("KivoApplication/pendingWipeAcknowledgement")));
    EXPECT_FALSE(settingsBytes().contains("pendingWipeAcknowledgement"));
    EXPECT_FALSE(KeptWipeOrder::takeEarlierAcknowledgement());
}

} // namespace
