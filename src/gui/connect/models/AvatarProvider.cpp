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

constexpr int outlineMargin = 2;
constexpr int presenceDotSize = 13;

} // namespace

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

QPixmap AvatarProvider::addPhotoAvatar()
{
    ensureResources();
    return QPixmap(QStringLiteral(":/gfx/mainwindow/avatar-addphoto.png"));
}

QPixmap AvatarProvider::avatarCircular(const QPixmap& picture, bool outline, int size)
{
    const int margin = outline ? outlineMargin : 0;
    QPixmap result(size + 2 * margin, size + 2 * margin);
    result.fill(Qt::transparent);
    if (size <= 0)
        return result;
    QPainter painter(&result);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF circle(margin, margin, size, size);
    if (!picture.isNull()) {
        const QPixmap filled =
            picture.scaled(size, size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        QPainterPath clip;
        clip.addEllipse(circle);
        painter.setClipPath(clip);
        painter.drawPixmap(QPointF(margin - (filled.width() - size) / 2.0, margin - (filled.height() - size) / 2.0),
                           filled);
        painter.setClipping(false);
    }
    if (outline) {
        painter.setPen(QPen(QColor(255, 255, 255, 200), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle.adjusted(-1, -1, 1, 1));
    }
    return result;
}

QPixmap AvatarProvider::avatarWithPresence(const QPixmap& picture, KivoUser::PresenceStatus status, bool outline,
                                           int size)
{
    ensureResources();
    QPixmap result = avatarCircular(picture, outline, size);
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
