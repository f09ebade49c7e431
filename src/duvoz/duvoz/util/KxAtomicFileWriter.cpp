#include "duvoz/duvoz/util/KxAtomicFileWriter.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kx {

AtomicFileWriter::AtomicFileWriter(const QString& path)
    : m_path(path), m_file(path + QStringLiteral(".XXXXXX"))
{}

AtomicFileWriter::~AtomicFileWriter() = default;

bool AtomicFileWriter::open()
{
    // QTemporaryFile creates its file with mode 0600 and removes it when it is
    // destroyed, unless commit took it over.
    if (!m_file.open()) {
        setError(m_file.errorString(), m_file.error());
        return false;
    }
    return true;
}

bool AtomicFileWriter::write(const char* data, qint64 size)
{
    if (m_file.write(data, size) != size) {
        setError(m_file.errorString(), m_file.error());
        return false;
    }
    return true;
}

bool AtomicFileWriter::commit()
{
    if (!m_file.isOpen()) {
        setError(QStringLiteral("File is not open"), QFileDevice::OpenError);
        return false;
    }
    if (!m_file.flush()) {
        setError(m_file.errorString(), m_file.error());
        return false;
    }
    if (::fsync(m_file.handle()) != 0) {
        setError(QString::fromLocal8Bit(std::strerror(errno)), QFileDevice::WriteError);
        return false;
    }
    const QByteArray from = QFile::encodeName(m_file.fileName());
    const QByteArray to = QFile::encodeName(m_path);
    if (std::rename(from.constData(), to.constData()) != 0) {
        setError(QString::fromLocal8Bit(std::strerror(errno)), QFileDevice::RenameError);
        return false;
    }
    m_file.setAutoRemove(false);
    m_file.close();

    // The new name itself must reach the disk before the old content is gone for good.
    const QByteArray folder = QFile::encodeName(QFileInfo(m_path).absolutePath());
    const int descriptor = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
    return true;
}

bool AtomicFileWriter::writeFile(const QString& path, const QByteArray& data, QString* error)
{
    AtomicFileWriter writer(path);
    const bool written = writer.open() && writer.write(data.constData(), data.size()) && writer.commit();
    if (!written && error)
        *error = writer.errorString();
    return written;
}

void AtomicFileWriter::setError(const QString& text, int code)
{
    m_error = text;
    m_errorCode = code;
}

} // namespace kx
