#include "ui/models/MediaFileUploadListModel.h"

#include "core/connect/AttachmentManager.h"
#include "duvoz/duvoz/dao/KxMediaFileDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "qslog/QsLog.h"

#include <QThread>

#include <string>
#include <utility>
#include <vector>

// Summed per class.
MediaFileUploadListModel::QueryTimes MediaFileUploadListModel::s_fetchTimes;
MediaFileUploadListModel::QueryTimes MediaFileUploadListModel::s_countTimes;

MediaFileUploadListModel::MediaFileUploadListModel(QObject* parent)
    : BaseMediaFileListModel(parent), m_cache(cacheSize())
{
    kx::MediaFileUploadNotifier::instance()->subscribe(this);
}

MediaFileUploadListModel::~MediaFileUploadListModel()
{
    // Once this returns no notification reaches the list, queued ones included.
    kx::MediaFileUploadNotifier::instance()->unsubscribe(this);
    m_cache.clear();
}

void MediaFileUploadListModel::setShareType(ShareType shareType)
{
    if (shareType == m_shareType)
        return;
    m_shareType = shareType;
    reset();
}

void MediaFileUploadListModel::onMediaFileUploadEvent(Event, int)
{
    // The notifier calls on the thread the list subscribed on, the GUI thread,
    // also for the decryption that reports from the thread pool.
    Q_ASSERT(QThread::currentThread() == thread());
    // Neither the event nor the upload id is looked at: a change to one upload can alter the count
    // and shift other rows, so the whole list is read again.
    reset();
}

void MediaFileUploadListModel::resetCache()
{
    m_cache.clear();
}

kx::dao::Query MediaFileUploadListModel::makeQuery(ShareType shareType, MediaType mediaType, bool archived,
                                                   bool all, const QString& searchText)
{
    using kx::dao::Query;
    const std::string mediaFileTable = kx::MediaFileDao::tableName;
    const auto& mediaFileColumns = kx::MediaFileDao::columnNames;

    Query query;
    // ShareType::Unknown stands for no restriction here, which is how totalCount() reaches uploads
    // to every destination.
    if (shareType != ShareType::Unknown) {
        query.columns.emplace_back(kx::MediaFileUploadDao::ShareType,
                                   std::to_string(static_cast<int>(shareType)));
    }
    // Ties an upload to its media file by id. The status, mime and file name conditions below name
    // the media file's table and need this join wherever the query is used without another one.
    query.joins.push_back(
        {kx::MediaFileUploadDao::MediaFileId, mediaFileTable, mediaFileColumns[kx::MediaFileDao::Id]});
    if (!all) {
        // Only the Archived status is compared: the archive asks for equal, the normal list for
        // not equal, so any other status falls into the normal list.
        query.otherColumns.emplace_back(mediaFileTable, mediaFileColumns[kx::MediaFileDao::Status],
                                        std::to_string(kx::MediaFile::Archived), Query::And,
                                        archived ? Query::Equal : Query::NotEqual);
    }
    const std::vector<std::string>& patterns = mimeTypeToPatterns(mediaType);
    if (!patterns.empty()) {
        // The patterns are joined with OR inside the parentheses and the group with AND outside.
        // Without the group, a row that matches one pattern could pass in spite of the share type
        // or the search text.
        Query::ConditionsInParenthesis group;
        group.op = Query::And;
        for (const std::string& pattern : patterns) {
            group.conditions.emplace_back(mediaFileTable, mediaFileColumns[kx::MediaFileDao::Mime],
                                          QString::fromStdString(pattern).trimmed().toStdString(), Query::Or,
                                          Query::Like);
        }
        query.conditionsInParenthesis.push_back(std::move(group));
    }
    if (!searchText.isEmpty()) {
        // What the user typed matches as it stands: "%" and "_" are no wildcards.
        query.otherColumns.emplace_back(mediaFileTable, mediaFileColumns[kx::MediaFileDao::FileName],
                                        Query::containsPattern(searchText.toStdString()), Query::And,
                                        Query::LikeEscaped);
    }
    return query;
}

kx::dao::Query MediaFileUploadListModel::makeQuery() const
{
    return makeQuery(m_shareType, m_mediaType, m_archivedFilter, false, m_searchFilter);
}

int MediaFileUploadListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // -1 means not counted yet. A count of 0 is a valid result and is kept, so an empty list does
    // not query again on each call.
    if (m_rowCount != -1)
        return m_rowCount;
    const double started = get_benchmark_time();
    const KxDatabase::Connection database = KxDatabase::database();
    m_rowCount = KxBaseDao<kx::MediaFileUpload>::count(makeQuery(), *database);
    const double elapsed = get_benchmark_time() - started;
    s_countTimes.add(elapsed);
    logCountTimes(s_countTimes, elapsed);
    return m_rowCount;
}

const kx::MediaFileUpload* MediaFileUploadListModel::rowData(int row) const
{
    if (const kx::MediaFileUpload* cached = m_cache.object(row))
        return cached;
    int start = 0;
    int end = 0;
    // Reads a whole window around the row, so that scrolling to its neighbours is served from the
    // cache.
    computeCacheStartEndRow(row, start, end);

    kx::dao::Query query = makeQuery();
    // The joined select brings the media file's join itself, so each upload
    // comes with its file in one statement.
    query.joins.clear();
    query.orderBy.push_back({kx::MediaFileUploadDao::Id, 1});
    // Both ends of the window are inclusive, hence the plus 1: start 100 and end 149 give offset
    // 100 and limit 50.
    query.offset = start;
    query.limit = end - start + 1;

    const double started = get_benchmark_time();
    const KxDatabase::Connection database = KxDatabase::database();
    std::vector<kx::MediaFileUpload> uploads = kx::MediaFileUploadDao::Joined::selectJoined(query, *database);
    // The result at index i belongs to row start + i, as the offset was start. The cache owns each
    // new object and deletes it on eviction, so a pointer returned by rowData() is for immediate
    // use.
    for (std::size_t i = 0; i < uploads.size(); ++i)
        m_cache.insert(start + static_cast<int>(i), new kx::MediaFileUpload(std::move(uploads[i])), 1);
    const double elapsed = get_benchmark_time() - started;
    s_fetchTimes.add(elapsed);
    QLOG_INFO() << "Requested row:" << row << "start:" << start << "end:" << end << "count:" << m_rowCount
                << "time:" << elapsed;
    logFetchTimes(s_fetchTimes);

    m_lastFetchedRow = row;
    // Null when the window brought no record for this row, for instance a row past the end.
    return m_cache.object(row);
}

kx::MediaFileUpload MediaFileUploadListModel::entry(int row) const
{
    const kx::MediaFileUpload* upload = rowData(row);
    // Returns a copy, which stays valid after the cache drops the record; a missing row gives a
    // default upload.
    return upload ? *upload : kx::MediaFileUpload();
}

int MediaFileUploadListModel::totalCount()
{
    const KxDatabase::Connection database = KxDatabase::database();
    return KxBaseDao<kx::MediaFileUpload>::count(
        makeQuery(ShareType::Unknown, MediaType::None, false, true, QString()), *database);
}

void MediaFileUploadListModel::fixMediaFilesWithoutMime()
{
    const double started = get_benchmark_time();
    int processed = 0;
    int skipped = 0;
    int previousId = 0;
    const KxDatabase::Connection database = KxDatabase::database();
    for (;;) {
        // An updated row leaves this result, so the offset has to pass over failed rows only. With
        // ids 5 and 8, a successful update of 5 makes 8 the next row at offset 0. If 5 fails, it
        // comes back, equals previousId and raises `skipped` to 1, and the next select finds 8.
        const kx::MediaFile file =
            KxBaseDao<kx::MediaFile>::selectOneBy(kx::MediaFileDao::Mime, std::string(), skipped, *database);
        // By its id: a row without a file name still gets a type.
        if (file.id == 0)
            break;
        // A row whose update failed comes back first: it is passed over from
        // now on, so the loop ends.
        if (file.id == previousId) {
            ++skipped;
            continue;
        }
        const QString mime =
            core::connect::AttachmentManager::mimeTypeForPath(QString::fromStdString(file.fileName));
        // A failure is logged by the table access.
        KxBaseDao<kx::MediaFile>::updateColumn(kx::MediaFileDao::Mime, mime.toStdString(), file, *database);
        // Counts attempts, so a row whose update failed is included in the logged number.
        ++processed;
        previousId = file.id;
    }
    QLOG_INFO() << "fixMediaFilesWithoutMime() processed:" << processed
                << "time:" << get_benchmark_time() - started;
}

void MediaFileUploadListModel::resetBenchmarkTimes()
{
    s_fetchTimes = QueryTimes();
    s_countTimes = QueryTimes();
}
