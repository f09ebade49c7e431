#pragma once

#include <QPixmap>
#include <QRect>

class QPainter;

// The owner of avatars. Today the drawing of a picture as a circle, which
// needs no state: the download and cache of users' avatars come with the
// media files.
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
};
