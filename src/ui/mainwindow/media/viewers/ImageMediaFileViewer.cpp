#include "ui/mainwindow/media/viewers/ImageMediaFileViewer.h"

#include "ui/mainwindow/media/viewers/MediaViewerResources.h"
#include "ui/models/BaseMediaFileListModel.h"
#include "util/picture/BoundedImageReader.h"
#include "util/qtpromise/QPromiseThreadPool.h"

#include "ui_ImageMediaFileViewer.h"

#include <QPointer>
#include <QPushButton>
#include <QWheelEvent>

#include <cmath>

namespace {

// On the pictures' pool. A picture whose header names more pixels than the
// viewer will ever use is read at a size that fits, rather than allocating
// whatever a file claims.
QImage decodeImage(const QString& path)
{
    BoundedImageReader reader(BoundedImageReader::whole(qint64(ImageMediaFileViewer::maxDecodedPixels)));
    return reader.readFile(path, true);
}

// Off the GUI thread: in the format a pixmap takes without converting again.
QImage scaleImage(const QImage& original, QSize target)
{
    if (target.width() <= 0 || target.height() <= 0)
        return QImage();
    const QImage scaled = original.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return scaled.convertToFormat(scaled.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                           : QImage::Format_RGB32);
}

} // namespace

ImageMediaFileViewer::ImageMediaFileViewer(QWidget* parent)
    : MediaFileViewer(parent), ui(std::make_unique<Ui::ImageMediaFileViewer>())
{
    MediaViewerResources::ensureRegistered();
    ui->setupUi(this);
    ui->scrollArea->setBackgroundRole(QPalette::Dark);
    // The label alone is the scrolled widget, sized to the picture it shows,
    // which the scroll area centres.
    ui->imageLabel->setParent(this);
    ui->imageLabel->setStyleSheet(QStringLiteral("color: white"));
    delete ui->scrollArea->takeWidget();
    ui->scrollArea->setWidget(ui->imageLabel);
    ui->scrollArea->viewport()->installEventFilter(this);

    connect(ui->zoomOutButton, &QPushButton::clicked, this, &ImageMediaFileViewer::zoomOut);
    connect(ui->zoomInButton, &QPushButton::clicked, this, &ImageMediaFileViewer::zoomIn);
    connect(ui->fitToWindowButton, &QPushButton::clicked, this, &ImageMediaFileViewer::fitToWindow);
}

ImageMediaFileViewer::~ImageMediaFileViewer() = default;

int ImageMediaFileViewer::type() const
{
    return static_cast<int>(MediaFileType::Image);
}

QLabel* ImageMediaFileViewer::imageLabel() const
{
    return ui->imageLabel;
}

QSize ImageMediaFileViewer::adjustedScaledSize(QSize size, double factor, int reservedHeight)
{
    return QSize(qRound(size.width() * factor) - 5, qRound((size.height() - reservedHeight) * factor) - 5);
}

double ImageMediaFileViewer::maxZoomFactorFor(QSize size) const
{
    const double area =
        double(qMax(1, size.width())) * double(qMax(1, size.height() - ui->toolbarFrame->height()));
    return qBound(1.0, std::sqrt(maxScaledPixels / area), maxZoomFactor);
}

void ImageMediaFileViewer::setZoomFactor(double factor)
{
    factor = qBound(minZoomFactor, factor, maxZoomFactorFor(size()));
    // At a bound the picture shown, or the job on its way, is already this one.
    if (factor == m_zoomFactor)
        return;
    m_zoomFactor = factor;
    setScaledImageAsync();
}

void ImageMediaFileViewer::zoomIn()
{
    setZoomFactor(m_zoomFactor * zoomStep);
}

void ImageMediaFileViewer::zoomOut()
{
    setZoomFactor(m_zoomFactor / zoomStep);
}

void ImageMediaFileViewer::fitToWindow()
{
    setZoomFactor(1.0);
}

void ImageMediaFileViewer::showText(const QString& text)
{
    // A picture shown before fixed the label's size; text takes what it needs.
    ui->imageLabel->setMinimumSize(0, 0);
    ui->imageLabel->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    ui->imageLabel->setText(text);
    ui->imageLabel->adjustSize();
}

void ImageMediaFileViewer::loadImageAsync()
{
    if (filePath().isEmpty())
        return;
    showText(QStringLiteral("Loading..."));
    // Checked on the GUI thread only, where the viewer is destroyed.
    const QPointer<ImageMediaFileViewer> self(this);
    const QString path = filePath();
    QtPromise::ThreadPool::run(BoundedImageReader::ownPool(), [path] { return decodeImage(path); })
        .then(
            [self, path](const QImage& image) {
                if (self)
                    self->setOriginalImage(path, image);
            },
            [self, path] {
                // Out of memory while decoding, say: the same as a broken file.
                if (self)
                    self->setOriginalImage(path, QImage());
            });
}

void ImageMediaFileViewer::setOriginalImage(const QString& path, const QImage& image)
{
    if (path != filePath())
        return;
    if (image.isNull()) {
        showText(QStringLiteral("This image cannot be loaded"));
        return;
    }
    m_original = image;
    setScaledImageAsync();
}

void ImageMediaFileViewer::setScaledImageAsync()
{
    if (m_original.isNull())
        return;
    const QSize viewerSize = size();
    // A window grown since the last zoom must not take the picture past its bound.
    const double factor = qMin(m_zoomFactor, maxZoomFactorFor(viewerSize));
    const QSize target = adjustedScaledSize(viewerSize, factor, ui->toolbarFrame->height());
    const QImage original = m_original;
    const QPointer<ImageMediaFileViewer> self(this);
    const QString path = filePath();
    // Jobs end in any order: a large one of an earlier zoom must not
    // replace the picture of the zoom asked for last.
    const quint64 request = ++m_scaleRequest;
    QtPromise::ThreadPool::run([original, target] { return scaleImage(original, target); })
        .then(
            [self, path, viewerSize, request](const QImage& scaled) {
                if (self && request == self->m_scaleRequest)
                    self->setScaledImage(path, viewerSize, scaled);
            },
            [self, path, viewerSize, request] {
                if (self && request == self->m_scaleRequest)
                    self->setScaledImage(path, viewerSize, QImage());
            });
}

void ImageMediaFileViewer::setScaledImage(const QString& path, QSize size, const QImage& image)
{
    // Another file's, or made stale by a resize that has started a newer job.
    if (path != filePath() || size != this->size())
        return;
    setPixmap(QPixmap::fromImage(image));
}

void ImageMediaFileViewer::setPixmap(const QPixmap& pixmap)
{
    if (pixmap.isNull()) {
        showText(QStringLiteral("This image cannot be loaded"));
        return;
    }
    ui->imageLabel->setFixedSize(pixmap.size());
    ui->imageLabel->setPixmap(pixmap);
}

void ImageMediaFileViewer::wheelEvent(QWheelEvent* event)
{
    // Not passed on: the page around the viewer has nothing to do with it.
    event->accept();
    if (!(event->modifiers() & Qt::ControlModifier))
        return;
    const QPoint delta = event->angleDelta();
    if ((delta.y() != 0 ? delta.y() : delta.x()) > 0)
        zoomIn();
    else
        zoomOut();
}

bool ImageMediaFileViewer::eventFilter(QObject* watched, QEvent* event)
{
    // Over the picture the scroll area takes the wheel to scroll, and with
    // Control held it would scroll by pages: that turn zooms instead.
    if (watched == ui->scrollArea->viewport() && event->type() == QEvent::Wheel &&
        (static_cast<QWheelEvent*>(event)->modifiers() & Qt::ControlModifier)) {
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    return MediaFileViewer::eventFilter(watched, event);
}

void ImageMediaFileViewer::resizeEvent(QResizeEvent* event)
{
    MediaFileViewer::resizeEvent(event);
    setScaledImageAsync();
}
