#pragma once

#include "qslog/QsLogDest.h"
#include "qslog/RotationStrategy.h"

#include <QFile>

namespace QsLogging {

// The log file. It is flushed after every line, so a crash loses at most the
// lines still queued in the logger.
class FileDestination : public Destination
{
public:
    FileDestination(const QString& filePath, QSharedPointer<RotationStrategy> rotationStrategy);

    void write(const QString& message, Level level) override;
    bool isValid() override;
    void flush() override;

private:
    bool open(const char* failureText);

    QFile m_file;
    QSharedPointer<RotationStrategy> m_rotationStrategy;
    // A failed open is reported once, then retried quietly with every line so
    // the log comes back once the cause (a full disk, a held lock) goes away.
    bool m_openFailureReported = false;
};

} // namespace QsLogging
