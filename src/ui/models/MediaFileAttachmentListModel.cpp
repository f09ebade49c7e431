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

#include <QThread>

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
    m_cache.clear();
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
    std::string patternGroup;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        patternGroup += i == 0 ? " (" : " OR ";
        patternGroup += "a.mime LIKE :mime" + std::to_string(i);
    }
    if (!patternGroup.empty())
        patternGroup += ")";
    const std::string searchCondition = " a.file_name LIKE :search ESCAPE '\\'";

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

void MediaFileAttachmentListModel::bindQueryValues(SQLite::Statement& statement, bool join,
                                                   MediaType mediaType, bool archived, bool all,
                                                   const QString& searchText)
{
    if (join)
        statement.bind(":me", signedInKivoId());
    if (!all)
        statement.bind(":status", archived ? Archived : Listed);
    const std::vector<std::string>& patterns = mimeTypeToPatterns(mediaType);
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
    return count(MediaType::None, false, true, QString());
}

int MediaFileAttachmentListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    if (m_rowCount != -1)
        return m_rowCount;
    const double started = get_benchmark_time();
    m_rowCount = count(m_mediaType, m_archivedFilter, false, m_searchFilter);
    const double elapsed = get_benchmark_time() - started;
    s_countTimes.add(elapsed);
    logCountTimes(s_countTimes, elapsed);
    return m_rowCount;
}

const MediaFileAttachmentListModel::RowData* MediaFileAttachmentListModel::rowData(int row) const
{
    if (const RowData* cached = m_cache.object(row))
        return cached;
    int start = 0;
    int end = 0;
    computeCacheStartEndRow(row, start, end);
    const int limit = end - start + 1;
    const std::string sql =
        "SELECT a.id, a.uuid, a.file_name, a.mime, a.thumbnail, a.status, m.from_user_id, "
        "m.to_user_id, m.last_sent_at, c.type " +
        queryFromWherePart(true, m_mediaType, m_archivedFilter, false, m_searchFilter) +
        " ORDER BY a.id DESC LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(start);

    const double started = get_benchmark_time();
    // One provider per window: a party who recurs in it is looked up once.
    kx::ContactEntityProvider contacts;
    const std::string me = signedInKivoId();
    try {
        const KxDatabase::Connection database = KxDatabase::database();
        KxStatement statement(*database, sql);
        bindQueryValues(statement, true, m_mediaType, m_archivedFilter, false, m_searchFilter);
        for (int i = 0; statement.executeStep(); ++i) {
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
            const std::string otherParty = data->isSentByUser ? textOrEmpty(statement.getColumn(7)) : from;
            const auto type = static_cast<kx::SipContact::Type>(statement.getColumn(9).getInt());
            data->displayName = contacts.byKivoId(otherParty, type).displayName();
            m_cache.insert(start + i, data.release(), 1);
        }
    } catch (const std::exception& e) {
        kx::dao::logQueryException(sql, e);
    }
    const double elapsed = get_benchmark_time() - started;
    s_fetchTimes.add(elapsed);
    QLOG_INFO() << "Requested row:" << row << "start:" << start << "end:" << end << "limit:" << limit
                << "total count:" << m_rowCount << "time:" << elapsed;
    logFetchTimes(s_fetchTimes);

    const RowData* found = m_cache.object(row);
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
    reset();
}

void MediaFileAttachmentListModel::onChatMessageSentOrReceived(const core::connect::ChatMessage& message)
{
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
