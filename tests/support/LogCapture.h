#pragma once

#include "qslog/QsLogLevel.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <mutex>

namespace kivo::test {

struct CapturedLine
{
    QString text;
    QsLogging::Level level;
};

// A logger destination that keeps every line, for asserting what was logged.
// Destinations cannot be removed from the logger, so there is one per process;
// `clear` starts a new capture.
class LogCapture
{
public:
    static LogCapture& instance();

    // Lines written so far, after every queued line has reached the logger's destinations.
    QVector<CapturedLine> lines();
    void clear();

    // True when a line at the level contains the text.
    bool contains(QsLogging::Level level, const QString& text);
    bool contains(const QString& text);

private:
    LogCapture();
    ~LogCapture();
    static void capture(const QString& message, QsLogging::Level level);

    // A std::mutex, not a QMutex: the logger's writer thread adds lines while
    // tests read them, and ThreadSanitizer sees only the former's locking
    // (QtCore is not built with it).
    std::mutex m_mutex;
    QVector<CapturedLine> m_lines;
};

} // namespace kivo::test
