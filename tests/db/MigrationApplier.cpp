/*
 * Applies the main database's migration scripts to a plain SQLite handle, using the program's own
 * SqlScript to list, read and split them. apply() picks the scripts between the stored
 * user_version and the wanted one, applyScript() runs each in its own transaction, and exec() runs
 * single statements. The first failure stops the run and leaves its text in m_error.
 */
#include "MigrationApplier.h"

#include "db/Database.h"
#include "db/SqlScript.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <sqlite3.h>

namespace kivo::test {

const QString MigrationApplier::resourceFolder = SqlScript::mainDatabaseFolder();
const QString MigrationApplier::appVersion = QLatin1String(Database::appVersion);

QStringList MigrationApplier::scriptNames()
{
    return SqlScript::list(resourceFolder);
}

int MigrationApplier::versionOf(const QString& name)
{
    return SqlScript::versionOf(name);
}

// The name is appended directly, so the folder must already end with its separator.
QByteArray MigrationApplier::scriptBytes(const QString& name)
{
    return SqlScript::readBytes(resourceFolder + name);
}

QStringList MigrationApplier::statements(const QString& scriptText)
{
    return SqlScript::split(scriptText);
}

// Only stores the handle; nothing here closes it, so the caller must keep it open while scripts
// are applied.
MigrationApplier::MigrationApplier(sqlite3* db, const QString& myKivoId)
    : m_db(db)
    , m_myKivoId(myKivoId)
{
}

// Runs the scripts with startVersion < version <= upToVersion: on a file at 14, apply(15) runs
// script 15 alone. Having nothing to run is a success. Scripts finished before a failing one stay
// committed.
bool MigrationApplier::apply(int upToVersion)
{
    m_error.clear();
    sqlite3_stmt* pragma = nullptr;
    int startVersion = 0;
    if (sqlite3_prepare_v2(m_db, "PRAGMA user_version", -1, &pragma, nullptr) == SQLITE_OK
        && sqlite3_step(pragma) == SQLITE_ROW) {
        startVersion = sqlite3_column_int(pragma, 0);
    }
    sqlite3_finalize(pragma);

    // Needed before the first script, since each one records itself in this table within its
    // transaction.
    if (!exec(QStringLiteral("CREATE TABLE IF NOT EXISTS db_migrations (\nversion INTEGER,\nfilename TEXT,\n"
                             "md5 TEXT,\nupdated_at DATETIME,\napp_version TEXT\n)"))) {
        return false;
    }
    for (const QString& name : scriptNames()) {
        const int version = versionOf(name);
        const bool ignored = !SqlScript::ignorePatternOf(name).isEmpty();
        if (ignored || version <= startVersion || version > upToVersion) {
            continue;
        }
        if (!applyScript(name, version)) {
            m_error = name + QStringLiteral(": ") + m_error;
            return false;
        }
    }
    return true;
}

bool MigrationApplier::applyScript(const QString& name, int version)
{
    // The raw bytes are kept for the checksum, which is therefore the same for each user id put
    // into the text below.
    const QByteArray bytes = scriptBytes(name);
    QString text = QString::fromUtf8(bytes);
    if (text.isEmpty()) {
        m_error = QStringLiteral("cannot read the script");
        return false;
    }
    if (!m_myKivoId.isEmpty()) {
        text.replace(QStringLiteral("{my_kivo_id}"), m_myKivoId);
    }
    if (!exec(QStringLiteral("BEGIN"))) {
        return false;
    }
    const QStringList chunks = statements(text);
    // Blank chunks are skipped but still counted, so the number in an error is the position in the
    // split script.
    for (int i = 0; i < chunks.size(); ++i) {
        const QString statement = chunks.at(i).trimmed();
        if (statement.isEmpty()) {
            continue;
        }
        if (!exec(statement)) {
            // Built before ROLLBACK, which is another call on the connection. Passing both texts
            // to one arg() call keeps a '%' followed by a digit in them from being taken as a
            // placeholder.
            m_error = QStringLiteral("statement #%1: %2\n%3").arg(i + 1).arg(m_error, statement);
            exec(QStringLiteral("ROLLBACK"));
            return false;
        }
    }
    // The version and the record belong to the script's transaction.
    if (!exec(QStringLiteral("PRAGMA user_version = %1").arg(version))) {
        exec(QStringLiteral("ROLLBACK"));
        return false;
    }

    sqlite3_stmt* insert = nullptr;
    const char* sql = "INSERT INTO db_migrations(version, filename, md5, updated_at, app_version) "
                      "VALUES (?1, ?2, ?3, ?4, ?5)";
    if (sqlite3_prepare_v2(m_db, sql, -1, &insert, nullptr) != SQLITE_OK) {
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    const QByteArray file = name.toUtf8();
    const QByteArray md5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
    const QByteArray app = appVersion.toUtf8();
    sqlite3_bind_int(insert, 1, version);
    // SQLITE_TRANSIENT makes SQLite copy the bytes.
    sqlite3_bind_text(insert, 2, file.constData(), file.size(), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, md5.constData(), md5.size(), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 4, QDateTime::currentSecsSinceEpoch());
    sqlite3_bind_text(insert, 5, app.constData(), app.size(), SQLITE_TRANSIENT);
    const bool inserted = sqlite3_step(insert) == SQLITE_DONE;
    if (!inserted) {
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
    }
    // An unfinished statement could hinder the COMMIT or ROLLBACK that follows, so it is finalized
    // first.
    sqlite3_finalize(insert);
    if (!inserted) {
        exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    return exec(QStringLiteral("COMMIT"));
}

// Runs exactly one statement and discards its rows. On failure m_error holds the reason.
bool MigrationApplier::exec(const QString& sql)
{
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(m_db, utf8.constData(), utf8.size(), &statement, &tail) != SQLITE_OK) {
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        return false;
    }
    // SQLite prepares text that holds only comments or blanks without an error but returns no
    // statement.
    if (!statement) {
        m_error = QStringLiteral("no statement in a chunk that is not empty");
        return false;
    }
    // The program's SQL driver runs exactly one statement per call and refuses
    // text after it, so a script chunk holding two statements is a fault.
    if (tail && !QString::fromUtf8(tail).trimmed().isEmpty()) {
        sqlite3_finalize(statement);
        m_error = QStringLiteral("more than one statement in a chunk, rest: ") + QString::fromUtf8(tail);
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
    }
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE;
}

} // namespace kivo::test
