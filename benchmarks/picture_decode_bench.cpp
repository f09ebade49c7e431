// What decoding ordinary pictures costs through BoundedImageReader: a
// 12-megapixel camera JPEG (noisy, and quiet in under 1 MB), the same taken
// standing (turned upright while it is decoded), progressive photos of 12
// megapixels in 4:2:0 and 4:4:4 and of 20 in 4:2:0 (their coefficients held
// packed), and a 2,000×2,000 PNG screenshot, each shown whole in the media
// viewer, made the 128-pixel thumbnail a file sent carries and the 62-pixel
// avatar. Time per decode and, as counters, the processor
// time, the growth of resident memory at its peak and the file's size.
//
// The program makes no application object: there is no GUI thread, and the
// reader decodes where it is asked (the benchmark's thread), as on its pool.
#include "util/picture/BoundedImageReader.h"

#include "CameraPhotos.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <ctime>
#include <random>

namespace {

// A camera's picture: smooth light over the frame, shapes, and sensor noise
// of `noise` levels, which a JPEG keeps most of; saved as cameras save,
// baseline at quality 92. Noisy, about 2 MB; quiet, under 1 MB.
QByteArray cameraJpegWithNoise(int noise)
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    std::mt19937 random(12);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grain = int(random() % unsigned(2 * noise + 1)) - noise;
            line[x] = qRgb(qBound(0, 90 + x / 40 + grain, 255), qBound(0, 120 + y / 30 + grain, 255),
                           qBound(0, 160 - (x + y) / 60 + grain, 255));
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 40; ++i) {
        painter.setBrush(QColor::fromHsv(int(random() % 360), 120, 200));
        painter.drawEllipse(QPointF(random() % 4000, random() % 3000), 80 + random() % 300,
                            80 + random() % 300);
    }
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 92);
    return jpeg;
}

const QByteArray& noisyCameraJpeg()
{
    static const QByteArray bytes = cameraJpegWithNoise(8);
    return bytes;
}

// The noisy photo as a phone held upright saves it: orientation 6.
const QByteArray& standingCameraJpeg()
{
    static const QByteArray bytes = kivo::test::withExifOrientation(noisyCameraJpeg(), 6);
    return bytes;
}

// The noisy photo's pixels saved progressive at quality 92, as some cameras
// and every photo editor's "optimised for the web" save them.
QByteArray progressiveJpeg(QSize size, bool subsampled)
{
    QImage image =
        QImage::fromData(noisyCameraJpeg()).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    std::mt19937 random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grain = int(random() % 9u) - 4;
            line[x] = qRgb(qBound(0, qRed(line[x]) + grain, 255), qBound(0, qGreen(line[x]) + grain, 255),
                           qBound(0, qBlue(line[x]) + grain, 255));
        }
    }
    return kivo::test::cameraJpeg(image, 92, true, subsampled);
}

const QByteArray& progressive12Jpeg420()
{
    static const QByteArray bytes = progressiveJpeg(QSize(4000, 3000), true);
    return bytes;
}

const QByteArray& progressive12Jpeg444()
{
    static const QByteArray bytes = progressiveJpeg(QSize(4000, 3000), false);
    return bytes;
}

const QByteArray& progressive20Jpeg420()
{
    static const QByteArray bytes = progressiveJpeg(QSize(5472, 3648), true);
    return bytes;
}

const QByteArray& quietCameraJpeg()
{
    static const QByteArray bytes = cameraJpegWithNoise(2);
    return bytes;
}

// A screenshot: flat panels, lines of small text-like marks, a few icons.
const QByteArray& screenshotPng()
{
    static const QByteArray bytes = [] {
        QImage image(2000, 2000, QImage::Format_RGB32);
        image.fill(QColor(0xF3, 0xF4, 0xF6));
        QPainter painter(&image);
        painter.fillRect(0, 0, 2000, 60, QColor(0x00, 0x69, 0xA6));
        painter.fillRect(0, 60, 420, 1940, Qt::white);
        std::mt19937 random(2000);
        for (int y = 90; y < 1980; y += 22) {
            int x = 440 + int(random() % 40);
            while (x < 1950) {
                const int word = 12 + int(random() % 70);
                painter.fillRect(x, y, qMin(word, 1980 - x), 11, QColor(0x3B, 0x42, 0x56));
                x += word + 8;
            }
        }
        for (int i = 0; i < 60; ++i)
            painter.fillRect(20, 80 + i * 31, 24, 24, QColor::fromHsv(int(random() % 360), 160, 220));
        painter.end();
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return png;
    }();
    return bytes;
}

qint64 processCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

qint64 peakResident()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

void resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void decode(benchmark::State& state, const QByteArray& bytes, const BoundedImageReader::Limits& limits,
            bool autoTransform = false)
{
    qint64 cpu = 0;
    qint64 peak = 0;
    QSize size;
    for (auto _ : state) {
        resetPeakResident();
        const qint64 before = peakResident();
        const qint64 start = processCpuNanoseconds();
        BoundedImageReader reader(limits);
        const QImage image = reader.readBytes(bytes, autoTransform);
        cpu += processCpuNanoseconds() - start;
        peak = qMax(peak, peakResident() - before);
        if (image.isNull()) {
            state.SkipWithError(reader.errorString().toUtf8().constData());
            return;
        }
        size = image.size();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["cpu_ms"] = benchmark::Counter(double(cpu) / 1e6 / double(state.iterations()));
    state.counters["peak_MB"] = double(peak) / (1024 * 1024);
    state.counters["pixels"] = double(size.width()) * size.height();
    state.counters["file_MB"] = double(bytes.size()) / (1024 * 1024);
}

BoundedImageReader::Limits viewer()
{
    return BoundedImageReader::whole(12'000'000);
}

// The thumbnail of a file the user sends, as it is made: of a photo of any size.
BoundedImageReader::Limits sentThumbnail()
{
    BoundedImageReader::Limits limits = BoundedImageReader::ownFile(BoundedImageReader::thumbnail(128));
    limits.maxDeclaredPixels = BoundedImageReader::largestDeclaredPixels;
    return limits;
}

void BM_CameraJpegInTheViewer(benchmark::State& state)
{
    decode(state, noisyCameraJpeg(), viewer());
}
void BM_QuietCameraJpegInTheViewer(benchmark::State& state)
{
    decode(state, quietCameraJpeg(), viewer());
}
void BM_CameraJpegAsASentThumbnail(benchmark::State& state)
{
    decode(state, noisyCameraJpeg(), sentThumbnail());
}
void BM_CameraJpegAsAnAvatar(benchmark::State& state)
{
    decode(state, noisyCameraJpeg(), BoundedImageReader::avatar(62));
}
void BM_StandingCameraJpegInTheViewer(benchmark::State& state)
{
    decode(state, standingCameraJpeg(), viewer(), true);
}
void BM_StandingCameraJpegAsASentThumbnail(benchmark::State& state)
{
    decode(state, standingCameraJpeg(), sentThumbnail(), true);
}
void BM_Progressive12MegapixelJpeg420InTheViewer(benchmark::State& state)
{
    decode(state, progressive12Jpeg420(), viewer());
}
void BM_Progressive12MegapixelJpeg444InTheViewer(benchmark::State& state)
{
    decode(state, progressive12Jpeg444(), viewer());
}
void BM_Progressive12MegapixelJpeg444AsAnAvatar(benchmark::State& state)
{
    decode(state, progressive12Jpeg444(), BoundedImageReader::avatar(62));
}
void BM_Progressive20MegapixelJpeg420InTheViewer(benchmark::State& state)
{
    decode(state, progressive20Jpeg420(), viewer());
}
void BM_Progressive20MegapixelJpeg420AsASentThumbnail(benchmark::State& state)
{
    decode(state, progressive20Jpeg420(), sentThumbnail());
}
void BM_ScreenshotPngInTheViewer(benchmark::State& state)
{
    decode(state, screenshotPng(), viewer());
}
void BM_ScreenshotPngAsASentThumbnail(benchmark::State& state)
{
    decode(state, screenshotPng(), sentThumbnail());
}
void BM_ScreenshotPngAsAnAvatar(benchmark::State& state)
{
    decode(state, screenshotPng(), BoundedImageReader::avatar(62));
}

BENCHMARK(BM_CameraJpegInTheViewer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuietCameraJpegInTheViewer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CameraJpegAsASentThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CameraJpegAsAnAvatar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StandingCameraJpegInTheViewer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StandingCameraJpegAsASentThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Progressive12MegapixelJpeg420InTheViewer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Progressive12MegapixelJpeg444InTheViewer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Progressive12MegapixelJpeg444AsAnAvatar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Progressive20MegapixelJpeg420InTheViewer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Progressive20MegapixelJpeg420AsASentThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScreenshotPngInTheViewer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScreenshotPngAsASentThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScreenshotPngAsAnAvatar)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
