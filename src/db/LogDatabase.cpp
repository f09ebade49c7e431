/*
 * Opens and closes the session's log database in an order that lets kxlib write while Qt only
 * reads. openBesideMainDatabase creates the kxlib writer, asks it for the path, runs the schema
 * scripts and ends with the read-only Qt connection; closeBesideMainDatabase takes both sides down
 * and doubles as the cleanup of a failed open. The handles sit in file-level pointers without a
 * lock, so these calls belong on one thread. The main database must be open first, because the
 * path is derived from it.
 */
#include "db/LogDatabase.h"

#include "db/DatabaseHelper.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "qslog/QsLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Resources of a static library are registered by hand, outside any namespace.
static void registerLogDatabaseScripts()
{
    Q_INIT_RESOURCE(logdb);
}

namespace {

const char scriptFolder[] = ":/sql/logdb";

// Not owned: points at the first LogDatabase alive and is cleared by that object's destructor.
LogDatabase* s_instance = nullptr;
kx::LogDatabase* s_kxInstance = nullptr; // the singleton's own handle, when asked for one

// What a session opened; closeBesideMainDatabase takes them down.
std::unique_ptr<LogDatabase> s_sessionReader;
std::unique_ptr<kx::LogDatabase> s_sessionWriter;

// Returns false in every case, so a caller can log, report and leave in one statement; `error` may
// be null.
bool fail(QString* error, const QString& message)
{
    QLOG_ERROR() << message;
    if (error)
        *error = message;
    return false;
}

// The schema scripts in name order: the position in that order is the version.
std::vector<std::string> scriptNames()
{
    registerLogDatabaseScripts();
    std::vector<std::string> names;
    // Names sort as plain text, so a new script must sort after the existing ones; one landing
    // earlier would shift the version of each script behind it.
    const QStringList files =
        QDir(QLatin1String(scriptFolder)).entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
    for (const QString& file : files)
        names.push_back(file.toStdString());
    return names;
}

std::string loadScript(const std::string& name)
{
    QFile file(QLatin1String(scriptFolder) + QLatin1Char('/') + QString::fromStdString(name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the script " + name);
    return file.readAll().toStdString();
}

} // namespace

LogDatabase::LogDatabase()
{
    if (!s_instance)
        s_instance = this;
}

LogDatabase::~LogDatabase()
{
    close();
    // Only the registered instance owns the extra kxlib handle, so a second LogDatabase going away
    // must not delete it.
    if (s_instance == this) {
        s_instance = nullptr;
        delete s_kxInstance;
        s_kxInstance = nullptr;
    }
}

QString LogDatabase::path() const
{
    return m_path;
}

void LogDatabase::setPath(const QString& path)
{
    m_path = path;
}

QString LogDatabase::encryptionKey() const
{
    return m_key;
}

void LogDatabase::setEncryptionKey(const QString& key)
{
    m_key = key;
}

bool LogDatabase::open(bool readOnly, bool openKxInstance, QString* error)
{
    QLOG_SUPPO() << "Opening log database:" << m_path;
    DatabaseHelper::OpenDatabaseOptions options;
    options.readOnly = readOnly;
    options.openKxDefaultInstance = false;
    const bool opened = DatabaseHelper::openDatabase(&m_database, m_path, m_key, QLatin1String(connectionName()),
                                                     options, error);
    if (opened && openKxInstance) {
        // The handle is reused across calls, so it is closed before it is opened on the current
        // path.
        if (s_kxInstance)
            s_kxInstance->close();
        else
            s_kxInstance = new kx::LogDatabase;
        s_kxInstance->open(QFile::encodeName(m_path).constData(), m_key.toLocal8Bit().constData(), "", readOnly);
    }
    return opened;
}

void LogDatabase::close()
{
    if (m_database.isValid()) {
        // Qt wants no QSqlDatabase object left on a connection when it is removed, so the member
        // is replaced by an empty one before removeDatabase.
        m_database.close();
        m_database = QSqlDatabase();
        QSqlDatabase::removeDatabase(QLatin1String(connectionName()));
    }
    if (s_kxInstance)
        s_kxInstance->close();
}

bool LogDatabase::isOpen() const
{
    return m_database.isOpen();
}

QSqlDatabase LogDatabase::database() const
{
    // The returned object shares the connection; a caller has to drop it before close() removes
    // that connection.
    return m_database;
}

bool LogDatabase::vacuum()
{
    if (!kx::LogDatabase::isDefaultInstanceOpen()) {
        QLOG_ERROR() << "Cannot VACUUM because database is not open";
        return false;
    }
    QLOG_SUPPO() << "Starting VACUUM operation";
    const bool result = kx::LogDatabase::instance()->vacuum();
    QLOG_SUPPO() << "Finished VACUUM with result:" << (result ? "true" : "false");
    return result;
}

LogDatabase* LogDatabase::instance()
{
    return s_instance;
}

const char* LogDatabase::connectionName()
{
    return "LogDatabase";
}

bool LogDatabase::openBesideMainDatabase(const QString& key, QString* error)
{
    // Left over only when a session's close was missed.
    s_sessionReader.reset();
    s_sessionWriter.reset();

    s_sessionWriter = std::make_unique<kx::LogDatabase>();
    // The new writer has to be kxlib's default instance. If it is not, only this writer is
    // dropped: the full close would also discard queued records.
    if (kx::LogDatabase::instance() != s_sessionWriter.get()) {
        s_sessionWriter.reset();
        return fail(error, QStringLiteral("Cannot open the log database: another log database is in use"));
    }
    const QString path = QString::fromStdString(s_sessionWriter->nextToDefaultDatabasePath());
    if (path.isEmpty()) {
        closeBesideMainDatabase();
        return fail(error, QStringLiteral("Cannot open the log database: the main database is not open"));
    }

    LogDatabase* reader = s_instance;
    if (reader) {
        reader->close();
    } else {
        // Constructed while there is no instance, the reader registers itself, so instance() finds
        // it just like one the application made.
        s_sessionReader = std::make_unique<LogDatabase>();
        reader = s_sessionReader.get();
    }
    reader->setPath(path);
    reader->setEncryptionKey(key);

    // An existing file goes through the desktop's full opening routine first,
    // which upgrades an older cipher format. What it finds wrong is for
    // kxlib's open to handle, so its result is not used. A missing file is
    // left for kxlib to create, which makes it with full auto-vacuum.
    if (QFileInfo::exists(path)) {
        QString ignored;
        // Opened writable, since an upgrade has to change the file, and closed again before the
        // writer opens it.
        reader->open(false, false, &ignored);
        reader->close();
    }

    if (!s_sessionWriter->openNextToDefaultDatabase()) {
        closeBesideMainDatabase();
        return fail(error, QStringLiteral("Cannot open the log database ") + path);
    }
    const std::vector<std::string> names = scriptNames();
    if (!s_sessionWriter->update(names.data(), static_cast<unsigned>(names.size()), loadScript)) {
        closeBesideMainDatabase();
        return fail(error, QStringLiteral("Cannot update the log database ") + path);
    }
    QString message;
    // The reader comes last: a read-only connection can neither create the file nor bring its
    // schema up to date.
    if (!reader->open(true, false, &message)) {
        closeBesideMainDatabase();
        return fail(error, QStringLiteral("Cannot open the log database for reading: ") + message);
    }
    return true;
}

void LogDatabase::closeBesideMainDatabase()
{
    // If the session's reader was the registered instance, its destructor clears s_instance, so
    // the check below only meets an instance owned elsewhere.
    s_sessionReader.reset();
    if (s_instance)
        s_instance->close();
    // Noted before the reset, so that records are discarded only if a session writer existed, and
    // only once it is gone.
    const bool wasOpen = s_sessionWriter != nullptr;
    s_sessionWriter.reset();
    if (wasOpen)
        kx::LogDatabase::discardQueuedRecords("the session's log database closed");
}
