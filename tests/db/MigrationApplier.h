#pragma once

#include <QString>
#include <QStringList>

#include <climits>

struct sqlite3;

namespace kivo::test {

// Applies the main database's migration scripts to a plain sqlite3 handle the
// way the program's migration code does: every script resource in name order
// whose number lies above PRAGMA user_version, each in one transaction, split
// into single statements at ";" + line break with trigger bodies joined again,
// "{my_kivo_id}" replaced by the user's kivo id; after each script the version
// pragma is set and a db_migrations row is written.
class MigrationApplier
{
public:
    static const QString resourceFolder; // ":/data/sql/"
    static const QString appVersion;     // written to db_migrations.app_version

    // The script resources, sorted by name.
    static QStringList scriptNames();
    // The number of a script: its first run of digits, -1 when there is none.
    static int versionOf(const QString& name);
    // The script's text as the migration code reads it: UTF-8 up to the first NUL.
    static QByteArray scriptBytes(const QString& name);
    // The statements of a script in order, empty chunks included (they count
    // in the statement numbers of error messages).
    static QStringList statements(const QString& scriptText);

    explicit MigrationApplier(sqlite3* db, const QString& myKivoId = QString());

    // Applies every due script whose number is at most upToVersion.
    bool apply(int upToVersion = INT_MAX);
    // Why the last apply() failed.
    QString lastError() const { return m_error; }

private:
    bool exec(const QString& sql);
    bool applyScript(const QString& name, int version);

    sqlite3* m_db;
    QString m_myKivoId;
    QString m_error;
};

} // namespace kivo::test
