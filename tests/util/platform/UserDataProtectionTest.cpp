/*
 * Seals byte arrays with UserDataProtection and checks that they open again with the same entropy
 * and stored secret, and fail otherwise. The secret store is process-wide: setSecretStore swaps
 * it, and null drops the cached secret so that the next use goes to the default store. One fixture
 * pins a file store inside a temporary home; the other starts a keyring daemon on a private bus
 * and skips if it cannot. Both reset the store on teardown, so the next test inherits no secret.
 */
#include "BoundToTest.h"
#include "PrivateDBus.h"
#include "TempHome.h"
#include "util/platform/FileSecretStore.h"
#include "util/platform/KeychainSecretStore.h"
#include "util/platform/UserDataProtection.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

using platform::FileSecretStore;
using platform::KeychainSecretStore;
using platform::UserDataProtection;

namespace {

class UserDataProtectionFileTest : public kivo::test::TempHomeTest
{
protected:
    void SetUp() override
    {
        store = std::make_shared<FileSecretStore>(home.filePath(QStringLiteral("config/secret.key")));
        UserDataProtection::setSecretStore(store);
    }
    // The static store would outlive this fixture, while its path lies in this test's temporary
    // home.
    void TearDown() override { UserDataProtection::setSecretStore(nullptr); }

    std::shared_ptr<FileSecretStore> store;
};

TEST_F(UserDataProtectionFileTest, RoundTripsAndKeepsTheSecretPrivate)
{
    // A run of 32 equal bytes would be easy to find in the blob if it were stored in the clear.
    const QByteArray key(32, '\x5a');
    const QByteArray blob = UserDataProtection::protect(key, "entropy");
    ASSERT_FALSE(blob.isEmpty());
    EXPECT_FALSE(blob.contains(key));
    EXPECT_EQ(UserDataProtection::unprotect(blob, "entropy"), key);
    EXPECT_EQ(UserDataProtection::unprotect(UserDataProtection::protect(QByteArray(), "e"), "e"), QByteArray());

    // The test wrote no file: protecting created the secret on first use, as 32 raw bytes.
    EXPECT_EQ(QFileInfo(store->filePath()).size(), 32);
    // The mask drops Qt's separate owner bits and keeps user, group and other, so any access for
    // group or others breaks the equality. That is mode 0600 here and 0700 for the folder below.
    EXPECT_EQ(QFile::permissions(store->filePath()) & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(QFile::permissions(QFileInfo(store->filePath()).absolutePath()) & 0x0777,
              QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);

    // A later run reads the same secret back from the file.
    UserDataProtection::setSecretStore(std::make_shared<FileSecretStore>(store->filePath()));
    EXPECT_EQ(UserDataProtection::unprotect(blob, "entropy"), key);
}

TEST_F(UserDataProtectionFileTest, ForeignTamperedOrMisusedBlobsFail)
{
    const QByteArray blob = UserDataProtection::protect("secret data", "entropy");
    QByteArray flipped = blob;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 1);

    // Each row spoils one input and leaves the rest valid; the version row replaces the first byte
    // and keeps the remainder.
    const struct {
        const char* name;
        QByteArray blob;
        QByteArray entropy;
    } cases[] = {
        {"other entropy", blob, "other"},
        {"flipped byte", flipped, "entropy"},
        {"truncated", blob.left(blob.size() - 1), "entropy"},
        {"empty", QByteArray(), "entropy"},
        {"unknown version", QByteArray(1, '\x09') + blob.mid(1), "entropy"},
    };
    for (const auto& c : cases) {
        QString error;
        // Empty plaintext also opens to an empty array, so the error text is what marks a failure.
        EXPECT_TRUE(UserDataProtection::unprotect(c.blob, c.entropy, &error).isEmpty()) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }

    // Another user's secret cannot open it.
    UserDataProtection::setSecretStore(
        std::make_shared<FileSecretStore>(home.filePath(QStringLiteral("other/secret.key"))));
    EXPECT_TRUE(UserDataProtection::unprotect(blob, "entropy").isEmpty());
}

TEST_F(UserDataProtectionFileTest, DamagedSecretIsAnErrorNotReplaced)
{
    QDir().mkpath(QFileInfo(store->filePath()).absolutePath());
    QFile file(store->filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("short");
    file.close();

    QString error;
    EXPECT_TRUE(UserDataProtection::protect("x", "e", &error).isEmpty());
    EXPECT_TRUE(error.contains(QLatin1String("damaged")));
    // Still the five bytes of "short": a fresh 32-byte secret would make blobs sealed under the
    // old one unreadable.
    EXPECT_EQ(QFileInfo(store->filePath()).size(), 5);
}

TEST_F(UserDataProtectionFileTest, DefaultStoreIsTheFileOutsideTheDataFolderWithoutAKeyring)
{
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(UserDataProtection::defaultSecretStore()->name(), QStringLiteral("file"));
    const QString path = FileSecretStore::defaultFilePath();
    EXPECT_TRUE(path.startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)));
}

// A real gnome-keyring-daemon in a private D-Bus session, as a desktop would run it.
class UserDataProtectionKeyringTest : public kivo::test::TempHomeTest
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
            GTEST_SKIP() << "gnome-keyring-daemon is not installed";
        if (!m_bus.isRunning())
            GTEST_SKIP() << m_bus.error().toStdString();
        // Must be set before the daemon starts: the child inherits it and registers on the private
        // bus, where this process then looks.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address());

        // Unlocking with a password on stdin creates the login keyring without a prompt.
        m_keyring.setProcessChannelMode(QProcess::MergedChannels);
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                        {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                         QStringLiteral("--components=secrets")});
        if (!m_keyring.waitForStarted(5000))
            GTEST_SKIP() << "cannot start gnome-keyring-daemon";
        m_keyring.write("test-password");
        m_keyring.waitForBytesWritten(5000);
        // The daemon reads the password up to the end of its input, so it unlocks nothing until
        // the channel closes.
        m_keyring.closeWriteChannel();

        // A started process is not yet on the bus, so poll every 50 ms for up to ten seconds.
        QDeadlineTimer deadline(10000);
        while (!KeychainSecretStore::isAvailable() && !deadline.hasExpired())
            QThread::msleep(50);
        if (!KeychainSecretStore::isAvailable())
            GTEST_SKIP() << "gnome-keyring-daemon did not register on the session bus: "
                         << m_keyring.readAll().toStdString();
        UserDataProtection::setSecretStore(nullptr);
    }

    // Googletest runs this even when SetUp skipped; killing a process that was not started does
    // nothing.
    void TearDown() override
    {
        UserDataProtection::setSecretStore(nullptr);
        m_keyring.kill();
        m_keyring.waitForFinished(5000);
    }

private:
    // Declared before the daemon so that it is destroyed after it.
    kivo::test::PrivateDBus m_bus;
    kivo::test::BoundProcess m_keyring;
};

TEST_F(UserDataProtectionKeyringTest, SecretLivesInTheKeyringAndSurvivesARestart)
{
    ASSERT_EQ(UserDataProtection::defaultSecretStore()->name(), QStringLiteral("keyring"));
    const QByteArray blob = UserDataProtection::protect("db key", "entropy");
    ASSERT_FALSE(blob.isEmpty());
    EXPECT_FALSE(QFile::exists(FileSecretStore::defaultFilePath()));

    // Forget the cached secret: the next use reads it back from the keyring.
    UserDataProtection::setSecretStore(nullptr);
    EXPECT_EQ(UserDataProtection::unprotect(blob, "entropy"), QByteArray("db key"));

    // A file secret is another secret: the keyring's blobs do not open under it.
    UserDataProtection::setSecretStore(std::make_shared<FileSecretStore>());
    EXPECT_TRUE(UserDataProtection::unprotect(blob, "entropy").isEmpty());
}

} // namespace
