/*
 * Draws a grid cell from the model's roles: the decoration role gives the path of an SVG file, the
 * display role the name for the label. paint() fills the hover background, has drawPicture()
 * render the file into an off-screen pixmap sized by fitted(), then writes the shortened label
 * below. Nothing is kept between paints, so the file is read and parsed each time the cell is
 * drawn. The hover colour depends on the view reporting the mouse position through the option's
 * state.
 */
#include "ui/mainwindow/emoticons/EmoticonDelegate.h"

#include "qslog/QsLog.h"
#include "ui/mainwindow/emoticons/EmoticonsModel.h"
#include "widget/DisplayText.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

const QColor EmoticonDelegate::HoverColor = QColor(0xD9, 0xE7, 0xF3);
const QColor EmoticonDelegate::LabelColor = QColor(0x29, 0x74, 0xB4);

namespace {

constexpr int PictureLeft = 5;
constexpr int LabelHeight = 20;
constexpr int LabelLength = 10;
constexpr int ShortenedLength = 7;
constexpr qreal LabelFontScale = 0.85;

// The picture's place in the area: its natural aspect ratio kept, centred.
QRectF fitted(QSizeF natural, QSizeF area)
{
    // The longer side fills the area and the other follows from the aspect. A 100 x 50 picture in
    // an area of 55 x 50 has aspect 2, is drawn 55 x 27.5 and starts 11.25 down. Neither size may
    // be empty, which drawPicture() checks before calling.
    const qreal aspect = natural.width() / natural.height();
    const QSizeF drawn = natural.width() <= natural.height() ? QSizeF(aspect * area.height(), area.height())
                                                             : QSizeF(area.width(), area.width() / aspect);
    return QRectF(QPointF((area.width() - drawn.width()) / 2, (area.height() - drawn.height()) / 2), drawn);
}

// Draws the picture with its top-left corner at `at`; false when it cannot be read or parsed.
bool drawPicture(QPainter* painter, const QString& path, const QPoint& at, QSize area)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QLOG_SUPPO() << qUtf8Printable(QStringLiteral("Read icon failed: ") + path);
        return false;
    }
    QSvgRenderer renderer(file.readAll());
    if (!renderer.isValid()) {
        QLOG_SUPPO() << qUtf8Printable(QStringLiteral("Rendered is not valid ") + path);
        return false;
    }
    const QSize natural = renderer.defaultSize();
    // Keeps a zero height out of the division in fitted() and skips cells too narrow for a
    // picture: a width of 20 or less leaves an area without height. This case is not logged.
    if (natural.isEmpty() || area.isEmpty())
        return false;
    const QRectF target = fitted(natural, area);
    // Rendered at the device's pixel density, so the picture stays sharp on a high-density screen.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QPixmap pixmap(area * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
        // The inner painter must end before the pixmap is drawn, hence the block.
        QPainter picture(&pixmap);
        picture.setRenderHint(QPainter::Antialiasing);
        renderer.render(&picture, target);
    }
    // The source rectangle counts the pixmap's own pixels, the target logical ones. At ratio 2 a
    // target of 50 x 50 at (2.5, 0) is read as 100 x 100 at (5, 0). Reading from there skips the
    // margin left by centring, so the picture itself begins at the given point.
    const QRectF source(target.topLeft() * ratio, target.size() * ratio);
    painter->drawPixmap(QRectF(at, target.size()), pixmap, source);
    return true;
}

} // namespace

QString EmoticonDelegate::label(const QString& name)
{
    // "grinning face" becomes "Grinning Face", 13 characters and over the limit, and is shown as
    // "Grinnin...", which is ten again.
    const QString title = EmoticonsModel::titleCase(name);
    return DisplayText::shortened(title, LabelLength, ShortenedLength, QStringLiteral("..."));
}

void EmoticonDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const
{
    // A cell after the last emoji has no decoration, so it gets neither hover colour nor label.
    const QVariant picture = index.data(Qt::DecorationRole);
    if (!picture.isValid())
        return;
    // The view paints its cells with one painter, so pen, font and hints must be put back by
    // restore(); the early return above stands before save() to keep the pair matched.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    const bool hovered =
        option.state.testFlag(QStyle::State_Enabled) && option.state.testFlag(QStyle::State_MouseOver);
    painter->fillRect(option.rect, hovered ? HoverColor : QColor(Qt::transparent));

    const int x = option.rect.left();
    const int y = option.rect.top();
    const int width = option.rect.width();
    // Both from the width: the row height plays no part.
    const QSize area(width - 15, width - 20);
    drawPicture(painter, picture.toString(), QPoint(x + PictureLeft, y), area);

    painter->setPen(LabelColor);
    // A little smaller than the view's text, so that ten characters fit under the picture.
    QFont font = option.font;
    // A font set in pixels reports a point size of -1 and has to be scaled by its pixel size: 10
    // points become 8.5, 13 pixels become 11.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * LabelFontScale);
    else
        font.setPixelSize(qRound(font.pixelSize() * LabelFontScale));
    painter->setFont(font);
    // The label starts where the picture area ends. A cell 70 wide has 50 for the picture and 20
    // for the label, together the view's row height of 70, so these constants and RowHeight have
    // to be changed together.
    painter->drawText(QRect(x + PictureLeft, y + area.height(), area.width(), LabelHeight), Qt::AlignHCenter,
                      label(index.data(Qt::DisplayRole).toString()));
    painter->restore();
}
