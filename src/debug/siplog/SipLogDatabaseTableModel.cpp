/*
 * Turns the sip_log table into a table model that reads the short columns row by row and the long
 * texts on request. init builds the statements from the current filters and sort column; entry
 * fetches rows into the cache, and data formats what it finds there. Traffic notices come from
 * another thread, so they just set an atomic flag and queue a reload on the model's own thread.
 * The file-logging switch, its folder and the sequence counter are statics, shared by the whole
 * process and independent of any model.
 */
#include "debug/siplog/SipLogDatabaseTableModel.h"

#include "db/DebugSqlQuery.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/log/sip/KxSipLogWriter.h"
#include "qslog/QsLog.h"
#include "sip/KivoSip.h"

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSqlQuery>

namespace {

const QString table = QStringLiteral("sip_log");
const QString headerEnd = QStringLiteral("\r\n\r\n");

bool s_fileLogging = false;
QString s_logDirPath;
int s_sequenceId = 0;

// The table's column under each model column, for sorting.
const char* const sortFields[] = {"id",     "timestamp", "direction",   "method",  "from_",
                                  "to_",    "status_code", "duration", "call_id", "decryption_status"};

// The first blank line ends the SIP headers, so "A: 1\r\n\r\n{}" gives "{}". Text without a blank
// line gives an empty string.
QString bodyAfterHeaders(const QString& text)
{
    const int end = text.indexOf(headerEnd);
    return end < 0 ? QString() : text.mid(end + headerEnd.size());
}

// Creates the folder and its missing parents for the user alone.
bool makePrivateDirectory(const QString& path)
{
    if (!QDir().mkpath(path))
        return false;
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // mkpath leaves default permissions, so they are narrowed afterwards, on the folder itself and
    // on its direct parent. If either step fails the result is false and the caller does not log
    // there.
    return QFile::setPermissions(path, owner) && QFile::setPermissions(QFileInfo(path).path(), owner);
}

} // namespace

// Loads one long text by row id and stores it in *kept. The id is bound as a value, but a column
// name cannot be bound, so it becomes part of the statement and must stay one of this class's own
// literals. Without a model, a valid connection or a matching row the text stays empty.
QString SipLogDatabaseTableModel::Entry::readColumn(const char* column, QString* kept)
{
    // An empty text counts as not read yet, so a response stored later is found by a later call on
    // the same entry.
    if (!kept->isEmpty() || !m_model)
        return *kept;
    const QSqlDatabase connection = m_model->database();
    if (!connection.isValid())
        return *kept;
    DebugSqlQuery query(connection);
    query.setForwardOnly(true);
    if (query.prepare(QStringLiteral("SELECT %1 FROM sip_log WHERE id = ?").arg(QLatin1String(column)))) {
        query.addBindValue(rowId);
        if (query.exec() && query.next())
            *kept = query.value(0).toString();
    }
    return *kept;
}

QString SipLogDatabaseTableModel::Entry::request()
{
    return readColumn("request", &m_request);
}

QString SipLogDatabaseTableModel::Entry::response()
{
    return readColumn("response", &m_response);
}

QString SipLogDatabaseTableModel::Entry::debugExtra()
{
    return readColumn("debug_extra", &m_debugExtra);
}

QString SipLogDatabaseTableModel::Entry::plainTextRequestBody()
{
    // With status 1 the request text already holds the readable body; with 2 the decrypted copy
    // has a column of its own. Other states have nothing readable to show.
    switch (decryptionStatus) {
    case 1:
        return bodyAfterHeaders(request());
    case 2:
        return readColumn("plaintext_request_body", &m_plainTextBody);
    default:
        return QString();
    }
}

QString SipLogDatabaseTableModel::Entry::responseBody()
{
    return bodyAfterHeaders(response());
}

QString SipLogDatabaseTableModel::Entry::decryptionStatusToString(int status)
{
    switch (status) {
    case 0:
        return QStringLiteral("unknown");
    case 1:
        return QStringLiteral("plain");
    case 2:
        return QStringLiteral("decrypted");
    case 3:
        return QStringLiteral("waiting");
    case 4:
        return QStringLiteral("error");
    default:
        return QString();
    }
}

SipLogDatabaseTableModel::SipLogDatabaseTableModel(QObject* parent)
    : BaseLogTableModel(parent), m_cache(windowRows)
{
    kx::SipLogModule::addActivityListener(this);
}

SipLogDatabaseTableModel::~SipLogDatabaseTableModel()
{
    // Waits for a notice in progress on the SIP thread; none comes after.
    kx::SipLogModule::removeActivityListener(this);
}

int SipLogDatabaseTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SipLogDatabaseTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ForegroundRole))
        return QVariant();
    const Entry* row = entry(index);
    if (!row)
        return QVariant();
    // A colour is given just for the status cell of an error row: 404 is red, while 200 and a
    // pending 0 keep the view's own colour.
    if (role == Qt::ForegroundRole) {
        if (index.column() == StatusColumn && isErrorStatus(row->statusCode))
            return QColor(Qt::red);
        return QVariant();
    }
    switch (index.column()) {
    case SeqIdColumn:
        return row->sequenceId;
    case TimeColumn:
        return row->time;
    case DirectionColumn:
        return directionToString(row->direction);
    case MethodColumn:
        return row->method;
    case FromColumn:
        return row->from;
    case ToColumn:
        return row->to;
    case StatusColumn:
        return row->statusCode;
    case DurationColumn:
        return QStringLiteral("%1 s").arg(row->duration);
    case CallIdColumn:
        return row->callId;
    case DecryptionStatusColumn:
        return Entry::decryptionStatusToString(row->decryptionStatus);
    default:
        return QVariant();
    }
}

QVariant SipLogDatabaseTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Same order as the Column enum and sortFields. All three are indexed by the same number, so a
    // new column has to go into each at the same place.
    static const char* const headers[] = {"SeqId", "Time",   "Direction", "Method",  "From",
                                          "To",    "Status", "Duration",  "Call Id", "Decryption Status"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return QVariant();
    return QString::fromLatin1(headers[section]);
}

void SipLogDatabaseTableModel::init()
{
    // Rows are written by the log's own thread a little after their message
    // passed; what passed before this read is shown.
    kx::SipLogWriter::flush();
    // entry reads these columns by position, from id as 0 to decryption_status as 10, so both
    // places must change together.
    startStatements(table, QStringLiteral("id, sequence_id, timestamp, direction, method, from_, to_, call_id, "
                                          "status_code, duration, decryption_status"));
    // The same limit as isErrorStatus, so this filter keeps exactly the rows whose status data
    // paints red.
    if (m_errorsOnly)
        addCondition(QStringLiteral("status_code >= 300"));
    // Compared with -1 and not with 0, because 0 is In and a real filter.
    if (m_direction != -1)
        addCondition(QStringLiteral("direction = ?"), {m_direction});
    addPrefixFilter(QStringLiteral("method"), m_methodFilter);
    addPrefixFilter(QStringLiteral("from_"), m_fromFilter);
    addPrefixFilter(QStringLiteral("to_"), m_toFilter);
    addPrefixFilter(QStringLiteral("call_id"), m_callIdFilter);
    // The range check keeps a sort column outside the enum from indexing past sortFields.
    const int column = sortColumn();
    finishStatements(column >= 0 && column < ColumnCount ? QLatin1String(sortFields[column]) : QString());
    // Entries are cached by row number, and under new filters or another order the same number can
    // mean a different message.
    m_cache.clear();
}

BaseLogTableModel::SessionCounts SipLogDatabaseTableModel::sessionsWithCount() const
{
    return sessionsWithCountIn(table);
}

SipLogDatabaseTableModel::Entry* SipLogDatabaseTableModel::entry(const QModelIndex& index) const
{
    if (!index.isValid())
        return nullptr;
    return cachedEntry<Entry>(m_cache, index.row(), [this](const QSqlQuery& query) {
        auto* e = new Entry;
        e->rowId = query.value(0).toInt();
        e->sequenceId = query.value(1).toInt();
        e->time = toDateTimeString(query.value(2).toUInt());
        e->direction = query.value(3).toInt();
        e->method = query.value(4).toString();
        e->from = query.value(5).toString();
        e->to = query.value(6).toString();
        e->callId = query.value(7).toString();
        e->statusCode = query.value(8).toInt();
        e->duration = query.value(9).toInt();
        e->decryptionStatus = query.value(10).toInt();
        // The entry needs the model to fetch its long texts. The QPointer turns null when the
        // model is destroyed, so a copy that outlives it returns just what it has already read.
        e->m_model = this;
        return e;
    });
}

void SipLogDatabaseTableModel::setDirectionFilter(int direction)
{
    if (direction == m_direction)
        return;
    m_direction = direction;
    reload();
}

void SipLogDatabaseTableModel::setMethodFilter(const QString& text)
{
    setTextFilter(&m_methodFilter, text);
}

void SipLogDatabaseTableModel::setFromFilter(const QString& text)
{
    setTextFilter(&m_fromFilter, text);
}

void SipLogDatabaseTableModel::setToFilter(const QString& text)
{
    setTextFilter(&m_toFilter, text);
}

void SipLogDatabaseTableModel::setCallIdFilter(const QString& text)
{
    setTextFilter(&m_callIdFilter, text);
}

void SipLogDatabaseTableModel::setHasErrorFilter(bool on)
{
    if (on == m_errorsOnly)
        return;
    m_errorsOnly = on;
    reload();
}

void SipLogDatabaseTableModel::onAutoReloadChanged(bool on)
{
    // Removing the listener stops further notices, but a reload that is already queued still runs.
    if (on)
        kx::SipLogModule::addActivityListener(this);
    else
        kx::SipLogModule::removeActivityListener(this);
}

void SipLogDatabaseTableModel::onSipActivity()
{
    // A burst of messages is one reload: the next notice posts again only
    // once this reload has started.
    if (m_reloadPosted.exchange(true))
        return;
    // By name, not a functor: nothing of ours is made on the SIP thread and
    // read on this one through QtCore's queue, which ThreadSanitizer cannot
    // see into.
    QMetaObject::invokeMethod(this, "reloadAfterSipActivity", Qt::QueuedConnection);
}

void SipLogDatabaseTableModel::reloadAfterSipActivity()
{
    // Cleared before the reload, not after: a message that arrives while rows are being read then
    // posts another reload. Cleared afterwards, its notice would be swallowed and the row could
    // stay unseen until more traffic came.
    m_reloadPosted.store(false);
    reload();
}

bool SipLogDatabaseTableModel::isErrorStatus(int statusCode)
{
    return statusCode >= 300;
}

QString SipLogDatabaseTableModel::directionToString(int direction)
{
    switch (direction) {
    case In:
        return QStringLiteral("In");
    case Out:
        return QStringLiteral("Out");
    default:
        return QString();
    }
}

KivoSip* SipLogDatabaseTableModel::sip()
{
    return KivoSip::instance();
}

core::Crypto* SipLogDatabaseTableModel::crypto()
{
    KivoSip* layer = sip();
    return layer ? layer->crypto() : nullptr;
}

bool SipLogDatabaseTableModel::isDatabaseLoggingEnabled()
{
    return kx::LogDatabase::isSipEnabled();
}

bool SipLogDatabaseTableModel::isFileLoggingEnabled()
{
    return s_fileLogging;
}

bool SipLogDatabaseTableModel::isLoggingEnabled()
{
    return isDatabaseLoggingEnabled() || isFileLoggingEnabled();
}

void SipLogDatabaseTableModel::setFileLoggingEnabled(bool on)
{
    if (on == s_fileLogging)
        return;
    // Set before the folder exists and taken back below when it cannot be created, so
    // isFileLoggingEnabled reports false after a failure.
    s_fileLogging = on;
    // Switching off leaves s_logDirPath alone, so fileLoggingDirectory still names the last folder
    // used.
    if (!on) {
        kx::SipLogModule::setLogToFile(false, nullptr);
        return;
    }
    // The name carries the local time to the second, so logging started again in a later second
    // gets a new folder.
    s_logDirPath = QDir::tempPath() + QStringLiteral("/riruDODEVAR SIP log") + QDir::separator() +
                   QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    if (!makePrivateDirectory(s_logDirPath)) {
        s_fileLogging = false;
        QLOG_ERROR() << "Cannot create directory for SIP log:" << s_logDirPath;
        return;
    }
    kx::SipLogModule::setLogToFile(true, QFile::encodeName(s_logDirPath).constData());
    QLOG_SUPPO() << "Writing SIP log file to:" << s_logDirPath;
}

QString SipLogDatabaseTableModel::fileLoggingDirectory()
{
    return s_logDirPath;
}

int SipLogDatabaseTableModel::nextSequenceId()
{
    return ++s_sequenceId;
}
