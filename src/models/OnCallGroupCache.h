#pragma once

#include "models/OnCallGroup.h"

#include <QList>
#include <QVariantList>

// The process-wide on-call groups: the list as the server sent it (the JSON
// cache) and its records (the object cache), always replaced together. Any
// thread reads and replaces them; readers get copies.
//
// Every replacement and clear moves the generation on. A reader that parses
// the stored text outside the lock passes the generation it saw before reading
// the text, so its parse cannot overwrite a newer list, nor refill a cache that
// was cleared at logout meanwhile.
class OnCallGroupCache
{
public:
    static QList<OnCallGroup> groups();
    static QVariantList groupsJson();
    static bool isEmpty(); // no records
    static bool isJsonEmpty();
    static quint64 generation();

    // Replaces both; with a generation other than OnCallGroup::anyGeneration,
    // only when the cache is still at it. True when installed.
    static bool install(const QList<OnCallGroup>& groups, const QVariantList& json,
                        quint64 basedOnGeneration = OnCallGroup::anyGeneration);

    static void clear();
    static void clearJson();
    static void clearGroups();
};
