#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

class QIODevice;

// The one way a picture that came from outside (a peer's thumbnail or avatar,
// a received file, a server's photo, a file the user picks) becomes pixels.
// Only the few formats pictures are sent in are decoded, each told by its own
// signature, decoded by its own handler and sized from its own header: bytes
// of any other kind (an icon file, a compressed drawing, whatever plugin is
// installed) are a file, not a picture, and no handler ever sees them. A
// picture that claims more pixels than the limits allow is refused before
// anything is decoded, and one larger than needed is scaled while it is
// decoded, so a small file naming a huge picture never costs its size in
// memory. A format that can only be decoded whole is refused past the decoded
// bound instead.
//
// Any thread; one reader per decode.
class BoundedImageReader
{
public:
    // The formats a reader decodes, each a bit.
    enum Format : unsigned {
        Png = 1,
        Jpeg = 2,
        Gif = 4,
        Bmp = 8,
    };
    // What a sender makes of an attachment or an upload: its thumbnail.
    static constexpr unsigned thumbnailFormats = Png | Jpeg;
    // A photo from outside: an avatar (which may be sent as GIF), a
    // patient's photo, a received picture shown whole.
    static constexpr unsigned photoFormats = Png | Jpeg | Gif;
    // A file the user picks from the disk (an avatar, a patient's photo, an
    // attachment's preview): the kinds the file dialogs offer.
    static constexpr unsigned ownFileFormats = Png | Jpeg | Gif | Bmp;

    struct Limits
    {
        // The decoded picture fits this box (or covers it, by `aspect`),
        // scaled up after decoding when smaller; invalid: its own size.
        QSize box;
        Qt::AspectRatioMode aspect = Qt::KeepAspectRatio;
        // A header claiming more pixels is refused; 0: no such bound.
        qint64 maxDeclaredPixels = 0;
        // At most this many pixels are ever decoded: more are scaled down
        // while decoding, or refused where the format cannot do that.
        qint64 maxDecodedPixels = 0;
        // The formats decoded; bytes of any other kind are no picture.
        unsigned formats = photoFormats;
    };

    // The most pixels any picture is decoded at: about 400 MB in memory,
    // the largest the media viewer shows.
    static constexpr qint64 largestDecodedPixels = 100'000'000;
    // A thumbnail or avatar is never decoded whole past this (about 64 MB):
    // the sender made it small, or the format scales while decoding.
    static constexpr qint64 smallDecodedPixels = 16'000'000;

    // A thumbnail of at most side×side: a larger header is refused, as a
    // peer's thumbnail is small by nature. PNG or JPEG only.
    static Limits thumbnail(int side);
    // An avatar covering side×side, from a photo of up to the largest size.
    static Limits avatar(int side);
    // A picture shown whole: scaled while decoding to at most `maxPixels`.
    static Limits whole(qint64 maxPixels);
    // The same limits over a file the user picked (`ownFileFormats`).
    static Limits ownFile(Limits limits);

    explicit BoundedImageReader(const Limits& limits);

    // Null when the bytes hold no picture or one past the limits;
    // errorString() then says which.
    QImage read(QIODevice* device, bool autoTransform = false);
    QImage readBytes(const QByteArray& bytes, bool autoTransform = false);
    QImage readFile(const QString& path, bool autoTransform = false);

    QString errorString() const { return m_error; }
    // The format of the last picture read ("png", "jpeg", "gif", "bmp"),
    // empty if none.
    QByteArray format() const { return m_format; }

    // Pictures whose header was read, in the whole process: what the caches
    // save shows here.
    static quint64 headersRead();

private:
    Limits m_limits;
    QString m_error;
    QByteArray m_format;
};
