// The part both media lists share: the fetch window, the classification of a
// file, the MIME patterns, the filters and the thumbnails.
#include "ui/models/BaseMediaFileListModel.h"

#include "core/connect/AttachmentManager.h"
#include "util/picture/PictureCache.h"

#include "EventLoopWait.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QSignalSpy>

#include <string>
#include <vector>

namespace kivo::test {
namespace {

using MediaType = kx::MediaFile::MediaType;

// A list of a fixed number of rows, whose last fetched row the test sets.
class FixedRowsModel : public BaseMediaFileListModel
{
public:
    explicit FixedRowsModel(int rows) : m_rows(rows) {}
    // A list has no children, so a valid parent gives 0 rows. QAbstractItemModelTester checks the
    // model against this flat shape.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : m_rows;
    }
    // Sets the base class's own field, which computeCacheStartEndRow() compares with the asked row
    // to choose between reading down and reading up.
    void fetched(int row) { m_lastFetchedRow = row; }
    // Counts the calls of resetCache(), so that a test can hold them against the modelReset
    // signals.
    int cacheResets = 0;

protected:
    void resetCache() override { ++cacheResets; }

private:
    int m_rows;
};

// Turns the two output parameters into one pair, so that a case compares both ends at once. They
// start at -1, which no case expects, so an end left unset shows up as a mismatch.
std::pair<int, int> window(const FixedRowsModel& model, int row)
{
    int start = -1;
    int end = -1;
    model.computeCacheStartEndRow(row, start, end);
    return {start, end};
}

TEST(MediaFileListModelBaseTest, TheWindowGoesTwentyRowsDownOrTwentyTwoUpToTheRow)
{
    // Both ends are inclusive and kept inside the list. Going down from row 100 of 105 would end
    // at 119 and is cut to 104, the last row. Going up from row 29 starts at 29 - 21 = 8, and from
    // row 5 at 0 instead of -16. A row equal to the last fetched one counts as going down: 30
    // gives 30 to 49. An empty list gives 0 and 0, not a negative end.
    const struct
    {
        int rows;
        int lastFetched; // -1: a fresh list
        int row;
        int start;
        int end;
    } cases[] = {
        {105, -1, 0, 0, 19},  {105, -1, 100, 100, 104}, {105, -1, 85, 85, 104}, {105, 30, 5, 0, 5},
        {105, 30, 29, 8, 29}, {105, 30, 31, 31, 50},    {105, 30, 30, 30, 49},  {0, -1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Each case takes a new model, so the last fetched row of one case cannot turn the
        // direction of the next.
        FixedRowsModel model(c.rows);
        model.fetched(c.lastFetched);
        EXPECT_EQ(window(model, c.row), std::make_pair(c.start, c.end))
            << c.rows << " rows, last " << c.lastFetched << ", row " << c.row;
    }
    EXPECT_EQ(BaseMediaFileListModel::cacheBatchSize(), 20);
    EXPECT_EQ(BaseMediaFileListModel::cacheSize(), 40);
}

TEST(MediaFileListModelBaseTest, FilesAreClassifiedByTheirMimeTypeAndForWordByTheirName)
{
    // The match keeps the case: IMAGE/PNG is unrecognised, and for application/msword a name
    // ending in .rtf gives Rtf while .RTF gives Word. It is not tied to the start of the type, as
    // x-image/y is still an image, and bare words such as docx or 3gp count too. A parameter after
    // text/plain makes the type unrecognised.
    const struct
    {
        const char* mime;
        const char* name;
        MediaFileType type;
    } cases[] = {
        {"image/png", "a.png", MediaFileType::Image},
        {"IMAGE/PNG", "a.png", MediaFileType::Unrecognised},
        {"x-image/y", "", MediaFileType::Image},
        {"audio/mpeg", "", MediaFileType::Audio},
        {"video/quicktime", "", MediaFileType::Video},
        {"text/plain", "", MediaFileType::Text},
        {"text/plain; charset=utf-8", "", MediaFileType::Unrecognised},
        {"application/msword", "a.rtf", MediaFileType::Rtf},
        {"application/msword", "A.RTF", MediaFileType::Word},
        {"text/rtf", "", MediaFileType::Rtf},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "", MediaFileType::Word},
        {"docx", "", MediaFileType::Word},
        {"xls", "", MediaFileType::Excel},
        {"application/vnd.ms-excel", "", MediaFileType::Excel},
        {"pdf", "", MediaFileType::Pdf},
        {"application/x-pdf", "", MediaFileType::Pdf},
        {"application/octet-stream", "", MediaFileType::OctetStream},
        {"application/zip", "", MediaFileType::Zip},
        {"mp4", "", MediaFileType::Video},
        {"3gp", "", MediaFileType::Video},
        {"application/vnd.ms-powerpoint", "", MediaFileType::PowerPoint},
        {"", "", MediaFileType::Unrecognised},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BaseMediaFileListModel::mediaFileType(QString::fromUtf8(c.mime), QString::fromUtf8(c.name)),
                  c.type)
            << c.mime << " " << c.name;
    }
}

TEST(MediaFileListModelBaseTest, EachCategorySelectsItsMimePatterns)
{
    using Patterns = std::vector<std::string>;
    // An empty list of patterns means no restriction by type, which is what None, All and a value
    // without patterns of its own all give.
    EXPECT_EQ(BaseMediaFileListModel::mimeTypeToPatterns(MediaType::None), Patterns{});
    EXPECT_EQ(BaseMediaFileListModel::mimeTypeToPatterns(MediaType::All), Patterns{});
    EXPECT_EQ(BaseMediaFileListModel::mimeTypeToPatterns(static_cast<MediaType>(7)), Patterns{});
    // The percent sign is the wildcard of SQL LIKE. Patterns such as %xls% also catch files whose
    // stored type is just "xls". The extra parentheses keep the commas inside the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(BaseMediaFileListModel::mimeTypeToPatterns(MediaType::Document),
              (Patterns{"text/%", "application/%", "%rtf", "%xls%", "%txt", "%doc%"}));
    EXPECT_EQ(BaseMediaFileListModel::mimeTypeToPatterns(MediaType::Image), Patterns{"image/%"});
    EXPECT_EQ(BaseMediaFileListModel::mimeTypeToPatterns(MediaType::Audio), Patterns{"audio/%"});
    EXPECT_EQ(BaseMediaFileListModel::mimeTypeToPatterns(MediaType::Video),
              (Patterns{"video/%", "%.mp4", "%3gp"}));
}

// A filter set to the value it has does not reset the list; a new value
// resets it once, forgetting the cached rows, and data() serves nothing.
TEST(MediaFileListModelBaseTest, OnlyAChangedFilterResetsTheList)
{
    FixedRowsModel model(3);
    // Stays attached for the whole test, so the model is also checked during each reset, and an
    // inconsistency ends the run at once.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    // These are the values a new list starts with, so none of the three calls may reset it.
    model.setMediaType(MediaType::None);
    model.setSearchFilter(QString());
    model.setArchivedFilter(false);
    EXPECT_EQ(resets.count(), 0);

    model.setMediaType(MediaType::Image);
    EXPECT_EQ(resets.count(), 1);
    model.setMediaType(MediaType::Image);
    model.setSearchFilter(QStringLiteral("scan"));
    EXPECT_EQ(resets.count(), 2);
    model.setSearchFilter(QStringLiteral("scan"));
    // Only the case differs from the filter before, and that is enough for a third reset.
    model.setSearchFilter(QStringLiteral("Scan"));
    EXPECT_EQ(resets.count(), 3) << "the comparison keeps the case";
    model.setArchivedFilter(true);
    model.setArchivedFilter(true);
    EXPECT_EQ(resets.count(), 4);
    // One cache reset for each of the four model resets: a reset that kept the cache would go on
    // serving rows of the old filter.
    EXPECT_EQ(model.cacheResets, 4);

    for (const int role : {int(Qt::DisplayRole), int(Qt::DecorationRole), int(Qt::UserRole)})
        EXPECT_FALSE(model.data(model.index(1), role).isValid()) << role;
}

// Makes the picture in memory, so that the tests need no image file and can choose the
// proportions. The buffer has to be open for writing before save() can use it.
QByteArray base64Png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64();
}

// A row's thumbnail: none while it is decoded off the GUI thread, then the
// picture, asked again once the cache tells it has it.
QPixmap thumbnailOnceDecoded(const std::string& base64)
{
    // The first request only starts the decoding, so each picture passed in must be new to the
    // cache.
    const QPixmap first = BaseMediaFileListModel::thumbnailFromBase64(base64);
    if (base64.empty())
        return first;
    EXPECT_TRUE(first.isNull()) << "decoded before it was asked for";
    // Asks the cache itself with the same bytes and size, to learn the key that decoded() will
    // carry and whether the work is still going on.
    const PictureCache::Picture asked =
        PictureCache::thumbnail(QByteArray::fromStdString(base64), BaseMediaFileListModel::thumbnailSize());
    // If decoding has already finished there may be no signal left to wait for, so the wait below
    // then ends at once.
    bool told = !asked.pending;
    // Its end disconnects the lambda, which holds references to locals of this function.
    QObject receiver;
    QObject::connect(PictureCache::instance(), &PictureCache::decoded, &receiver,
                     [&](const QByteArray& key) { told = told || key == asked.key; });
    EXPECT_TRUE(processEventsUntil([&] { return told; }));
    return BaseMediaFileListModel::thumbnailFromBase64(base64);
}

TEST(MediaFileListModelBaseTest, ThumbnailsFitFiftyPixelsAndGarbageGivesNone)
{
    // Pictures left by earlier tests would be served at once and break the helper's check that the
    // first request gives nothing.
    PictureCache::clear();
    EXPECT_EQ(thumbnailOnceDecoded(base64Png(200, 100).toStdString()).size(), QSize(50, 25));
    // Small pictures are scaled up as well: 20 by 10 grows by 2.5 to 50 by 25, keeping its
    // proportions.
    EXPECT_EQ(thumbnailOnceDecoded(base64Png(20, 10).toStdString()).size(), QSize(50, 25));
    EXPECT_TRUE(thumbnailOnceDecoded("").isNull());
    // Valid base64 that holds no picture, followed by text that is not base64 at all. Failed
    // decoding must be reported as finished too, or the helper would wait in vain.
    EXPECT_TRUE(thumbnailOnceDecoded(QByteArray("no picture").toBase64().toStdString()).isNull());
    EXPECT_TRUE(thumbnailOnceDecoded("%%%").isNull());

    // The desktop's icon of the type, at the thumbnail size.
    QString askedFor;
    // The provider is shared by the whole process and holds a reference to askedFor, so it is
    // taken out again right after the one call that needs it.
    core::connect::AttachmentManager::setSystemIconProvider([&askedFor](const QFileInfo& file) {
        askedFor = file.suffix();
        QPixmap icon(64, 64);
        icon.fill(Qt::red);
        return QIcon(icon);
    });
    const QPixmap icon = BaseMediaFileListModel::thumbnailFromFilename("scan.pdf");
    core::connect::AttachmentManager::setSystemIconProvider({});
    EXPECT_EQ(askedFor, QStringLiteral("pdf"));
    // The provider's icon is 64 pixels wide and high, so 50 shows that it was scaled down.
    EXPECT_EQ(icon.size(), QSize(50, 50));
    EXPECT_EQ(icon.toImage().pixelColor(25, 25), QColor(Qt::red));
}

TEST(MediaFileListModelBaseTest, BuiltInIconsExistForDocumentsAudioAndTheUnknownOnly)
{
    const struct
    {
        const char* mime;
        const char* name;
        bool hasIcon;
    } cases[] = {
        {"text/plain", "a.txt", true},
        {"application/pdf", "a.pdf", true},
        {"application/vnd.ms-powerpoint", "a.ppt", true},
        {"xls", "a.xls", true},
        {"application/msword", "a.rtf", true},
        {"doc", "a.doc", true},
        {"audio/ogg", "a.ogg", true},
        {"chemical/x-pdb", "a.pdb", true},
        {"video/mp4", "a.mp4", false},
        {"image/png", "a.png", false},
        {"application/zip", "a.zip", false},
        {"application/octet-stream", "a.bin", false},
    };
    // A copy of a pixmap keeps its cache key until it is changed or replaced. Comparing keys
    // therefore tells whether defaultThumbnail() touched its output, without looking at pixels.
    const QPixmap marker(7, 7);
    for (const auto& c : cases) {
        QPixmap out = marker;
        // An unknown type such as chemical/x-pdb gets an icon and true. Video, image, zip and
        // octet-stream give false, and the caller's pixmap must then stay untouched.
        EXPECT_EQ(BaseMediaFileListModel::defaultThumbnail(c.mime, c.name, out), c.hasIcon) << c.mime;
        if (c.hasIcon) {
            EXPECT_FALSE(out.isNull()) << c.mime << ": the icon is in the resources";
            EXPECT_NE(out.cacheKey(), marker.cacheKey()) << c.mime;
        } else {
            EXPECT_EQ(out.cacheKey(), marker.cacheKey()) << c.mime << ": left as it was";
        }
    }
}

} // namespace
} // namespace kivo::test
