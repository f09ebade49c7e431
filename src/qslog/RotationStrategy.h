#pragma once

#include <QIODevice>
#include <QString>

class QFile;

namespace QsLogging {

class RotationStrategy
{
public:
    virtual ~RotationStrategy() = default;
    virtual void setInitialInfo(const QFile& file) = 0;
    // Counts one line as it will land in the file: its UTF-8 bytes and the line end.
    virtual void includeMessageInCalculation(const QByteArray& encodedLine) = 0;
    virtual bool shouldRotate() = 0;
    virtual void rotate() = 0;
    virtual QIODevice::OpenMode recommendedOpenModeFlag() = 0;
};

// The file is emptied each time the destination opens it and never rotated.
class NullRotationStrategy : public RotationStrategy
{
public:
    void setInitialInfo(const QFile&) override {}
    void includeMessageInCalculation(const QByteArray&) override {}
    bool shouldRotate() override { return false; }
    void rotate() override {}
    QIODevice::OpenMode recommendedOpenModeFlag() override { return QIODevice::Truncate; }
};

// Rotates into numbered backups ("support.log.1" newest) once the file passes
// the maximum size.
class SizeRotationStrategy : public RotationStrategy
{
public:
    static constexpr int MaxBackupCount = 10;

    void setInitialInfo(const QFile& file) override;
    void includeMessageInCalculation(const QByteArray& encodedLine) override;
    bool shouldRotate() override;
    void rotate() override;
    QIODevice::OpenMode recommendedOpenModeFlag() override { return QIODevice::Append; }

    void setMaximumSizeInBytes(qint64 size);
    void setBackupCount(int backups);

    qint64 currentSizeInBytes() const { return m_currentSizeInBytes; }
    int backupCount() const { return m_backupsCount; }

private:
    QString m_fileName;
    qint64 m_currentSizeInBytes = 0;
    qint64 m_maxSizeInBytes = 0;
    int m_backupsCount = 0;
};

} // namespace QsLogging
