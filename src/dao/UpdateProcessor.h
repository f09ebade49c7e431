#pragma once

#include "models/OnCallGroup.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// Merges the server's changes of on-call groups into a working copy of the
// stored list ("oncall_group_list"), then stores the result and the rows of the
// changed groups in one transaction and, once that committed, installs it in
// the process-wide cache. Either all of a merge lands or none of it does.
//
// A short-lived value used on one thread with that thread's connection. Two
// processors must not run at once on the same list, or the one finishing last
// drops the other's changes: OnCallGroupsDao runs them one at a time.
//
// The cache takes the result only while it is still at the generation the
// working copy was read at (OnCallGroupCache): a merge that ends after a
// logout cleared the cache, or after the next user's list came, never puts its
// user's groups back. The cache is cleared then instead, so readers parse
// what is stored on their own connection.
class UpdateProcessor
{
public:
    UpdateProcessor(const QVariantList& groups, QSqlDatabase db,
                    quint64 basedOnGeneration = OnCallGroup::anyGeneration)
        : db(db), groups(groups), m_basedOnGeneration(basedOnGeneration)
    {}

    // The index in `groups` of the first entry with the kivo id, or -1; when
    // found, its "last_updated_epoch" goes to the pointer when one is given.
    int findWithKivoId(const QString& kivoId, quint64* lastUpdatedEpoch) const;

    // Adds the group, or replaces the stored one when their epochs differ.
    // False, changing nothing, for a malformed entry (logged) and for one whose
    // epoch equals the stored one.
    bool processSingleGroup(const QVariantMap& group);
    // Entries with status "added" or "updated" go through processSingleGroup;
    // "unknown" removes the group from the list (its row stays). Malformed
    // entries and other statuses are logged and skipped. Returns `changed`.
    bool processBulkUpdate(const QVariantList& entries);
    // The server's whole list in place of the working copy; with `withRows`
    // every group of it gets its row. Always a change, so finish() stores even
    // the same list. False, the copy left as it was, for a list in which a
    // group (an entry with a kivo id) is malformed (OnCallGroup::malformation).
    bool replaceAll(const QVariantList& list, bool withRows);
    // Takes the first group with the kivo id out of the list (its row stays);
    // false when there is none.
    bool removeGroup(const QString& kivoId);

    // When something changed: stores the list and writes the rows of the added
    // and updated groups (type on-call), all in one transaction, then installs
    // the list in the cache. False when storing failed: then nothing was
    // written, the cache is as it was and `changed` is false.
    bool finish();

    bool changed = false;
    QSqlDatabase db;
    QVariantList groups;

private:
    bool writeGroupRows(QStringList* written);

    // The groups whose rows finish() writes, in the order they were processed.
    QList<OnCallGroup> m_groupRows;
    quint64 m_basedOnGeneration;
};
