#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class DatabaseScrub;
class QuaZip;

// The zip that support receives when a user reports a problem: the log and
// its backups, settings and crash files, the user's databases (decrypted
// copies, or the encrypted files with their key entries) and texts made in
// memory. Entries may carry the zip format's traditional password. A
// decrypted copy is made in memory and zipped from there: no page of it in
// clear is ever written to disk.
//
// Describe the content, then compress (on a thread of its own with
// compressAsync), hand filePath() over to the authenticated upload, and only
// after a successful hand-over call deleteFilesToRemove(). The zip is
// created 0600 in the user's private temporary folder and removed when the
// archive is destroyed.
//
// Entry order: the files in order of addition (encrypted databases after
// them), then the decrypted database copies by name, then the in-memory
// entries by name.
class LogArchive : public QObject
{
    Q_OBJECT

public:
    struct FileDesc
    {
        QString path;
        QString password; // empty: no password
        QString name;     // empty: the file's own name
    };

    explicit LogArchive(QObject* parent = nullptr);
    ~LogArchive() override;

    void addFile(const FileDesc& file);
    void addFile(const QString& path, const QString& password = QString());
    void addFileToRemove(const FileDesc& file);
    void addFileToRemove(const QString& path, const QString& password = QString());
    // The file, then its numbered backups "<path>.1" to "<path>.<count - 1>",
    // which are also marked for removal.
    void addVersionedFiles(const QString& path, int count, const QString& password = QString());
    // `key` (hexadecimal) replaces the archive's key for this database;
    // `statements` run on its decrypted copy only, never on the file itself.
    void addDatabaseFile(const QString& path, const QString& password = QString(),
                         const QString& key = QString(), const QStringList& statements = QStringList());
    // Under the archive's key, the decrypted copy cleared by `scrub`; one
    // that cannot be made or cleared stays out. Without a key the encrypted
    // file goes in, as nothing in the archive opens it.
    void addDatabaseFile(const QString& path, const QString& password, const DatabaseScrub& scrub);
    // An in-memory entry; empty data is ignored, a later one of the same name wins.
    void addFile(const QString& name, const QByteArray& data, const QString& password);

    void setDatabaseKey(const QString& key);
    // On by default: the key texts ("db-key.txt", "<name>-db-key.txt") that
    // open the packed encrypted databases. Off, no key leaves in the zip.
    void setKeyEntries(bool include);
    void setDecryptDatabase(bool decrypt);
    // Off by default: the files to remove (log backups) may go only after the
    // archive was handed over.
    void setDeleteFilesAfterCompress(bool deleteFiles);
    bool isDecryptDatabase() const;

    // The password callers give database entries when the user chose none.
    static QString method1();

    bool open();
    bool isOpen() const;
    QString filePath() const;

    // False when any entry or the zip's end could not be written, and when a
    // database would go in decrypted without an entry password.
    bool compress();
    // Runs compress() on a thread of its own and reports through
    // compressionFinished on this object's thread. Leave the archive alone
    // until then; destroying it waits for the thread.
    void compressAsync();
    bool isCompressed() const;

    // The names the zip will hold as it is described now, in entry order:
    // what the user is shown before it goes. Files that do not exist are
    // left out, as compressing leaves them out.
    QStringList plannedEntries() const;
    // The names the last compression wrote, in entry order.
    QStringList entries() const;

    QStringList filesToRemove() const;
    // Only after a compression succeeded; false (nothing deleted) otherwise.
    bool deleteFilesToRemove();

    // Adds one in-memory entry to an open zip writer.
    static bool zipAddEntryData(QuaZip* zip, const QString& name, QByteArray& data, const QString& password);

signals:
    void compressionFinished(bool compressed);

public slots:
    void threadFinished();

private:
    void addDatabase(const QString& path, const QString& password, const QString& key,
                     const QStringList& statements, const DatabaseScrub* scrub);
    bool compressEntries();
    void releaseDatabaseCopies();

    class Private;
    std::unique_ptr<Private> d;
};
