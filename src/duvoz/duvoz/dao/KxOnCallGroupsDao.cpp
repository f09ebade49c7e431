#include "duvoz/duvoz/dao/KxOnCallGroupsDao.h"

#include "duvoz/duvoz/controller/KxAutomaticListenerRegistration.h"
#include "duvoz/duvoz/dao/KxKeyValueDao.h"
#include "duvoz/duvoz/model/KxSession.h"

#include <mutex>

namespace kx {

namespace {

struct Cache
{
    std::mutex mutex;
    std::vector<OnCallGroup> groups;
};

Cache& cache()
{
    static Cache cache;
    return cache;
}

// Empties the cache whenever a session begins or ends: the groups belong to
// the user whose database they were read from.
class SessionCacheReset : public AutomaticListenerRegistration<SessionListener, Session>
{
public:
    void onSessionStarted() override { OnCallGroupsDao::clearCache(); }
    void onSessionFinished() override { OnCallGroupsDao::clearCache(); }
};

// Created at the first read, after the session singleton and the cache, so it
// is destroyed before both at exit.
void watchSession()
{
    static SessionCacheReset reset;
}

} // namespace

std::vector<OnCallGroup> OnCallGroupsDao::parseJsonArray(const std::string& json)
{
    std::vector<OnCallGroup> groups;
    const Json value = json::parse(json);
    if (!value.is_array())
        return groups;
    groups.reserve(value.size());
    for (const Json& item : json::arrayItems(value)) {
        OnCallGroup group = OnCallGroup::fromJson(item);
        if (!group.isEmpty())
            groups.push_back(std::move(group));
    }
    return groups;
}

std::vector<OnCallGroup> OnCallGroupsDao::selectAll(SQLite::Database& db)
{
    Cache& c = cache();
    watchSession();
    // Held over the read too, so one caller fills the cache and the others wait for it.
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.groups.empty())
        c.groups = parseJsonArray(KeyValueDao::select(settingsKey(), db));
    return c.groups;
}

OnCallGroup OnCallGroupsDao::groupWithId(const std::string& kivoId, SQLite::Database& db)
{
    for (OnCallGroup& group : selectAll(db)) {
        if (group.kivoId == kivoId)
            return std::move(group);
    }
    return OnCallGroup();
}

void OnCallGroupsDao::clearCache()
{
    std::vector<OnCallGroup> old;
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.groups.swap(old);
}

} // namespace kx
