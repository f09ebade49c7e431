#include "gui/connect/models/AvatarProvider.h"

#include <QPainter>
#include <QPainterPath>

void AvatarProvider::paintAvatarCircular(QPainter* painter, const QRect& rect, const QPixmap& avatar, bool border)
{
    const int side = qMin(rect.width(), rect.height());
    const int x = rect.x();
    const int y = rect.y();
    const QRect square(x, y, side, side);

    painter->save();
    if (border) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(Qt::white);
        painter->drawEllipse(QRect(QPoint(x - 2, y - 2), QPoint(x + side + 1, y + side + 1)));
    }
    QPainterPath circle;
    circle.addEllipse(square);
    painter->setClipPath(circle);
    painter->drawPixmap(square, avatar);
    painter->restore();
}

QPixmap AvatarProvider::avatarCircular(const QPixmap& avatar, bool border, int size)
{
    const int offset = border ? 2 : 0;
    QPixmap result(size + 2 * offset, size + 2 * offset);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    paintAvatarCircular(&painter, QRect(offset, offset, size, size), avatar, border);
    return result;
}
