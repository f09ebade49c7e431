#pragma once

#include "db/Database.h"

#include "DbTest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace kivo::test {

// The signed-in user of the database tests.
inline const QString testKivoId = QStringLiteral("12");

// Tests of the main database object on a file at the current schema. Creating
// and migrating a file is the slow part, so one keyed file is made per test
// process and each test works on a copy of it.
class MainDatabaseTest : public DbTest
{
protected:
    void TearDown() override
    {
        m_database.reset();
        DbTest::TearDown();
    }

    // A fresh object configured for the file at `file` with the test key.
    Database& configure(const QString& file, const QString& key = QString::fromStdString(hexKey))
    {
        m_database = std::make_unique<Database>();
        m_database->setDatabasePath(file);
        m_database->setEncryptionKeyHexString(key);
        m_database->setMyKivoId(testKivoId);
        return *m_database;
    }

    // An open object on a copy of the migrated file.
    Database& openMigratedCopy()
    {
        copyMigratedFileTo(path());
        Database& database = configure(path());
        QString error;
        EXPECT_TRUE(database.open(&error)) << error.toStdString();
        return database;
    }

    static void copyMigratedFileTo(const QString& target)
    {
        const QString source = migratedFile();
        for (const char* suffix : {"", ".ini", "-wal", "-shm"}) {
            const QString from = source + QLatin1String(suffix);
            QFile::remove(target + QLatin1String(suffix));
            if (QFile::exists(from)) {
                ASSERT_TRUE(QFile::copy(from, target + QLatin1String(suffix)));
            }
        }
    }

    std::unique_ptr<Database> m_database;

private:
    static QString migratedFile()
    {
        static QTemporaryDir folder;
        static const QString file = [] {
            const QString path = folder.filePath(QStringLiteral("kivo.db"));
            {
                Database database;
                database.setDatabasePath(path);
                database.setEncryptionKeyHexString(QString::fromStdString(hexKey));
                database.setMyKivoId(testKivoId);
                QString error;
                if (!database.open(&error))
                    ADD_FAILURE() << "cannot make the migrated file: " << error.toStdString();
            }
            KxDatabase::deleteDefaultInstance();
            return path;
        }();
        return file;
    }
};

} // namespace kivo::test
