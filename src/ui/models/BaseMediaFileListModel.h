#pragma once

#include "duvoz/duvoz/model/KxMediaFile.h"

#include <QAbstractListModel>
#include <QPixmap>
#include <QString>

#include <string>
#include <vector>

// What the media browser makes of a file: its viewers and the fax check go by
// it. The values are kept in the browser's descriptions of the selected item,
// so they never change.
enum class MediaFileType : int {
    Unrecognised = 0,
    Text = 1,
    Pdf = 2,
    PowerPoint = 3,
    Excel = 4,
    Rtf = 5,
    Word = 6,
    OctetStream = 7,
    Zip = 8,
    Image = 9,
    Audio = 10,
    Video = 11,
};

// Seconds on a steady clock, with which the media lists time their queries.
double get_benchmark_time();

// The common part of the media browser's two lists, the chat attachments and
// the uploads: the filters both share, the window of rows a list reads when
// the view asks for a row it does not hold, and the thumbnails of the rows.
//
// The lists serve nothing through data(): the browser's delegates take each
// row's record from the concrete model's entry(row) and paint it. A list
// counts its rows once per reset and reads them a window at a time into a
// cache of cacheSize() rows, so a large table is never read whole; it resets
// on every filter change and on every change of its rows it hears of.
//
// GUI thread only.
class BaseMediaFileListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    using MediaType = kx::MediaFile::MediaType;

    explicit BaseMediaFileListModel(QObject* parent = nullptr);

    // Always an invalid value: see the class comment.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    MediaType mediaType() const { return m_mediaType; }
    QString searchFilter() const { return m_searchFilter; }
    bool archivedFilter() const { return m_archivedFilter; }
    // Each resets the list only when the value changes.
    void setMediaType(MediaType mediaType);
    // Compared exactly, case included.
    void setSearchFilter(const QString& text);
    // True: archived items only; false: those that are not archived.
    void setArchivedFilter(bool archived);

    // Forgets the count, the last fetched row and the cached rows, and tells
    // the views.
    void reset();

    // The rows a fetch for the missing `row` reads, start to end inclusive:
    // at most 20 from the row downward, or, when the view has moved upward
    // since the last fetch, at most 22 ending with it. May run the count.
    void computeCacheStartEndRow(int row, int& start, int& end) const;

    // The SQL LIKE patterns over the MIME type that a category selects, in
    // order; none for None, All and any unknown value (no MIME condition).
    static const std::vector<std::string>& mimeTypeToPatterns(MediaType mediaType);
    // The kind of a file by its MIME type (or a bare extension stored in its
    // place) and, for one MIME type, its name.
    static MediaFileType mediaFileType(const QString& mime, const QString& fileName);

    // A Base64 picture scaled to fit the thumbnail square, decoded once per
    // text off the GUI thread (PictureCache); null when the text is empty,
    // holds no picture or one past the thumbnail bounds, and while it is
    // being decoded (PictureCache::decoded tells when it is).
    static QPixmap thumbnailFromBase64(const std::string& base64);
    // The desktop's icon for the file's type, at the thumbnail size.
    static QPixmap thumbnailFromFilename(const std::string& fileName);
    // The built-in icon of the file's kind into `out`; false, `out` as it
    // was, for the kinds that have none (pictures, videos, archives, bytes).
    static bool defaultThumbnail(const std::string& mime, const std::string& fileName, QPixmap& out);

    static int thumbnailSize() { return 50; }
    static int cacheBatchSize() { return 20; }
    static int cacheSize() { return 40; }

protected:
    // The durations of one kind of query of a list class, summed, so that a
    // slow list shows in the log.
    struct QueryTimes
    {
        int invocations = 0;
        double seconds = 0;

        void add(double elapsed)
        {
            ++invocations;
            seconds += elapsed;
        }
        double average() const { return seconds / (invocations < 1 ? 1 : invocations); }
    };
    // "rowCount() Total time: …" and "rowData() Total time: …" at INFO.
    static void logCountTimes(const QueryTimes& times, double elapsed);
    static void logFetchTimes(const QueryTimes& times);

    // Empties the concrete model's row cache.
    virtual void resetCache() = 0;

    bool m_archivedFilter = false;
    QString m_searchFilter;
    MediaType m_mediaType = MediaType::None;
    mutable int m_rowCount = -1;       // -1: not counted since the last reset
    mutable int m_lastFetchedRow = -1; // the row whose miss caused the last fetch
};
