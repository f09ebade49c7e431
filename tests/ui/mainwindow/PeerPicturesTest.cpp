// Every way a peer's or a server's bytes become a picture on the screen,
// through its real caller: fed a small picture in every format an installed
// image plugin reads and two bombs, only the formats pictures are sent in are
// shown, everything else stays a file, its icon or the default picture; fed
// the hostile pictures (text chunks inflated before any pixel, a progressive
// JPEG's coefficients, a gray PNG past every bound, a GIF's huge screen and
// thousands of frames), each decode stays within 64 MB and a second of
// processor time, and the GUI thread never decodes.
#include "ContactsFixture.h"
#include "HostilePictures.h"
#include "LogCapture.h"
#include "PeakMemory.h"
#include "PictureSamples.h"

#include "core/connect/AttachmentManager.h"
#include "gui/connect/models/AvatarProvider.h"
#include "models/ChatMessage.h"
#include "models/ChatMessageAttachment.h"
#include "ui/mainwindow/chat/ChatPageHtml.h"
#include "ui/mainwindow/chat/ChatPrinter.h"
#include "ui/mainwindow/media/viewers/ImageMediaFileViewer.h"
#include "ui/models/BaseMediaFileListModel.h"
#include "util/picture/BoundedImageReader.h"
#include "util/platform/Sanitizers.h"
#include "util/picture/PictureCache.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <vector>

namespace kivo::test {
namespace {

using core::connect::AttachmentManager;
using core::connect::ChatMessage;
using core::connect::ChatMessageAttachmentSharedPtr;

constexpr qint64 MB = 1024 * 1024;
constexpr const char* outOfTimeError = "Decoding the picture would take longer than a picture may";

#if defined(KIVO_ADDRESS_SANITIZER) || defined(KIVO_THREAD_SANITIZER)
// A sanitizer's build runs the program's own loops many times slower, and its
// shadow memory grows with every page a decode touches: the budget's own count
// of what a decode holds stays the bound there.
constexpr qint64 mostDecodeNanoseconds = BoundedImageReader::lastGuardNanoseconds;
constexpr qint64 mostGrowth = 4 * 64 * MB;
#else
constexpr qint64 mostDecodeNanoseconds = 1'000'000'000;
constexpr qint64 mostGrowth = 64 * MB;
#endif

QImage pictureOf(const QPixmap& pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// Alice signed in to the test service, with an avatar provider over her web
// client: what it serves is what a peer or the service sent.
class PeerPicturesTest : public ContactsTest
{
protected:
    void SetUp() override
    {
        ContactsTest::SetUp();
        PictureCache::clear();
        provider = std::make_unique<AvatarProvider>(client.get());
        provider->setDelayedLoadTiming(20, 100);
        QObject::connect(provider.get(), &AvatarProvider::avatarAvailable,
                         [this](const QString& kivoId) { available << kivoId; });
        QObject::connect(PictureCache::instance(), &PictureCache::decoded, &receiver,
                         [this](const QByteArray& key) { decoded << key; });
        BoundedImageReader::setDecodeObserver([this](const BoundedImageReader::Decode& decode) {
            QMutexLocker locker(&reportsMutex);
            reports.push_back(decode);
        });
    }

    void TearDown() override
    {
        BoundedImageReader::setDecodeObserver({});
        viewer.reset();
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
        ASSERT_TRUE(BoundedImageReader::pool()->waitForDone(60000));
        provider.reset();
        ContactsTest::TearDown();
    }

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    std::vector<BoundedImageReader::Decode> takeReports()
    {
        QMutexLocker locker(&reportsMutex);
        return std::exchange(reports, {});
    }

    // The picture the cache gives, asked on the GUI thread until its decode has ended.
    PictureCache::Picture whenDecoded(const std::function<PictureCache::Picture()>& ask)
    {
        PictureCache::Picture picture = ask();
        if (picture.pending) {
            // Told since this way began: the same bytes may have been decoded before.
            EXPECT_TRUE(waitFor([&] { return decoded.mid(decodedBefore).contains(picture.key); }));
            picture = ask();
        }
        EXPECT_FALSE(picture.pending);
        return picture;
    }

    static ChatMessageAttachmentSharedPtr attachment(const QByteArray& bytes, int id)
    {
        auto a = ChatMessageAttachmentSharedPtr::create();
        a->id = static_cast<unsigned int>(id);
        a->uuid = QStringLiteral("peer-%1").arg(id);
        a->url = QStringLiteral("files/%1").arg(id);
        a->fileName = QStringLiteral("scan.png");
        a->thumbnail = QString::fromLatin1(bytes.toBase64());
        return a;
    }

    // The chat page: the thumbnail's picture once decoded, or the file's icon as for no thumbnail.
    bool chatPageShows(const QByteArray& bytes)
    {
        const int id = ++serial;
        const ChatMessageAttachmentSharedPtr sent = attachment(bytes, id);
        const QString page = ChatPageHtml::attachmentToHtml(sent, QStringLiteral("m"));
        if (page.contains(QLatin1String("data-thumbnail=")))
            whenDecoded([&] {
                return PictureCache::thumbnail(sent->thumbnail.toLatin1(),
                                               ChatPageHtml::attachmentThumbnailSide);
            });
        return ChatPageHtml::attachmentToHtml(sent, QStringLiteral("m")) !=
               ChatPageHtml::attachmentToHtml(attachment(QByteArray(), id), QStringLiteral("m"));
    }

    bool printedConversationShows(const QByteArray& bytes)
    {
        ChatMessage message;
        message.type = ChatMessage::NormalType;
        message.text = QStringLiteral("Scan attached");
        message.fromUserId = QStringLiteral("u200");
        message.metadata.uuid = QStringLiteral("print-%1").arg(++serial);
        const ChatMessageAttachmentSharedPtr a = attachment(bytes, serial);
        message.addAttachment(a);
        ChatPrinter printer;
        bool arrived = false;
        QObject::connect(&printer, &ChatPrinter::thumbnailsArrived, [&] { arrived = true; });
        printer.conversationToHtml(QStringLiteral("Ward"), QStringLiteral("Alice"), QStringLiteral("Bob"), {&message});
        if (printer.waitsForThumbnails())
            EXPECT_TRUE(waitFor([&] { return arrived; }));
        const QVariant picture =
            printer.document().resource(QTextDocument::ImageResource, QUrl(QStringLiteral("thumb://") + a->url));
        return !picture.value<QImage>().isNull();
    }

    bool mediaListShows(const QByteArray& bytes)
    {
        const std::string base64 = bytes.toBase64().toStdString();
        if (BaseMediaFileListModel::thumbnailFromBase64(base64).isNull())
            whenDecoded([&] {
                return PictureCache::thumbnail(QByteArray::fromStdString(base64),
                                               BaseMediaFileListModel::thumbnailSize());
            });
        return !BaseMediaFileListModel::thumbnailFromBase64(base64).isNull();
    }

    // As a patient record's photo data: the file's bytes, drawn once decoded.
    bool patientPhotoShows(const QByteArray& bytes)
    {
        const std::string data = bytes.toStdString();
        QImage shown = pictureOf(AvatarProvider::patientAvatarFromData(data, 62));
        bool later = false;
        QObject context;
        AvatarProvider::whenPatientAvatarDecoded(data, 62, &context, [&](const QPixmap& photo) {
            shown = pictureOf(photo);
            later = true;
        });
        // Nothing is kept from before: the photo is being decoded.
        EXPECT_TRUE(waitFor([&] { return later; }));
        return shown != pictureOf(AvatarProvider::patientAvatarFromData(std::string(), 62));
    }

    // A photo the server sent as bytes: none until decoded.
    bool serverPhotoShows(const QByteArray& bytes)
    {
        const std::string data = bytes.toStdString();
        EXPECT_TRUE(AvatarProvider::avatarFromBinary(data).isNull()) << "decoded on the GUI thread";
        EXPECT_TRUE(waitFor([&] { return decoded.size() > decodedBefore; }));
        return !AvatarProvider::avatarFromBinary(data).isNull();
    }

    // A colleague's avatar as the service serves it: downloaded and decoded
    // once, then either announced and shown on the chat page, or looked at
    // again and marked broken.
    bool downloadedAvatarShows(const QByteArray& bytes)
    {
        // Ends in a letter: no id is the start of another.
        const QString kivoId = QStringLiteral("p%1z").arg(++serial);
        const QString url = QStringLiteral("/avatars/%1.bin").arg(kivoId);
        KivoUser u;
        u.kivoId = kivoId;
        u.email = kivoId + QStringLiteral("@example.test");
        u.firstName = kivoId;
        u.accountStatus = KivoUser::Active;
        u.avatarUrl = url;
        EXPECT_TRUE(KivoUserDao::insertOrUpdate(u, db()));
        service.withState([&](ServiceState& state) { state.storePublicFile(url, bytes); });
        const QPixmap unknown = provider->avatar(kivoId, QSqlDatabase());
        EXPECT_TRUE(provider->isDefaultAvatar(unknown));
        const QString broken = QStringLiteral("kivo id: \"%1\"").arg(kivoId);
        const auto markedBroken = [&] {
            for (const CapturedLine& line : LogCapture::instance().lines())
                if (line.text.contains(QLatin1String("marking as broken")) && line.text.contains(broken))
                    return true;
            return false;
        };
        const auto announced = [&] { return available.count(kivoId); };
        EXPECT_TRUE(waitFor([&] { return announced() >= 1 || markedBroken(); }));
        if (announced() == 0)
            return false;
        // Announced once decoded, the picture is kept: asked for, it is shown
        // at once, never decoded again, and so on the chat page as a picture of its own.
        const QPixmap shown = provider->avatar(kivoId, QSqlDatabase());
        EXPECT_FALSE(provider->isDefaultAvatar(shown));
        EXPECT_TRUE(ChatPageHtml::avatarSource(shown).startsWith(QLatin1String("data:image/png;base64,")));
        return !provider->isDefaultAvatar(shown);
    }

    bool viewerShows(const QByteArray& bytes)
    {
        viewer = std::make_unique<ImageMediaFileViewer>();
        viewer->resize(400, 300);
        viewer->show();
        viewer->setFilePath(write(QStringLiteral("viewed-%1").arg(++serial), bytes));
        viewer->loadImageAsync();
        QLabel* label = viewer->imageLabel();
        EXPECT_TRUE(waitFor([&] {
            return label->text() == QStringLiteral("This image cannot be loaded") ||
                   !label->pixmap(Qt::ReturnByValue).isNull();
        }));
        return !viewer->originalImage().isNull();
    }

    // A received file uploaded from the Media Files page: the thumbnail sent with it.
    bool uploadThumbnailShows(const QByteArray& bytes)
    {
        const QString path = write(QStringLiteral("upload-%1").arg(++serial), bytes);
        return !AttachmentManager::maybeCreateThumbnail(QFileInfo(path),
                                                        AttachmentManager::FileOrigin::Received)
                    .isEmpty();
    }

    // The user's own file attached: its preview, and the thumbnail sent with it.
    bool ownFilePreviewShows(const QByteArray& bytes)
    {
        const QString path = write(QStringLiteral("own-%1").arg(++serial), bytes);
        return !AttachmentManager::maybeCreateThumbnail(path, 74).isNull();
    }

    struct Way
    {
        const char* name;
        QList<QByteArray> formats;
        qint64 maxDeclaredPixels;
        std::function<bool(const QByteArray&)> shows;
    };

    std::vector<Way> ways()
    {
        const QList<QByteArray> thumbnails{"png", "jpeg"};
        const QList<QByteArray> photos{"png", "jpeg", "gif"};
        const qint64 thumbnail = BoundedImageReader::largestThumbnailPixels;
        const qint64 photo = BoundedImageReader::largestDeclaredPixels;
        return {
            {"a chat attachment's thumbnail on the chat page", thumbnails, thumbnail,
             [this](const QByteArray& b) { return chatPageShows(b); }},
            {"a chat attachment's thumbnail printed", thumbnails, thumbnail,
             [this](const QByteArray& b) { return printedConversationShows(b); }},
            {"a thumbnail in the media files list", thumbnails, thumbnail,
             [this](const QByteArray& b) { return mediaListShows(b); }},
            {"a colleague's downloaded avatar", photos, photo,
             [this](const QByteArray& b) { return downloadedAvatarShows(b); }},
            {"a patient's photo from the server", photos, photo,
             [this](const QByteArray& b) { return patientPhotoShows(b); }},
            {"a photo the server sent as bytes", photos, photo,
             [this](const QByteArray& b) { return serverPhotoShows(b); }},
            {"a received picture in the media viewer", photos, photo,
             [this](const QByteArray& b) { return viewerShows(b); }},
            {"the thumbnail of a received file uploaded to the archive", photos, photo,
             [this](const QByteArray& b) { return uploadThumbnailShows(b); }},
        };
    }

    // Runs one way over the bytes afresh (nothing kept from before).
    bool fresh(const Way& way, const QByteArray& bytes)
    {
        PictureCache::clear();
        takeReports();
        decodedBefore = decoded.size();
        return way.shows(bytes);
    }

    std::unique_ptr<AvatarProvider> provider;
    std::unique_ptr<ImageMediaFileViewer> viewer;
    QStringList available;
    QObject receiver;
    QList<QByteArray> decoded;
    int decodedBefore = 0;
    QMutex reportsMutex;
    std::vector<BoundedImageReader::Decode> reports;
    QTemporaryDir files;
    int serial = 0;
};

TEST_F(PeerPicturesTest, OnlyThePictureFormatsSendersMakeAreShownAndTheBombsAreRefused)
{
    std::vector<Way> entries = ways();
    entries.push_back({"the preview of a file the user attaches",
                       {"png", "jpeg", "gif", "bmp"},
                       BoundedImageReader::largestDeclaredPixels,
                       [this](const QByteArray& b) { return ownFilePreviewShows(b); }});
    const QList<PictureSample> samples = peerPictureSamples();
    for (const PictureSample& sample : samples) {
        SCOPED_TRACE(sample.name.toStdString());
        const QByteArray format = sample.format == "jpg" ? QByteArray("jpeg") : sample.format;
        const bool bomb = sample.name != sample.format;
        for (const Way& entry : entries) {
            SCOPED_TRACE(entry.name);
            EXPECT_EQ(fresh(entry, sample.bytes), !bomb && entry.formats.contains(format));
        }
    }
}

// The hostile pictures × every way in: each decode within 64 MB of memory and
// a second of processor time, none on the GUI thread; each picture shown
// (made small) where its format and claimed size are allowed and its decoding
// fits a decode's budget, refused everywhere else.
TEST_F(PeerPicturesTest, HostilePicturesCostEveryWayInItsBoundNeverTheirClaim)
{
    const QList<HostilePicture>& pictures = hostilePictures();
    const quint64 guiThreadReads = BoundedImageReader::guiThreadReads();
    for (const HostilePicture& picture : pictures) {
        SCOPED_TRACE(picture.name.toStdString());
        ASSERT_FALSE(picture.bytes.isEmpty());
        EXPECT_LT(picture.bytes.size(), 1 * MB) << "a file a peer could send";
        for (const Way& way : ways()) {
            SCOPED_TRACE(way.name);
            bool shown = false;
            const qint64 growth = peakGrowthOf([&] { shown = fresh(way, picture.bytes); });
            if (growth >= 0)
                EXPECT_LE(growth, mostGrowth) << growth / MB << " MB";
            const std::vector<BoundedImageReader::Decode> decodes = takeReports();
            EXPECT_FALSE(decodes.empty()) << "decoded through the reader";
            bool outOfTime = false;
            for (const BoundedImageReader::Decode& decode : decodes) {
                EXPECT_FALSE(decode.guiThread);
                EXPECT_LE(decode.cpuNanoseconds, mostDecodeNanoseconds) << decode.cpuNanoseconds / 1'000'000 << " ms";
                EXPECT_LE(decode.peakBytes, BoundedImageReader::decodeMemoryBudget);
                outOfTime = outOfTime || decode.error == QLatin1String(outOfTimeError);
            }
            const bool allowed = way.formats.contains(picture.format) &&
                                 picture.declaredPixels <= way.maxDeclaredPixels && !picture.pastBudget;
            // A machine slow enough may refuse an allowed picture for its time, never show a refused one.
            if (outOfTime)
                EXPECT_FALSE(shown);
            else
                EXPECT_EQ(shown, allowed);
        }
    }
    EXPECT_EQ(BoundedImageReader::guiThreadReads(), guiThreadReads) << "the GUI thread decoded";
}

} // namespace
} // namespace kivo::test
