/*
 * Applies group changes to an in-memory list and queues the matching table rows, then writes both
 * in finish(). The merge methods touch only `groups`, `m_groupRows` and `changed`, so nothing
 * reaches the database or the cache until finish() is called. There the rows and the list text are
 * committed together, and the cache is updated last.
 */
#include "dao/UpdateProcessor.h"

#include "dao/DaoTransaction.h"
#include "dao/KeyValueDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/OnCallGroupsDao.h"
#include "models/OnCallGroupCache.h"
#include "qslog/QsLog.h"
#include "json/qt-json/Json.h"

namespace {

const QString kivoIdKey = QStringLiteral("kivo_id");
const QString epochKey = QStringLiteral("last_updated_epoch");

} // namespace

// When nothing is found the pointer's target is left untouched, so callers set it beforehand.
// Should the list hold a kivo id twice, the later entry is never reached.
int UpdateProcessor::findWithKivoId(const QString& kivoId, quint64* lastUpdatedEpoch) const
{
    for (int i = 0; i < groups.size(); ++i) {
        const QVariantMap entry = groups.at(i).toMap();
        if (entry.value(kivoIdKey).toString() != kivoId)
            continue;
        if (lastUpdatedEpoch)
            *lastUpdatedEpoch = OnCallGroup::epochFromVariant(entry.value(epochKey));
        return i;
    }
    return -1;
}

bool UpdateProcessor::processSingleGroup(const QVariantMap& group)
{
    const QString malformation = OnCallGroup::malformation(group);
    if (!malformation.isEmpty()) {
        QLOG_ERROR() << "Skipped a malformed on-call group update of" << group.value(kivoIdKey).toString()
                     << ":" << malformation;
        return false;
    }
    const QString kivoId = group.value(kivoIdKey).toString();
    quint64 storedEpoch = 0;
    const int index = findWithKivoId(kivoId, &storedEpoch);
    if (index < 0) {
        groups.append(group);
    } else {
        // Tests for a different epoch, not a newer one: with 200 stored, an incoming 200 is
        // skipped, but 150 replaces the entry just as 250 does.
        if (OnCallGroup::epochFromVariant(group.value(epochKey)) == storedEpoch)
            return false;
        // The whole entry is replaced, not merged field by field: a field absent from the update
        // is gone from the list afterwards.
        groups[index] = group;
    }

    // The list keeps the raw map as it came, while the table row is written from this typed
    // record.
    OnCallGroup record = OnCallGroup::fromMap(group);
    record.groupType = KivoGroup::OnCall;
    m_groupRows.append(record);
    changed = true;
    return true;
}

bool UpdateProcessor::processBulkUpdate(const QVariantList& entries)
{
    // A bad entry is passed over and the rest still apply, unlike replaceAll, which refuses the
    // whole list for one malformed group.
    for (const QVariant& item : entries) {
        if (item.type() != QVariant::Map) {
            QLOG_ERROR() << "Skipped a malformed on-call group update: not an object";
            continue;
        }
        const QVariantMap entry = item.toMap();
        const QString status = entry.value(QStringLiteral("status")).toString();
        const QString kivoId = entry.value(kivoIdKey).toString();
        if (status == QLatin1String("unknown")) {
            // The server no longer knows the group for this user.
            if (!kivoId.isEmpty() && removeGroup(kivoId))
                QLOG_SUPPO() << "Removed OnCall group" << kivoId;
        } else if (status == QLatin1String("added") || status == QLatin1String("updated")) {
            processSingleGroup(entry);
        } else {
            QLOG_ERROR() << (QStringLiteral("Unknown get_oncall_group_updates oncall_groups.status: '") +
                             status + QLatin1Char('\''))
                                .toUtf8()
                                .constData();
        }
    }
    // Covers the processor's earlier calls too, so it can be true although none of these entries
    // changed anything.
    return changed;
}

bool UpdateProcessor::replaceAll(const QVariantList& list, bool withRows)
{
    // Read as empty, a member of the wrong type would replace the stored group's.
    // An entry that names no group is kept as it came: every reader skips it.
    for (const QVariant& entry : list) {
        if (entry.type() != QVariant::Map || !entry.toMap().contains(kivoIdKey))
            continue;
        const QString malformation = OnCallGroup::malformation(entry);
        if (!malformation.isEmpty()) {
            QLOG_ERROR() << "Refused an on-call group list: group"
                         << entry.toMap().value(kivoIdKey).toString() << "is malformed:" << malformation;
            return false;
        }
    }
    // Assigned only after the whole list passed the checks, so a refusal leaves the copy intact.
    // Rows queued by earlier merges are dropped because this list supersedes them.
    groups = list;
    m_groupRows.clear();
    changed = true;
    if (!withRows)
        return true;
    // Iterates by value because the type is set on the copy before it is queued.
    for (OnCallGroup group : OnCallGroup::fromList(list)) {
        group.groupType = KivoGroup::OnCall;
        m_groupRows.append(group);
    }
    return true;
}

bool UpdateProcessor::removeGroup(const QString& kivoId)
{
    const int index = findWithKivoId(kivoId, nullptr);
    if (index < 0)
        return false;
    // Only the list entry goes; a record that an earlier update queued in m_groupRows is still
    // written by finish().
    groups.removeAt(index);
    changed = true;
    return true;
}

bool UpdateProcessor::finish()
{
    if (!changed)
        return true;
    const QString text = Json::toJson(groups, Json::MapOrder);
    QStringList written;
    // The condition below runs left to right and stops at the first failure, so the commit is
    // reached only after the rows and the list text were both written.
    DaoTransaction transaction(db);
    if (!transaction.isActive() || !writeGroupRows(&written) ||
        !KeyValueDao::insertOrUpdate(OnCallGroupsDao::settingsKey(), text, db) || !transaction.commit()) {
        QLOG_ERROR()
            << "Could not store the on-call group update; the stored list and the cache stay as they were";
        changed = false;
        return false;
    }
    // Logged only after the commit, so the log does not report groups whose rows were rolled back.
    for (const QString& line : written)
        QLOG_SUPPO() << line.toUtf8().constData();
    // The cache follows the stored text, never the other way round.
    if (!OnCallGroup::parseGroupList(groups, m_basedOnGeneration)) {
        QLOG_WARN() << "The on-call group cache changed while the update ran (a logout or another list); "
                       "it is cleared and read again from the stored list";
        OnCallGroupCache::clear();
    }
    return true;
}

// Returns at the first failure with earlier rows already written, so it must run inside the
// transaction of finish().
bool UpdateProcessor::writeGroupRows(QStringList* written)
{
    for (const OnCallGroup& group : m_groupRows) {
        // Checked per record at the time of writing: a new group queued twice is inserted the
        // first time and updated the second, leaving the later state in the table.
        if (KivoGroupDao::existsWith(KivoGroupDao::KivoId, group.kivoId, db)) {
            // The key row is the group's own business, not the on-call list's.
            if (!KivoGroupDao::update(group, false, db))
                return false;
            written->append(QStringLiteral("Updated OnCall group ") + group.kivoId);
        } else {
            if (!KivoGroupDao::insert(group, db))
                return false;
            written->append(QStringLiteral("Added OnCall group ") + group.kivoId);
        }
    }
    return true;
}
