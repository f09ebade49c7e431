#include "QuietBenchmarkMain.h"
#include "core/connect/AttachmentManager.h"
#include "dao/KivoUserDao.h"
#include "db/Database.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "models/Metadata.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <memory>
#include <random>

// What attaching a file costs the GUI thread, where the manager runs: the
// AES encryption into the attachment folder, the move, the thumbnail and the
// row, for a document (no thumbnail) and a photo (a JPEG, thumbnail made), of
// 1 MB and 50 MB. Each iteration makes one attachment; its file and row are
// removed outside the timing.
namespace {

using core::connect::AttachmentManager;

const QString hexKey = QStringLiteral("2dd29ca851e7b56e4697b0e1f08507293d761a05ce4d1b628663f411a8086d99");

// Random bytes: nothing for a compressor or a cache to take a short cut on.
QByteArray randomBytes(qint64 size)
{
    std::mt19937 random(42);
    QByteArray bytes(static_cast<int>(size), Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(random() & 0xff);
    return bytes;
}

// A JPEG of noise, whose size grows with its side until it reaches `size`.
QByteArray photoBytes(qint64 size)
{
    std::mt19937 random(7);
    int side = 256;
    for (;;) {
        QImage image(side, side, QImage::Format_RGB32);
        for (int y = 0; y < side; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < side; ++x)
                line[x] = random() | 0xff000000u;
        }
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG", 95);
        if (jpeg.size() >= size)
            return jpeg;
        side = static_cast<int>(side * 1.4);
    }
}

struct Fixture
{
    QTemporaryDir folder;
    std::unique_ptr<Database> database;
    std::unique_ptr<AttachmentManager> manager;

    bool open()
    {
        KxDatabase::deleteDefaultInstance();
        database = std::make_unique<Database>();
        database->setDatabasePath(folder.filePath(QStringLiteral("kivo.db")));
        database->setEncryptionKeyHexString(hexKey);
        database->setMyKivoId(QStringLiteral("12"));
        KivoUserDao::setMyId(QStringLiteral("12"));
        QString error;
        if (!database->open(&error))
            return false;
        manager = std::make_unique<AttachmentManager>(nullptr);
        manager->setDatabase(database->database());
        manager->setAttachmentDirectory(folder.filePath(QStringLiteral("attachments")));
        return true;
    }

    ~Fixture()
    {
        manager.reset();
        database.reset();
        KxDatabase::deleteDefaultInstance();
    }
};

void createAttachment(benchmark::State& state, bool photo)
{
    Fixture fixture;
    if (!fixture.open()) {
        state.SkipWithError("cannot open the database");
        return;
    }
    const qint64 size = state.range(0) * 1000 * 1000;
    const QString source =
        fixture.folder.filePath(photo ? QStringLiteral("photo.jpg") : QStringLiteral("doc.pdf"));
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly) || file.write(photo ? photoBytes(size) : randomBytes(size)) < 0) {
        state.SkipWithError("cannot write the source file");
        return;
    }
    file.close();
    const QString uuid = core::Metadata::generateUuid();
    for (auto _ : state) {
        QString error;
        const auto attachment = fixture.manager->createAttachment(source, uuid, &error);
        if (!attachment) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        state.PauseTiming();
        QFile::remove(attachment->localPath);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(source).size());
}

void BM_CreateAttachmentDocument(benchmark::State& state)
{
    createAttachment(state, false);
}

void BM_CreateAttachmentPhoto(benchmark::State& state)
{
    createAttachment(state, true);
}

} // namespace

BENCHMARK(BM_CreateAttachmentDocument)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateAttachmentPhoto)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runBenchmarksQuietly(argc, argv);
}
