#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVector>

// What the running system says about itself: kernel, distribution,
// processor, memory and the modules mapped into this process. Every call
// reads afresh; nothing is cached.
namespace platform {

struct OsFacts
{
    QString kernelName;             // uname's system name, "Linux"
    QString kernelRelease;          // uname's release, "6.1.0-18-amd64"
    QString machine;                // uname's hardware name, "x86_64"
    QMap<QString, QString> release; // the distribution's os-release fields
};

OsFacts osFacts();

// The fields of an os-release file: KEY=VALUE lines, KEY a shell variable
// name, values optionally in single or double quotes with backslash escapes;
// comments and lines that are not such assignments are skipped.
QMap<QString, QString> parseOsRelease(const QByteArray& text);

// The processor's model name from /proc/cpuinfo; empty when it names none.
QString cpuName();
QString cpuNameFromCpuInfo(const QByteArray& text);

struct MemoryFacts
{
    qint64 physicalTotal = 0;
    qint64 physicalAvailable = 0;
    qint64 swapTotal = 0;
    qint64 swapFree = 0;
    // This process's usable address space and the part not yet mapped.
    qint64 addressSpaceTotal = 0;
    qint64 addressSpaceAvailable = 0;
};

MemoryFacts memoryFacts();
// The physical and swap figures of a /proc/meminfo text; the address space is
// left 0. A field that is no size (negative, not a number, or too large for a
// qint64 in bytes) reads as missing: 0, or for MemAvailable the estimate that
// old kernels get.
MemoryFacts memoryFactsFromMemInfo(const QByteArray& text);

struct LoadedModule
{
    QString path;      // full path; the main program first
    quintptr base = 0; // load address
};

QVector<LoadedModule> loadedModules();

} // namespace platform
