#pragma once

#include "db/Database.h"
#include "duvoz/duvoz/db/KxDatabase.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace kivo::test {

// A main database file at the current schema, for tests that need one but are
// not about how a file comes to be: creating a file runs every schema script in
// an encrypted commit of its own, a tenth of a second of processor time each
// time. The program's own Database::open makes the file once per process and
// per key and user (the scripts write the user's kivo id into the rows they
// fix); each test opens a copy of it, which Database::open finds up to date.
class MigratedDatabase
{
public:
    // Puts a copy of the file made with `hexKey` for `kivoId` at `target`, with
    // the files SQLite and kxlib keep beside it, replacing what was there. The
    // first call for a key and user makes the file with the program's global
    // database objects, so call it before the test opens a database of its own.
    static void copyTo(const QString& target, const QString& hexKey, const QString& kivoId)
    {
        QString error;
        ASSERT_TRUE(copy(target, hexKey, kivoId, &error)) << error.toStdString();
    }

    // The same outside a test (the screenshots): false with the reason.
    static bool copy(const QString& target, const QString& hexKey, const QString& kivoId, QString* error)
    {
        const QString source = fileFor(hexKey, kivoId, error);
        if (source.isEmpty())
            return false;
        for (const char* suffix : {"", ".ini", "-wal", "-shm"}) {
            const QString from = source + QLatin1String(suffix);
            const QString to = target + QLatin1String(suffix);
            if (QFile::exists(to) && !QFile::remove(to)) {
                *error = QStringLiteral("cannot remove ") + to;
                return false;
            }
            if (QFile::exists(from) && !QFile::copy(from, to)) {
                *error = QStringLiteral("cannot copy %1 to %2").arg(from, to);
                return false;
            }
        }
        return true;
    }

private:
    // Empty, with the reason, when the file cannot be made.
    static QString fileFor(const QString& hexKey, const QString& kivoId, QString* error)
    {
        static QHash<QPair<QString, QString>, QString> files;
        const QPair<QString, QString> key(hexKey, kivoId);
        const QString known = files.value(key);
        if (!known.isEmpty() && QFile::exists(known))
            return known;

        QTemporaryDir& root = folder();
        if (!root.isValid()) {
            *error = QStringLiteral("cannot make a folder for the migrated database files");
            return QString();
        }
        const QString subfolder = root.filePath(QString::number(files.size() + 1));
        QDir().mkpath(subfolder);
        const QString path = subfolder + QStringLiteral("/kivo.db");
        bool opened = false;
        {
            Database database;
            database.setDatabasePath(path);
            database.setEncryptionKeyHexString(hexKey);
            database.setMyKivoId(kivoId);
            opened = database.open(error);
        }
        KxDatabase::deleteDefaultInstance();
        if (!opened) {
            *error = QStringLiteral("cannot make the migrated database file: ") + *error;
            return QString();
        }
        files.insert(key, path);
        return path;
    }

    // Under the temporary folder the process started with: some tests point
    // TMPDIR into their own home, which goes with the test.
    static QTemporaryDir& folder()
    {
        static_cast<void>(s_tempPathRead);
        static QTemporaryDir root(startupTempPath() + QStringLiteral("/kivo-migrated-XXXXXX"));
        return root;
    }

    static const QString& startupTempPath()
    {
        static const QString path = QDir::tempPath();
        return path;
    }

    // Read before main, ahead of any test's change to TMPDIR: the use in
    // folder() makes every executable that copies a file initialise it.
    static inline const bool s_tempPathRead = !startupTempPath().isEmpty();
};

} // namespace kivo::test
