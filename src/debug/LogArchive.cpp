/*
 * Collects files, databases and in-memory texts, then packs them into one temporary zip. The add
 * methods only fill lists; compress(), directly or through the thread of compressAsync(), turns
 * them into entries: files first, then decrypted database copies, then texts. Databases go in as
 * decrypted copies when that is switched on and a key is set, otherwise as their raw files.
 * Nothing locks the lists, so they must stay untouched while a background compression runs. Source
 * files marked for removal can be deleted only after a compression has succeeded.
 */
#include "debug/LogArchive.h"

#include "db/CopySteps.h"
#include "db/DatabaseScrub.h"
#include "db/DecryptDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "util/platform/PrivateTempDir.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QPointer>
#include <QTemporaryFile>
#include <QThread>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <optional>

namespace {

// In bytes. A source of 300000 bytes goes out as blocks of 131072, 131072 and 37856.
constexpr qint64 copyBlockSize = 131072;

QByteArray keyEntryText(const QString& hexKey)
{
    return QStringLiteral("PRAGMA KEY = \"x'%1'\"").arg(hexKey).toUtf8();
}

// Streams the source into a new entry in blocks; never reads a file whole.
bool addEntry(QuaZip* zip, const QuaZipNewInfo& info, QIODevice* source, const QString& password)
{
    // Kept in a variable because open() below gets a bare pointer into these bytes. An empty
    // password is passed as null, which writes the entry unencrypted.
    const QByteArray passwordBytes = password.toUtf8();
    QuaZipFile entry(zip);
    if (!entry.open(QIODevice::WriteOnly, info, password.isEmpty() ? nullptr : passwordBytes.constData(), 0,
                    Z_DEFLATED, Z_DEFAULT_COMPRESSION, false, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY)) {
        return false;
    }
    bool copied = true;
    QByteArray block;
    // An empty read before the end means the source failed, and a short write means the zip did;
    // either ends the loop as a failure. An empty source skips the loop and gives a valid empty
    // entry.
    while (copied && !source->atEnd()) {
        block = source->read(copyBlockSize);
        copied = !block.isEmpty() && entry.write(block) == block.size();
    }
    // Read before close(), which sets the status anew and could hide an earlier write error.
    // Closing finishes the entry and can fail too, hence the second check below.
    const bool writerFine = entry.getZipError() == ZIP_OK && zip->getZipError() == ZIP_OK;
    entry.close();
    return copied && writerFine && entry.getZipError() == ZIP_OK && zip->getZipError() == ZIP_OK;
}

} // namespace

class LogArchive::Private
{
public:
    struct DatabaseFileDesc
    {
        QString path;
        QString password;
        QString name;
        // Empty means that the archive's databaseKey applies.
        QString key;
        QStringList statements;
        // A copy of the caller's scrub, so the caller's object need not live until the
        // compression.
        std::optional<DatabaseScrub> scrub;
    };
    struct VirtualFileDesc
    {
        QString path;
        QString password;
        QString name;
        QByteArray data;
    };

    QString databaseKey;
    QList<DatabaseFileDesc> databases;
    QList<FileDesc> files;
    // Keyed by entry name, so adding a text under a name already present replaces the earlier one.
    QMap<QString, VirtualFileDesc> virtualFiles;
    QStringList filesToRemove;
    // The decrypted copies, by entry name: in memory only, from their
    // export until their entry is written.
    QMap<QString, VirtualFileDesc> databaseCopies;
    // Has no effect while databaseKey is empty; see isDecryptDatabase().
    bool decryptDatabase = false;
    bool keyEntries = true;
    bool deleteFilesAfterCompress = false;
    bool compressed = false;
    // Names of the entries in the order they were written, started afresh by each compression that
    // gets its zip open.
    QStringList written;
    QTemporaryFile zipFile;
    // The thread deletes itself when finished; QPointer then turns null, so the destructor does
    // not wait on a dead object.
    QPointer<QThread> thread;
};

LogArchive::LogArchive(QObject* parent) : QObject(parent), d(new Private) {}

LogArchive::~LogArchive()
{
    // The worker uses this object and its lists, so destruction has to wait for it to end.
    if (d->thread)
        d->thread->wait();
    releaseDatabaseCopies();
}

void LogArchive::addFile(const FileDesc& file)
{
    if (file.path.isEmpty())
        KXLOG_FATAL("Assertion failed: !file.path.isEmpty()");
    d->files.append(file);
}

void LogArchive::addFile(const QString& path, const QString& password)
{
    addFile(FileDesc{path, password, QString()});
}

// The file is packed like the others; its path is also remembered for deleteFilesToRemove().
void LogArchive::addFileToRemove(const FileDesc& file)
{
    addFile(file);
    d->filesToRemove.append(file.path);
}

void LogArchive::addFileToRemove(const QString& path, const QString& password)
{
    addFileToRemove(FileDesc{path, password, QString()});
}

void LogArchive::addVersionedFiles(const QString& path, int count, const QString& password)
{
    // With "app.log" and a count of 3 this adds app.log, app.log.1 and app.log.2. Only the
    // numbered ones are marked for removal, and a count of 1 or less adds just the first.
    addFile(path, password);
    for (int i = 1; i < count; ++i)
        addFileToRemove(path + QLatin1Char('.') + QString::number(i), password);
}

void LogArchive::addDatabaseFile(const QString& path, const QString& password, const QString& key,
                                 const QStringList& statements)
{
    addDatabase(path, password, key, statements, nullptr);
}

void LogArchive::addDatabaseFile(const QString& path, const QString& password, const DatabaseScrub& scrub)
{
    addDatabase(path, password, QString(), QStringList(), &scrub);
}

void LogArchive::addDatabase(const QString& path, const QString& password, const QString& key,
                             const QStringList& statements, const DatabaseScrub* scrub)
{
    d->databases.append(Private::DatabaseFileDesc{path, password, QString(), key, statements,
                                                  scrub ? std::make_optional(*scrub) : std::nullopt});
    // Looked up now, not at compression: a version file that appears later is not packed.
    const QString versionFile = path + QStringLiteral(".ini");
    if (QFileInfo::exists(versionFile))
        addFile(versionFile, QString());
}

void LogArchive::addFile(const QString& name, const QByteArray& data, const QString& password)
{
    // Empty data makes no entry, and leaves an earlier text of the same name in place.
    if (data.isEmpty())
        return;
    d->virtualFiles.insert(name, Private::VirtualFileDesc{QString(), password, name, data});
}

void LogArchive::setDatabaseKey(const QString& key)
{
    d->databaseKey = key;
}

void LogArchive::setKeyEntries(bool include)
{
    d->keyEntries = include;
}

void LogArchive::setDecryptDatabase(bool decrypt)
{
    d->decryptDatabase = decrypt;
}

void LogArchive::setDeleteFilesAfterCompress(bool deleteFiles)
{
    d->deleteFilesAfterCompress = deleteFiles;
}

bool LogArchive::isDecryptDatabase() const
{
    return d->decryptDatabase && !d->databaseKey.isEmpty();
}

QString LogArchive::method1()
{
    // Kept out of the binary's plain strings; any 18 Latin-1 characters serve.
    static const unsigned char scrambled[] = {0x31, 0x2c, 0x62, 0x79, 0x08, 0x2b, 0x68, 0x7b, 0x37,
                                              0x00, 0x6d, 0x2a, 0x16, 0x2d, 0x6e, 0x7e, 0x02, 0x3f};
    // The table and the constant belong together: changing one alone changes the returned text.
    QString password;
    for (unsigned char c : scrambled)
        password.append(QLatin1Char(static_cast<char>(c ^ 0x5a)));
    return password;
}

bool LogArchive::open()
{
    const QString folder = platform::processTempDirPath();
    if (folder.isEmpty())
        return false;
    d->zipFile.setFileTemplate(folder + QStringLiteral("/logs-kivoDesktop-XXXXXX.zip"));
    // The zip disappears with this object, so whoever needs it longer must copy it first.
    d->zipFile.setAutoRemove(true);
    if (!d->zipFile.open())
        return false;
    // A second compression starts from an empty file, not over the old one.
    return d->zipFile.resize(0);
}

bool LogArchive::isOpen() const
{
    return d->zipFile.isOpen();
}

QString LogArchive::filePath() const
{
    return d->zipFile.fileName();
}

bool LogArchive::compress()
{
    // Cleared first, so that a failed second run does not still count as compressed. The work sits
    // in compressEntries() because it returns from many places, and the copies must be released
    // after each of them.
    d->compressed = false;
    const bool result = compressEntries();
    releaseDatabaseCopies();
    return result;
}

bool LogArchive::compressEntries()
{
    // Checked for all databases before the zip is opened, so a refusal writes nothing.
    if (isDecryptDatabase()) {
        // The copy holds the patient database in plain; without an entry
        // password anyone holding the zip could read it.
        for (const Private::DatabaseFileDesc& database : qAsConst(d->databases)) {
            if (database.password.isEmpty()) {
                KXLOG_ERROR("Refusing to pack a decrypted copy of {} without an entry password",
                            QFileInfo(database.path).fileName().toStdString());
                return false;
            }
        }
    }
    if (!d->zipFile.isOpen() && !open())
        return false;
    QuaZip zip(&d->zipFile);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    d->written.clear();

    // Goes through the map of texts, so compressing twice replaces this entry instead of doubling
    // it.
    if (!d->databaseKey.isEmpty() && d->keyEntries)
        addFile(QStringLiteral("db-key.txt"), keyEntryText(d->databaseKey), QString());

    // A local list: the database files appended below must not pile up in d->files from one
    // compression to the next.
    QList<FileDesc> files = d->files;
    for (const Private::DatabaseFileDesc& database : qAsConst(d->databases)) {
        const QString key = database.key.isEmpty() ? d->databaseKey : database.key;
        if (d->decryptDatabase && !d->databaseKey.isEmpty()) {
            // Made in memory and zipped from there: a kill while the archive
            // is made leaves no page of it in clear on disk.
            const QString name = QFileInfo(database.path).fileName();
            QByteArray copy;
            // An empty result means success. On failure control falls through to the raw, still
            // encrypted files, unless the database has a scrub.
            if (DecryptDatabase::toMemory(database.path, key, database.statements,
                                          database.scrub ? &*database.scrub : nullptr, &copy)
                    .isEmpty()) {
                d->databaseCopies.insert(name,
                                         Private::VirtualFileDesc{QString(), database.password, name, copy});
                CopySteps::passed(QStringLiteral("copy of ") + name);
                // With the copy made, neither the raw files nor the database's own key entry are
                // added.
                continue;
            }
        }
        // Reached when the copy failed or decryption is off. The database is left out, but the
        // rest of the archive is still made.
        if (database.scrub && !d->databaseKey.isEmpty()) {
            // The archive's key may go with it, and open all the scrub was to clear.
            KXLOG_ERROR("No cleared copy of {} could be made; it stays out of the archive",
                        QFileInfo(database.path).fileName().toStdString());
            continue;
        }
        // The empty suffix is the database itself. Recent commits may exist only in the "-wal"
        // file, so packing the database alone could lose them.
        for (const char* suffix : {"", "-wal", "-shm"})
            files.append(FileDesc{database.path + QLatin1String(suffix), database.password, QString()});
        if (!database.key.isEmpty() && d->keyEntries) {
            // baseName() stops at the first dot: "main.db" gives "main-db-key.txt".
            addFile(QFileInfo(database.path).baseName() + QStringLiteral("-db-key.txt"),
                    keyEntryText(database.key), QString());
        }
    }

    for (const FileDesc& file : qAsConst(files)) {
        if (file.path.isEmpty())
            continue;
        QFile source(file.path);
        if (!source.open(QIODevice::ReadOnly))
            continue; // absent "-wal" and "-shm" files are normal
        const QString name = file.name.isEmpty() ? QFileInfo(file.path).fileName() : file.name;
        // The path is passed along so that the entry takes the file's own modification time.
        if (!addEntry(&zip, QuaZipNewInfo(name, file.path), &source, file.password))
            return false;
        d->written << name;
        CopySteps::passed(QStringLiteral("entry ") + name);
    }
    for (auto it = d->databaseCopies.begin(); it != d->databaseCopies.end(); ++it) {
        if (!zipAddEntryData(&zip, it->name, it->data, it->password))
            return false;
        // Its memory goes as soon as it is packed.
        it->data = QByteArray();
        d->written << it->name;
        CopySteps::passed(QStringLiteral("entry ") + it->name);
    }
    for (auto it = d->virtualFiles.begin(); it != d->virtualFiles.end(); ++it) {
        if (!zipAddEntryData(&zip, it->name, it->data, it->password))
            return false;
        d->written << it->name;
        CopySteps::passed(QStringLiteral("entry ") + it->name);
    }

    // The central directory goes out last, through the file's write buffer:
    // a zip without it lists nothing, so a failed flush fails the archive.
    zip.close();
    if (zip.getZipError() != ZIP_OK)
        return false;
    // QuaZip may already have closed the file underneath, in which case there is nothing left to
    // flush. The error state is read after close(), so that a write failing there counts as well.
    const bool flushed = !d->zipFile.isOpen() || d->zipFile.flush();
    d->zipFile.close();
    if (!flushed || d->zipFile.error() != QFileDevice::NoError)
        return false;
    // Has to be set before the removal below, which refuses to run without it.
    d->compressed = true;
    CopySteps::passed(QStringLiteral("archive"));
    if (d->deleteFilesAfterCompress)
        deleteFilesToRemove();
    return true;
}

bool LogArchive::zipAddEntryData(QuaZip* zip, const QString& name, QByteArray& data, const QString& password)
{
    // The buffer reads the caller's bytes in place, so they must stay unchanged until the entry is
    // written.
    QBuffer buffer(&data);
    return buffer.open(QIODevice::ReadOnly) && addEntry(zip, QuaZipNewInfo(name), &buffer, password);
}

// The decrypted copies hold patient data in plain: they never outlive a compression.
void LogArchive::releaseDatabaseCopies()
{
    d->databaseCopies.clear();
}

void LogArchive::compressAsync()
{
    QThread* thread = QThread::create([this] {
        compress();
        // Queued, so that threadFinished() and the signal it emits run in this object's thread and
        // not in the worker.
        QMetaObject::invokeMethod(this, "threadFinished", Qt::QueuedConnection);
    });
    thread->setParent(this);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    d->thread = thread;
    thread->start();
}

bool LogArchive::isCompressed() const
{
    return d->compressed;
}

void LogArchive::threadFinished()
{
    emit compressionFinished(isCompressed());
}

// Predicts the entry names without writing anything, by repeating the choices of
// compressEntries(); a change to one needs the same change in the other. It assumes that each
// decrypted copy succeeds, so entries() can differ after a failed export.
QStringList LogArchive::plannedEntries() const
{
    const bool decrypt = d->decryptDatabase && !d->databaseKey.isEmpty();
    QStringList files;
    QStringList copies;
    QStringList texts;
    const auto existing = [](const QString& path) { return QFileInfo(path).isFile(); };
    for (const FileDesc& file : qAsConst(d->files)) {
        if (existing(file.path))
            files << (file.name.isEmpty() ? QFileInfo(file.path).fileName() : file.name);
    }
    for (const Private::DatabaseFileDesc& database : qAsConst(d->databases)) {
        if (decrypt) {
            copies << QFileInfo(database.path).fileName();
            continue;
        }
        if (database.scrub && !d->databaseKey.isEmpty())
            continue;
        for (const char* suffix : {"", "-wal", "-shm"})
            if (existing(database.path + QLatin1String(suffix)))
                files << QFileInfo(database.path).fileName() + QLatin1String(suffix);
        if (!database.key.isEmpty() && d->keyEntries)
            texts << QFileInfo(database.path).baseName() + QStringLiteral("-db-key.txt");
    }
    if (!d->databaseKey.isEmpty() && d->keyEntries)
        texts << QStringLiteral("db-key.txt");
    for (auto it = d->virtualFiles.cbegin(); it != d->virtualFiles.cend(); ++it)
        texts << it->name;
    // The copies and texts are written from maps ordered by name, so sorting and removing
    // duplicates gives the same order and the same single entry per name.
    copies.sort();
    copies.removeDuplicates();
    texts.sort();
    texts.removeDuplicates();
    return files + copies + texts;
}

QStringList LogArchive::entries() const
{
    // After a run that failed partway, this holds the entries finished up to then.
    return d->written;
}

QStringList LogArchive::filesToRemove() const
{
    return d->filesToRemove;
}

bool LogArchive::deleteFilesToRemove()
{
    if (!d->compressed)
        return false;
    // Results are not looked at, as a numbered log may never have existed; true means that removal
    // was tried.
    for (const QString& path : qAsConst(d->filesToRemove))
        QFile::remove(path);
    return true;
}
