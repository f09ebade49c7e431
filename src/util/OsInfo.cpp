/*
 * Turns raw figures about the processor, memory and root volume into one-line texts. Memory and
 * storage work in two steps: the overload without arguments reads the running system and hands the
 * facts to the overload that formats them, so the same text can be built from given numbers. Both
 * formatters pass byte counts through sizeText, which keeps their sizes alike.
 */
#include "util/OsInfo.h"

#include "qslog/QsLog.h"
#include "util/FileUtil.h"

#include <QStorageInfo>

namespace {

QString sizeText(qint64 bytes)
{
    return FileUtil::humanReadableSize(bytes, 2);
}

} // namespace

QString OsInfo::cpu()
{
    return platform::cpuName();
}

QString OsInfo::memory()
{
    return memory(platform::memoryFacts());
}

QString OsInfo::memory(const platform::MemoryFacts& facts)
{
    const qint64 used = facts.physicalTotal - facts.physicalAvailable;
    // A whole percentage, rounded down: 16 GB with 4 GB available gives 12 * 100 / 16 = 75. A
    // total of zero yields 0 instead of a division by zero, and the bounds hold the result at 0
    // when more is reported available than exists.
    const qint64 load =
        facts.physicalTotal > 0 ? qBound<qint64>(0, used * 100 / facts.physicalTotal, 100) : 0;
    return QStringLiteral("used %1%, total: %2, free: %3, paging total: %4, paging free: %5, "
                          "virtual total: %6, virtual free: %7")
        .arg(load)
        .arg(sizeText(facts.physicalTotal), sizeText(facts.physicalAvailable), sizeText(facts.swapTotal),
             sizeText(facts.swapFree), sizeText(facts.addressSpaceTotal),
             sizeText(facts.addressSpaceAvailable));
}

QString OsInfo::storage()
{
    return storage(volume(QStorageInfo::root()));
}

OsInfo::Volume OsInfo::volume(const QStorageInfo& storage)
{
    Volume volume;
    volume.rootPath = storage.rootPath();
    volume.name = storage.name();
    volume.fileSystemType = QString::fromUtf8(storage.fileSystemType());
    volume.bytesTotal = storage.bytesTotal();
    volume.bytesAvailable = storage.bytesAvailable();
    volume.readOnly = storage.isReadOnly();
    return volume;
}

QString OsInfo::storage(const Volume& volume)
{
    if (volume.readOnly)
        QLOG_WARN() << " (read-only)";
    QString text = QStringLiteral("root: ") + volume.rootPath + QStringLiteral(", name: ") + volume.name +
                   QStringLiteral(", filesystem type: ") + volume.fileSystemType +
                   QStringLiteral(", size: ") + sizeText(volume.bytesTotal) +
                   QStringLiteral(", available: ") + sizeText(volume.bytesAvailable);
    // A volume that reports no size (a pseudo file system, an unreadable
    // mount) has no meaningful share.
    if (volume.bytesTotal > 0) {
        // Converted before dividing, as an integer division would give 0 for a partly used volume;
        // 512 of 1024 bytes becomes 50.00.
        const double share = double(volume.bytesAvailable) / double(volume.bytesTotal) * 100.0;
        text += QStringLiteral(" (") + QString::number(share, 'f', 2) + QStringLiteral("%)");
    } else {
        text += QStringLiteral(" (n/a)");
    }
    return text;
}
