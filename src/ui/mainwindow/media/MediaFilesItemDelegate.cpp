/*
 * Paints the rows of the media lists. Each paint() finds its entry in the model by row number,
 * picks a picture, lets paintCommon() draw the background and thumbnail, then places the texts at
 * fixed offsets from the row's rectangle. Painter state is saved before and restored after,
 * because pens, brushes and fonts change on the way. The two delegates differ in their texts and
 * in the order in which they try the sources of a picture.
 */
#include "ui/mainwindow/media/MediaFilesItemDelegate.h"

#include "duvoz/duvoz/util/TimeUtil.h"
#include "ui/models/MediaFileAttachmentListModel.h"
#include "ui/models/MediaFileUploadListModel.h"
#include "widget/WidgetUtil.h"

#include <QPainter>

namespace {

// The line break puts the date above the time of day; drawText() honours it as long as no
// single-line flag is passed.
constexpr const char* RowTimeFormat = "%b %d, %Y\n%I:%M %p";

QPixmap attachmentThumbnail(const MediaFileAttachmentListModel::RowData& row)
{
    QPixmap pixmap;
    // A true result means pixmap has been filled, and this picture wins over a stored thumbnail.
    if (BaseMediaFileListModel::defaultThumbnail(row.mime, row.fileName, pixmap))
        return pixmap;
    if (!row.thumbnail.empty())
        pixmap = BaseMediaFileListModel::thumbnailFromBase64(row.thumbnail);
    // Still null when nothing was stored or the stored data gave no picture; the file name then
    // decides.
    return pixmap.isNull() ? BaseMediaFileListModel::thumbnailFromFilename(row.fileName) : pixmap;
}

// A stored thumbnail comes first here: an upload's picture is the user's own file.
QPixmap uploadThumbnail(const kx::MediaFile& file)
{
    QPixmap pixmap;
    if (!file.thumbnail.empty())
        pixmap = BaseMediaFileListModel::thumbnailFromBase64(file.thumbnail);
    // The default picture is tried only when the stored one came out null, and a true result has
    // filled pixmap. The file name is the last resort.
    if (!pixmap.isNull() || BaseMediaFileListModel::defaultThumbnail(file.mime, file.fileName, pixmap))
        return pixmap;
    return BaseMediaFileListModel::thumbnailFromFilename(file.fileName);
}

QColor textColor(const QStyleOptionViewItem& option, const QColor& normal)
{
    // Selection overrides the normal colour, so a failed upload's red also turns white on a
    // selected row.
    return (option.state & QStyle::State_Selected) ? QColor(Qt::white) : normal;
}

QRect between(int x1, int y1, int x2, int y2)
{
    // Built from two corners, QRect counts both as inside: x1 = 10 and x2 = 19 make a width of 10,
    // and x2 = x1 - 1 makes a width of 0.
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

} // namespace

MediaFilesItemDelegate::MediaFilesItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QSize MediaFilesItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The same for every row. The vertical offsets in the paint() methods, down to 54 for an
    // attachment's file name, count on this height.
    return QSize(250, 60);
}

void MediaFilesItemDelegate::paintCommon(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QPixmap& thumbnail)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    if (option.state & QStyle::State_Selected) {
        // A fill without an outline. The pen stays at NoPen afterwards, so each paint() sets its
        // own before drawing text.
        painter->setPen(Qt::NoPen);
        painter->setBrush(selectionColor());
        painter->drawRect(option.rect);
        painter->setBrush(Qt::NoBrush);
    }
    const int side = BaseMediaFileListModel::thumbnailSize();
    // The picture is scaled to the square, whatever its own size.
    if (!thumbnail.isNull())
        painter->drawPixmap(QRect(option.rect.left() + 5, option.rect.top() + 5, side, side), thumbnail);
}

// The model is held but not owned, and is read at each paint, so it has to live as long as the
// view paints through this delegate.
MediaFilesAttechmentItemDelegate::MediaFilesAttechmentItemDelegate(MediaFileAttachmentListModel* model,
                                                                   QObject* parent)
    : MediaFilesItemDelegate(parent), m_model(model)
{}

void MediaFilesAttechmentItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const
{
    const MediaFileAttachmentListModel::RowData* row = m_model ? m_model->entry(index.row()) : nullptr;
    if (!row)
        return;
    painter->save();
    paintCommon(painter, option, attachmentThumbnail(*row));
    const QRect& r = option.rect;
    const int x = r.left() + BaseMediaFileListModel::thumbnailSize() + 10;
    // Leaves 90 pixels for the time column: a row from 0 to 249 gives 159. In a very narrow row
    // the limit is x - 1, which makes the text rectangles 0 wide instead of negative.
    const int right = std::max(x - 1, r.right() - 90);
    QFont bold = option.font;
    bold.setWeight(QFont::Bold);
    painter->setFont(bold);
    painter->setPen(textColor(option, QColor(0x33, 0x33, 0x33)));
    painter->drawText(between(x, r.top() + 3, right, r.top() + 32), Qt::AlignLeft | Qt::AlignTop,
                      row->isSentByUser ? QStringLiteral("To:") : QStringLiteral("From:"));
    painter->setPen(textColor(option, selectionColor()));
    WidgetUtil::drawElidedText(painter, between(x, r.top() + 16, right, r.top() + 32), Qt::AlignLeft | Qt::AlignTop,
                               QString::fromStdString(row->displayName));
    painter->setFont(option.font);
    painter->setPen(textColor(option, Qt::black));
    // The middle goes: the end tells the file's type.
    WidgetUtil::drawElidedText(painter, between(x, r.top() + 30, right, r.top() + 54), Qt::AlignLeft | Qt::AlignTop,
                               QString::fromStdString(row->fileName), Qt::ElideMiddle);
    painter->drawText(between(r.right() - 90, r.top() + 5, r.right(), r.bottom()), Qt::AlignCenter,
                      QString::fromStdString(kx::TimeUtil::toString(row->lastSentAt, RowTimeFormat)));
    painter->restore();
}

MediaFilesUploadItemDelegate::MediaFilesUploadItemDelegate(MediaFileUploadListModel* model, QObject* parent)
    : MediaFilesItemDelegate(parent), m_model(model)
{}

void MediaFilesUploadItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const
{
    const kx::MediaFileUpload* upload = m_model ? m_model->rowData(index.row()) : nullptr;
    if (!upload)
        return;
    painter->save();
    paintCommon(painter, option, uploadThumbnail(upload->mediaFile));
    const QRect& r = option.rect;
    const int x = r.left() + BaseMediaFileListModel::thumbnailSize() + 15;
    const int right = std::max(r.left() - 1, r.right() - 90);
    QFont larger = option.font;
    // QFont answers -1 for the point size of a font that was set in pixels, so the unit in use is
    // the one enlarged: 9 points become 10.
    if (larger.pointSizeF() > 0)
        larger.setPointSizeF(larger.pointSizeF() + 1);
    else
        larger.setPixelSize(larger.pixelSize() + 1);
    painter->setFont(larger);
    painter->setPen(textColor(option, Qt::black));
    WidgetUtil::drawElidedText(painter, between(x, r.top() + 3, right, r.top() + 27), Qt::AlignLeft | Qt::AlignTop,
                               QString::fromStdString(upload->mediaFile.fileName), Qt::ElideMiddle);
    painter->setFont(option.font);
    QColor status(0x72, 0x72, 0x72);
    // Failure is tested first and so wins over uploaded. An upload that is neither keeps the grey.
    if (upload->isFailed())
        status = Qt::red;
    else if (upload->isUploaded())
        status = selectionColor();
    painter->setPen(textColor(option, status));
    // Ended with "…" before the date column, not cut off under it.
    WidgetUtil::drawElidedText(painter, between(x, r.top() + 25, right - 6, r.bottom() - 5),
                               Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(upload->statusToUiText()));
    painter->setPen(textColor(option, Qt::black));
    painter->drawText(between(r.right() - 90, r.top() + 5, r.right(), r.bottom()), Qt::AlignCenter,
                      QString::fromStdString(upload->mediaFile.timestampToUiText()));
    painter->restore();
}
