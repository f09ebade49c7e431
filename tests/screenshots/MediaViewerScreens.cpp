// Screens of the main window's media page (src/ui/mainwindow/media/): a
// picture of an upload fitted, zoomed in and zoomed out above the upload's
// line and events, the events of an upload whose file is not here, the
// page for other files and a file that is no picture, over the fixture
// database of the screens.

#include "Screenshots.h"

#include "FixtureDirectory.h"

#include "duvoz/duvoz/dao/KxMediaFileDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadDao.h"
#include "ui/mainwindow/media/MediaFileViewerContainer.h"
#include "ui/mainwindow/media/MediaFilesWidget.h"
#include "ui/mainwindow/media/viewers/ImageMediaFileViewer.h"
#include "ui/models/BaseMediaFileListModel.h"

#include <QFile>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

using kivo::screenshots::Directory;
using kivo::screenshots::Stage;

namespace {

using ShareType = kx::MediaFileUpload::ShareType;
using EventType = kx::MediaFileUploadEvent::Type;

// A picture with a grid and labelled rings, so each zoom is told apart.
QImage fixturePicture()
{
    QImage image(1600, 1200, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, 1600, 1200);
    background.setColorAt(0, QColor(0x1d, 0x3b, 0x53));
    background.setColorAt(1, QColor(0x6b, 0x9b, 0xb8));
    p.fillRect(image.rect(), background);
    p.setPen(QPen(QColor(255, 255, 255, 60), 2));
    for (int x = 0; x <= 1600; x += 100)
        p.drawLine(x, 0, x, 1200);
    for (int y = 0; y <= 1200; y += 100)
        p.drawLine(0, y, 1600, y);
    QFont font = p.font();
    font.setPixelSize(42);
    p.setFont(font);
    const QColor rings[] = {QColor(0xf4, 0xa2, 0x61), QColor(0xe7, 0x6f, 0x51), QColor(0x2a, 0x9d, 0x8f)};
    for (int i = 0; i < 3; ++i) {
        p.setPen(QPen(rings[i], 14));
        const int r = 150 + 150 * i;
        p.drawEllipse(QPoint(800, 600), r, r);
        p.drawText(QRect(800 - 60, 600 - r - 60, 120, 50), Qt::AlignCenter, QString::number(i + 1));
    }
    p.setPen(Qt::white);
    p.drawText(QRect(0, 1100, 1600, 80), Qt::AlignCenter, QStringLiteral("Wound, left forearm (fixture)"));
    return image;
}

// The media page in a window of the main window's right side, with an
// upload of a picture to the archive and its events.
class ViewerScreen
{
public:
    explicit ViewerScreen(Stage& stage)
    {
        const KxDatabase::Connection connection = KxDatabase::database();
        kx::MediaFile file;
        file.fileName = "Wound left forearm.png";
        file.mime = "image/png";
        kx::MediaFileDao::insert(&file, *connection);
        kx::MediaFileUpload upload;
        upload.uploadUuid = "5b0e2c8e-3f4a-4f7d-9a51-2c1d8e7f6a90";
        upload.shareType = ShareType::KivoStor;
        upload.mediaFile = file;
        upload.status = kx::MediaFileUpload::OnClientStatus::UploadedToKivoStor;
        kx::MediaFileUploadDao::insert(&upload, *connection);
        const struct
        {
            EventType type;
            int secondsAgo;
            const char* message;
        } events[] = {
            {EventType::Created, 620, "Encrypted for the archive"},
            {EventType::StartedUploading, 600, ""},
            {EventType::CloudFailed, 590, "Network error: connection timed out"},
            {EventType::StartedUploading, 300, "Retry 1"},
            {EventType::UploadedToCloud, 240, ""},
            {EventType::UploadedToKivoStor, 200, "Stored on kivoSTOR Ward 4"},
        };
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        for (const auto& e : events) {
            QSqlQuery query(m_directory.database());
            query.prepare(QStringLiteral("INSERT INTO kx_media_file_upload_event (upload_id, type, timestamp, "
                                         "message) VALUES (?, ?, ?, ?)"));
            query.addBindValue(upload.id);
            query.addBindValue(static_cast<int>(e.type));
            query.addBindValue(now - e.secondsAgo);
            query.addBindValue(QString::fromLatin1(e.message));
            query.exec();
        }
        description.fileType = static_cast<int>(MediaFileType::Image);
        description.fileName = QString::fromStdString(file.fileName);
        description.uploadId = upload.id;
        description.uuid = QString::fromStdString(upload.uploadUuid);

        window = stage.blankWindow(QSize(713, 620));
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        container = new MediaFileViewerContainer(window);
        layout->addWidget(container);
        // The main window's container opens files through the roster's browser.
        m_browser = std::make_unique<MediaFilesWidget>();
        container->setMediaFilesWidget(m_browser.get());
    }

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_files.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }

    QString writePicture()
    {
        const QString path = m_files.filePath(QStringLiteral("wound.png"));
        fixturePicture().save(path);
        return path;
    }

    // Shows the upload's picture; the viewer once the picture is shown at `zoom`.
    ImageMediaFileViewer* showPicture(Stage& stage, int zoom)
    {
        description.filePath = writePicture();
        container->onMediaFileViewerRequested(description);
        auto* viewer = qobject_cast<ImageMediaFileViewer*>(container->viewer());
        stage.waitFor([viewer] { return !viewer->originalImage().isNull(); });
        for (int i = 0; i < zoom; ++i)
            viewer->zoomIn();
        for (int i = 0; i > zoom; --i)
            viewer->zoomOut();
        const QSize target = ImageMediaFileViewer::adjustedScaledSize(viewer->size(), viewer->zoomFactor(), 48);
        const QSize expected = viewer->originalImage().size().scaled(target, Qt::KeepAspectRatio);
        stage.waitFor([viewer, expected] {
            return viewer->imageLabel()->pixmap(Qt::ReturnByValue).size() == expected;
        });
        stage.settle();
        return viewer;
    }

    QWidget* window = nullptr;
    MediaFileViewerContainer* container = nullptr;
    MediaFileDescription description;

private:
    Directory m_directory;
    QTemporaryDir m_files;
    std::unique_ptr<MediaFilesWidget> m_browser;
};

} // namespace

// A picture of an upload to the archive, fitted below the zoom buttons,
// above "File: …, UUID: …" and the upload's events.
KIVO_SCREENSHOT("media-viewer-picture-fitted")
{
    ViewerScreen screen(stage);
    screen.showPicture(stage, 0);
    return stage.grab(screen.window);
}

// Zoomed in three steps (×1.95): the picture scrolls.
KIVO_SCREENSHOT("media-viewer-picture-zoomed-in")
{
    ViewerScreen screen(stage);
    screen.showPicture(stage, 3);
    return stage.grab(screen.window);
}

// Zoomed out two steps (×0.64).
KIVO_SCREENSHOT("media-viewer-picture-zoomed-out")
{
    ViewerScreen screen(stage);
    screen.showPicture(stage, -2);
    return stage.grab(screen.window);
}

// An upload whose file is not on this device: its line and its events,
// oldest first, the failure's words in Details (and in the Event's tip).
KIVO_SCREENSHOT("media-viewer-upload-events")
{
    ViewerScreen screen(stage);
    screen.container->onMediaFileViewerRequested(screen.description);
    stage.settle();
    return stage.grab(screen.window);
}

// A PDF among the chat's attachments: no upload line, the button that hands
// the file to the desktop's application.
KIVO_SCREENSHOT("media-viewer-other-file")
{
    ViewerScreen screen(stage);
    MediaFileDescription pdf;
    pdf.fileType = static_cast<int>(MediaFileType::Pdf);
    pdf.fileName = QStringLiteral("Discharge summary - bed 4.pdf");
    pdf.filePath = screen.write(QStringLiteral("summary.pdf"), "%PDF-1.4\n");
    pdf.attachmentId = 7;
    pdf.uuid = QStringLiteral("media-screen-7");
    screen.container->onMediaFileViewerRequested(pdf);
    stage.settle();
    return stage.grab(screen.window);
}

// A file named as a picture that is none.
KIVO_SCREENSHOT("media-viewer-picture-cannot-be-loaded")
{
    ViewerScreen screen(stage);
    screen.description.filePath = screen.write(QStringLiteral("broken.png"), QByteArray(2048, 'x'));
    screen.container->onMediaFileViewerRequested(screen.description);
    auto* viewer = qobject_cast<ImageMediaFileViewer*>(screen.container->viewer());
    stage.waitFor([viewer] { return viewer->imageLabel()->text() == QStringLiteral("This image cannot be loaded"); });
    stage.settle();
    return stage.grab(screen.window);
}
