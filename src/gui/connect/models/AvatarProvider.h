#pragma once

#include "models/KivoUser.h"

#include <QPixmap>
#include <QRect>
#include <QString>

class QPainter;

// The owner of avatars. Today the drawings, which need no state: a picture as
// a circle, with a presence dot, and the presence indicators. The download
// and cache of users' avatars, with its avatarAvailable announcement, come
// with the media files; until then callers show the default pictures.
class AvatarProvider
{
public:
    // The picture scaled into the square of side min(width, height) at the
    // rectangle's top-left, clipped to a circle; with `border` a white ring
    // 2 pixels wide round it. The painter's pen and brush stay as they were.
    static void paintAvatarCircular(QPainter* painter, const QRect& rect, const QPixmap& avatar, bool border);
    // A transparent square `size` across (4 more with the ring) holding the
    // circular picture, antialiased.
    static QPixmap avatarCircular(const QPixmap& avatar, bool border, int size);
    // The circular picture (its longer side cut, centred) with, at its lower
    // right, a dot about 13 pixels wide in the presence colour, ringed in white.
    static QPixmap avatarWithPresence(const QPixmap& picture, KivoUser::PresenceStatus status, bool border,
                                      int size);
    // The indicator picture of a presence: ":/gfx/mainwindow/onlineLED.png"
    // (online), "awayLED.png" (away), "doNotDisturbLED.png" (do not disturb),
    // "pagerLED.png" (pager only) and "offlineLED.png" for every other status.
    static QString presencePixmapPath(KivoUser::PresenceStatus status);
    // A picture of someone who has none yet, and the one of a user who may add one.
    static QPixmap defaultAvatar();
    static QPixmap addPhotoAvatar();
    // The picture of a group or role.
    static QPixmap groupAvatar();
};
