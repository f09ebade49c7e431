#pragma once

#include "duvoz/duvoz/dao/KxQuery.h"
#include "duvoz/duvoz/model/KxMediaFile.h"
#include "duvoz/duvoz/model/KxMediaFileUploadNotifier.h"
#include "ui/models/BaseMediaFileListModel.h"

#include <QCache>
#include <QString>

// The media browser's list of the user's uploads of one kind (to an archive
// server, to an EMR, or faxes sent; or all of them), each with its media file,
// narrowed by the shared filters, newest upload first. Every upload event of
// the process resets it; the notifier calls it on the thread it was made on.
//
// GUI thread only; its queries run on kxlib's connection of that thread.
class MediaFileUploadListModel : public BaseMediaFileListModel, public kx::MediaFileUploadSubscriber
{
    Q_OBJECT

public:
    using ShareType = kx::MediaFileUpload::ShareType;

    explicit MediaFileUploadListModel(QObject* parent = nullptr);
    ~MediaFileUploadListModel() override;

    ShareType shareType() const { return m_shareType; }
    // Unknown (0) lists every kind. Resets only on a change.
    void setShareType(ShareType shareType);

    void onMediaFileUploadEvent(Event event, int uploadId) override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The cached record of a row, its window read first when needed; null
    // for a row the list does not hold. Valid until the next fetch or reset.
    const kx::MediaFileUpload* rowData(int row) const;
    // A copy of the row's record, an empty one for a row the list does not hold.
    kx::MediaFileUpload entry(int row) const;

    // The uploads the filters select, joined to their media files; `all`
    // leaves out the archived condition. The search text matches literally
    // anywhere in the file name.
    static kx::dao::Query makeQuery(ShareType shareType, MediaType mediaType, bool archived, bool all,
                                    const QString& searchText);
    kx::dao::Query makeQuery() const;

    // Every upload that has a media file, of any kind, for the statistics.
    static int totalCount();
    // Gives the media files stored without a MIME type the one registered
    // for their name's suffix, so that the categories find them.
    static void fixMediaFilesWithoutMime();
    static void resetBenchmarkTimes();

protected:
    void resetCache() override;

private:
    static QueryTimes s_fetchTimes;
    static QueryTimes s_countTimes;
    ShareType m_shareType = ShareType::KivoStor;
    mutable QCache<int, kx::MediaFileUpload> m_cache;
};
