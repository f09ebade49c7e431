#pragma once

#include "duvoz/duvoz/dao/KxBaseDao.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"

#include <SQLiteCpp/Statement.h>

namespace kx::logcolumns {

// The four columns every log table begins with: the row id, the library
// logger's session id and sequence number, and the time the record was made.
// Stamps a new record: this logging session, the next sequence number, now.
template<typename Record>
void stampCommon(Record* record)
{
    record->session = kxlog::Logger::instance().sessionId();
    record->sequence_id = kxlog::Logger::instance().nextSequenceId();
    record->timestamp = static_cast<int32_t>(LogDatabase::now());
}

template<typename Record>
void bindCommon(SQLite::Statement& query, const Record& record, bool skipPrimaryKey)
{
    if (!skipPrimaryKey)
        query.bind(":id", record.id);
    query.bind(":session", record.session);
    query.bind(":sequence_id", record.sequence_id);
    query.bind(":timestamp", record.timestamp);
}

template<typename Record>
void fillCommon(Record* record, SQLite::Statement& query)
{
    record->id = kx::dao::intColumn(query, "id");
    record->session = kx::dao::intColumn(query, "session");
    record->sequence_id = kx::dao::intColumn(query, "sequence_id");
    record->timestamp = kx::dao::intColumn(query, "timestamp");
}

} // namespace kx::logcolumns
