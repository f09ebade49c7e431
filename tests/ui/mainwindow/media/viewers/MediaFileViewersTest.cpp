// The viewers of one media file offscreen: the picture decoded and scaled on
// the pool and fitted below the toolbar, zoom steps and their bounds, the
// wheel, results that come too late, a file that is no picture, a viewer
// destroyed while a large picture decodes, and the other files' button.
#include "ui/mainwindow/media/viewers/ImageMediaFileViewer.h"
#include "ui/mainwindow/media/viewers/UnSupportedMediaFileViewer.h"

#include "BusyPeerPool.h"
#include "EventLoopWait.h"
#include "PictureBytes.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QThreadPool>
#include <QWheelEvent>

#include <memory>

namespace kivo::test {
namespace {

class ImageViewerTest : public TempHomeTest
{
protected:
    void TearDown() override
    {
        viewer.reset();
        // Jobs of a destroyed viewer end on their own; none may outlive the test.
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
        ASSERT_TRUE(BoundedImageReader::ownPool()->waitForDone(60000));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = home.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QString picture(QSize size, const char* format = "PNG")
    {
        QImage image(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); x += 7)
                image.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
        return write(QStringLiteral("picture.") + QString::fromLatin1(format).toLower(),
                     encodedPicture(image, format));
    }

    ImageMediaFileViewer& show(const QString& path, QSize size = QSize(800, 600))
    {
        viewer = std::make_unique<ImageMediaFileViewer>();
        viewer->resize(size);
        viewer->show();
        viewer->setFilePath(path);
        viewer->loadImageAsync();
        return *viewer;
    }

    QLabel* label() const { return viewer->imageLabel(); }
    QSize shownSize() const { return label()->pixmap(Qt::ReturnByValue).size(); }

    bool waitForShown(QSize expected, int timeoutMs = 10000)
    {
        return processEventsUntil([&] { return shownSize() == expected; }, timeoutMs);
    }

    // The size of a picture of `picture` scaled to fit the viewer at the factor.
    QSize fitted(QSize picture, double factor) const
    {
        const QSize target = ImageMediaFileViewer::adjustedScaledSize(
            viewer->size(), factor, viewer->findChild<QWidget*>(QStringLiteral("toolbarFrame"))->height());
        return picture.scaled(target, Qt::KeepAspectRatio);
    }

    void wheel(QWidget* target, int delta, Qt::KeyboardModifiers modifiers)
    {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent event(at, target->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    }

    std::unique_ptr<ImageMediaFileViewer> viewer;
};

TEST_F(ImageViewerTest, TheTargetSizeIsTheAreaBelowTheToolbarTimesTheFactorLessFive)
{
    const struct
    {
        QSize size;
        double factor;
        int reserved;
        QSize expected;
    } cases[] = {
        {{800, 600}, 1.0, 48, {795, 547}},
        {{800, 600}, 1.5625, 48, {1245, 858}},
        {{800, 600}, 0.8, 48, {635, 437}},
        {{101, 61}, 0.5, 48, {46, 2}},   // 6.5 rounds up to 7
        {{10, 40}, 1.0, 48, {5, -13}},   // nothing to scale to
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImageMediaFileViewer::adjustedScaledSize(c.size, c.factor, c.reserved), c.expected)
            << c.size.width() << "x" << c.size.height() << " at " << c.factor;
    }
}

TEST_F(ImageViewerTest, APictureIsFittedZoomedInStepsAndFittedAgainWithinItsBounds)
{
    const QSize original(1200, 900);
    ImageMediaFileViewer& shown = show(picture(original));
    EXPECT_EQ(label()->text(), QStringLiteral("Loading..."));
    ASSERT_TRUE(waitForShown(fitted(original, 1.0)));
    EXPECT_EQ(shownSize(), QSize(729, 547)) << "fitted into 795x547, the aspect kept";
    EXPECT_EQ(label()->size(), shownSize());
    EXPECT_EQ(shown.originalImage().size(), original);

    auto* zoomIn = shown.findChild<QPushButton*>(QStringLiteral("zoomInButton"));
    auto* zoomOut = shown.findChild<QPushButton*>(QStringLiteral("zoomOutButton"));
    auto* fit = shown.findChild<QPushButton*>(QStringLiteral("fitToWindowButton"));
    zoomIn->click();
    zoomIn->click();
    EXPECT_DOUBLE_EQ(shown.zoomFactor(), 1.5625);
    ASSERT_TRUE(waitForShown(fitted(original, 1.5625)));
    fit->click();
    EXPECT_DOUBLE_EQ(shown.zoomFactor(), 1.0);
    zoomOut->click();
    EXPECT_DOUBLE_EQ(shown.zoomFactor(), 0.8);
    ASSERT_TRUE(waitForShown(fitted(original, 0.8)));

    // A resize scales again for the new size; the factor stays.
    shown.fitToWindow();
    shown.resize(500, 400);
    ASSERT_TRUE(waitForShown(fitted(original, 1.0)));
    EXPECT_EQ(shownSize(), QSize(462, 347));
    EXPECT_DOUBLE_EQ(shown.zoomFactor(), 1.0);
}

// Zoom In held down never asks for a picture past the bound, whatever the
// window's size, and Zoom Out stops at the smallest factor.
TEST_F(ImageViewerTest, TheZoomStaysWithinItsBounds)
{
    for (const QSize size : {QSize(800, 600), QSize(3840, 2160), QSize(120, 90)}) {
        ImageMediaFileViewer& shown = show(QString(), size);
        for (int i = 0; i < 60; ++i)
            shown.zoomIn();
        const double most = shown.maxZoomFactorFor(size);
        EXPECT_DOUBLE_EQ(shown.zoomFactor(), most) << size.width();
        EXPECT_LE(most, ImageMediaFileViewer::maxZoomFactor);
        const QSize largest = ImageMediaFileViewer::adjustedScaledSize(size, most, 48);
        EXPECT_LE(double(largest.width()) * largest.height(), ImageMediaFileViewer::maxScaledPixels)
            << size.width();
        for (int i = 0; i < 60; ++i)
            shown.zoomOut();
        EXPECT_DOUBLE_EQ(shown.zoomFactor(), ImageMediaFileViewer::minZoomFactor) << size.width();
    }
}

TEST_F(ImageViewerTest, ControlAndTheWheelZoomAndTheWheelAloneScrolls)
{
    const QSize original(1200, 900);
    ImageMediaFileViewer& shown = show(picture(original));
    ASSERT_TRUE(waitForShown(fitted(original, 1.0)));
    shown.zoomIn();
    shown.zoomIn();
    ASSERT_TRUE(waitForShown(fitted(original, 1.5625)));
    auto* area = shown.findChild<QScrollArea*>(QStringLiteral("scrollArea"));
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);

    const struct
    {
        QWidget* target;
        int delta;
        Qt::KeyboardModifiers modifiers;
        double factor;
    } cases[] = {
        // Over the picture (the scroll area's viewport) and over the toolbar.
        {area->viewport(), 120, Qt::ControlModifier, 1.953125},
        {area->viewport(), -120, Qt::ControlModifier, 1.5625},
        {viewer.get(), 120, Qt::ControlModifier, 1.953125},
        {viewer.get(), 0, Qt::ControlModifier, 1.5625},
        {viewer.get(), 120, Qt::NoModifier, 1.5625},
        {area->viewport(), -120, Qt::NoModifier, 1.5625},
    };
    for (const auto& c : cases) {
        wheel(c.target, c.delta, c.modifiers);
        EXPECT_DOUBLE_EQ(shown.zoomFactor(), c.factor) << c.target->objectName().toStdString() << " " << c.delta;
    }
    EXPECT_GT(bar->value(), 0) << "the last turn, without Control, scrolled down";
}

TEST_F(ImageViewerTest, AFileThatIsNoPictureSaysSoAndAnEmptyPathLoadsNothing)
{
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"garbage.png", QByteArray(4096, '\x5a')},
        {"empty.jpg", QByteArray()},
        {"cut.png", encodedPicture(QImage(300, 300, QImage::Format_RGB32)).left(60)},
    };
    for (const auto& c : cases) {
        show(write(QString::fromLatin1(c.name), c.bytes));
        EXPECT_TRUE(processEventsUntil(
            [&] { return label()->text() == QStringLiteral("This image cannot be loaded"); }, 10000))
            << c.name;
        EXPECT_TRUE(viewer->originalImage().isNull()) << c.name;
    }

    show(QString());
    EXPECT_TRUE(label()->text().isEmpty());
    // A scaled result that came out empty says so too; the next good one shows.
    viewer->setPixmap(QPixmap());
    EXPECT_EQ(label()->text(), QStringLiteral("This image cannot be loaded"));
}

TEST_F(ImageViewerTest, ResultsForAnotherFileOrAnOldSizeAreDropped)
{
    const QSize original(400, 300);
    const QString path = picture(original);
    ImageMediaFileViewer& shown = show(path);
    ASSERT_TRUE(waitForShown(fitted(original, 1.0)));
    const QSize before = shownSize();

    QImage other(50, 40, QImage::Format_RGB32);
    other.fill(Qt::red);
    shown.setScaledImage(QStringLiteral("/elsewhere.png"), shown.size(), other);
    shown.setScaledImage(path, shown.size() + QSize(1, 0), other);
    EXPECT_EQ(shownSize(), before);
    shown.setOriginalImage(QStringLiteral("/elsewhere.png"), other);
    EXPECT_EQ(shown.originalImage().size(), original);
    shown.setScaledImage(path, shown.size(), other);
    EXPECT_EQ(shownSize(), QSize(50, 40)) << "the current file at the current size";
}

// Run under AddressSanitizer and ThreadSanitizer: the jobs never touch the
// viewer, and their results find it gone on the GUI thread.
TEST_F(ImageViewerTest, AViewerDestroyedWhileALargePictureDecodesOrScalesDropsTheResults)
{
    const QString path = picture(QSize(6000, 4000), "JPEG");
    show(path);
    viewer.reset();
    ASSERT_TRUE(BoundedImageReader::ownPool()->waitForDone(60000));
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
    processEventsFor(20);

    // Gone while scaling: zoomed in steps, each a job, then destroyed.
    ImageMediaFileViewer& shown = show(path);
    ASSERT_TRUE(processEventsUntil([&] { return !shown.originalImage().isNull(); }, 60000));
    for (int i = 0; i < 4; ++i)
        shown.zoomIn();
    viewer.reset();
    ASSERT_TRUE(BoundedImageReader::ownPool()->waitForDone(60000));
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
    processEventsFor(20);
}

// The picture the user opened is decoded while every thread of the peers'
// pictures is busy: it never queues behind them.
TEST_F(ImageViewerTest, APictureOpenedIsShownWhileThePeersPicturesAreDecoded)
{
    const QString path = picture(QSize(300, 200));
    BusyPeerPool peers;
    show(path);
    ASSERT_TRUE(waitForShown(fitted(QSize(300, 200), 1.0)));
    EXPECT_FALSE(peers.outlasted()) << "the picture waited for the peers' pictures";
}

TEST(UnSupportedMediaFileViewerTest, OneButtonAsksForTheDesktopsApplication)
{
    UnSupportedMediaFileViewer viewer;
    EXPECT_EQ(viewer.type(), 0);
    EXPECT_EQ(viewer.objectName(), QStringLiteral("UnSupportedMediaFileViewer"));
    QPushButton* button = viewer.openInExternalViewerButton();
    EXPECT_EQ(button->text(), QStringLiteral("Open Media File in External Viewer"));
    EXPECT_EQ(button->toolTip(), button->text());
    QSignalSpy asked(&viewer, &UnSupportedMediaFileViewer::openMediaFileInExternalViewer);
    button->click();
    EXPECT_EQ(asked.count(), 1);
}

} // namespace
} // namespace kivo::test
