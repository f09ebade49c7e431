#pragma once

#include "duvoz/duvoz/model/KxMediaFile.h"
#include "duvoz/duvoz/model/KxMediaFileUploadNotifier.h"

#include <QAbstractTableModel>

// The history of one upload (to an archive server, an EMR or a fax line) as
// a table of Time, Event and Details, oldest event first. Nothing is cached:
// every count and every cell reads the upload's events again, and any
// notification about the upload shown resets the table.
//
// GUI thread only; it reads on kxlib's connection of that thread. The
// notifier calls it on the thread it was made on, also for the decryption
// that reports from the thread pool.
class MediaFileUploadEventTableModel : public QAbstractTableModel, public kx::MediaFileUploadSubscriber
{
    Q_OBJECT

public:
    enum Column : int { TimeColumn = 0, EventColumn = 1, DetailsColumn = 2, ColumnCount = 3 };

    explicit MediaFileUploadEventTableModel(QObject* parent = nullptr);
    ~MediaFileUploadEventTableModel() override;

    // Resets only on a change of id; reads the upload's destination, which
    // words the events.
    void setUploadDatabaseId(int id);
    int uploadDatabaseId() const { return m_uploadId; }

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The row's event, ordered by id; an empty event for a row there is not.
    kx::MediaFileUploadEvent entry(int row) const;

    void onMediaFileUploadEvent(Event event, int uploadId) override;

private:
    int m_uploadId = 0;
    kx::MediaFileUpload::ShareType m_shareType = kx::MediaFileUpload::ShareType::Unknown;
};
