/*
 * Appends log lines to an owner-only file and lets a strategy decide when to rotate it. Each write
 * retries a failed open, counts the line, rotates if needed, then writes and flushes. After each
 * successful open the strategy must be given the file again through setInitialInfo().
 */
#include "qslog/QsLogDestFile.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace QsLogging {

namespace {

// Log files may hold user names and server replies: only the owner reads them.
void createPrivateFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    // The mode passed to open() applies only to a new file; this narrows one that already existed.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

FileDestination::FileDestination(const QString& filePath,
                                 QSharedPointer<RotationStrategy> rotationStrategy)
    : m_file(filePath), m_rotationStrategy(std::move(rotationStrategy))
{
    open("QsLog: could not open log file ");
    m_rotationStrategy->setInitialInfo(m_file);
}

bool FileDestination::open(const char* failureText)
{
    createPrivateFile(m_file.fileName());
    if (m_file.open(QIODevice::WriteOnly | QIODevice::Text
                    | m_rotationStrategy->recommendedOpenModeFlag())) {
        m_openFailureReported = false;
        return true;
    }
    // Since write() retries for each line, a lasting failure is reported once, until an open
    // succeeds.
    if (!m_openFailureReported) {
        std::fprintf(stderr, "%s%s\n", failureText, qPrintable(m_file.fileName()));
        m_openFailureReported = true;
    }
    return false;
}

void FileDestination::write(const QString& message, Level)
{
    QByteArray encoded = message.toUtf8();
    encoded.append('\n');

    if (!m_file.isOpen()) {
        // An earlier open failed; try again rather than stay silent for the run.
        if (!open("QsLog: could not reopen log file "))
            return;
        m_rotationStrategy->setInitialInfo(m_file);
    }

    // The line is counted before the test, so rotation happens ahead of the line that calls for
    // it.
    m_rotationStrategy->includeMessageInCalculation(encoded);
    if (m_rotationStrategy->shouldRotate()) {
        m_file.flush();
        m_file.close();
        m_rotationStrategy->rotate();
        if (!open("QsLog: could not reopen log file "))
            return;
        m_rotationStrategy->setInitialInfo(m_file);
        // The line goes into the newly opened file, so it is counted again there.
        m_rotationStrategy->includeMessageInCalculation(encoded);
    }

    if (m_file.write(encoded) != encoded.size())
        std::fprintf(stderr, "QsLog: could not write to log file %s\n", qPrintable(m_file.fileName()));
    // Flushing each line hands it to the system, so it outlives a later crash of the program.
    m_file.flush();
}

bool FileDestination::isValid()
{
    return m_file.isOpen();
}

void FileDestination::flush()
{
    if (m_file.isOpen())
        m_file.flush();
}

} // namespace QsLogging
