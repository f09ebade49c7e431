/*
 * Runs one block of arbitrary bytes through the memory, os-release and processor-name readers and
 * checks properties that must hold for any input, rather than particular values.
 */
#include "FuzzTargets.h"

#include "util/platform/SystemInfo.h"

#include <QByteArray>
#include <QRegularExpression>

namespace kivo::fuzz {

int systemInfoText(const uint8_t* data, size_t size)
{
    // The array borrows the caller's bytes without copying them, so it must not outlive this call.
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));

    const platform::MemoryFacts memory = platform::memoryFactsFromMemInfo(text);
    for (const qint64 figure :
         {memory.physicalTotal, memory.physicalAvailable, memory.swapTotal, memory.swapFree})
        require(figure >= 0, "a memory figure is negative");

    const QMap<QString, QString> release = platform::parseOsRelease(text);
    // VERSION_ID passes; 2ID fails, because a digit may not come first.
    static const QRegularExpression shellName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    for (auto it = release.cbegin(); it != release.cend(); ++it)
        require(shellName.match(it.key()).hasMatch(), "an os-release key is not a shell variable name");

    require(!platform::cpuNameFromCpuInfo(text).contains(QLatin1Char('\n')), "a processor name spans lines");
    return 0;
}

} // namespace kivo::fuzz
