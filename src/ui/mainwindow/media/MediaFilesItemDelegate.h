#pragma once

#include <QStyledItemDelegate>

class MediaFileAttachmentListModel;
class MediaFileUploadListModel;

// The rows of the media browser's lists, 250 x 60 each: a thumbnail and the
// item's texts, painted from the list's entry(row) (the lists serve no data
// roles). A selected row is drawn white on the browser's blue.
class MediaFilesItemDelegate : public QStyledItemDelegate
{
public:
    explicit MediaFilesItemDelegate(QObject* parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static QColor selectionColor() { return QColor(0, 116, 167); }

protected:
    // The row's background when selected, antialiasing, and the thumbnail
    // square; the painter is left for the texts.
    static void paintCommon(QPainter* painter, const QStyleOptionViewItem& option, const QPixmap& thumbnail);
};

// "To:" or "From:" with the other party, the file name and the time of the message.
class MediaFilesAttechmentItemDelegate : public MediaFilesItemDelegate
{
public:
    MediaFilesAttechmentItemDelegate(MediaFileAttachmentListModel* model, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    MediaFileAttachmentListModel* m_model;
};

// The file name, the upload's status (red when failed, blue when on the
// archive server) and the file's time.
class MediaFilesUploadItemDelegate : public MediaFilesItemDelegate
{
public:
    MediaFilesUploadItemDelegate(MediaFileUploadListModel* model, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    MediaFileUploadListModel* m_model;
};
