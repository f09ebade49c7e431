#include "util/platform/taskbar/IconOverlayDrawing.h"

#include <QPainter>
#include <QPixmap>

namespace platform {

namespace {

// The sizes task bars, window lists and trays ask for.
const int usualSizes[] = {16, 22, 24, 32, 48, 64};

QImage sizedIcon(const QIcon& icon, const QSize& size, const QImage& overlay)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (icon.isNull()) {
        painter.drawImage(QRect(QPoint(0, 0), size), overlay);
        return image;
    }
    painter.drawPixmap(QPoint(0, 0), icon.pixmap(size));
    const int side = qMax(1, (qMin(size.width(), size.height()) * 5 + 4) / 8);
    painter.drawImage(QRect(size.width() - side, size.height() - side, side, side), overlay);
    return image;
}

} // namespace

QIcon iconWithOverlay(const QIcon& icon, const QImage& overlay)
{
    QList<QSize> sizes = icon.availableSizes();
    if (sizes.isEmpty()) {
        for (int side : usualSizes)
            sizes << QSize(side, side);
    }
    QIcon result;
    for (const QSize& size : sizes)
        result.addPixmap(QPixmap::fromImage(sizedIcon(icon, size, overlay)));
    return result;
}

} // namespace platform
