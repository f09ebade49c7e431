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
// together both land. Each stores the list and the rows of the groups it
// added or changed in one transaction, and the cache is replaced only after
// that committed, and only while it is at the generation the writer started
// from: a writer that ends after a logout (or after another list came) leaves
// the cache cleared instead of holding its user's groups. The web client
// clears the cache at logout and at login.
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
    // as they were, when the write failed or a group of the list (an entry
    // with a kivo id) is malformed (OnCallGroup::malformation).
    static bool save(const QVariantList& groups, QSqlDatabase db);
    // The same with a row per group (type on-call; a stored group keeps its
    // key row), list and rows in one transaction: the server's full list.
    static bool saveWithGroupRows(const QVariantList& groups, QSqlDatabase db);
    // Removes the first stored group with the kivo id, keeping the order of the
    // others; false when there is none or the write failed.
    // Merge one group, or a list of update entries with their status, through
    // UpdateProcessor; true when the stored list changed. For these three
    // `failed`, when given, is true when the list could not be read or
    // written (false also for a change that changed nothing).
    static bool deleteWithId(const QString& kivoId, QSqlDatabase db, bool* failed = nullptr);
    static bool saveSingleGroup(const QVariantMap& group, QSqlDatabase db, bool* failed = nullptr);
    static bool bulkUpdate(const QVariantList& entries, QSqlDatabase db, bool* failed = nullptr);

    // While the cache is empty: reads the stored text here and parses it on the
    // thread pool, without waiting. A list stored or cleared meanwhile wins.
    static void preloadAndParseAsync(QSqlDatabase db);

    static void clearJsonCache();
    static void clearObjectCache();
    static void clearCache();
};
