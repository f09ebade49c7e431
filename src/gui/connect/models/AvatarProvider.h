#pragma once

#include "models/KivoUser.h"

#include <QPixmap>
#include <QString>

// The pictures of users and groups as tiles show them: drawn in a circle,
// with a presence dot, and the presence indicators themselves. The cache of
// downloaded and chosen avatars, with its avatarAvailable announcement, joins
// this class with the media files; until then callers show these defaults.
class AvatarProvider
{
public:
    // The indicator picture of a presence: ":/gfx/mainwindow/onlineLED.png"
    // (online), "awayLED.png" (away), "doNotDisturbLED.png" (do not disturb),
    // "pagerLED.png" (pager only) and "offlineLED.png" for every other status.
    static QString presencePixmapPath(KivoUser::PresenceStatus status);
    // A picture of someone who has none yet, and the one of a user who may add one.
    static QPixmap defaultAvatar();
    static QPixmap addPhotoAvatar();

    // A transparent square: the picture filling a circle of `size` pixels
    // (centred, its longer side cut), antialiased; with `outline`, 4 pixels
    // larger and a circle drawn round it.
    static QPixmap avatarCircular(const QPixmap& picture, bool outline, int size);
    // The same with, at its lower right, a dot about 13 pixels wide in the
    // presence colour, ringed in white.
    static QPixmap avatarWithPresence(const QPixmap& picture, KivoUser::PresenceStatus status, bool outline,
                                      int size);
};
