// The drawing operations of AvatarProvider: no state, any thread that may paint.
#include "gui/connect/models/AvatarProvider.h"

#include "util/picture/PictureCache.h"

#include <QPainter>
#include <QPainterPath>

#include <memory>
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

constexpr unsigned offlineColor = 0xADADAD;

struct PresenceLook
{
    KivoUser::PresenceStatus status;
    const char* path;
    unsigned color;
};

const PresenceLook presenceLooks[] = {
    {KivoUser::Online, ":/gfx/mainwindow/onlineLED.png", 0x1ED200},
    {KivoUser::Away, ":/gfx/mainwindow/awayLED.png", 0xF58025},
    {KivoUser::DoNotDisturb, ":/gfx/mainwindow/doNotDisturbLED.png", 0xFF0000},
    {KivoUser::Pager, ":/gfx/mainwindow/pagerLED.png", 0x002049},
};
const char* const offlinePath = ":/gfx/mainwindow/offlineLED.png";

// A photo is drawn as a tile of at most this side: no more is decoded.
constexpr int largestPhotoSide = 128;

// The middle square of a picture, so a circle drawn from it is not squeezed.
QRect centredSquare(const QPixmap& picture)
{
    const int side = qMin(picture.width(), picture.height());
    return QRect((picture.width() - side) / 2, (picture.height() - side) / 2, side, side);
}

// A server's photo, decoded once off the GUI thread at the largest tile it is
// drawn as, however large it claims to be.
PictureCache::Picture photoOf(const QByteArray& bytes)
{
    return bytes.isEmpty() ? PictureCache::Picture() : PictureCache::photo(bytes, largestPhotoSide);
}

// A patient record's photo data: Base64 JPEG text or a file's bytes.
QByteArray patientPhotoBytes(const std::string& data)
{
    const QByteArray bytes(data.data(), int(data.size()));
    return data.compare(0, 4, "/9j/") == 0 ? QByteArray::fromBase64(bytes) : bytes;
}

QPixmap patientCircle(const QImage& photo, int size)
{
    return AvatarProvider::avatarCircular(
        photo.isNull() ? AvatarProvider::defaultAvatar() : QPixmap::fromImage(photo), false, size);
}

} // namespace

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

QString AvatarProvider::presencePixmapPath(KivoUser::PresenceStatus status)
{
    ensureResources();
    for (const PresenceLook& look : presenceLooks) {
        if (look.status == status)
            return QLatin1String(look.path);
    }
    return QLatin1String(offlinePath);
}

unsigned AvatarProvider::presencePixmapPathToColor(const QString& path)
{
    for (const PresenceLook& look : presenceLooks) {
        if (path == QLatin1String(look.path))
            return look.color;
    }
    return offlineColor;
}

QColor AvatarProvider::presenceToColor(KivoUser::PresenceStatus status)
{
    for (const PresenceLook& look : presenceLooks) {
        if (look.status == status)
            return QColor(QRgb(look.color));
    }
    return QColor(QRgb(offlineColor));
}

void AvatarProvider::paintAvatarCircular(QPainter* painter, QRect rect, const QPixmap& avatar, bool border)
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
    painter->drawPixmap(square, avatar, centredSquare(avatar));
    painter->restore();
}

void AvatarProvider::paintAvatarWithPresence(QPainter* painter, QRect rect, const QPixmap& avatar,
                                             KivoUser::PresenceStatus status, bool border)
{
    paintAvatarCircular(painter, rect, avatar, border);
    const int side = qMin(rect.width(), rect.height());
    const int x = rect.x();
    const int y = rect.y();
    painter->save();
    painter->setBrush(presenceToColor(status));
    painter->setPen(QPen(QBrush(Qt::white), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->drawEllipse(QRect(QPoint(x + side - 13, y + side - 13), QPoint(x + side, y + side)));
    painter->restore();
}

QPixmap AvatarProvider::avatarCircular(const QPixmap& avatar, bool border, int size)
{
    const int offset = border ? 2 : 0;
    QPixmap result(size + 2 * offset, size + 2 * offset);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    paintAvatarCircular(&painter, QRect(offset, offset, size, size), avatar, border);
    return result;
}

QPixmap AvatarProvider::avatarWithPresence(const QPixmap& avatar, KivoUser::PresenceStatus status, bool border,
                                           int size)
{
    const int offset = border ? 2 : 0;
    QPixmap result(size + 2 * offset, size + 2 * offset);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    paintAvatarWithPresence(&painter, QRect(offset, offset, size, size), avatar, status, border);
    return result;
}

QPixmap AvatarProvider::avatarWithPresence(const QString& kivoId, const QString& url,
                                           KivoUser::PresenceStatus status, bool border, int size)
{
    return avatarWithPresence(avatar(kivoId, url, QSqlDatabase()), status, border, size);
}

QPixmap AvatarProvider::avatarFromBase64(const QByteArray& data)
{
    return QPixmap::fromImage(photoOf(QByteArray::fromBase64(data)).image);
}

QPixmap AvatarProvider::avatarFromBinary(const std::string& data)
{
    return QPixmap::fromImage(photoOf(QByteArray(data.data(), int(data.size()))).image);
}

QPixmap AvatarProvider::patientAvatarFromData(const std::string& data, int size)
{
    return patientCircle(photoOf(patientPhotoBytes(data)).image, size);
}

void AvatarProvider::whenPatientAvatarDecoded(const std::string& data, int size, QObject* context,
                                              std::function<void(const QPixmap&)> show)
{
    const PictureCache::Picture photo = photoOf(patientPhotoBytes(data));
    if (!photo.pending || !context)
        return;
    // One call, then the connection goes.
    const auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(PictureCache::instance(), &PictureCache::decoded, context,
                                   [connection, key = photo.key, size, show](const QByteArray& decoded) {
                                       if (decoded != key)
                                           return;
                                       QObject::disconnect(*connection);
                                       show(patientCircle(PictureCache::kept(key).image, size));
                                   });
}
