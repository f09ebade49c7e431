/*
 * Holds what media file lists share: the filters, the window of rows to fetch at once, and the
 * sorting of files into types with their pictures. A changed filter goes through reset(), which
 * drops the count and the cached rows and makes the views ask again. computeCacheStartEndRow then
 * picks the rows to load around the one asked for. For a row's picture, defaultThumbnail builds on
 * mediaFileType, while two other helpers use embedded image data or the file name's icon.
 */
#include "ui/models/BaseMediaFileListModel.h"

#include "core/connect/AttachmentManager.h"
#include "qslog/QsLog.h"
#include "ui/models/UiModelsResources.h"
#include "util/DateTimeUtil.h"
#include "util/picture/PictureCache.h"

#include <QByteArray>
#include <QIcon>

#include <algorithm>
#include <utility>

// Wall clock time, so waiting for the database counts in a measurement and not just processor
// time.
double get_benchmark_time()
{
    return get_wall_time();
}

BaseMediaFileListModel::BaseMediaFileListModel(QObject* parent) : QAbstractListModel(parent) {}

QVariant BaseMediaFileListModel::data(const QModelIndex&, int) const
{
    return QVariant();
}

void BaseMediaFileListModel::setMediaType(MediaType mediaType)
{
    // A model reset costs the views their selection and makes them read everything again, so an
    // unchanged value must not cause one. The other two setters do the same.
    if (mediaType == m_mediaType)
        return;
    m_mediaType = mediaType;
    reset();
}

void BaseMediaFileListModel::setSearchFilter(const QString& text)
{
    if (text == m_searchFilter)
        return;
    m_searchFilter = text;
    reset();
}

void BaseMediaFileListModel::setArchivedFilter(bool archived)
{
    if (archived == m_archivedFilter)
        return;
    m_archivedFilter = archived;
    reset();
}

void BaseMediaFileListModel::reset()
{
    // No real count is -1, so a list that was counted and found empty stays distinct from one not
    // counted yet.
    m_rowCount = -1;
    // With -1 the test for scrolling up in computeCacheStartEndRow fails for any row, so the first
    // window after a reset runs downwards.
    m_lastFetchedRow = -1;
    // The cached rows were read under the old filter and would show the wrong files.
    resetCache();
    beginResetModel();
    endResetModel();
}

void BaseMediaFileListModel::logCountTimes(const QueryTimes& times, double elapsed)
{
    QLOG_INFO() << "rowCount() Total time:" << times.seconds << "s,"
                << "avg:" << times.average() << "s,"
                << "invocation count:" << times.invocations << "time:" << elapsed << "s";
}

void BaseMediaFileListModel::logFetchTimes(const QueryTimes& times)
{
    QLOG_INFO() << "rowData() Total time:" << times.seconds << "s,"
                << "avg:" << times.average() << "s,"
                << "invocation count:" << times.invocations;
}

// Both ends are inclusive. With 100 rows, asking for row 30 while moving down gives 30 to 49; with
// 40 rows it ends at 39. If the last fetched row was 50, the same row gives 9 to 30. Asking for
// the same row again counts as moving down.
void BaseMediaFileListModel::computeCacheStartEndRow(int row, int& start, int& end) const
{
    const int count = rowCount(QModelIndex());
    start = row;
    // In an empty list count - 1 is -1; the outer max keeps the end from going negative.
    end = std::max(std::min(row + 19, count - 1), 0);
    // Scrolling up: the window ends with the row, so the rows above it come
    // with it.
    if (m_lastFetchedRow > row) {
        end = row;
        // Near the top the window is cut off: row 5 gives 0 to 5.
        start = std::max(row - 21, 0);
    }
}

const std::vector<std::string>& BaseMediaFileListModel::mimeTypeToPatterns(MediaType mediaType)
{
    // The answer for types without patterns. All the lists are static because they are returned by
    // reference, which stays valid after the call.
    static const std::vector<std::string> none;
    // "application/%" takes in archives and byte streams too: the documents
    // category has always listed them.
    static const std::vector<std::string> documents{"text/%", "application/%", "%rtf",
                                                    "%xls%",  "%txt",          "%doc%"};
    static const std::vector<std::string> images{"image/%"};
    static const std::vector<std::string> audio{"audio/%"};
    static const std::vector<std::string> video{"video/%", "%.mp4", "%3gp"};
    switch (mediaType) {
    case MediaType::Document:
        return documents;
    case MediaType::Image:
        return images;
    case MediaType::Audio:
        return audio;
    case MediaType::Video:
        return video;
    default:
        return none;
    }
}

// The broad tests come first, so the exact table only sees what is neither picture, sound nor
// video by its MIME type. The file name matters for application/msword alone.
MediaFileType BaseMediaFileListModel::mediaFileType(const QString& mime, const QString& fileName)
{
    // Anywhere in the text and case-sensitive, as stored rows have always
    // been classified ("x-image/y" is a picture, "IMAGE/PNG" is not).
    if (mime.contains(QLatin1String("image/")))
        return MediaFileType::Image;
    if (mime.contains(QLatin1String("audio/")))
        return MediaFileType::Audio;
    if (mime.contains(QLatin1String("video/")))
        return MediaFileType::Video;

    // Exact texts; bare extensions stand beside the MIME types, as older rows
    // hold one in the MIME column.
    static const std::pair<const char*, MediaFileType> exact[] = {
        {"rtf", MediaFileType::Rtf},
        {"text/rtf", MediaFileType::Rtf},
        {"application/vnd.msword", MediaFileType::Word},
        {"application/vnd.ms-office", MediaFileType::Word},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", MediaFileType::Word},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", MediaFileType::Excel},
        {"doc", MediaFileType::Word},
        {"docx", MediaFileType::Word},
        {"text/plain", MediaFileType::Text},
        {"txt", MediaFileType::Text},
        {"application/txt", MediaFileType::Text},
        {"application/msexcel", MediaFileType::Excel},
        {"xls", MediaFileType::Excel},
        {"xlsx", MediaFileType::Excel},
        {"application/vnd.ms-excel", MediaFileType::Excel},
        {"application/pdf", MediaFileType::Pdf},
        {"pdf", MediaFileType::Pdf},
        {"application/x-pdf", MediaFileType::Pdf},
        {"application/octet-stream", MediaFileType::OctetStream},
        {"application/zip", MediaFileType::Zip},
        {"mp4", MediaFileType::Video},
        {"3gp", MediaFileType::Video},
        {"application/vnd.ms-powerpoint", MediaFileType::PowerPoint},
    };
    // Word files and RTF files have both been sent as application/msword.
    if (mime == QLatin1String("application/msword"))
        return fileName.endsWith(QLatin1String(".rtf")) ? MediaFileType::Rtf : MediaFileType::Word;
    // The whole text has to be equal: "text/plain; charset=utf-8" matches no entry and ends as
    // Unrecognised.
    for (const auto& [text, type] : exact) {
        if (mime == QLatin1String(text))
            return type;
    }
    return MediaFileType::Unrecognised;
}

QPixmap BaseMediaFileListModel::thumbnailFromBase64(const std::string& base64)
{
    // No data gives a null pixmap, and so does a null image from the cache. Callers must be ready
    // to paint a row without a picture.
    if (base64.empty())
        return QPixmap();
    // Every paint of a row asks again: the cache decodes each text once, off
    // the GUI thread, and tells when it has (the browser paints again then).
    return QPixmap::fromImage(
        PictureCache::thumbnail(QByteArray::fromStdString(base64), thumbnailSize()).image);
}

QPixmap BaseMediaFileListModel::thumbnailFromFilename(const std::string& fileName)
{
    const QIcon icon = core::connect::AttachmentManager::iconForPath(QString::fromStdString(fileName));
    // QIcon may return a pixmap smaller than asked for, so the size is an upper bound, not a
    // promise.
    return icon.pixmap(thumbnailSize(), thumbnailSize(), QIcon::Normal, QIcon::Off);
}

// Writes out only when it returns true; on false the caller's pixmap is untouched and the picture
// has to come from elsewhere. True means that an icon was chosen for the type, not that it loaded.
bool BaseMediaFileListModel::defaultThumbnail(const std::string& mime, const std::string& fileName,
                                              QPixmap& out)
{
    const char* icon = nullptr;
    // The switch has no default label, so a compiler can warn when a new type is not handled here.
    switch (mediaFileType(QString::fromStdString(mime), QString::fromStdString(fileName))) {
    case MediaFileType::Text:
        icon = "://gfx/mainwindow/mediafiles/ic_received_txt_file_custom.png";
        break;
    case MediaFileType::Pdf:
        icon = "://gfx/mainwindow/mediafiles/ic_received_pdf_file_custom.png";
        break;
    case MediaFileType::PowerPoint:
        icon = "://gfx/mainwindow/mediafiles/ic_received_ppt_file_custom.png";
        break;
    case MediaFileType::Excel:
        icon = "://gfx/mainwindow/mediafiles/ic_received_xls_file_custom.png";
        break;
    case MediaFileType::Rtf:
        icon = "://gfx/mainwindow/mediafiles/ic_received_rtf_file_custom.png";
        break;
    case MediaFileType::Word:
        icon = "://gfx/mainwindow/mediafiles/ic_received_doc_file_custom.png";
        break;
    case MediaFileType::Audio:
        icon = "://gfx/mainwindow/mediafiles/ic_received_audio_file_custom.png";
        break;
    case MediaFileType::Unrecognised:
        icon = "://gfx/mainwindow/mediafiles/ic_received_unsupported_file_custom.png";
        break;
    // These types have no fixed icon here.
    case MediaFileType::OctetStream:
    case MediaFileType::Zip:
    case MediaFileType::Image:
    case MediaFileType::Video:
        return false;
    }
    // Catches a value that none of the cases names.
    if (!icon)
        return false;
    // The icons are compiled-in resources and must be registered before the path is opened, or the
    // pixmap would be null.
    UiModelsResources::ensureRegistered();
    out = QPixmap(QString::fromLatin1(icon));
    return true;
}
