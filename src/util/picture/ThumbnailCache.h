#pragma once

#include <QByteArray>
#include <QImage>

// Thumbnails sent as Base64 text (a chat attachment's, a media file's),
// decoded within the thumbnail bounds the first time a text is shown and
// kept: painting a list or rebuilding a page again decodes nothing. A text
// that holds no picture, or one past the bounds, is remembered as such.
//
// Keyed by a digest of the text and the side, so the cache holds no peer's
// text itself; at most about 8 MB of pictures. Any thread.
class ThumbnailCache
{
public:
    // The picture fitting side×side (scaled up when smaller); null when the
    // text holds none or one past the bounds. `format` gets the picture's
    // format ("png", "jpeg", …), empty with a null picture.
    static QImage fromBase64(const QByteArray& base64, int side, QByteArray* format = nullptr);
    static void clear();
};
