#pragma once

#include "duvoz/duvoz/model/chat/KxChatMessageAttachment.h"
#include "ui/models/BaseMediaFileListModel.h"

#include <QCache>
#include <QString>
#include <QVector>

#include <string>

namespace SQLite {
class Statement;
}

namespace core::connect {
class ChatMessage;
class RiruDodevar;
} // namespace core::connect

// The media browser's list of chat attachments: each attachment with its
// message and the contact row of the other party of that message, narrowed
// by the shared filters, newest attachment first. An attachment whose message
// or whose other party's contact row is missing is neither listed nor
// counted. The user archives an attachment here, or removes it from the
// browser, through its media_file_status (0 listed, 1 archived, 2 removed
// from the browser; the chat keeps it). The list resets when the chat engine
// stores a message of the user's or receives one with an attachment, and
// when an attachment or a conversation is deleted.
//
// The list is never counted: it holds a first batch of rows from its reset
// on (read when first asked for) and a view fetches more as it reaches the
// end (canFetchMore, fetchMore), a batch at a time; each batch and each
// window read again later starts from the id of its first row. A reset or a
// keystroke of the filter reads one batch, not the table, and no read skips
// over the rows before it.
//
// GUI thread only; its queries run on kxlib's connection of that thread,
// every value bound.
class MediaFileAttachmentListModel : public BaseMediaFileListModel
{
    Q_OBJECT

public:
    // One listed attachment; the fields of the record the list does not read
    // stay empty.
    struct RowData : kx::ChatMessageAttachment
    {
        bool isSentByUser = false;
        int lastSentAt = 0;      // seconds since 1970
        std::string displayName; // the recipient's when the user sent it, else the sender's
    };

    // Values of message_attachment.media_file_status.
    static constexpr int Listed = 0;
    static constexpr int Archived = 1;
    static constexpr int RemovedFromBrowser = 2;

    // `chatCore` may be null: the list then hears of no change.
    explicit MediaFileAttachmentListModel(core::connect::RiruDodevar* chatCore, QObject* parent = nullptr);
    ~MediaFileAttachmentListModel() override;

    // The rows fetched so far.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    // The cached record of a row, its window read first when needed; null
    // for a row the list does not hold. Valid until the next fetch or reset.
    const RowData* rowData(int row) const;
    // As rowData, an empty record (id 0) in place of null.
    const RowData* entry(int row) const;

    // Each writes the row's media_file_status and resets the list; a row the
    // list does not hold changes nothing.
    void setAttachmentArchived(int row, bool archived);
    void setAttachmentDeleted(int row);

    // The FROM, JOIN and WHERE part of the list's statements, with named
    // parameters that bindQueryValues fills; `all` leaves out the
    // media_file_status condition.
    static std::string queryFromWherePart(bool join, MediaType mediaType, bool archived, bool all,
                                          const QString& searchText);
    static void bindQueryValues(SQLite::Statement& statement, bool join, MediaType mediaType, bool archived,
                                bool all, const QString& searchText);
    // 0 on error. Reads every attachment: for the support page's totals, never the list.
    static int count(MediaType mediaType, bool archived, bool all, const QString& searchText);
    // Every attachment whose message and other party are known, whatever its
    // media_file_status.
    static int totalCount();
    static void resetBenchmarkTimes();

public slots:
    void onChatMessageSentOrReceived(const core::connect::ChatMessage& message);
    void onChatMessageAttachmentDeleted(const QString& uuid);
    void onConversationDeleted(int conversationId);

protected:
    void resetCache() override;

private:
    static QueryTimes s_fetchTimes;
    static QueryTimes s_countTimes;
    void setMediaFileStatus(int row, int status);
    // Up to `limit` rows whose ids are below `belowId` (or at most
    // `fromId` when `inclusive`), into the cache from row `firstRow` on;
    // their ids.
    QVector<int> read(int firstRow, int fromId, bool inclusive, int limit) const;

    mutable QCache<int, RowData> m_cache;
    // The first batch, read silently: it is the list's content from its reset on.
    void readFirstBatch() const;

    // The id of each row fetched so far, in list order.
    mutable QVector<int> m_ids;
    mutable bool m_firstBatchRead = false;
    mutable bool m_fetchedAll = false;
    bool m_fetching = false;
};
