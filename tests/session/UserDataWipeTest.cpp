#include "session/UserDataWipe.h"

#include "TempHome.h"

#include "util/MachineId.h"
#include "util/SettingsHelper.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

class UserDataWipeTest : public kivo::test::TempHomeTest
{
protected:
    void SetUp() override { SettingsHelper::setDataDir(home.filePath(QStringLiteral("data"))); }
    void TearDown() override { SettingsHelper::setDataDir(QString()); }

    // Every file under the folder, relative to the home.
    QStringList filesUnder(const QString& folder) const
    {
        QStringList files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(home.path()).relativeFilePath(it.next());
        files.sort();
        return files;
    }

    void makeFiles(const QString& folder, const QStringList& names)
    {
        for (const QString& name : names) {
            const QString path = QDir(folder).filePath(name);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
    }
};

// The user's folder with the database, its companions, the log database, the
// key files, avatars and attachments; a database given on the command line
// with its companions and the log database beside it; the settings kept of
// the user. Another user's files and settings stay.
TEST_F(UserDataWipeTest, EverythingOfTheUserGoesAndNothingOfAnother)
{
    const QString data = home.filePath(QStringLiteral("data"));
    const QStringList userFiles = {"kivo.db", "kivo.db-wal", "kivo.db-shm", "kivo.db.ini", "log.db", "log.db-wal",
                                   "keys/private_key", "keys/public_key", "keys/db_key", "keys/db_key.pwd",
                                   "avatars/u2.png", "attachments/a1.bin"};
    makeFiles(QDir(data).filePath(QStringLiteral("u1")), userFiles);
    makeFiles(QDir(data).filePath(QStringLiteral("u2")), {"kivo.db", "keys/private_key"});
    const QString given = home.filePath(QStringLiteral("elsewhere"));
    makeFiles(given, {"alice.db", "alice.db-wal", "alice.db-journal", "alice.db.ini", "log.db", "log.db-shm"});
    // A companion that is a link pointing nowhere is a name of the database too.
    const QString danglingShm = QDir(given).filePath(QStringLiteral("alice.db-shm"));
    ASSERT_TRUE(QFile::link(home.filePath(QStringLiteral("gone")), danglingShm));
    {
        QSettings settings;
        settings.beginGroup(QStringLiteral("KivoApplication"));
        settings.setValue(QStringLiteral("userId"), QStringLiteral("Alice@Example.test"));
        settings.setValue(QStringLiteral("rememberMe"), true);
        settings.setValue(QStringLiteral("userIdList"),
                          QStringList{QStringLiteral("bob@example.test"), QStringLiteral("ALICE@example.test")});
        settings.setValue(QStringLiteral("lastNetworkLoginEmail"), QStringLiteral("alice@example.test"));
        settings.setValue(QStringLiteral("lastNetworkLoginKivoId"), QStringLiteral("u1"));
        settings.setValue(QStringLiteral("lastNetworkLoginTime"), QDateTime::currentDateTime());
        settings.endGroup();
        // The contact download's saved page: under the account's id, and
        // under the address as earlier versions named it; Bob's stays.
        settings.setValue(QStringLiteral("WebClient/nextGetPagedContactsPage-%1-u1").arg(MachineId::id()), 3);
        settings.setValue(QStringLiteral("WebClient/nextGetPagedContactsPage-%1-Alice@example.test").arg(MachineId::id()), 2);
        settings.setValue(QStringLiteral("WebClient/nextGetPagedContactsPage-%1-u2").arg(MachineId::id()), 4);
    }
    ASSERT_TRUE(SettingsHelper::setRememberedPassword(QStringLiteral("Alice-pw-1")));

    const UserDataWipe::Outcome outcome = UserDataWipe::wipe(
        QStringLiteral("u1"), QStringLiteral("alice@example.test"), QDir(given).filePath(QStringLiteral("alice.db")));
    EXPECT_TRUE(outcome.ok) << outcome.error.toStdString();
    EXPECT_TRUE(outcome.remaining.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QDir(data).filePath(QStringLiteral("u1"))));
    EXPECT_EQ(filesUnder(given), QStringList());
    EXPECT_FALSE(QFileInfo(danglingShm).isSymLink());
    // What went is told: the user's folder as one entry, each file given.
    EXPECT_TRUE(outcome.removed.contains(QDir(data).filePath(QStringLiteral("u1"))));
    EXPECT_TRUE(outcome.removed.contains(danglingShm));
    EXPECT_EQ(outcome.removed.size(), 8) << outcome.removed.join(' ').toStdString();
    EXPECT_EQ(filesUnder(data), (QStringList{"data/u2/keys/private_key", "data/u2/kivo.db"}));

    QSettings settings;
    settings.beginGroup(QStringLiteral("KivoApplication"));
    EXPECT_FALSE(settings.contains(QStringLiteral("userId")));
    EXPECT_FALSE(settings.value(QStringLiteral("rememberMe")).toBool());
    EXPECT_EQ(settings.value(QStringLiteral("userIdList")).toStringList(), QStringList{"bob@example.test"});
    for (const char* key : {"lastNetworkLoginEmail", "lastNetworkLoginKivoId", "lastNetworkLoginTime"})
        EXPECT_FALSE(settings.contains(QLatin1String(key))) << key;
    EXPECT_TRUE(SettingsHelper::rememberedPassword().isEmpty());
    settings.endGroup();
    EXPECT_EQ(settings.allKeys().filter(QLatin1String("nextGetPagedContactsPage")),
              QStringList{QStringLiteral("WebClient/nextGetPagedContactsPage-%1-u2").arg(MachineId::id())});
    // Nothing in the file names her any more.
    QFile file(settings.fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll().toLower();
    EXPECT_FALSE(bytes.contains("alice")) << bytes.toStdString();
}

TEST_F(UserDataWipeTest, AnotherUsersRememberedLoginStays)
{
    {
        QSettings settings;
        settings.beginGroup(QStringLiteral("KivoApplication"));
        settings.setValue(QStringLiteral("userId"), QStringLiteral("bob@example.test"));
        settings.setValue(QStringLiteral("lastNetworkLoginEmail"), QStringLiteral("bob@example.test"));
        settings.setValue(QStringLiteral("lastNetworkLoginKivoId"), QStringLiteral("u2"));
    }
    ASSERT_TRUE(SettingsHelper::setRememberedPassword(QStringLiteral("Bob-pw-2")));
    EXPECT_TRUE(UserDataWipe::wipe(QStringLiteral("u1"), QStringLiteral("alice@example.test")).ok);
    QSettings settings;
    settings.beginGroup(QStringLiteral("KivoApplication"));
    EXPECT_EQ(settings.value(QStringLiteral("userId")).toString(), QStringLiteral("bob@example.test"));
    EXPECT_EQ(settings.value(QStringLiteral("lastNetworkLoginKivoId")).toString(), QStringLiteral("u2"));
    EXPECT_EQ(SettingsHelper::rememberedPassword(), QStringLiteral("Bob-pw-2"));
}

// Without a user, or with an id that would lead out of the data folder,
// nothing is removed and the wipe says it failed.
TEST_F(UserDataWipeTest, AnIdThatIsNoFolderNameWipesNothing)
{
    const QString data = home.filePath(QStringLiteral("data"));
    makeFiles(data, {"u1/kivo.db", "logs/support.log"});
    for (const QString& id : {QString(), QStringLiteral(".."), QStringLiteral("."), QStringLiteral("u1/../logs")}) {
        const UserDataWipe::Outcome outcome = UserDataWipe::wipe(id, QStringLiteral("alice@example.test"));
        EXPECT_FALSE(outcome.ok) << id.toStdString();
        EXPECT_FALSE(outcome.error.isEmpty());
    }
    EXPECT_EQ(filesUnder(data), (QStringList{"data/logs/support.log", "data/u1/kivo.db"}));
}

// A user folder that is a link to somewhere else: the link goes, what it
// points to stays.
TEST_F(UserDataWipeTest, AUserFolderThatIsALinkLosesOnlyTheLink)
{
    const QString data = home.filePath(QStringLiteral("data"));
    const QString outside = home.filePath(QStringLiteral("outside"));
    makeFiles(outside, {"kept.txt", "sub/kept.db"});
    ASSERT_TRUE(QDir().mkpath(data));
    const QString link = QDir(data).filePath(QStringLiteral("u1"));
    ASSERT_TRUE(QFile::link(outside, link));

    const UserDataWipe::Outcome outcome =
        UserDataWipe::wipe(QStringLiteral("u1"), QStringLiteral("alice@example.test"));
    EXPECT_TRUE(outcome.ok) << outcome.error.toStdString();
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(filesUnder(outside), (QStringList{"outside/kept.txt", "outside/sub/kept.db"}));
}

} // namespace
