/*
 * Decodes the input under four sets of limits and checks that each attempt ends either in a
 * picture with a format or in a refusal with a reason. An observer, set before the first read,
 * checks the memory and the thread of the decodes themselves.
 */
#include "FuzzTargets.h"

#include "util/picture/BoundedImageReader.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QThread>

#include <thread>

namespace kivo::fuzz {

int pictureBytes(const uint8_t* data, size_t size)
{
    silenceLogs();
    // The initialiser of a local static runs once per process, so later inputs do not set the
    // observer again.
    static const bool observed = [] {
        BoundedImageReader::setDecodeObserver([](const BoundedImageReader::Decode& decode) {
            require(decode.peakBytes <= BoundedImageReader::decodeMemoryBudget,
                    "a decode holds no more than its budget");
            require(!decode.guiThread, "no decode on the GUI thread");
        });
        return true;
    }();
    (void)observed;
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const BoundedImageReader::Limits kinds[] = {
        BoundedImageReader::thumbnail(74),
        BoundedImageReader::avatar(62),
        BoundedImageReader::whole(1'000'000),
        BoundedImageReader::ownFile(BoundedImageReader::whole(BoundedImageReader::smallDecodedPixels)),
    };
    const auto read = [&] {
        for (const BoundedImageReader::Limits& limits : kinds) {
            BoundedImageReader reader(limits);
            const QImage image = reader.readBytes(bytes, true);
            if (image.isNull()) {
                require(!reader.errorString().isEmpty(), "a refusal says why");
                require(reader.format().isEmpty(), "a refusal names no format");
                continue;
            }
            require(!reader.format().isEmpty(), "a picture names its format");
            // Widening the width first keeps the product from overflowing: 50,000 by 50,000 is
            // 2,500,000,000, more than a 32-bit int holds.
            require(qint64(image.width()) * image.height() <= limits.maxDecodedPixels,
                    "a picture is made within its limits");
        }
    };
    // The regression tests replay on their application's thread, where no picture is decoded.
    const QCoreApplication* application = QCoreApplication::instance();
    // The lambda holds bytes and kinds by reference, so the thread must be joined before this
    // function returns.
    if (application && QThread::currentThread() == application->thread())
        std::thread(read).join();
    else
        read();
    return 0;
}

} // namespace kivo::fuzz
