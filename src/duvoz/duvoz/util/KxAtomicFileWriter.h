#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryFile>

namespace kx {

// Writes a file beside its final path and renames it into place on commit, so
// readers see the old content or the whole new one, never a part. The file is
// created 0600 (it holds keys or decrypted data); it is removed when the
// writer is destroyed without a successful commit.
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

    QString path() const { return m_path; }
    // The last failure of open, write or commit.
    QString errorString() const { return m_error; }
    int error() const { return m_errorCode; }

    // The whole content in one go.
    static bool writeFile(const QString& path, const QByteArray& data, QString* error = nullptr);

private:
    void setError(const QString& text, int code);

    QString m_path;
    QTemporaryFile m_file;
    QString m_error;
    int m_errorCode = 0;
};

} // namespace kx
