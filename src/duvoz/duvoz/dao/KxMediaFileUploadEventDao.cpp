/*
 * Stores the events of uploads and lists them for one upload; the specialisations map each event
 * to its row, and the removal of events together with their upload is done by MediaFileUploadDao.
 */
#include "duvoz/duvoz/dao/KxMediaFileUploadEventDao.h"

#include "duvoz/duvoz/dao/KxTableCatalogue.h"
#include "duvoz/duvoz/db/KxDatabase.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>

KX_DAO_TABLE_FROM_CATALOGUE(kx::MediaFileUploadEvent, MediaFileUploadEvent);

template <>
void KxBaseDao<kx::MediaFileUploadEvent>::bind(SQLite::Statement& query,
                                               const kx::MediaFileUploadEvent& record, bool skipPrimaryKey)
{
    // The statement has an :id parameter only when the key is written; binding a missing name
    // would throw.
    if (!skipPrimaryKey)
        query.bind(":id", record.id);
    query.bind(":upload_id", record.uploadId);
    query.bind(":type", static_cast<int32_t>(record.type));
    query.bind(":timestamp", record.timestamp);
    query.bind(":message", record.message);
}

template <>
void KxBaseDao<kx::MediaFileUploadEvent>::fillFromQuery(kx::MediaFileUploadEvent* record,
                                                        SQLite::Statement& query)
{
    using kx::dao::intColumn;
    record->id = intColumn(query, "id");
    record->uploadId = intColumn(query, "upload_id");
    record->type = static_cast<kx::MediaFileUploadEvent::Type>(intColumn(query, "type"));
    // Read as 64 bits, unlike the other numbers of the row, so a large timestamp is not cut off.
    record->timestamp = kx::dao::int64Column(query, "timestamp");
    record->message = kx::dao::textColumn(query, "message");
}

namespace kx {

// Ascending ids give the events in the order of their keys, not of their timestamps.
std::vector<MediaFileUploadEvent> MediaFileUploadEventDao::selectWithUploadId(int uploadId)
{
    dao::Query query;
    query.columns.emplace_back(UploadId, std::to_string(uploadId));
    query.orderBy.push_back({Id, 0});
    const KxDatabase::Connection database = KxDatabase::database();
    return select(query, *database);
}

} // namespace kx
