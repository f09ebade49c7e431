/*
 * Builds web-log data for the tests through kxlib's own classes, so that the files have the schema
 * and row format the program reads. makeLogDatabaseFile registers the schema resources, opens or
 * creates the file, runs the scripts and then hands its connection to writeWebLogRows; the two
 * write functions can also be used alone on a database that is already open. All rows come from
 * record(), which derives every field from the session, time and URL. Failures are reported as
 * false, except for an unreadable script, which throws.
 */
#include "LogViewFiles.h"

#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/log/web/KxWebLogRecordDao.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

// Resources of a static library are registered by hand, outside any namespace.
static void registerLogSchemaScripts()
{
    Q_INIT_RESOURCE(logdb);
}

namespace kivo::test {

namespace {

const char scriptFolder[] = ":/sql/logdb";

std::string loadScript(const std::string& name)
{
    QFile file(QLatin1String(scriptFolder) + QLatin1Char('/') + QString::fromStdString(name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the script " + name);
    return file.readAll().toStdString();
}

// The sequence number is the distance in seconds from the session's start: the third row of a
// session, n = 2, has timestamp session + 120 and sequence 120. Rows of one session therefore need
// different timestamps to get different numbers.
kx::WebLogRecord record(int session, int timestamp, const std::string& url)
{
    kx::WebLogRecord row;
    row.session = session;
    row.sequence_id = timestamp - session;
    row.timestamp = timestamp;
    row.method = kx::WebLogRecord::Post;
    row.url = url;
    row.response_code = 200;
    row.duration = 42;
    row.request = "POST " + url + " HTTP/1.1\n\n{}";
    row.response = "Content-Type: application/json\n\n{}";
    return row;
}

} // namespace

bool writeWebLogRows(SQLite::Database& database, const std::vector<SessionRows>& sessions)
{
    for (const SessionRows& session : sessions) {
        std::vector<kx::WebLogRecord> rows;
        rows.reserve(static_cast<size_t>(session.rows));
        for (int n = 0; n < session.rows; ++n)
            rows.push_back(record(session.session, session.session + 60 * n,
                                  "https://kivo.example/services/op-" + std::to_string(session.session) + "-" +
                                      std::to_string(n)));
        // insertAll takes pointers, so they are collected only once rows is complete; adding to
        // rows afterwards could move the records and leave the pointers dangling.
        std::vector<const kx::WebLogRecord*> pointers;
        pointers.reserve(rows.size());
        for (const kx::WebLogRecord& row : rows)
            pointers.push_back(&row);
        // Stops at the first session that fails; sessions before it stay written.
        if (!KxBaseDao<kx::WebLogRecord>::insertAll(pointers, database))
            return false;
    }
    return true;
}

bool writeWebLogRow(SQLite::Database& database, int session, int timestamp, const std::string& url)
{
    return KxBaseDao<kx::WebLogRecord>::insert(record(session, timestamp, url), database) > 0;
}

bool makeLogDatabaseFile(const QString& path, const std::string& hexKey, const std::vector<SessionRows>& sessions)
{
    registerLogSchemaScripts();
    std::vector<std::string> names;
    // Sorted by name, so the scripts are passed to update() in a fixed order that their file names
    // decide.
    for (const QString& file :
         QDir(QLatin1String(scriptFolder)).entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name))
        names.push_back(file.toStdString());
    // An empty list means the resources are not there; without this check the file would be made
    // with no schema.
    if (names.empty())
        return false;
    kx::LogDatabase file;
    if (!file.open(QFile::encodeName(path).constData(), hexKey.c_str(), nullptr, false))
        return false;
    if (!file.update(names.data(), static_cast<unsigned>(names.size()), loadScript))
        return false;
    // The result is kept so that the file is closed whether or not the rows went in.
    const bool written = writeWebLogRows(*file.databaseConnection(), sessions);
    file.close();
    return written;
}

} // namespace kivo::test
