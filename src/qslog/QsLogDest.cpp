/*
 * Builds the log destinations and returns each as a shared pointer to the base type, so the logger
 * can treat them alike. File destinations also receive the strategy that decides when they rotate.
 */
#include "qslog/QsLogDest.h"

#include "qslog/QsLogDestConsole.h"
#include "qslog/QsLogDestFile.h"
#include "qslog/QsLogDestFunctor.h"

namespace QsLogging {

DestinationPtr DestinationFactory::MakeFileDestination(const QString& filePath,
                                                       LogRotationOption rotation,
                                                       const MaxSizeBytes& sizeInBytesToRotateAfter,
                                                       const MaxOldLogCount& oldLogsToKeep)
{
    if (rotation == SizeRotation) {
        auto strategy = QSharedPointer<SizeRotationStrategy>::create();
        // Both limits are set before the destination exists, since its constructor already opens
        // the file and calls the strategy.
        strategy->setMaximumSizeInBytes(sizeInBytesToRotateAfter.size);
        strategy->setBackupCount(oldLogsToKeep.count);
        return DestinationPtr(new FileDestination(filePath, strategy));
    }
    // FileDestination calls its strategy without a null test, so one is passed even here.
    return DestinationPtr(new FileDestination(filePath, QSharedPointer<NullRotationStrategy>::create()));
}

DestinationPtr DestinationFactory::MakeDebugOutputDestination()
{
    return DestinationPtr(new DebugOutputDestination);
}

DestinationPtr DestinationFactory::MakeFunctorDestination(void (*function)(const QString&, Level))
{
    return DestinationPtr(new FunctorDestination(function));
}

DestinationPtr DestinationFactory::MakeFunctorDestination(QObject* receiver, const char* member)
{
    return DestinationPtr(new FunctorDestination(receiver, member));
}

} // namespace QsLogging
