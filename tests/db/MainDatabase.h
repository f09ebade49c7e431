#pragma once

#include "db/Database.h"

#include "DbTest.h"
#include "MigratedDatabase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace kivo::test {

// The signed-in user of the database tests.
inline const QString testKivoId = QStringLiteral("12");

// Tests of the main database object on a file at the current schema, each on
// a copy of the file made once per process (MigratedDatabase).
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
        MigratedDatabase::copyTo(target, QString::fromStdString(hexKey), testKivoId);
    }

    std::unique_ptr<Database> m_database;
};

} // namespace kivo::test
