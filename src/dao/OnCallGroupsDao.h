#pragma once

#include "models/OnCallGroup.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// The user's on-call groups, kept as the server's JSON array under one key of
// the key/value table and served from the process-wide cache
// (OnCallGroupCache), which is parsed from the stored text while empty.
//
// Readers run on any thread with that thread's connection. Writers (save,
// deleteWithId and the merges) run one at a time, from reading the list they
// start from until their result is stored and cached, so two updates arriving
// together both land. The cache is replaced only after the stored text was
// written. The web client clears the cache at logout.
class OnCallGroupsDao
{
public:
    static QString settingsKey() { return QStringLiteral("oncall_group_list"); }

    // Whether a list is stored, even an empty one.
    static bool exists(QSqlDatabase db);
    // Whether the stored list holds more than "[]".
    static bool hasAny(QSqlDatabase db);

    static QList<OnCallGroup> selectAll(QSqlDatabase db);
    // Exact, case-sensitive kivo ids; an empty record, or 0, when there is none.
    static OnCallGroup groupWithId(const QString& kivoId, QSqlDatabase db);
    static quint64 lastUpdated(const QString& kivoId, QSqlDatabase db);

    // Stores the whole list and installs it in the cache; false, leaving both
    // as they were, when the write failed.
    static bool save(const QVariantList& groups, QSqlDatabase db);
    // Removes the first stored group with the kivo id, keeping the order of the
    // others; false when there is none or the write failed.
    static bool deleteWithId(const QString& kivoId, QSqlDatabase db);
    // Merge one group, or a list of update entries with their status, through
    // UpdateProcessor; true when the stored list changed.
    static bool saveSingleGroup(const QVariantMap& group, QSqlDatabase db);
    static bool bulkUpdate(const QVariantList& entries, QSqlDatabase db);

    // While the cache is empty: reads the stored text here and parses it on the
    // thread pool, without waiting. A list stored or cleared meanwhile wins.
    static void preloadAndParseAsync(QSqlDatabase db);

    static void clearJsonCache();
    static void clearObjectCache();
    static void clearCache();
};
