#include "dao/OnCallGroupsDao.h"

#include "dao/DaoUtil.h"
#include "dao/KeyValueDao.h"
#include "dao/UpdateProcessor.h"
#include "db/DebugSqlQuery.h"
#include "models/OnCallGroupCache.h"
#include "qslog/QsLog.h"
#include "util/ThreadPool.h"
#include "json/qt-json/Json.h"

#include <mutex>

namespace {

// Held by a writer from reading the list it starts from until its result is
// stored and cached. Taken before the cache's own lock, never after it.
std::mutex s_writeMutex;

// Parses the stored text into the cache unless the cache changed after
// `generation` was read (a writer or a logout came first).
void parseStored(QSqlDatabase db)
{
    const quint64 generation = OnCallGroupCache::generation();
    const QString text = KeyValueDao::select(OnCallGroupsDao::settingsKey(), db);
    if (!text.isEmpty())
        OnCallGroup::parseJson(text, generation);
}

// The list a writer starts from: the cached one, or the stored one while the
// cache is empty (so a merge never stores only its own groups), and the cache
// generation it was read at. False when the stored list cannot be read.
bool startingList(QSqlDatabase db, QVariantList* list, quint64* generation)
{
    // The generation first: a clear between the two reads leaves it behind
    // the cache, and the writer's result then stays out of the cache.
    *generation = OnCallGroupCache::generation();
    *list = OnCallGroupCache::groupsJson();
    if (!list->isEmpty())
        return true;
    QString text;
    if (!KeyValueDao::select(OnCallGroupsDao::settingsKey(), &text, db)) {
        QLOG_ERROR() << "Could not read the stored on-call group list; the update was not applied";
        return false;
    }
    if (text.isEmpty())
        return true;
    bool parsed = false;
    const QVariant value = Json::parse(text, parsed);
    if (parsed && value.type() == QVariant::List)
        *list = value.toList();
    else
        QLOG_ERROR()
            << "The stored on-call group list is not a JSON array; the update starts from an empty list";
    return true;
}

// Runs one writer: `process` changes the working copy, which is then stored
// with its group rows and cached (UpdateProcessor::finish). `fromStoredList`
// false starts from an empty copy, for a writer that replaces the list whole.
// `failed`, when given, tells a write that failed from one that changed nothing.
template <typename Process> bool write(QSqlDatabase db, bool fromStoredList, Process process, bool* failed = nullptr)
{
    if (failed)
        *failed = true;
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    std::lock_guard<std::mutex> writing(s_writeMutex);
    QVariantList list;
    quint64 generation = OnCallGroupCache::generation();
    if (fromStoredList && !startingList(db, &list, &generation))
        return false;
    UpdateProcessor processor(list, db, generation);
    if (!process(processor)) {
        if (failed)
            *failed = false;
        return false;
    }
    const bool finished = processor.finish();
    if (failed)
        *failed = !finished;
    return finished && processor.changed;
}

} // namespace

bool OnCallGroupsDao::exists(QSqlDatabase db)
{
    return KeyValueDao::exists(settingsKey(), db);
}

bool OnCallGroupsDao::hasAny(QSqlDatabase db)
{
    if (!DaoUtil::usable(db, Q_FUNC_INFO))
        return false;
    DebugSqlQuery query(db);
    return DaoUtil::exec(&query,
                         QStringLiteral("SELECT length(value) FROM ") + KeyValueDao::tableName() +
                             QStringLiteral(" WHERE key = :key"),
                         {{":key", settingsKey()}}) &&
           query.next() && query.value(0).toInt() > 2;
}

QList<OnCallGroup> OnCallGroupsDao::selectAll(QSqlDatabase db)
{
    if (OnCallGroupCache::isEmpty())
        parseStored(db);
    return OnCallGroupCache::groups();
}

OnCallGroup OnCallGroupsDao::groupWithId(const QString& kivoId, QSqlDatabase db)
{
    for (const OnCallGroup& group : selectAll(db)) {
        if (group.kivoId == kivoId)
            return group;
    }
    return OnCallGroup();
}

quint64 OnCallGroupsDao::lastUpdated(const QString& kivoId, QSqlDatabase db)
{
    return groupWithId(kivoId, db).lastUpdatedEpoch;
}

bool OnCallGroupsDao::save(const QVariantList& groups, QSqlDatabase db)
{
    return write(db, false,
                 [&groups](UpdateProcessor& processor) { return processor.replaceAll(groups, false); });
}

bool OnCallGroupsDao::saveWithGroupRows(const QVariantList& groups, QSqlDatabase db)
{
    return write(db, false,
                 [&groups](UpdateProcessor& processor) { return processor.replaceAll(groups, true); });
}

bool OnCallGroupsDao::deleteWithId(const QString& kivoId, QSqlDatabase db, bool* failed)
{
    return write(
        db, true, [&kivoId](UpdateProcessor& processor) { return processor.removeGroup(kivoId); }, failed);
}

bool OnCallGroupsDao::saveSingleGroup(const QVariantMap& group, QSqlDatabase db, bool* failed)
{
    if (failed)
        *failed = false;
    if (group.isEmpty())
        return false;
    return write(
        db, true,
        [&group](UpdateProcessor& processor) {
            processor.processSingleGroup(group);
            return true;
        },
        failed);
}

bool OnCallGroupsDao::bulkUpdate(const QVariantList& entries, QSqlDatabase db, bool* failed)
{
    if (failed)
        *failed = false;
    if (entries.isEmpty())
        return false;
    return write(
        db, true,
        [&entries](UpdateProcessor& processor) {
            processor.processBulkUpdate(entries);
            return true;
        },
        failed);
}

void OnCallGroupsDao::preloadAndParseAsync(QSqlDatabase db)
{
    if (!OnCallGroupCache::isEmpty())
        return;
    const quint64 generation = OnCallGroupCache::generation();
    const QString text = KeyValueDao::select(settingsKey(), db);
    if (text.isEmpty())
        return;
    ThreadPool::staticStart([text, generation] { OnCallGroup::parseJson(text, generation); });
}

void OnCallGroupsDao::clearJsonCache()
{
    OnCallGroupCache::clearJson();
}

void OnCallGroupsDao::clearObjectCache()
{
    OnCallGroupCache::clearGroups();
}

void OnCallGroupsDao::clearCache()
{
    OnCallGroupCache::clear();
}
