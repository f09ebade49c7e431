#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

class QIODevice;
class QThreadPool;

// The one way a picture that came from outside (a peer's thumbnail or avatar,
// a received file, a server's photo, a file the user picks) becomes pixels.
// Only the few formats pictures are sent in are decoded, each told by its own
// signature and sized from its own header: bytes of any other kind (an icon
// file, a compressed drawing, whatever plugin is installed) are a file, not a
// picture, and no decoder ever sees them. A picture that claims more pixels
// than the limits allow is refused before anything is decoded; one larger
// than needed is scaled while it is decoded.
//
// Every decode runs under one budget, whatever the decoder does inside: PNG,
// JPEG and GIF are decoded by libpng, libjpeg-turbo and giflib directly,
// every byte they allocate counted (text chunks and colour profiles are
// skipped unread, a progressive JPEG's coefficient buffer is weighed from its
// frame header), and the work they do counted as it is done; past either
// bound the picture is refused. BMP, for the user's own
// files only, goes to Qt's handler, weighed whole from its header.
//
// Any thread but the GUI thread, which never waits for a decode: a read there
// is refused and counted. Callers on the GUI thread decode on pool() and take
// the picture back in a continuation. One reader per decode.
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
    // patient's photo, a received picture shown whole or sent on.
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
        // A header claiming more is refused.
        qint64 maxDeclaredPixels = largestDeclaredPixels;
        // At most this many pixels are ever made: more are scaled down while decoding.
        qint64 maxDecodedPixels = smallDecodedPixels;
        // The formats decoded; bytes of any other kind are no picture.
        unsigned formats = photoFormats;
    };

    // What one decode may hold at once, the pixels made included: past it,
    // it is refused.
    static constexpr qint64 decodeMemoryBudget = 56 * 1024 * 1024;
    // The work a decode may do is bounded by each decoder in its own units
    // (a JPEG's blocks visited, scan after scan, at most this many times each
    // block of its frame; a GIF's pixels inflated), so that a picture is shown
    // or refused alike on any machine: an ordinary camera's photo takes a few
    // passes over its blocks, one of two thousand scans takes thousands.
    static constexpr qint64 jpegPassesPerBlock = 24;
    // Processor time is a last guard only, far above what any picture within
    // the bounds takes (a camera's 20 megapixels: about half a second), so
    // that a slow machine or a sanitizer's build never refuses one for it.
    static constexpr qint64 lastGuardNanoseconds = 12'000'000'000;
    // No picture claiming more pixels is decoded at all: reading its rows
    // would take longer than a picture may, whatever size it is made.
    static constexpr qint64 largestDeclaredPixels = 100'000'000;
    // A PNG whose rows hold more bytes than this is refused from its header:
    // inflating them alone would take about a second (a gray picture of
    // 100 megapixels holds 100 MB, a colour one of 32 megapixels 128 MB).
    static constexpr qint64 largestPngDataBytes = 128 * 1024 * 1024;
    // A thumbnail is small by nature: a larger header is refused.
    static constexpr qint64 largestThumbnailPixels = 16'000'000;
    // The most pixels a picture is made at (about 48 MB): a camera's twelve
    // megapixels, what the media viewer shows.
    static constexpr qint64 largestDecodedPixels = 12'000'000;
    // A photo drawn small (a profile's, a patient's) is made at most this
    // large (about 16 MB) and scaled down from there.
    static constexpr qint64 smallDecodedPixels = 4'000'000;

    // A thumbnail of at most side×side: a larger header is refused, as a
    // peer's thumbnail is small by nature. PNG or JPEG only.
    static Limits thumbnail(int side);
    // An avatar covering side×side.
    static Limits avatar(int side);
    // A picture shown whole: scaled while decoding to at most `maxPixels`.
    static Limits whole(qint64 maxPixels);
    // The same limits over a file the user picked (`ownFileFormats`).
    static Limits ownFile(Limits limits);

    explicit BoundedImageReader(const Limits& limits);

    // Null when the bytes hold no picture, one past the limits or the
    // budget, or on the GUI thread; errorString() then says which.
    QImage read(QIODevice* device, bool autoTransform = false);
    QImage readBytes(const QByteArray& bytes, bool autoTransform = false);
    QImage readFile(const QString& path, bool autoTransform = false);

    QString errorString() const { return m_error; }
    // The format of the last picture read ("png", "jpeg", "gif", "bmp"),
    // empty if none.
    QByteArray format() const { return m_format; }

    // The pool the pictures of others decode on (peers' thumbnails and
    // avatars, servers' photos): two at a time, so the budget of one decode
    // bounds them all.
    static QThreadPool* pool();
    // The pool of the user's own work: a file she picks, the thumbnail of a
    // file she sends, the picture she opened in the viewer. Two at a time as
    // well, so none of it waits behind a peer's pictures however many come.
    static QThreadPool* ownPool();

    struct Read
    {
        QImage image;
        QByteArray format;
        QString error;
    };
    // A file read where a caller needs the picture before it goes on (a file
    // the user picks, a thumbnail made for a file sent): off the GUI thread in
    // place; on it, on ownPool() while the GUI thread waits turning its event
    // loop without the user's input, so the windows paint and the session
    // goes on, for no longer than one decode's budget.
    static Read readFileWaiting(const QString& path, const Limits& limits, bool autoTransform = false);

    // Pictures whose header was read, in the whole process: what the caches
    // save shows here.
    static quint64 headersRead();
    // Reads refused for being asked on the GUI thread, in the whole process.
    static quint64 guiThreadReads();

    // What a read cost, as the decoding thread measured it.
    struct Decode
    {
        QByteArray format; // empty when no decoder was reached
        bool guiThread = false;
        qint64 cpuNanoseconds = 0;
        // The most the decode held at once, as the budget counted it.
        qint64 peakBytes = 0;
        // The work the decoder counted, in its own units (a JPEG's blocks
        // visited while its scans are read, a GIF's pixels inflated).
        qint64 work = 0;
        QSize size; // of the picture made; empty when refused
        QString error;
    };
    // Told of every read, on the reading thread; for tests and measurements.
    // An empty function stops it.
    static void setDecodeObserver(std::function<void(const Decode&)> observer);

private:
    QImage decode(QIODevice* device, qint64 bytes, bool autoTransform, class DecodeBudget& budget);

    Limits m_limits;
    QString m_error;
    QByteArray m_format;
};
