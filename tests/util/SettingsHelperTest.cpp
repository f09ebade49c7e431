/*
 * Tests where the program keeps its data: the default root, an override of it, the folders created
 * below it, and the one-time move of a user's old folder into it. dataDirPath() drives it all,
 * since asking for a user's path both creates the folders and triggers the move. The root override
 * and the old base are shared state behind static functions, so tests set them first and the
 * fixture resets them afterwards. Key files with known contents and captured log lines show what
 * was moved and what was left alone.
 */
#include "LogCapture.h"
#include "TempHome.h"
#include "util/SettingsHelper.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using kivo::test::LogCapture;

class SettingsHelperTest : public kivo::test::TempHomeTest
{
protected:
    // Both settings are static and would outlive the test; left in place, they would point the
    // next one at a folder of this test's home.
    void TearDown() override
    {
        SettingsHelper::setDataDir(QString());
        SettingsHelper::setOldDataDirBase(QString());
    }

    // A user's folder as an older version left it: a key file inside "keys".
    QString makeOldUserFolder(const QString& base, const QString& id)
    {
        // The file's content names its user, so a test can tell whose key it finds after a move.
        // The returned path is the user's folder, one level above "keys".
        const QString keys = base + QLatin1Char('/') + id + QStringLiteral("/keys");
        EXPECT_TRUE(QDir().mkpath(keys));
        QFile file(keys + QStringLiteral("/private_key"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("key of " + id.toUtf8());
        return base + QLatin1Char('/') + id;
    }

    // A missing file and an empty one both give an empty array. The key files written here have
    // content, so empty means that no key is there.
    static QByteArray readKey(const QString& keysFolder)
    {
        QFile file(keysFolder + QStringLiteral("/private_key"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // On Unix, Qt reports the owner's bits a second time as those of the current user, so mode
    // 0700 appears as these six flags. The comparison is exact: one bit for group or others makes
    // it fail.
    static QFile::Permissions ownerOnly()
    {
        return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
               | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    }
};

TEST_F(SettingsHelperTest, RootIsTheUsersDataFolderOfMakerAndProduct)
{
    const QString expected = home.path() + QStringLiteral("/home/.local/share/KivoSOFT/kivoDesktop");
    EXPECT_EQ(SettingsHelper::roamingDirPath(), expected);
    // Without arguments the path ends in a slash, unlike roamingDirPath(); code that joins further
    // names must know which of the two it holds.
    EXPECT_EQ(SettingsHelper::dataDirPath(), expected + QLatin1Char('/'));
    EXPECT_TRUE(QFileInfo(expected).isDir());
}

TEST_F(SettingsHelperTest, BuildsAndCreatesPrivateNestedFolders)
{
    const QString root = SettingsHelper::roamingDirPath();
    const struct {
        QString first;
        QStringList names;
        QString expected;
    } cases[] = {
        {QStringLiteral("u1"), {QStringLiteral("keys")}, root + QStringLiteral("/u1/keys")},
        {QString(), {QStringLiteral("logs")}, root + QStringLiteral("/logs")},
        {QStringLiteral("u2"), {}, root + QStringLiteral("/u2")},
        {QStringLiteral("u3"), {QStringLiteral("a"), QStringLiteral("b")}, root + QStringLiteral("/u3/a/b")},
    };
    // An empty first name is left out instead of producing a double slash, so "" with "logs" gives
    // root + "/logs". An empty list stops at the first name.
    for (const auto& c : cases) {
        const QString path = SettingsHelper::dataDirPath(c.first, c.names);
        EXPECT_EQ(path, c.expected);
        EXPECT_TRUE(QFileInfo(path).isDir()) << path.toStdString();
        EXPECT_EQ(QFile::permissions(path), ownerOnly()) << path.toStdString();
    }
}

TEST_F(SettingsHelperTest, OverrideReplacesTheRoot)
{
    const QString custom = home.filePath(QStringLiteral("custom/data"));
    SettingsHelper::setDataDir(custom);
    EXPECT_EQ(SettingsHelper::dataDirPath(QStringLiteral("u1"), {QStringLiteral("keys")}),
              custom + QStringLiteral("/u1/keys"));
    EXPECT_TRUE(QFileInfo(custom + QStringLiteral("/u1/keys")).isDir());
    // With an override in place the default root is not even created, and asking for its name with
    // roamingDirPath() does not create it either.
    EXPECT_FALSE(QFileInfo::exists(SettingsHelper::roamingDirPath()));
}

TEST_F(SettingsHelperTest, UncreatableFolderIsStillReturned)
{
    const QString blocker = home.filePath(QStringLiteral("file"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A plain file stands where the root should be, so no folder can be made below it. The path
    // comes back all the same, which means that a returned path does not prove the folder exists.
    SettingsHelper::setDataDir(blocker);
    EXPECT_EQ(SettingsHelper::dataDirPath(QStringLiteral("u1")), blocker + QStringLiteral("/u1"));
}

TEST_F(SettingsHelperTest, AUsersOldFolderMovesIntoTheRootTheProgramReads)
{
    const QString oldBase = home.filePath(QStringLiteral("old-local"));
    SettingsHelper::setOldDataDirBase(oldBase);
    const struct
    {
        const char* name;
        QString dataDir; // the "--data-dir" override; empty for none
        QString root;    // where the user's data is read
    } cases[] = {
        {"without --data-dir", QString(), SettingsHelper::roamingDirPath()},
        {"with --data-dir", home.filePath(QStringLiteral("custom")), home.filePath(QStringLiteral("custom"))},
    };
    for (const auto& c : cases) {
        // The first word of the case name makes a separate user for each case, "u-without" and
        // "u-with", so that the folder made by the first case cannot stop the move in the second.
        const QString id = QStringLiteral("u-") + QString::fromLatin1(c.name).section(QLatin1Char(' '), 0, 0);
        const QString oldFolder = makeOldUserFolder(oldBase, id);
        SettingsHelper::setDataDir(c.dataDir);
        // Without this, the messages of the first case would satisfy the log checks of the second.
        LogCapture::instance().clear();

        // Asking for the path is what starts the move. The key read from the new place shows that
        // the contents came along, and the missing old folder shows a move rather than a copy.
        const QString keys = SettingsHelper::dataDirPath(id, {QStringLiteral("keys")});
        EXPECT_EQ(keys, c.root + QLatin1Char('/') + id + QStringLiteral("/keys")) << c.name;
        EXPECT_EQ(readKey(keys), "key of " + id.toUtf8()) << c.name;
        EXPECT_FALSE(QFileInfo::exists(oldFolder)) << c.name;
        EXPECT_TRUE(LogCapture::instance().contains(
            QsLogging::SupportLevel,
            QStringLiteral("Detected first run of version that uses Roaming data location, moving old data:")))
            << c.name;
        EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral(". Operation succedeed? true"))) << c.name;
    }
    EXPECT_FALSE(QFileInfo::exists(SettingsHelper::roamingDirPath() + QStringLiteral("/u-with")))
        << "nothing lands where the program does not read";
}

TEST_F(SettingsHelperTest, AnExistingFolderOrOneLocationForBothMovesNothing)
{
    // The user's folder already in the root: the old one stays as it is.
    const QString oldBase = home.filePath(QStringLiteral("old-local"));
    SettingsHelper::setOldDataDirBase(oldBase);
    const QString oldFolder = makeOldUserFolder(oldBase, QStringLiteral("u1"));
    // Different file names make the two folders distinguishable: a merge or a replacement would
    // bring "old_key" into the new location or remove it from the old one.
    QFile::rename(oldFolder + QStringLiteral("/keys/private_key"), oldFolder + QStringLiteral("/keys/old_key"));
    // Written straight into the root, before the first dataDirPath() call for this user, so that
    // the call finds the folder already there.
    makeOldUserFolder(SettingsHelper::roamingDirPath(), QStringLiteral("u1"));
    SettingsHelper::debugCheckIfRoamingDirAlreadyExists(QStringLiteral("u1"));
    const QString keys = SettingsHelper::dataDirPath(QStringLiteral("u1"), {QStringLiteral("keys")});
    EXPECT_EQ(readKey(keys), "key of u1");
    EXPECT_TRUE(QFileInfo::exists(oldFolder + QStringLiteral("/keys/old_key")));
    EXPECT_FALSE(QFileInfo::exists(keys + QStringLiteral("/old_key")));
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::SupportLevel,
        QStringLiteral("Debug check: does new Roaming data dir ( \"%1\" ) already exists: true")
            .arg(SettingsHelper::roamingDirPath() + QStringLiteral("/u1"))));
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::SupportLevel,
        QStringLiteral("Debug check: does old Local data dir ( \"%1\" ) already exists: true").arg(oldFolder)));

    // Here the old location is the roaming root itself: with "--data-dir" the
    // user's folder there is the data of runs without it, and stays.
    SettingsHelper::setOldDataDirBase(QString());
    // Clearing the old base makes it fall back to the roaming root, where u1 was planted above.
    // That folder would look like an old one as soon as the root is overridden.
    EXPECT_EQ(SettingsHelper::oldDataDirBase(), SettingsHelper::roamingDirPath());
    SettingsHelper::setDataDir(home.filePath(QStringLiteral("custom")));
    LogCapture::instance().clear();
    const QString custom = SettingsHelper::dataDirPath(QStringLiteral("u1"), {QStringLiteral("keys")});
    EXPECT_EQ(custom, home.filePath(QStringLiteral("custom/u1/keys")));
    EXPECT_TRUE(readKey(custom).isEmpty());
    EXPECT_EQ(readKey(keys), "key of u1");
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("moving old data")));

    // A name that is not one folder never moves anything: "../u2" would
    // otherwise take a folder beside the old location to one beside the root.
    SettingsHelper::setDataDir(QString());
    // From this base, "../u2" leads to old-local/u2, which really exists, so a move that followed
    // the name would have something to take.
    SettingsHelper::setOldDataDirBase(oldBase + QStringLiteral("/base"));
    QDir().mkpath(oldBase + QStringLiteral("/base"));
    makeOldUserFolder(oldBase, QStringLiteral("u2"));
    SettingsHelper::dataDirPath(QStringLiteral("../u2"));
    EXPECT_TRUE(QFileInfo::exists(oldBase + QStringLiteral("/u2/keys/private_key")));
}

} // namespace
