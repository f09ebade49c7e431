#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryFile>

#include <initializer_list>
#include <utility>
#include <vector>

namespace kx {

// Writes a file beside its final path and renames it into place on commit, so
// readers see the old content or the whole new one, never a part. The file is
// created 0600 (it holds keys or decrypted data); it is removed when the
// writer is destroyed without a successful commit.
//
// Several writers commit as one with commitAll: files that belong together
// (the two halves of a key pair) all take their new content, or all keep
// their old one.
class AtomicFileWriter
{
public:
    explicit AtomicFileWriter(const QString& path);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Creates the temporary file; false when the folder does not take it.
    bool open();
    // All bytes or false.
    bool write(const char* data, qint64 size);
    // Flushes the data to disk and renames the file over the final path.
    bool commit();

    // Commits the writers in order. When one of them fails, the files that
    // earlier ones had already replaced get their previous content back (or
    // are removed again when there was none), and the failing writer holds
    // the error. The previous content is kept as a hard link beside each file
    // (a copy where the file system has no links) until all are in place.
    static bool commitAll(const std::vector<AtomicFileWriter*>& writers);

    QString path() const { return m_path; }
    // The last failure of open, write or commit.
    QString errorString() const { return m_error; }
    int error() const { return m_errorCode; }

    // The whole content in one go.
    static bool writeFile(const QString& path, const QByteArray& data, QString* error = nullptr);
    // Whole contents of several files, committed as one (see commitAll). On
    // failure the error and the path of the file that failed.
    static bool writeFiles(std::initializer_list<std::pair<QString, QByteArray>> files,
                           QString* error = nullptr, QString* failedPath = nullptr);

    // Puts a file written by someone else (closed, beside the target) in the
    // target's place as commit does: its bytes reach the disk before the
    // rename and the folder's new entry after it, so a power cut leaves the
    // old file or the whole new one, never an empty one. False with the
    // reason; `written` then stays where it was.
    static bool putInPlace(const QString& written, const QString& target, QString* error = nullptr);

private:
    bool flushToDisk();
    // Keeps what is at the final path now, so that rollBack can put it back.
    bool keepPrevious();
    bool replace();
    // After a later writer failed: the final path as it was before replace().
    void rollBack();
    // After every writer succeeded: the kept previous content is dropped.
    void finish();
    void setError(const QString& text, int code);
    void setErrorFromErrno(int code);

    QString m_path;
    QTemporaryFile m_file;
    // Where the content of the final path before the commit is kept, empty
    // when nothing was there (or nothing needed keeping).
    QString m_previous;
    bool m_replaced = false;
    QString m_error;
    int m_errorCode = 0;
};

} // namespace kx
