// Every way a peer's or a server's bytes become a picture on the screen, fed
// a small picture in every format an installed image plugin reads and two
// bombs (an icon file around a huge PNG, a gzip-compressed SVG): only the
// formats pictures are sent in are shown, everything else stays a file, its
// icon or the default picture shown instead.
#include "ContactsFixture.h"
#include "LogCapture.h"
#include "PictureSamples.h"

#include "core/connect/AttachmentManager.h"
#include "gui/connect/models/AvatarProvider.h"
#include "models/ChatMessage.h"
#include "models/ChatMessageAttachment.h"
#include "ui/mainwindow/chat/ChatPageHtml.h"
#include "ui/mainwindow/chat/ChatPrinter.h"
#include "ui/mainwindow/media/viewers/ImageMediaFileViewer.h"
#include "ui/models/BaseMediaFileListModel.h"
#include "util/picture/ThumbnailCache.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace kivo::test {
namespace {

using core::connect::ChatMessage;
using core::connect::ChatMessageAttachmentSharedPtr;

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
        ThumbnailCache::clear();
        provider = std::make_unique<AvatarProvider>(client.get());
        provider->setDelayedLoadTiming(20, 100);
        QObject::connect(provider.get(), &AvatarProvider::avatarAvailable,
                         [this](const QString& kivoId) { available << kivoId; });
    }

    void TearDown() override
    {
        viewer.reset();
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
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

    // The chat page: the thumbnail's picture, or the file's icon as for no thumbnail.
    bool chatPageShows(const QByteArray& bytes)
    {
        const int id = ++serial;
        return ChatPageHtml::attachmentToHtml(attachment(bytes, id), QStringLiteral("m")) !=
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
        printer.conversationToHtml(QStringLiteral("Ward"), QStringLiteral("Alice"), QStringLiteral("Bob"), {&message});
        const QVariant picture =
            printer.document().resource(QTextDocument::ImageResource, QUrl(QStringLiteral("thumb://") + a->url));
        return !picture.value<QImage>().isNull();
    }

    // A sender's picture on the chat page: the provider's file, as the page gets it.
    bool chatPageAvatarShows(const QByteArray& bytes)
    {
        const QString source = ChatPageHtml::avatarSource(write(QStringLiteral("avatar-%1").arg(++serial), bytes));
        return source != QStringLiteral("qrc:/gfx/mainwindow/avatar-default.png");
    }

    static bool mediaListShows(const QByteArray& bytes)
    {
        return !BaseMediaFileListModel::thumbnailFromBase64(bytes.toBase64().toStdString()).isNull();
    }

    // As a patient record's photo data: the file's bytes.
    static bool patientPhotoShows(const QByteArray& bytes)
    {
        return pictureOf(AvatarProvider::patientAvatarFromData(bytes.toStdString(), 62)) !=
               pictureOf(AvatarProvider::patientAvatarFromData(std::string(), 62));
    }

    static bool serverPhotoShows(const QByteArray& bytes)
    {
        return !AvatarProvider::avatarFromBinary(bytes.toStdString()).isNull();
    }

    // A colleague's avatar as the service serves it: downloaded, then either
    // announced and shown, or looked at again and marked broken.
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
        const QImage unknown = pictureOf(provider->avatar(kivoId, QSqlDatabase()));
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
        // Decoded on the pool once asked for, then announced again.
        provider->avatar(kivoId, QSqlDatabase());
        EXPECT_TRUE(waitFor([&] { return announced() >= 2; }));
        return pictureOf(provider->avatar(kivoId, QSqlDatabase())) != unknown;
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

    // The user's own file attached: its preview, and the thumbnail sent with it.
    bool ownFilePreviewShows(const QByteArray& bytes)
    {
        const QString path = write(QStringLiteral("own-%1").arg(++serial), bytes);
        return !core::connect::AttachmentManager::maybeCreateThumbnail(path, 74).isNull();
    }

    std::unique_ptr<AvatarProvider> provider;
    std::unique_ptr<ImageMediaFileViewer> viewer;
    QStringList available;
    QTemporaryDir files;
    int serial = 0;
};

TEST_F(PeerPicturesTest, OnlyThePictureFormatsSendersMakeAreShownAndTheBombsAreRefused)
{
    const QList<QByteArray> thumbnails{"png", "jpeg"};
    const QList<QByteArray> photos{"png", "jpeg", "gif"};
    const QList<QByteArray> ownFiles{"png", "jpeg", "gif", "bmp"};
    const struct
    {
        const char* entry;
        QList<QByteArray> shown;
        std::function<bool(const QByteArray&)> shows;
    } entries[] = {
        {"a chat attachment's thumbnail on the chat page", thumbnails, [&](const QByteArray& b) { return chatPageShows(b); }},
        {"a chat attachment's thumbnail printed", thumbnails, [&](const QByteArray& b) { return printedConversationShows(b); }},
        {"a thumbnail in the media files list", thumbnails, mediaListShows},
        {"a colleague's downloaded avatar", photos, [&](const QByteArray& b) { return downloadedAvatarShows(b); }},
        {"a sender's picture on the chat page", photos, [&](const QByteArray& b) { return chatPageAvatarShows(b); }},
        {"a patient's photo from the server", photos, patientPhotoShows},
        {"a photo the server sent as bytes", photos, serverPhotoShows},
        {"a received picture in the media viewer", photos, [&](const QByteArray& b) { return viewerShows(b); }},
        {"the preview of a file the user attaches", ownFiles, [&](const QByteArray& b) { return ownFilePreviewShows(b); }},
    };
    const QList<PictureSample> samples = peerPictureSamples();
    for (const PictureSample& sample : samples) {
        SCOPED_TRACE(sample.name.toStdString());
        ASSERT_FALSE(sample.bytes.isEmpty()) << "no sample made for an installed format: add one";
        const QByteArray format = sample.format == "jpg" ? QByteArray("jpeg") : sample.format;
        const bool bomb = sample.name != sample.format;
        for (const auto& entry : entries) {
            SCOPED_TRACE(entry.entry);
            EXPECT_EQ(entry.shows(sample.bytes), !bomb && entry.shown.contains(format));
        }
    }
}

} // namespace
} // namespace kivo::test
