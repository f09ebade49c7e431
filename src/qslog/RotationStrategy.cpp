/*
 * Rotates a log file by size, counting bytes in memory and shifting numbered backups on disk.
 * setInitialInfo starts the count, includeMessageInCalculation adds to it, shouldRotate tests it
 * and rotate renames the files. rotate leaves the count alone, so setInitialInfo must run again on
 * the reopened file.
 */
#include "qslog/RotationStrategy.h"

#include <QFile>

#include <algorithm>
#include <cstdio>

namespace QsLogging {

namespace {

QString backupName(const QString& fileName, int index)
{
    return fileName + QLatin1Char('.') + QString::number(index);
}

} // namespace

void SizeRotationStrategy::setInitialInfo(const QFile& file)
{
    m_fileName = file.fileName();
    // The file is opened for append, so bytes from earlier runs count too.
    m_currentSizeInBytes = file.size();
}

void SizeRotationStrategy::includeMessageInCalculation(const QByteArray& encodedLine)
{
    m_currentSizeInBytes += encodedLine.size();
}

bool SizeRotationStrategy::shouldRotate()
{
    return m_currentSizeInBytes > m_maxSizeInBytes;
}

void SizeRotationStrategy::setMaximumSizeInBytes(qint64 size)
{
    m_maxSizeInBytes = size;
}

void SizeRotationStrategy::setBackupCount(int backups)
{
    m_backupsCount = std::min(backups, MaxBackupCount);
}

void SizeRotationStrategy::rotate()
{
    if (m_backupsCount == 0) {
        if (!QFile::remove(m_fileName))
            std::fprintf(stderr, "QsLog: backup delete failed %s\n", qPrintable(m_fileName));
        return;
    }

    // Shift only the unbroken run of backups starting at 1; the oldest kept
    // one is overwritten by its predecessor.
    int lastToShift = 0;
    // With three backups kept and .1 to .3 present this ends at 2: .2 replaces .3, then .1 becomes
    // .2.
    for (int i = 1; i <= m_backupsCount && QFile::exists(backupName(m_fileName, i)); ++i)
        lastToShift = std::min(i, m_backupsCount - 1);

    // Runs from the highest number down, so no backup is overwritten before it has moved.
    for (int k = lastToShift; k >= 1; --k) {
        const QString from = backupName(m_fileName, k);
        const QString to = backupName(m_fileName, k + 1);
        QFile::remove(to);
        if (!QFile::rename(from, to))
            std::fprintf(stderr, "QsLog: could not rename backup %s to %s\n", qPrintable(from),
                         qPrintable(to));
    }

    const QString first = backupName(m_fileName, 1);
    if (QFile::exists(first))
        QFile::remove(first);
    if (!QFile::rename(m_fileName, first))
        std::fprintf(stderr, "QsLog: could not rename log %s to %s\n", qPrintable(m_fileName),
                     qPrintable(first));
}

} // namespace QsLogging
