/*
 * Scans source rows in order and remembers whether rows were left unread, so a later request can
 * go on from there. filter() starts from a cached result, from the rows of a shorter key or from
 * row 0, and buildIndices() does the reading. While rows remain unread the match is marked
 * partial; filterOnDemand() then extends the current match and saves it again under the same key,
 * so that the cache keeps up with it.
 */
#include "completion/QUnsortedModelEngine.h"

#include "completion/KexiCompleterPrivate.h"
#include "completion/KexiCompletionModel.h"

#include <climits>

int QUnsortedModelEngine::buildIndices(const QString& part, const QModelIndex& parent, int n,
                                       const KexiIndexMapper& candidates, KexiMatchData* m)
{
    const QAbstractItemModel* model = owner->proxy->sourceModel();
    int added = 0;
    int i = 0;
    // A limit of -1 is never reached, as the count starts at 0 and grows; the scan then stops at
    // the first exact match or at the end.
    for (; i < candidates.count() && added != n; ++i) {
        const int row = candidates.at(i);
        const QModelIndex index = model->index(row, owner->column, parent);
        const QString text = model->data(index, owner->role).toString();
        if (accepts(text, part) && (model->flags(index) & Qt::ItemIsSelectable)) {
            m->indices.append(row);
            ++added;
        }
        // An exact match is recorded even when the row is not selectable.
        if (m->exactMatchIndex == -1 && QString::compare(text, part, owner->cs) == 0) {
            m->exactMatchIndex = row;
            if (n == -1)
                return row;
        }
    }
    // A range's row before its first is the row before the scan began.
    return i > 0 ? candidates.at(i - 1) : (candidates.isList ? -1 : candidates.rangeFrom - 1);
}

KexiMatchData QUnsortedModelEngine::filter(const QString& part, const QModelIndex& parent, int n)
{
    const QAbstractItemModel* model = owner->proxy->sourceModel();
    KexiMatchData hint;
    // An explicit empty list, not an empty range, because append() adds to the list alone.
    KexiMatchData m(KexiIndexMapper(QVector<int>()), -1, true);

    const bool foundInCache = lookupCache(part, parent, &m);
    bool hinted = false;
    if (!foundInCache) {
        hinted = matchHint(part, parent, &hint);
        // A shorter key that matched nothing proves that this one matches nothing.
        if (hinted && !hint.isValid())
            return KexiMatchData();
    }

    const int lastRow = model->rowCount(parent) - 1;
    if (!foundInCache && !hinted) {
        const int lastExamined = buildIndices(part, parent, n, KexiIndexMapper(0, lastRow), &m);
        m.partial = lastExamined != lastRow;
    } else {
        if (!foundInCache) {
            // The limit is lifted so that no row of the hint stays unread, since a further scan
            // starts after the hint's last row.
            buildIndices(part, parent, INT_MAX, hint.indices, &m);
            m.partial = hint.partial;
        }
        if (m.partial && ((n == -1 && m.exactMatchIndex == -1) || m.indices.count() < n)) {
            // A cached result that found nothing yet starts the scan over.
            const int from = foundInCache ? (m.indices.isEmpty() ? 0 : m.indices.last() + 1) : hint.indices.last() + 1;
            const int want = n == -1 ? -1 : n - m.indices.count();
            const int lastExamined = buildIndices(part, parent, want, KexiIndexMapper(from, lastRow), &m);
            m.partial = lastExamined != lastRow;
        }
    }
    saveInCache(part, parent, m);
    return m;
}

void QUnsortedModelEngine::filterOnDemand(int n)
{
    if (!currentMatch.partial || n <= 0)
        return;
    const QAbstractItemModel* model = owner->proxy->sourceModel();
    if (!model)
        return;
    const int lastRow = model->rowCount(currentParent) - 1;
    const int from = currentMatch.indices.isEmpty() ? 0 : currentMatch.indices.last() + 1;
    // With ten rows and matches at 2 and 5, a first pass for one match ends at row 2; this call
    // with n of 1 goes on from row 3 and ends at row 5, still partial because the last row is 9.
    const int lastExamined =
        buildIndices(currentParts.constLast(), currentParent, n, KexiIndexMapper(from, lastRow), &currentMatch);
    currentMatch.partial = lastExamined != lastRow;
    saveInCache(currentParts.constLast(), currentParent, currentMatch);
}
