#include "models/OnCallGroupCache.h"

#include <mutex>

namespace {

// A standard mutex, which the thread sanitizer sees (QMutex locks inside QtCore).
// It is never held while JSON is parsed or the database is used.
std::mutex s_groupsMutex;
QVariantList s_groupsJson;
QList<OnCallGroup> s_groups;
quint64 s_generation = 0;

} // namespace

QList<OnCallGroup> OnCallGroupCache::groups()
{
    std::lock_guard<std::mutex> lock(s_groupsMutex);
    return s_groups;
}

QVariantList OnCallGroupCache::groupsJson()
{
    std::lock_guard<std::mutex> lock(s_groupsMutex);
    return s_groupsJson;
}

bool OnCallGroupCache::isEmpty()
{
    std::lock_guard<std::mutex> lock(s_groupsMutex);
    return s_groups.isEmpty();
}

bool OnCallGroupCache::isJsonEmpty()
{
    std::lock_guard<std::mutex> lock(s_groupsMutex);
    return s_groupsJson.isEmpty();
}

quint64 OnCallGroupCache::generation()
{
    std::lock_guard<std::mutex> lock(s_groupsMutex);
    return s_generation;
}

bool OnCallGroupCache::install(const QList<OnCallGroup>& groups, const QVariantList& json,
                               quint64 basedOnGeneration)
{
    // The old lists are released after the lock, by these copies going out of scope.
    QList<OnCallGroup> oldGroups = groups;
    QVariantList oldJson = json;
    {
        std::lock_guard<std::mutex> lock(s_groupsMutex);
        if (basedOnGeneration != OnCallGroup::anyGeneration && basedOnGeneration != s_generation)
            return false;
        s_groups.swap(oldGroups);
        s_groupsJson.swap(oldJson);
        ++s_generation;
    }
    return true;
}

void OnCallGroupCache::clear()
{
    QList<OnCallGroup> oldGroups;
    QVariantList oldJson;
    std::lock_guard<std::mutex> lock(s_groupsMutex);
    s_groups.swap(oldGroups);
    s_groupsJson.swap(oldJson);
    ++s_generation;
}

void OnCallGroupCache::clearJson()
{
    QVariantList oldJson;
    std::lock_guard<std::mutex> lock(s_groupsMutex);
    s_groupsJson.swap(oldJson);
    ++s_generation;
}

void OnCallGroupCache::clearGroups()
{
    QList<OnCallGroup> oldGroups;
    std::lock_guard<std::mutex> lock(s_groupsMutex);
    s_groups.swap(oldGroups);
    ++s_generation;
}
