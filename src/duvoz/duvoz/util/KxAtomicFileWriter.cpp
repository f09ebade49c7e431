/*
 * Replaces files by writing each one's new content to a temporary file and renaming that over the
 * target, for one file or a group. A writer is opened, written and then committed, in that order.
 * commitAll syncs all temporary files first, then keeps the old content aside and renames writer
 * by writer; a failure there undoes the earlier renames in reverse order. m_replaced and
 * m_previous record how far a writer got, and rollBack and finish act on them. putInPlace applies
 * the same sync and rename steps to a finished file without a writer.
 */
#include "duvoz/duvoz/util/KxAtomicFileWriter.h"

#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kx {

namespace {

// The steps every replacement of a file takes, in this order: the new
// file's bytes to the disk, the rename, the folder's entry to the disk.

QString errnoText()
{
    // Reads errno at the time of the call, so nothing that may change it can run between the
    // failure and this.
    return QString::fromLocal8Bit(std::strerror(errno));
}

// rename replaces an existing target in one step, whereas QFile::rename refuses when the target
// exists.
bool renameOver(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// The new names themselves must reach the disk before the old contents are
// gone for good.
void syncFolder(const QString& folder)
{
    const QByteArray name = QFile::encodeName(folder);
    const int descriptor = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}

} // namespace

// QTemporaryFile fills the six X's with random characters. The target's path in front keeps the
// file in the same folder, and so on one file system, which rename needs.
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
    // A list of one is also its own last entry, so no previous content is kept for it.
    return commitAll({this});
}

bool AtomicFileWriter::commitAll(const std::vector<AtomicFileWriter*>& list)
{
    // All data is synced before the first rename, so a full disk shows while every target still
    // has its old content.
    for (AtomicFileWriter* writer : list) {
        if (!writer->flushToDisk())
            return false;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Nothing comes after the last one that could fail and call for its
        // previous content: it needs none kept.
        const bool last = i + 1 == list.size();
        // With writers A, B and C, a failed rename of B drops B's kept content, then rolls A back;
        // C has not been touched.
        if ((!last && !list[i]->keepPrevious()) || !list[i]->replace()) {
            list[i]->finish();
            for (std::size_t j = i; j-- > 0;)
                list[j]->rollBack();
            return false;
        }
    }
    QSet<QString> folders;
    for (AtomicFileWriter* writer : list) {
        writer->finish();
        folders.insert(QFileInfo(writer->m_path).absolutePath());
    }
    for (const QString& folder : folders)
        syncFolder(folder);
    return true;
}

bool AtomicFileWriter::flushToDisk()
{
    // Also stops a second commit after a successful one, since replace closes the file.
    if (!m_file.isOpen()) {
        setError(QStringLiteral("File is not open"), QFileDevice::OpenError);
        return false;
    }
    // fsync knows nothing of bytes still in Qt's buffer, so flush has to hand them to the system
    // first.
    if (!m_file.flush()) {
        setError(m_file.errorString(), m_file.error());
        return false;
    }
    if (::fsync(m_file.handle()) != 0) {
        setErrorFromErrno(QFileDevice::WriteError);
        return false;
    }
    return true;
}

bool AtomicFileWriter::keepPrevious()
{
    const QByteArray path = QFile::encodeName(m_path);
    struct stat status;
    // A missing target is no failure: m_previous stays empty, which tells rollBack to remove the
    // new file.
    if (::lstat(path.constData(), &status) != 0) {
        if (errno == ENOENT)
            return true;
        setErrorFromErrno(QFileDevice::RenameError);
        return false;
    }
    // Beside the temporary file, whose name is already ours alone.
    const QString previous = m_file.fileName() + QStringLiteral(".previous");
    const QByteArray previousName = QFile::encodeName(previous);
    if (::link(path.constData(), previousName.constData()) != 0) {
        // QFile::copy can change errno, so the link's own error is saved and reported.
        const int linkError = errno;
        if (!S_ISREG(status.st_mode) || !QFile::copy(m_path, previous)) {
            errno = linkError;
            setErrorFromErrno(QFileDevice::RenameError);
            return false;
        }
    }
    m_previous = previous;
    return true;
}

bool AtomicFileWriter::replace()
{
    if (!renameOver(m_file.fileName(), m_path)) {
        setErrorFromErrno(QFileDevice::RenameError);
        return false;
    }
    // The temporary name is free again: nothing of ours is left to remove there.
    m_file.setAutoRemove(false);
    m_file.close();
    m_replaced = true;
    return true;
}

void AtomicFileWriter::rollBack()
{
    if (!m_replaced)
        return;
    m_replaced = false;
    const QByteArray path = QFile::encodeName(m_path);
    // Empty can only mean that nothing was there before: the last writer, which skips
    // keepPrevious, is never rolled back.
    if (m_previous.isEmpty()) {
        ::unlink(path.constData());
        return;
    }
    // Should even this fail, the previous content stays where it was kept
    // rather than nowhere.
    const QByteArray previous = QFile::encodeName(m_previous);
    std::rename(previous.constData(), path.constData());
    m_previous.clear();
}

void AtomicFileWriter::finish()
{
    if (m_previous.isEmpty())
        return;
    const QByteArray previous = QFile::encodeName(m_previous);
    ::unlink(previous.constData());
    m_previous.clear();
}

bool AtomicFileWriter::writeFile(const QString& path, const QByteArray& data, QString* error)
{
    return writeFiles({{path, data}}, error);
}

bool AtomicFileWriter::writeFiles(std::initializer_list<std::pair<QString, QByteArray>> files, QString* error,
                                  QString* failedPath)
{
    const auto failed = [&](const AtomicFileWriter& writer) {
        if (error)
            *error = writer.errorString();
        if (failedPath)
            *failedPath = writer.path();
        return false;
    };
    // The writers live on the heap because they cannot be copied and list needs their addresses to
    // hold while the vector grows. An early return destroys them, and with them the temporary
    // files.
    std::vector<std::unique_ptr<AtomicFileWriter>> writers;
    std::vector<AtomicFileWriter*> list;
    for (const auto& file : files) {
        writers.push_back(std::make_unique<AtomicFileWriter>(file.first));
        AtomicFileWriter& writer = *writers.back();
        list.push_back(&writer);
        if (!writer.open() || !writer.write(file.second.constData(), file.second.size()))
            return failed(writer);
    }
    if (commitAll(list))
        return true;
    // Only the writer that failed has an error text, so the first one found names the file.
    for (const AtomicFileWriter* writer : list) {
        if (!writer->errorString().isEmpty())
            return failed(*writer);
    }
    return false;
}

bool AtomicFileWriter::putInPlace(const QString& written, const QString& target, QString* error)
{
    const auto failed = [error](const QString& step) {
        if (error)
            *error = step + errnoText();
        return false;
    };
    const int descriptor = ::open(QFile::encodeName(written).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return failed(QStringLiteral("cannot open it to sync: "));
    const bool synced = ::fsync(descriptor) == 0;
    // close may overwrite errno, and the message must give the reason of the sync.
    const int syncError = errno;
    ::close(descriptor);
    if (!synced) {
        errno = syncError;
        return failed(QStringLiteral("cannot sync it: "));
    }
    if (!renameOver(written, target))
        return failed(QStringLiteral("cannot put it in place: "));
    syncFolder(QFileInfo(target).absolutePath());
    return true;
}

void AtomicFileWriter::setError(const QString& text, int code)
{
    m_error = text;
    m_errorCode = code;
}

void AtomicFileWriter::setErrorFromErrno(int code)
{
    setError(errnoText(), code);
}

} // namespace kx
