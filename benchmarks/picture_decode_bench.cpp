// What decoding ordinary pictures costs through BoundedImageReader: a
// 12-megapixel camera JPEG (noisy, and quiet in under 1 MB) and a 2,000×2,000
// PNG screenshot, each shown whole in the media viewer, made the 128-pixel
// thumbnail a file sent carries and the 62-pixel avatar. Time per decode and, as counters, the processor
// time, the growth of resident memory at its peak and the file's size.
//
// The program makes no application object: there is no GUI thread, and the
// reader decodes where it is asked (the benchmark's thread), as on its pool.
#include "util/picture/BoundedImageReader.h"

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

const QByteArray& cameraJpeg()
{
    static const QByteArray bytes = cameraJpegWithNoise(8);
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

void decode(benchmark::State& state, const QByteArray& bytes, const BoundedImageReader::Limits& limits)
{
    qint64 cpu = 0;
    qint64 peak = 0;
    QSize size;
    for (auto _ : state) {
        resetPeakResident();
        const qint64 before = peakResident();
        const qint64 start = processCpuNanoseconds();
        BoundedImageReader reader(limits);
        const QImage image = reader.readBytes(bytes);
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

void BM_CameraJpegInTheViewer(benchmark::State& state)
{
    decode(state, cameraJpeg(), viewer());
}
void BM_QuietCameraJpegInTheViewer(benchmark::State& state)
{
    decode(state, quietCameraJpeg(), viewer());
}
void BM_CameraJpegAsASentThumbnail(benchmark::State& state)
{
    decode(state, cameraJpeg(), BoundedImageReader::ownFile(BoundedImageReader::thumbnail(128)));
}
void BM_CameraJpegAsAnAvatar(benchmark::State& state)
{
    decode(state, cameraJpeg(), BoundedImageReader::avatar(62));
}
void BM_ScreenshotPngInTheViewer(benchmark::State& state)
{
    decode(state, screenshotPng(), viewer());
}
void BM_ScreenshotPngAsASentThumbnail(benchmark::State& state)
{
    decode(state, screenshotPng(), BoundedImageReader::ownFile(BoundedImageReader::thumbnail(128)));
}
void BM_ScreenshotPngAsAnAvatar(benchmark::State& state)
{
    decode(state, screenshotPng(), BoundedImageReader::avatar(62));
}

BENCHMARK(BM_CameraJpegInTheViewer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuietCameraJpegInTheViewer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CameraJpegAsASentThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CameraJpegAsAnAvatar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScreenshotPngInTheViewer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScreenshotPngAsASentThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScreenshotPngAsAnAvatar)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
