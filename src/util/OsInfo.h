#pragma once

#include "util/platform/SystemInfo.h"

#include <QString>

class QStorageInfo;

// Hardware facts as short texts for the support log.
class OsInfo
{
public:
    struct Volume
    {
        QString rootPath;
        QString name;
        QString fileSystemType;
        qint64 bytesTotal = 0;
        qint64 bytesAvailable = 0;
        bool readOnly = false;
    };

    // The processor's model name; empty when the system does not say.
    static QString cpu();

    // "used %1%, total: %2, free: %3, paging total: %4, paging free: %5,
    // virtual total: %6, virtual free: %7": physical memory in use, physical
    // memory, swap, and this process's address space.
    static QString memory();
    static QString memory(const platform::MemoryFacts& facts);

    // The root volume: "root: /, name: , filesystem type: ext4, size: 1.00 TB,
    // available: 512.00 GB (50.00%)". A read-only volume gets a separate WARN line.
    static QString storage();
    static QString storage(const Volume& volume);
    static Volume volume(const QStorageInfo& storage);
};
