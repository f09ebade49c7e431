#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>

#include <functional>

// Small pictures from outside kept decoded: the Base64 thumbnails peers send
// (a chat attachment's, a media file's) and the photos a server sends (a
// patient's). Each is decoded once, through BoundedImageReader on its pool,
// and kept under a digest of its bytes and the size asked for, so painting a
// list or building a page again decodes nothing; a text that holds no
// picture, or one past the bounds, is kept as such. The cache holds no
// peer's bytes, at most about 8 MB of pictures.
//
// Asked on the GUI thread, a picture not decoded yet comes back pending: its
// decode starts on the pool, and decoded() names its key, on the GUI thread,
// once it is kept. Asked on any other thread, it is decoded there and then.
class PictureCache : public QObject
{
    Q_OBJECT

public:
    struct Picture
    {
        // Names the picture in decoded().
        QByteArray key;
        // Null while pending, and for bytes that hold no picture within the bounds.
        QImage image;
        // "png", "jpeg", …; empty with a null picture.
        QByteArray format;
        bool pending = false;
    };

    // Lives on the GUI thread, made at its first use.
    static PictureCache* instance();

    // A Base64 thumbnail text fitted to side×side (scaled up when smaller),
    // within a thumbnail's bounds.
    static Picture thumbnail(const QByteArray& base64, int side);
    // The bytes of a photo covering side×side, as an avatar is drawn.
    static Picture photo(const QByteArray& bytes, int side);

    // The picture kept under a key decoded() named, never starting a decode:
    // pending again when it has gone from the cache since.
    static Picture kept(const QByteArray& key);

    // Forgets every picture kept; decodes under way still come.
    static void clear();

signals:
    void decoded(const QByteArray& key);

private:
    struct Entry
    {
        QImage image;
        QByteArray format;
    };
    explicit PictureCache(QObject* parent = nullptr) : QObject(parent) {}
    static Picture lookup(const QByteArray& key, std::function<Entry()> decode);
    void keep(const QByteArray& key, const Entry& entry);
};
