/*
 * Shows the rows of the cn_log table as a model with six columns. init() builds the statements
 * from the filters and the sort column; data() then gets its row through entry(), which reads from
 * a cache filled by those statements. While auto reload is on, each notification the receiver
 * reports as saved triggers a reload. Static helpers switch the logging itself and find the key
 * text that lies beside a database file.
 */
#include "debug/cnlog/ChangeNotificationTableModel.h"

#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "qslog/QsLog.h"
#include "session/ChangeNotificationReceiver.h"
#include "util/QObjectLocator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>

namespace {

const QString table = QStringLiteral("cn_log");

// The table's column under each model column, for sorting.
const char* const sortFields[] = {"id", "timestamp", "subject", "kivo_id", "feature", "json"};

// Null when there is no locator, or when the object found under that name is of another type; the
// model then works without automatic reloads.
ChangeNotificationReceiver* registeredReceiver()
{
    QObjectLocator* locator = QObjectLocator::instance();
    return locator ? qobject_cast<ChangeNotificationReceiver*>(
                         locator->find(QStringLiteral("changeNotificationReceiver")))
                   : nullptr;
}

// The whole file as text, up to a zero byte; empty when it cannot be read.
QString keyFileText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes = file.readAll();
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QString::fromUtf8(bytes);
}

} // namespace

ChangeNotificationTableModel::ChangeNotificationTableModel(QObject* parent)
    : BaseLogTableModel(parent), m_cache(windowRows), m_receiver(registeredReceiver())
{
    onAutoReloadChanged(true);
}

ChangeNotificationTableModel::~ChangeNotificationTableModel()
{
    // Ends the subscription while the members still exist; ~QObject would do so only after they
    // are gone.
    onAutoReloadChanged(false);
}

ChangeNotificationReceiver* ChangeNotificationTableModel::receiver() const
{
    return m_receiver;
}

int ChangeNotificationTableModel::columnCount(const QModelIndex& parent) const
{
    // A table's cells have no children, so a valid parent has no columns.
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ChangeNotificationTableModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    const Entry* row = entry(index);
    // Covers an index that is invalid or from another model, and a row for which the cache yields
    // nothing.
    if (!row)
        return QVariant();
    switch (index.column()) {
    case IdColumn:
        return row->id;
    case TimeColumn:
        return row->time;
    case SubjectColumn:
        return row->subject;
    case KivoIdColumn:
        return row->kivoId;
    case FeatureColumn:
        return row->feature;
    case JsonColumn:
        return row->json;
    default:
        return QVariant();
    }
}

QVariant ChangeNotificationTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char* const headers[] = {"ID", "Time", "Subject", "Kivo Id", "Feature", "JSON"};
    // The section bounds also guard the array access below.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return QVariant();
    return QString::fromLatin1(headers[section]);
}

void ChangeNotificationTableModel::init()
{
    // entry() reads these columns by position, so a change of their order or number must be made
    // there as well.
    startStatements(table, QStringLiteral("id, sequence_id, timestamp, subject, kivo_id, feature, json"));
    addPrefixFilter(QStringLiteral("subject"), m_subjectFilter);
    addPrefixFilter(QStringLiteral("kivo_id"), m_kivoIdFilter);
    addPrefixFilter(QStringLiteral("feature"), m_featureFilter);
    const int column = sortColumn();
    // The range check guards sortFields; a sort column outside it, such as -1, passes an empty
    // field name instead.
    finishStatements(column >= 0 && column < ColumnCount ? QLatin1String(sortFields[column]) : QString());
    // The cached rows came from the previous statements, and under a new filter or order the same
    // row number can mean another record.
    m_cache.clear();
}

BaseLogTableModel::SessionCounts ChangeNotificationTableModel::sessionsWithCount() const
{
    // The sessions of the connection the rows come from, a dropped file's too.
    return sessionsWithCountIn(table);
}

const ChangeNotificationTableModel::Entry* ChangeNotificationTableModel::entry(const QModelIndex& index) const
{
    // Row numbers count only within this model; an index of a proxy placed on top may use the same
    // number for a different record.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return cachedEntry<Entry>(m_cache, index.row(), [](const QSqlQuery& query) {
        auto* e = new Entry;
        // Positions follow the column list in init(). sequence_id is read but has no model column,
        // so from the time on the position is one ahead: the subject is value 3 but column 2.
        e->id = query.value(0).toInt();
        e->sequenceId = query.value(1).toInt();
        e->time = toDateTimeString(query.value(2).toUInt());
        e->subject = query.value(3).toString();
        e->kivoId = query.value(4).toString();
        e->feature = query.value(5).toString();
        e->json = query.value(6).toString();
        return e;
    });
}

void ChangeNotificationTableModel::setSubjectFilter(const QString& text)
{
    setTextFilter(&m_subjectFilter, text);
}

void ChangeNotificationTableModel::setKivoIdFilter(const QString& text)
{
    setTextFilter(&m_kivoIdFilter, text);
}

void ChangeNotificationTableModel::setFeatureFilter(const QString& text)
{
    setTextFilter(&m_featureFilter, text);
}

void ChangeNotificationTableModel::onChangeNotificationSaved(int)
{
    // The id is not used: where the new row appears, if it does, depends on the filters and the
    // sort order, so everything is read again.
    reload();
}

void ChangeNotificationTableModel::onAutoReloadChanged(bool on)
{
    if (!m_receiver)
        return;
    // UniqueConnection keeps a repeated "on" from adding a second connection, which would reload
    // twice for each notification. The constructor has already switched it on once.
    if (on)
        connect(m_receiver.data(), &ChangeNotificationReceiver::changeNotificationSaved, this,
                &ChangeNotificationTableModel::onChangeNotificationSaved, Qt::UniqueConnection);
    else
        disconnect(m_receiver.data(), &ChangeNotificationReceiver::changeNotificationSaved, this,
                   &ChangeNotificationTableModel::onChangeNotificationSaved);
}

void ChangeNotificationTableModel::setDatabaseLoggingEnabled(bool enabled)
{
    QLOG_SUPPO() << (enabled ? "Enabling" : "Disabling") << "CN log database";
    kx::LogDatabase::setChangeNotificationEnabled(enabled);
}

bool ChangeNotificationTableModel::isDatabaseLoggingEnabled()
{
    return kx::LogDatabase::isChangeNotificationEnabled();
}

// Takes a database file or a folder. For "/x/cn.db" it tries "cn-db-key.txt", then "db-key.txt",
// then the "db-key-*.txt" files by name, all in "/x"; for a folder the first of these is left out.
QString ChangeNotificationTableModel::dbKeyPragmaFromDirectory(const QString& path)
{
    const QFileInfo named(path);
    const bool isFile = named.isFile();
    const QDir directory(isFile ? named.absolutePath() : path);
    // The support archive writes "<base>-db-key.txt" for a database with a
    // key of its own and "db-key.txt" for the rest.
    QStringList candidates;
    // baseName() stops at the first dot, so "cn.log.db" also looks for "cn-db-key.txt".
    if (isFile)
        candidates << named.baseName() + QStringLiteral("-db-key.txt");
    candidates << QStringLiteral("db-key.txt");
    // Sorting by name makes the choice among several such files repeatable.
    candidates << directory.entryList({QStringLiteral("db-key-*.txt")}, QDir::Files, QDir::Name);
    for (const QString& name : qAsConst(candidates)) {
        const QFileInfo candidate(directory.filePath(name));
        // The first candidate that exists decides, even when its text turns out empty; later ones
        // are not tried then.
        if (candidate.isFile())
            return keyFileText(candidate.filePath());
    }
    return QString();
}
