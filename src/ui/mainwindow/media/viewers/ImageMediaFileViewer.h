#pragma once

#include "ui/mainwindow/media/viewers/MediaFileViewer.h"

#include <QImage>
#include <QPixmap>
#include <QSize>

#include <memory>

class QLabel;

namespace Ui {
class ImageMediaFileViewer;
}

// A picture fitted below the zoom toolbar, zoomed by 1.25 a step (buttons,
// or the wheel with Control held; the wheel alone scrolls). Decoding runs on
// the pictures' pool (BoundedImageReader), smooth scaling on Qt's global
// thread pool, both into QImage; each result
// comes back to the GUI thread, where it is dropped unless the viewer still
// exists, still shows that file and, for a scaled one, still has the size it
// was scaled for. A file that cannot be decoded shows "This image cannot be
// loaded". The zoom stays within bounds, so zooming in never asks for a
// picture of gigabytes.
//
// GUI thread only; the jobs hold copies, never the viewer.
class ImageMediaFileViewer : public MediaFileViewer
{
    Q_OBJECT

public:
    static constexpr double zoomStep = 1.25;
    static constexpr double minZoomFactor = 0.1;
    static constexpr double maxZoomFactor = 16.0;
    // The most pixels a scaled picture may have (about 160 MB in memory);
    // zooming in stops short of it.
    static constexpr double maxScaledPixels = 40e6;
    // A picture larger than this is decoded at a reduced size that fits it
    // (BoundedImageReader::largestDecodedPixels).
    static constexpr double maxDecodedPixels = 12e6;

    explicit ImageMediaFileViewer(QWidget* parent = nullptr);
    ~ImageMediaFileViewer() override;

    int type() const override;

    // Starts decoding the file of filePath(); nothing for an empty path.
    void loadImageAsync();

    // The size a picture is scaled to fit: the viewer's size less the
    // toolbar's height, times the factor, with 5 pixels to spare each way.
    static QSize adjustedScaledSize(QSize size, double factor, int reservedHeight);

    double zoomFactor() const { return m_zoomFactor; }
    const QImage& originalImage() const { return m_original; }
    QLabel* imageLabel() const;
    // The largest factor whose scaled picture stays within maxScaledPixels
    // for this viewer size, never above maxZoomFactor.
    double maxZoomFactorFor(QSize size) const;

public slots:
    void zoomIn();
    void zoomOut();
    void fitToWindow();
    void setScaledImageAsync();
    // A null pixmap shows "This image cannot be loaded".
    void setPixmap(const QPixmap& pixmap);
    void setOriginalImage(const QString& path, const QImage& image);
    void setScaledImage(const QString& path, QSize size, const QImage& image);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setZoomFactor(double factor);
    void showText(const QString& text);

    std::unique_ptr<Ui::ImageMediaFileViewer> ui;
    QImage m_original;
    double m_zoomFactor = 1.0;
    // The last scaling asked for; only its result is shown.
    quint64 m_scaleRequest = 0;
};
