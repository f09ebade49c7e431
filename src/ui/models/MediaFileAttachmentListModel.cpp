/*
 * Serves chat attachments from two stores kept side by side: m_ids, the id of each row fetched so
 * far, and m_cache, a bounded set of full records keyed by row number. read() fills the cache and
 * returns ids; readFirstBatch() and fetchMore() put those ids into m_ids, while rowData() uses
 * m_ids to bring back records the cache has dropped. The list and count() share
 * queryFromWherePart() for their SQL and bindQueryValues() for its values. A change of status goes
 * to the database first and then resets the list, as the chat engine's signals do.
 */
#include "ui/models/MediaFileAttachmentListModel.h"

#include "core/connect/AttachmentManager.h"
#include "core/connect/RiruDodevar.h"
#include "core/connect/store/AttachmentCache.h"
#include "duvoz/duvoz/dao/KxBaseDao.h"
#include "duvoz/duvoz/dao/KxContactEntityProvider.h"
#include "duvoz/duvoz/dao/KxQuery.h"
#include "duvoz/duvoz/dao/chat/KxChatMessageDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "models/ChatMessage.h"
#include "qslog/QsLog.h"

#include <SQLiteCpp/Column.h>

#include <QScopedValueRollback>
#include <QThread>

#include <climits>

#include <exception>
#include <memory>
#include <vector>

namespace {

std::string signedInKivoId()
{
    return kx::Session::instance()->profile().kivoId;
}

std::string textOrEmpty(const SQLite::Column& column)
{
    return column.isNull() ? std::string() : column.getString();
}

} // namespace

// Summed per class.
MediaFileAttachmentListModel::QueryTimes MediaFileAttachmentListModel::s_fetchTimes;
MediaFileAttachmentListModel::QueryTimes MediaFileAttachmentListModel::s_countTimes;

MediaFileAttachmentListModel::MediaFileAttachmentListModel(core::connect::RiruDodevar* chatCore,
                                                           QObject* parent)
    : BaseMediaFileListModel(parent), m_cache(cacheSize())
{
    if (!chatCore)
        return;
    using core::connect::RiruDodevar;
    connect(chatCore, &RiruDodevar::chatMessagesReceived, this,
            &MediaFileAttachmentListModel::onChatMessageSentOrReceived);
    // The user's own attachments show as soon as they are stored.
    connect(chatCore, &RiruDodevar::chatMessageCreated, this,
            &MediaFileAttachmentListModel::onChatMessageSentOrReceived);
    connect(chatCore, &RiruDodevar::chatMessageAttachmentDeleted, this,
            &MediaFileAttachmentListModel::onChatMessageAttachmentDeleted);
    connect(chatCore, &RiruDodevar::conversationDeleted, this,
            &MediaFileAttachmentListModel::onConversationDeleted);
}

MediaFileAttachmentListModel::~MediaFileAttachmentListModel()
{
    m_cache.clear();
}

void MediaFileAttachmentListModel::resetCache()
{
    // Cache keys are row numbers and mean something only together with m_ids, so both are dropped
    // at once. Clearing the flags makes the next rowCount(), canFetchMore() or rowData() read a
    // first batch with the filters then set.
    m_cache.clear();
    m_ids.clear();
    m_firstBatchRead = false;
    m_fetchedAll = false;
}

void MediaFileAttachmentListModel::readFirstBatch() const
{
    if (m_firstBatchRead)
        return;
    // Set before the read, so an empty or failed result is not asked for again at each rowCount();
    // it takes a reset to try once more.
    m_firstBatchRead = true;
    const int batch = cacheBatchSize();
    m_ids = read(0, INT_MAX, false, batch);
    // A short batch marks the end. With a batch of 50, 30 ids close the list at once, while
    // exactly 50 leave it open until the next fetchMore() finds nothing. A read cut short by an
    // error also counts as the end.
    m_fetchedAll = m_ids.size() < batch;
}

std::string MediaFileAttachmentListModel::queryFromWherePart(bool join, MediaType mediaType,
                                                             bool /*archived*/, bool all,
                                                             const QString& searchText)
{
    // The archived flag and the other values are bound (bindQueryValues), never written here.
    std::string sql = " FROM message_attachment a ";
    if (join) {
        // The contact is the other party: the recipient of what the user
        // sent, the sender of what the user received.
        sql += " JOIN message m ON (a.uuid = m.uuid)  JOIN sip_contact c ON c.contact_kivo_id = "
               " CASE WHEN m.from_user_id = :me THEN  m.to_user_id ELSE m.from_user_id END";
    }
    const std::vector<std::string>& patterns = mimeTypeToPatterns(mediaType);
    // Two patterns give " (a.mime LIKE :mime0 OR a.mime LIKE :mime1)". The parentheses keep the OR
    // from loosening the conditions joined with AND, including the bound on a.id that read()
    // appends.
    std::string patternGroup;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        patternGroup += i == 0 ? " (" : " OR ";
        patternGroup += "a.mime LIKE :mime" + std::to_string(i);
    }
    if (!patternGroup.empty())
        patternGroup += ")";
    // The C++ literal puts a single backslash into the SQL, so the bound pattern has to escape
    // with a backslash.
    const std::string searchCondition = " a.file_name LIKE :search ESCAPE '\\'";

    // The first condition present opens with WHERE and later ones with AND, in the order status,
    // mime group, search. When the search stands alone it opens the WHERE itself, and the early
    // return keeps it from being added twice.
    if (!all) {
        sql += " WHERE a.media_file_status = :status";
        if (!patternGroup.empty())
            sql += " AND" + patternGroup;
    } else if (!patternGroup.empty()) {
        sql += " WHERE" + patternGroup;
    } else {
        if (!searchText.isEmpty())
            sql += " WHERE" + searchCondition;
        return sql;
    }
    if (!searchText.isEmpty())
        sql += " AND" + searchCondition;
    return sql;
}

// Takes the same arguments as queryFromWherePart(), whose conditions its tests mirror. SQLiteCpp
// throws on a parameter name the statement lacks, and SQLite reads an unbound one as NULL, so its
// comparison would match no row.
void MediaFileAttachmentListModel::bindQueryValues(SQLite::Statement& statement, bool join,
                                                   MediaType mediaType, bool archived, bool all,
                                                   const QString& searchText)
{
    if (join)
        statement.bind(":me", signedInKivoId());
    // Either value asks for one exact status, so an attachment marked RemovedFromBrowser shows
    // neither among the listed nor among the archived.
    if (!all)
        statement.bind(":status", archived ? Archived : Listed);
    const std::vector<std::string>& patterns = mimeTypeToPatterns(mediaType);
    // The index runs as it does in the SQL, so :mime0 gets patterns[0]. Spaces around a pattern
    // would be literal characters to LIKE, hence the trimming.
    for (std::size_t i = 0; i < patterns.size(); ++i)
        statement.bind(":mime" + std::to_string(i),
                       QString::fromStdString(patterns[i]).trimmed().toStdString());
    // What the user typed matches as it stands: quotes, "%" and "_" included.
    if (!searchText.isEmpty())
        statement.bind(":search", kx::dao::Query::containsPattern(searchText.toStdString()));
}

int MediaFileAttachmentListModel::count(MediaType mediaType, bool archived, bool all,
                                        const QString& searchText)
{
    const std::string sql =
        "SELECT COUNT(*)" + queryFromWherePart(true, mediaType, archived, all, searchText);
    try {
        const KxDatabase::Connection database = KxDatabase::database();
        KxStatement statement(*database, sql);
        bindQueryValues(statement, true, mediaType, archived, all, searchText);
        if (!statement.executeStep())
            return 0;
        return statement.getColumn(0).getInt();
    } catch (const std::exception& e) {
        kx::dao::logQueryException(sql, e);
        return 0;
    }
}

int MediaFileAttachmentListModel::totalCount()
{
    // With `all` set, the archived argument has no effect on the SQL or on the bound values.
    return count(MediaType::None, false, true, QString());
}

int MediaFileAttachmentListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    readFirstBatch();
    return static_cast<int>(m_ids.size());
}

bool MediaFileAttachmentListModel::canFetchMore(const QModelIndex& parent) const
{
    if (parent.isValid())
        return false;
    readFirstBatch();
    return !m_fetchedAll;
}

void MediaFileAttachmentListModel::fetchMore(const QModelIndex& parent)
{
    // A view (or a model tester) may ask again from inside the insertion.
    if (parent.isValid() || m_fetchedAll || m_fetching)
        return;
    const QScopedValueRollback<bool> fetching(m_fetching, true);
    // This may be the first call after a reset, and the batch read here may already be the whole
    // list.
    readFirstBatch();
    if (m_fetchedAll)
        return;
    const int first = static_cast<int>(m_ids.size());
    const int batch = cacheBatchSize();
    // The last id is an exclusive bound, so no row repeats: after ids 90, 80 and 70 this reads
    // what lies below 70. The records enter the cache ahead of the insertion, but rowData()
    // refuses their rows until m_ids has grown.
    const QVector<int> ids = read(first, m_ids.isEmpty() ? INT_MAX : m_ids.last(), false, batch);
    // Set before the rows are announced, so a view that asks canFetchMore() during the insertion
    // gets the right answer.
    if (ids.size() < batch)
        m_fetchedAll = true;
    if (ids.isEmpty())
        return;
    // The range is inclusive: 50 rows held and 20 new ids announce rows 50 to 69. Qt requires
    // m_ids to grow between the two calls, not before.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(ids.size()) - 1);
    m_ids += ids;
    endInsertRows();
}

QVector<int> MediaFileAttachmentListModel::read(int firstRow, int fromId, bool inclusive, int limit) const
{
    // The list's statement always has its WHERE (the status); the rows go on
    // from an id, newest first, so a window costs its own rows wherever it is.
    const std::string sql =
        "SELECT a.id, a.uuid, a.file_name, a.mime, a.thumbnail, a.status, m.from_user_id, "
        "m.to_user_id, m.last_sent_at, c.type " +
        queryFromWherePart(true, m_mediaType, m_archivedFilter, false, m_searchFilter) +
        (inclusive ? " AND a.id <= :from" : " AND a.id < :from") + " ORDER BY a.id DESC LIMIT " +
        std::to_string(limit);

    QVector<int> ids;
    const double started = get_benchmark_time();
    // One provider per window: a party who recurs in it is looked up once.
    kx::ContactEntityProvider contacts;
    const std::string me = signedInKivoId();
    try {
        const KxDatabase::Connection database = KxDatabase::database();
        KxStatement statement(*database, sql);
        bindQueryValues(statement, true, m_mediaType, m_archivedFilter, false, m_searchFilter);
        statement.bind(":from", fromId);
        while (statement.executeStep()) {
            // Held by a unique_ptr until the cache takes it over, since the column reads and the
            // contact lookup in between can throw.
            auto data = std::make_unique<RowData>();
            data->id = statement.getColumn(0).getInt();
            data->uuid = textOrEmpty(statement.getColumn(1));
            data->fileName = textOrEmpty(statement.getColumn(2));
            data->mime = textOrEmpty(statement.getColumn(3));
            data->thumbnail = textOrEmpty(statement.getColumn(4));
            data->status = statement.getColumn(5).getInt();
            const std::string from = textOrEmpty(statement.getColumn(6));
            data->isSentByUser = from == me;
            data->lastSentAt = statement.getColumn(8).getInt();
            // Makes the same choice as the CASE in the join, so the contact type in column 9
            // belongs to the id looked up here.
            const std::string otherParty = data->isSentByUser ? textOrEmpty(statement.getColumn(7)) : from;
            const auto type = static_cast<kx::SipContact::Type>(statement.getColumn(9).getInt());
            data->displayName = contacts.byKivoId(otherParty, type).displayName();
            ids.append(data->id);
            // The id is already appended, hence the minus 1: with firstRow 50, the first record
            // lands at row 50. QCache owns the record from here and deletes it on eviction, which
            // ends the life of a pointer handed out by rowData().
            m_cache.insert(firstRow + static_cast<int>(ids.size()) - 1, data.release(), 1);
        }
    } catch (const std::exception& e) {
        // Rows read before the error stay in the cache and their ids are still returned.
        kx::dao::logQueryException(sql, e);
    }
    const double elapsed = get_benchmark_time() - started;
    s_fetchTimes.add(elapsed);
    QLOG_INFO() << "Read rows from" << firstRow << "limit:" << limit << "found:" << ids.size()
                << "time:" << elapsed;
    logFetchTimes(s_fetchTimes);
    return ids;
}

const MediaFileAttachmentListModel::RowData* MediaFileAttachmentListModel::rowData(int row) const
{
    readFirstBatch();
    if (row < 0 || row >= m_ids.size())
        return nullptr;
    if (const RowData* cached = m_cache.object(row))
        return cached;
    int start = 0;
    int end = 0;
    computeCacheStartEndRow(row, start, end);
    // The bound is inclusive because m_ids gives the id of the window's own first row: a window of
    // rows 20 to 69 reads at most 50 rows from the id of row 20 on. Records land at the right rows
    // as long as the table still matches m_ids, hence the resets after changes.
    read(start, m_ids.at(start), true, end - start + 1);
    const RowData* found = m_cache.object(row);
    // Reached when the window read brought no record for the row, for instance after a query
    // error.
    if (!found) {
        std::string keys;
        for (const int key : m_cache.keys())
            keys += (keys.empty() ? "" : ", ") + std::to_string(key);
        KXLOG_FATAL("rowData() returning nullptr, keys in cache: ({})", keys);
    }
    m_lastFetchedRow = row;
    return found;
}

const MediaFileAttachmentListModel::RowData* MediaFileAttachmentListModel::entry(int row) const
{
    static const RowData empty;
    const RowData* data = rowData(row);
    return data ? data : &empty;
}

void MediaFileAttachmentListModel::setAttachmentArchived(int row, bool archived)
{
    setMediaFileStatus(row, archived ? Archived : Listed);
}

void MediaFileAttachmentListModel::setAttachmentDeleted(int row)
{
    setMediaFileStatus(row, RemovedFromBrowser);
}

void MediaFileAttachmentListModel::setMediaFileStatus(int row, int status)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const RowData* data = rowData(row);
    if (!data || data->isEmpty())
        return;
    const int id = data->id;
    const KxDatabase::Connection database = KxDatabase::database();
    // A failure is logged by the table access; the list is read again all the same.
    KxBaseDao<kx::ChatMessageAttachment>::updateColumn(kx::ChatMessageAttachmentDao::MediaFileStatus,
                                                       std::to_string(status), *data, *database);
    // The chat's live object of the row writes every column back when its
    // transfer state changes; it must not write the old status over this one.
    if (auto* manager = core::connect::AttachmentManager::instance()) {
        const QString databaseName = core::connect::AttachmentCache::databaseOf(manager->database());
        if (const auto live = core::connect::AttachmentCache::find(databaseName, static_cast<unsigned>(id)))
            live->mediaFileStatus = status;
    }
    // The row may no longer fit the archived filter, and the rows after it would then move up.
    // `data` must not be used past this point.
    reset();
}

void MediaFileAttachmentListModel::onChatMessageSentOrReceived(const core::connect::ChatMessage& message)
{
    // A message without an attachment cannot add a row, so plain chat traffic costs no query.
    if (message.hasAttachment)
        reset();
}

void MediaFileAttachmentListModel::onChatMessageAttachmentDeleted(const QString&)
{
    reset();
}

void MediaFileAttachmentListModel::onConversationDeleted(int)
{
    reset();
}

void MediaFileAttachmentListModel::resetBenchmarkTimes()
{
    s_fetchTimes = QueryTimes();
    s_countTimes = QueryTimes();
}
