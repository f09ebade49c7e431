// The session's database file on its own: locked against other holders while
// open, refused to them for opening and deletion, and opened at a given path
// with the key the command line names.

#include "session/SessionDatabaseFile.h"

#include "TempHome.h"

#include "db/Database.h"
#include "db/DatabaseKeyStore.h"
#include "util/InterprocessMutex.h"
#include "util/SettingsHelper.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class SessionDatabaseFileTest : public ::testing::Test
{
protected:
    void SetUp() override { SettingsHelper::setDataDir(home.filePath(QStringLiteral("data"))); }
    void TearDown() override { SettingsHelper::setDataDir(QString()); }

    bool openPlain(SessionDatabaseFile& file, Database& database, const QString& path, QString* error)
    {
        return file.open(database, QStringLiteral("u1"), path, QStringLiteral("plain"), QStringLiteral("pw"),
                         [] { return true; }, error);
    }

    kivo::test::TempHome home;
};

// "--db-key plain": that one file, unencrypted, no key made; the steps of the
// opening are told; closing gives the file up to the next holder.
TEST_F(SessionDatabaseFileTest, APlainFileOpensAtItsPathAndClosingGivesItUp)
{
    const QString path = home.filePath(QStringLiteral("shared/one.db"));
    SessionDatabaseFile file;
    QStringList progress;
    QObject::connect(&file, &SessionDatabaseFile::openingProgress,
                     [&](const QString& text) { progress << text; });
    Database database;
    QString error;
    ASSERT_TRUE(openPlain(file, database, path, &error)) << error.toStdString();
    EXPECT_TRUE(database.isOpen());
    EXPECT_EQ(progress.value(0), QStringLiteral("Upgrading database..."));
    EXPECT_FALSE(QFileInfo::exists(
        DatabaseKeyStore::keyPath(SettingsHelper::dataDirPath(QStringLiteral("u1"), {QStringLiteral("keys")}))));

    InterprocessMutex other;
    EXPECT_FALSE(other.open(SessionDatabaseFile::lockName(path))) << "held while open";
    file.close(&database);
    EXPECT_FALSE(database.isOpen());
    EXPECT_TRUE(other.open(SessionDatabaseFile::lockName(path))) << "given up on close";

    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.read(15), QByteArrayLiteral("SQLite format 3"));
}

// Another instance with the file open: this one neither opens nor deletes it,
// and says why; the file stays.
TEST_F(SessionDatabaseFileTest, AFileAnotherHolderHasOpenIsNeitherOpenedNorDeleted)
{
    const QString path = home.filePath(QStringLiteral("shared/one.db"));
    {
        SessionDatabaseFile first;
        Database database;
        QString error;
        ASSERT_TRUE(openPlain(first, database, path, &error)) << error.toStdString();
        first.close(&database);
    }
    InterprocessMutex elsewhere;
    ASSERT_TRUE(elsewhere.open(SessionDatabaseFile::lockName(path)));

    SessionDatabaseFile file;
    Database database;
    QString error;
    EXPECT_FALSE(openPlain(file, database, path, &error));
    EXPECT_EQ(error, QStringLiteral("The database is open in another instance of the application\nPath: ") + path);
    EXPECT_FALSE(database.isOpen());

    QStringList removed;
    error.clear();
    EXPECT_FALSE(SessionDatabaseFile::deleteFiles(&database, path, &removed, &error));
    EXPECT_EQ(error, QStringLiteral("it is open in another instance of the application\nPath: ") + path);
    EXPECT_TRUE(removed.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(path));
}

} // namespace
