#include "gui/connect/models/AvatarProvider.h"

#include <QPainter>
#include <QPainterPath>

#include <mutex>

// Q_INIT_RESOURCE has to be called outside any namespace.
static void registerAvatarResources()
{
    Q_INIT_RESOURCE(avatars);
}

namespace {

void ensureResources()
{
    static std::once_flag once;
    std::call_once(once, registerAvatarResources);
}

constexpr int presenceDotSize = 13;

// The centred square of a picture, so a circle drawn from it is not stretched.
QPixmap centredSquare(const QPixmap& picture)
{
    const int side = qMin(picture.width(), picture.height());
    if (side <= 0 || picture.width() == picture.height())
        return picture;
    return picture.copy((picture.width() - side) / 2, (picture.height() - side) / 2, side, side);
}

} // namespace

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

QPixmap AvatarProvider::avatarWithPresence(const QPixmap& picture, KivoUser::PresenceStatus status, bool border,
                                           int size)
{
    QPixmap result = avatarCircular(centredSquare(picture), border, size);
    QPainter painter(&result);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF dot(result.width() - presenceDotSize - 1, result.height() - presenceDotSize - 1, presenceDotSize,
                     presenceDotSize);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(dot.adjusted(-1.5, -1.5, 1.5, 1.5));
    painter.drawPixmap(dot.toRect(), QPixmap(presencePixmapPath(status)));
    return result;
}

QString AvatarProvider::presencePixmapPath(KivoUser::PresenceStatus status)
{
    ensureResources();
    switch (status) {
    case KivoUser::Online:
        return QStringLiteral(":/gfx/mainwindow/onlineLED.png");
    case KivoUser::Away:
        return QStringLiteral(":/gfx/mainwindow/awayLED.png");
    case KivoUser::DoNotDisturb:
        return QStringLiteral(":/gfx/mainwindow/doNotDisturbLED.png");
    case KivoUser::Pager:
        return QStringLiteral(":/gfx/mainwindow/pagerLED.png");
    default:
        return QStringLiteral(":/gfx/mainwindow/offlineLED.png");
    }
}

QPixmap AvatarProvider::defaultAvatar()
{
    ensureResources();
    return QPixmap(QStringLiteral(":/gfx/mainwindow/avatar-default.png"));
}

QPixmap AvatarProvider::groupAvatar()
{
    ensureResources();
    return QPixmap(QStringLiteral(":/gfx/mainwindow/avatar-group-default.png"));
}

QPixmap AvatarProvider::addPhotoAvatar()
{
    ensureResources();
    return QPixmap(QStringLiteral(":/gfx/mainwindow/avatar-addphoto.png"));
}
