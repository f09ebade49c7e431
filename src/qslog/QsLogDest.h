#pragma once

#include "qslog/QsLogLevel.h"

#include <QSharedPointer>
#include <QString>

class QObject;

namespace QsLogging {

// Where finished lines go. Called only from the logger's writer thread, under
// the logger's mutex, one line at a time.
class Destination
{
public:
    virtual ~Destination() = default;
    virtual void write(const QString& message, Level level) = 0;
    virtual bool isValid() = 0;
    virtual void flush() = 0;
};
using DestinationPtr = QSharedPointer<Destination>;

enum LogRotationOption { NoRotation = 0, SizeRotation = 1 };

// Distinct types so the factory's two numbers cannot be swapped.
struct MaxSizeBytes
{
    MaxSizeBytes() = default;
    explicit MaxSizeBytes(qint64 bytes) : size(bytes) {}
    qint64 size = 0;
};

struct MaxOldLogCount
{
    MaxOldLogCount() = default;
    explicit MaxOldLogCount(int count) : count(count) {}
    int count = 0;
};

class DestinationFactory
{
public:
    static DestinationPtr MakeFileDestination(const QString& filePath,
                                              LogRotationOption rotation = NoRotation,
                                              const MaxSizeBytes& sizeInBytesToRotateAfter = MaxSizeBytes(),
                                              const MaxOldLogCount& oldLogsToKeep = MaxOldLogCount());
    static DestinationPtr MakeDebugOutputDestination();
    static DestinationPtr MakeFunctorDestination(void (*function)(const QString&, Level));
    static DestinationPtr MakeFunctorDestination(QObject* receiver, const char* member);
};

} // namespace QsLogging
