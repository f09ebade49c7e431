/*
 * Stores and finds the uploads of media files. The specialisations at the top map an upload to its
 * row and name the join that brings in its media file. Selects build a Query, hand it to the
 * joined dao and use a connection they take from KxDatabase, while updates and removal run on the
 * connection of the caller, so they can be part of its transaction. Counts go through the plain
 * dao and add the join themselves when they need the media file's status.
 */
#include "duvoz/duvoz/dao/KxMediaFileUploadDao.h"

#include "duvoz/duvoz/dao/KxMediaFileUploadEventDao.h"
#include "duvoz/duvoz/dao/KxTableCatalogue.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <cstdint>

KX_DAO_TABLE_FROM_CATALOGUE(kx::MediaFileUpload, MediaFileUpload);

template <>
void KxBaseDao<kx::MediaFileUpload>::bind(SQLite::Statement& query, const kx::MediaFileUpload& record,
                                          bool skipPrimaryKey)
{
    // Binding a name the statement does not contain throws in SQLiteCpp, so :id is left out for
    // statements that do not set the key.
    if (!skipPrimaryKey)
        query.bind(":id", record.id);
    query.bind(":upload_uuid", record.uploadUuid);
    query.bind(":kivostor_kivo_id", record.kivoStorKivoId);
    query.bind(":share_type", static_cast<int32_t>(record.shareType));
    // Only the id of the media file belongs to this row; its other fields live in the media file
    // table.
    query.bind(":media_file_id", record.mediaFile.id);
    query.bind(":raw_upload_target_json", record.rawUploadTargetJson);
    query.bind(":status", static_cast<int32_t>(record.status));
    query.bind(":status_message", record.statusMessage);
}

template <>
void KxBaseDao<kx::MediaFileUpload>::fillFromQuery(kx::MediaFileUpload* record, SQLite::Statement& query)
{
    using kx::dao::intColumn;
    using kx::dao::textColumn;
    record->id = intColumn(query, "id");
    record->uploadUuid = textColumn(query, "upload_uuid");
    record->kivoStorKivoId = textColumn(query, "kivostor_kivo_id");
    record->shareType = static_cast<kx::MediaFileUpload::ShareType>(intColumn(query, "share_type"));
    // A plain read fills nothing but the id here; the other fields of the media file need the
    // join, which reaches the same member through joinedObject().
    record->mediaFile.id = intColumn(query, "media_file_id");
    record->rawUploadTargetJson = textColumn(query, "raw_upload_target_json");
    record->status = static_cast<kx::MediaFileUpload::OnClientStatus>(intColumn(query, "status"));
    record->statusMessage = textColumn(query, "status_message");
}

// This side of the join is the upload's reference to its media file, matched with the id given by
// joinOtherColumn().
template <> unsigned KxJoinedDao<kx::MediaFileUpload, kx::MediaFileDao>::joinSelfColumn()
{
    return kx::MediaFileUploadDao::MediaFileId;
}

template <> unsigned KxJoinedDao<kx::MediaFileUpload, kx::MediaFileDao>::joinOtherColumn()
{
    return kx::MediaFileDao::Id;
}

// A reference into the record, so that the media file read by the join lands in the upload itself.
template <>
kx::MediaFile& KxJoinedDao<kx::MediaFileUpload, kx::MediaFileDao>::joinedObject(kx::MediaFileUpload& record)
{
    return record.mediaFile;
}

namespace kx {

namespace {

using Dao = KxBaseDao<MediaFileUpload>;
using dao::Query;

// Conditions and assignments carry their values as text, so numbers become decimal strings first;
// enums take the template below.
std::string number(int32_t value)
{
    return std::to_string(value);
}

template <typename Enum> std::string number(Enum value)
{
    return std::to_string(static_cast<int32_t>(value));
}

// Order 0 sorts ascending (only 1 adds DESC), so together with a limit of 1 the lowest id wins.
Query byId()
{
    Query query;
    query.orderBy.push_back({MediaFileUploadDao::Id, 0});
    return query;
}

// Without a matching row the result is a default-constructed upload, which callers have to tell
// from a stored one.
MediaFileUpload selectFirst(Query query)
{
    query.limit = 1;
    const KxDatabase::Connection database = KxDatabase::database();
    std::vector<MediaFileUpload> uploads = MediaFileUploadDao::Joined::selectJoined(query, *database);
    return uploads.empty() ? MediaFileUpload() : std::move(uploads.front());
}

// Uploads of one destination joined with their media file, which is or is
// not archived.
Query withShareTypeAndArchived(MediaFileUpload::ShareType shareType, bool archived)
{
    Query query;
    // Dao::count() knows nothing of the media file table, so the join is written out here. It is
    // an inner join: an upload without a media file row is counted neither as archived nor as not
    // archived.
    query.joins.push_back({MediaFileUploadDao::MediaFileId, MediaFileDao::tableName,
                           MediaFileDao::columnNames[MediaFileDao::Id]});
    query.columns.emplace_back(MediaFileUploadDao::ShareType, number(shareType));
    query.otherColumns.emplace_back(MediaFileDao::tableName, MediaFileDao::columnNames[MediaFileDao::Status],
                                    number(MediaFile::Archived), Query::And,
                                    archived ? Query::Equal : Query::NotEqual);
    return query;
}

int countMatching(const Query& query)
{
    const KxDatabase::Connection database = KxDatabase::database();
    return Dao::count(query, *database);
}

} // namespace

// Writes the status and its message together, so an old message does not outlive its status; the
// other columns stay as they are.
bool MediaFileUploadDao::updateStatus(int id, OnClientStatus status, const std::string& statusMessage,
                                      SQLite::Database& database)
{
    return Dao::update({{Status, number(status)}, {StatusMessage, statusMessage}}, {{Id, number(id)}},
                       database);
}

bool MediaFileUploadDao::updateStatus(const MediaFileUpload& upload, SQLite::Database& database)
{
    return updateStatus(upload.id, upload.status, upload.statusMessage, database);
}

// Turns every upload still marked as uploading into a network error, whatever its share type. The
// status message is not touched.
bool MediaFileUploadDao::updateUploadingStatusToFailedStatus(SQLite::Database& database)
{
    return Dao::update({{Status, number(OnClientStatus::NetworkError)}},
                       {{Status, number(OnClientStatus::Uploading)}}, database);
}

// Deletes the upload and its events in one savepoint, so neither goes without the other. The
// result is true only when an upload row was there and the savepoint succeeded.
bool MediaFileUploadDao::removeWithEvents(int id, SQLite::Database& database)
{
    bool removed = false;
    const bool done = dao::inSavepoint(database, "media_file_upload_remove", [&](std::string& sql) {
        sql = std::string("DELETE FROM ") + tableName + " WHERE " + columnNames[Id] + " = :id";
        KxStatement upload(database, sql);
        upload.bind(":id", id);
        removed = upload.exec() > 0;
        // Events of an upload that is not there are none of this call's business.
        if (!removed)
            return;
        sql = std::string("DELETE FROM ") + MediaFileUploadEventDao::tableName + " WHERE " +
              MediaFileUploadEventDao::columnNames[MediaFileUploadEventDao::UploadId] + " = :id";
        KxStatement events(database, sql);
        events.bind(":id", id);
        events.exec();
    });
    // `removed` can already be true when deleting the events fails, so it does not suffice alone.
    return done && removed;
}

MediaFileUpload MediaFileUploadDao::selectOneWithId(int id)
{
    Query query = byId();
    query.columns.emplace_back(Id, number(id));
    return selectFirst(std::move(query));
}

// When several uploads refer to the same media file, the one with the lowest id is returned.
MediaFileUpload MediaFileUploadDao::selectOneWithMediaFileId(int mediaFileId)
{
    Query query = byId();
    query.columns.emplace_back(MediaFileId, number(mediaFileId));
    return selectFirst(std::move(query));
}

namespace {

// The resumable statuses, and no upload of `passedOver`, as one raw
// condition; `after` joins it to conditions before it ("AND") or is empty.
// Numbers of the program's own, written into the text.
std::string resumableCondition(const char* after, const std::set<int>& passedOver)
{
    // The names carry their table because the condition is used in joined statements, where a bare
    // column name could be ambiguous.
    const std::string table = MediaFileUploadDao::tableName;
    std::string statuses;
    for (MediaFileUpload::OnClientStatus status : MediaFileUpload::resumableStatuses())
        statuses += (statuses.empty() ? "" : ", ") + number(status);
    std::string condition = std::string(after) + " " + table + "." +
                            MediaFileUploadDao::columnNames[MediaFileUploadDao::Status] + " IN (" + statuses + ")";
    // Skipped ids are listed in ascending order, as the set keeps them: {8, 3} adds "NOT IN (3,
    // 8)". With none to skip the status test stands alone.
    if (!passedOver.empty()) {
        std::string ids;
        for (int id : passedOver)
            ids += (ids.empty() ? "" : ", ") + number(id);
        condition += " AND " + table + "." + MediaFileUploadDao::columnNames[MediaFileUploadDao::Id] +
                     " NOT IN (" + ids + ")";
    }
    return condition;
}

} // namespace

MediaFileUpload MediaFileUploadDao::selectOneToResume(const std::set<int>& passedOver)
{
    Query query = byId();
    // Nothing precedes this condition, so it gets no link word; selectStatement() writes just
    // WHERE before it.
    query.rawConditions.push_back(resumableCondition("", passedOver));
    return selectFirst(std::move(query));
}

// Picks the lowest id among resumable uploads whose media file is at most `days` old. Negative
// days find nothing; 0 leaves only timestamps from this second on.
MediaFileUpload MediaFileUploadDao::selectOneToResumeYoungerThenDays(int days, const std::set<int>& passedOver)
{
    if (days < 0)
        return MediaFileUpload();
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // The cast comes before the multiplication, since from 24856 days on the product no longer
    // fits 32 bits. Two days give now - 172800 seconds.
    const int64_t oldest =
        std::chrono::duration_cast<std::chrono::seconds>(now).count() - static_cast<int64_t>(days) * 86400;
    Query query = byId();
    query.otherColumns.emplace_back(MediaFileDao::tableName,
                                    MediaFileDao::columnNames[MediaFileDao::Timestamp],
                                    std::to_string(oldest), Query::And, Query::GreaterOrEqual);
    // Raw conditions are appended without a link word, so the AND after the timestamp test has to
    // come with the text.
    query.rawConditions.push_back(resumableCondition("AND", passedOver));
    return selectFirst(std::move(query));
}

// The counterpart of the "younger" search: a media file exactly at the limit is not older. With
// days = 1 and now = 1000000 the limit is 913600, and 913599 is the newest timestamp found. Fewer
// than one day returns nothing.
std::vector<MediaFileUpload> MediaFileUploadDao::selectWithStatusOlderThenDays(OnClientStatus status, int days)
{
    if (days < 1)
        return {};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const int64_t limit =
        std::chrono::duration_cast<std::chrono::seconds>(now).count() - static_cast<int64_t>(days) * 86400;
    Query query = byId();
    query.columns.emplace_back(Status, number(status));
    query.otherColumns.emplace_back(MediaFileDao::tableName,
                                    MediaFileDao::columnNames[MediaFileDao::Timestamp], std::to_string(limit),
                                    Query::And, Query::Less);
    const KxDatabase::Connection database = KxDatabase::database();
    return Joined::selectJoined(query, *database);
}

// One page of the uploads of a share type; the order by id keeps rows from moving between pages
// while the table is unchanged.
std::vector<MediaFileUpload> MediaFileUploadDao::selectWithShareType(ShareTypeValue shareType, int offset,
                                                                     int limit)
{
    Query query = byId();
    query.columns.emplace_back(ShareType, number(shareType));
    // Negative values become 0, and 0 means no offset and no limit, so limit = 0 returns all
    // remaining rows.
    query.offset = offset > 0 ? offset : 0;
    query.limit = limit > 0 ? limit : 0;
    const KxDatabase::Connection database = KxDatabase::database();
    return Joined::selectJoined(query, *database);
}

// Counts without the join, so uploads whose media file row is missing are included, unlike in the
// overload with `archived`.
int MediaFileUploadDao::countWithShareType(ShareTypeValue shareType)
{
    const KxDatabase::Connection database = KxDatabase::database();
    return Dao::count(ShareType, number(shareType), *database);
}

int MediaFileUploadDao::countWithShareType(ShareTypeValue shareType, bool archived)
{
    return countMatching(withShareTypeAndArchived(shareType, archived));
}

int MediaFileUploadDao::countSuccessfulWithShareType(ShareTypeValue shareType, bool archived)
{
    Query query = withShareTypeAndArchived(shareType, archived);
    // Which status means success depends on the share type, so it is looked up rather than fixed
    // here.
    query.columns.emplace_back(Status, number(MediaFileUpload::finishedStatus(shareType)));
    return countMatching(query);
}

int MediaFileUploadDao::countWithShareTypeAndStatus(ShareTypeValue shareType, OnClientStatus status)
{
    Query query;
    query.columns.emplace_back(ShareType, number(shareType));
    query.columns.emplace_back(Status, number(status));
    return countMatching(query);
}

} // namespace kx
