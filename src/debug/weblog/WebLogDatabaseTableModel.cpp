/*
 * Feeds a table view from the web log: init() builds the SQL from the filters and the sort column,
 * and data() answers cell by cell from a cache that loadWindow() fills with a run of rows at a
 * time. The filter setters share change(), so a setting that did not change costs no reload.
 * Entries belong to the cache and die with each window load or init(), which makes a pointer from
 * entry() short-lived. The observer calls may come on a foreign thread, so they touch nothing but
 * an atomic flag and post the real work to the model's own thread.
 */
#include "debug/weblog/WebLogDatabaseTableModel.h"

#include "db/DebugSqlQuery.h"
#include "duvoz/duvoz/log/web/KxWebLogRecordDao.h"
#include "qslog/QsLog.h"

#include <QBrush>
#include <QSqlQuery>
#include <QThread>

namespace {

const QString webLogTable = QStringLiteral("web_log");

// Column i of the table sorts by sortColumns[i]; Request and Response sort by nothing.
const char* const sortColumns[] = {"id", "timestamp", "method", "url", "response_code", "json_error", "duration"};

} // namespace

QString WebLogDatabaseTableModel::Entry::responseCodeWithMessage(int code)
{
    // The number leads in each case: 0 gives "0 (In progress)", while a code without a text here,
    // such as 404, comes back as the bare "404".
    const QString number = QString::number(code);
    switch (code) {
    case 0:
        return number + QStringLiteral(" (In progress)");
    case -1:
        return number + QStringLiteral(" (Connection Refused)");
    case -2:
        return number + QStringLiteral(" (Remote Host Closed Connecion)");
    case -3:
        return number + QStringLiteral(" (Host Not Found)");
    case -4:
        return number + QStringLiteral(" (Timed Out Qt)");
    default:
        return number;
    }
}

// The cache's cost limit is the window size and each entry is inserted at cost 1, so a full window
// fits without evicting its own first rows.
WebLogDatabaseTableModel::WebLogDatabaseTableModel(QObject* parent) : BaseLogTableModel(parent), m_cache(windowRows)
{
    kx::WebLogRecordDao::addRowDataObserver(this);
}

WebLogDatabaseTableModel::~WebLogDatabaseTableModel()
{
    // Returns only once no writing thread is inside a call to this model; a
    // reload already queued dies with the object.
    kx::WebLogRecordDao::removeRowDataObserver(this);
}

int WebLogDatabaseTableModel::columnCount(const QModelIndex&) const
{
    return ColumnCount;
}

QVariant WebLogDatabaseTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char* const headers[] = {"Id",          "Time",     "Verb",    "URL",     "Response Code",
                                          "JSON Error",  "Duration", "Request", "Response"};
    // The range check must come before the array is indexed; headers[] needs one name for each
    // Column value, in the same order.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return QVariant();
    return QString::fromLatin1(headers[section]);
}

QVariant WebLogDatabaseTableModel::data(const QModelIndex& index, int role) const
{
    // Views ask for many roles per cell. Turning the others away first keeps them from causing a
    // window read.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ForegroundRole))
        return QVariant();
    const int row = index.row();
    if (!m_cache.contains(row)) {
        // A row past the end (a view asking before it heard of a reset) must
        // not throw the window away.
        if (row >= rowCount())
            return QVariant();
        loadWindow(row);
    }
    // A failed read leaves the row out of the cache. Its cells then stay blank, and the next call
    // for the row tries the read again.
    const Entry* item = m_cache.object(row);
    if (!item)
        return QVariant();

    if (role == Qt::ForegroundRole) {
        // Only the cell that holds the error turns red: a 404 colours the response code, a
        // non-zero JSON error its own column.
        if ((index.column() == ResponseCodeColumn && isErrorCode(item->responseCode)) ||
            (index.column() == JsonErrorColumn && item->jsonError != 0))
            return QBrush(Qt::red);
        return QVariant();
    }
    switch (index.column()) {
    case IdColumn:
        return item->id;
    case TimeColumn:
        return item->time;
    case VerbColumn:
        return verbToString(Verb(item->verb));
    case UrlColumn:
        return item->displayUrl;
    case ResponseCodeColumn:
        return Entry::responseCodeWithMessage(item->responseCode);
    case JsonErrorColumn:
        return item->jsonError;
    case DurationColumn:
        // Stored milliseconds become seconds with two decimals: 1534 shows as "1.53 s".
        return QStringLiteral("%1 s").arg(item->duration / 1000.0, 0, 'f', 2);
    case RequestColumn:
    case ResponseColumn:
        return QString();
    default:
        return QVariant();
    }
}

// Replaces the whole cache with the rows from row on, cut at the end of the table: with 100 rows
// and windows of 30, row 90 gives a last row of min(99, 119) = 99. All earlier Entry pointers are
// dead afterwards. The window starts at the row asked for, so row 29 after a window of 30 to 59
// reads 29 to 58.
void WebLogDatabaseTableModel::loadWindow(int row) const
{
    const int count = rowCount();
    const int last = qMin(count - 1, row + windowRows - 1);
    m_cache.clear();
    m_lastStartRow = row;
    m_lastEndRow = last;
    if (row > last)
        return;
    // The value indexes follow the column list that init() passes to startStatements(); the two
    // must change together.
    const bool read = readWindow(row, [this](int number, const QSqlQuery& query) {
        auto* item = new Entry;
        item->id = query.value(0).toInt();
        item->time = toDateTimeString(query.value(1).toUInt());
        item->verb = query.value(2).toInt();
        item->url = query.value(3).toString();
        // Worked out once per load, so a switch between short and complete URLs shows only after a
        // reload.
        item->displayUrl = displayUrl(item->url);
        item->responseCode = query.value(4).toInt();
        item->jsonError = query.value(5).toInt();
        item->duration = query.value(6).toInt();
        m_cache.insert(number, item, 1);
    });
    if (!read || !m_cache.contains(row)) {
        QLOG_ERROR() << "Query or seek failed, startRow" << row << "rowCount" << count;
        return;
    }
    // A window that ends early is only logged. The rows that did arrive stay usable, and data()
    // asks again for a missing one.
    if (!m_cache.contains(last))
        QLOG_ERROR() << "Cannot next() query at row" << last << "rowCount" << count;
}

const WebLogDatabaseTableModel::Entry* WebLogDatabaseTableModel::entry(const QModelIndex& index) const
{
    if (!index.isValid())
        return nullptr;
    const int row = index.row();
    if (const Entry* item = m_cache.object(row))
        return item;
    // Called for its side effect: the display role gets past the role check in data(), which then
    // loads the row's window.
    data(index, Qt::DisplayRole);
    QLOG_ERROR() << "Entry not in cache for row:" << row << "last start row:" << m_lastStartRow
                 << "last end row:" << m_lastEndRow;
    return m_cache.object(row);
}

const QString& WebLogDatabaseTableModel::request(const Entry& entry) const
{
    return loadText(entry, &entry.request, "request");
}

const QString& WebLogDatabaseTableModel::response(const Entry& entry) const
{
    return loadText(entry, &entry.response, "response");
}

const QString& WebLogDatabaseTableModel::loadText(const Entry& entry, QString* text, const char* column) const
{
    // A Qt SQL connection may be used only from the thread that created it, and the text is
    // written into a cached entry without a lock.
    Q_ASSERT(QThread::currentThread() == thread());
    // A filled text was read before and is reused. One that is empty in the database looks unread,
    // so it is queried again on each call.
    if (!text->isEmpty() || !database().isValid())
        return *text;
    DebugSqlQuery query(database());
    query.setForwardOnly(true);
    // A column name cannot be a bound value, so it goes into the statement as text; both callers
    // pass a fixed literal. The id is bound.
    if (query.prepare(QStringLiteral("SELECT %1 FROM web_log WHERE id = ?").arg(QLatin1String(column)))) {
        query.addBindValue(entry.id);
        if (query.exec() && query.next())
            *text = query.value(0).toString();
    }
    return *text;
}

QString WebLogDatabaseTableModel::verbToString(Verb verb)
{
    switch (verb) {
    case Get:
        return QStringLiteral("GET");
    case Post:
        return QStringLiteral("POST");
    case Put:
        return QStringLiteral("PUT");
    case Delete:
        return QStringLiteral("DELETE");
    // Also reached by None and by stored numbers outside the enum, since callers cast a plain int
    // to Verb.
    default:
        return QString();
    }
}

QString WebLogDatabaseTableModel::displayUrl(const QString& url) const
{
    if (m_showCompleteUrls)
        return url;
    // Adding 4 skips ".com" but keeps the slash: a URL that ends in ".com/api/list" shows as
    // "/api/list". Without ".com/" it is shown whole.
    const int com = url.indexOf(QLatin1String(".com/"));
    return com < 0 ? url : url.mid(com + 4);
}

template <typename T> void WebLogDatabaseTableModel::change(T* stored, const T& value)
{
    if (*stored == value)
        return;
    *stored = value;
    // The new value has to be stored by now, since init() and displayUrl() read the members.
    reload();
}

void WebLogDatabaseTableModel::setModuleFilter(int module)
{
    change(&m_moduleFilter, module);
}

void WebLogDatabaseTableModel::setShowSessionsContainingCurrentModuleOnly(bool on)
{
    change(&m_showSessionsContainingCurrentModuleOnly, on);
}

void WebLogDatabaseTableModel::setHasErrorFilter(bool on)
{
    change(&m_hasErrorFilter, on);
}

void WebLogDatabaseTableModel::setShowCompleteUrls(bool on)
{
    change(&m_showCompleteUrls, on);
}

void WebLogDatabaseTableModel::setUrlFilter(const QString& text)
{
    change(&m_urlFilter, text);
}

void WebLogDatabaseTableModel::setRequestFilter(const QString& text)
{
    change(&m_requestFilter, text);
}

void WebLogDatabaseTableModel::setResponseFilter(const QString& text)
{
    change(&m_responseFilter, text);
}

void WebLogDatabaseTableModel::init()
{
    startStatements(webLogTable,
                    QStringLiteral("id, timestamp, method, url, response_code, json_error, duration"));
    // -1 stands for all modules and adds no condition.
    if (m_moduleFilter != -1)
        addCondition(QStringLiteral("module = ?"), {m_moduleFilter});
    // Codes 404 and -3 pass; 200 and 0 pass only when the row also has a JSON error.
    if (m_hasErrorFilter)
        // The same rule as isErrorCode(), so every red row is kept and no other.
        addCondition(QStringLiteral(
            "((response_code <> 0 AND (response_code < 200 OR response_code > 299)) OR json_error <> 0)"));
    addContainsFilter(QStringLiteral("url"), m_urlFilter);
    // These two search columns that the select list leaves out, so a row can match on text that
    // its cached entry does not hold.
    addContainsFilter(QStringLiteral("request"), m_requestFilter);
    addContainsFilter(QStringLiteral("response"), m_responseFilter);
    const int column = sortColumn();
    finishStatements(column >= 0 && column < int(std::size(sortColumns)) ? QLatin1String(sortColumns[column])
                                                                         : QString());
    // Row numbers cached under the former filter or order would now point at other rows.
    m_cache.clear();
    m_lastStartRow = -1;
    m_lastEndRow = -1;
}

BaseLogTableModel::SessionCounts WebLogDatabaseTableModel::sessionsWithCount() const
{
    // Only the module narrows the session counts; the error and text filters do not enter them.
    if (m_moduleFilter == -1)
        return sessionsWithCountIn(webLogTable);
    return sessionsWithCountIn(webLogTable, QStringLiteral("module = ?"), {m_moduleFilter});
}

void WebLogDatabaseTableModel::onAutoReloadChanged(bool on)
{
    if (on)
        kx::WebLogRecordDao::addRowDataObserver(this);
    else
        kx::WebLogRecordDao::removeRowDataObserver(this);
}

void WebLogDatabaseTableModel::onRowInserted(int)
{
    // The row id is not used: under the current sort and filters one row can shift the numbers of
    // many others, so the whole table is reloaded.
    queueReload();
}

void WebLogDatabaseTableModel::onRowChanged(int)
{
    queueReload();
}

void WebLogDatabaseTableModel::onRowRemoved(int)
{
    queueReload();
}

void WebLogDatabaseTableModel::queueReload()
{
    // exchange() returns the former value, so only the first notice of a burst gets past: 100
    // inserts before the event loop runs give one reload.
    if (m_reloadQueued.exchange(true))
        return;
    // The flag is cleared before the reload, not after it, so a notice that arrives while rows are
    // being read queues another reload and is not lost.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_reloadQueued = false;
            // Switched off after the notice: the user asked for no more reloads.
            if (autoReload())
                reload();
        },
        Qt::QueuedConnection);
}
