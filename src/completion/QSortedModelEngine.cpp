/*
 * Finds the rows that start with a key by two binary searches instead of reading the whole column.
 * filter() first tries a cached result for the key, then narrows the candidates to the rows of a
 * shorter key or, failing that, to the gap indexHint() finds between cached neighbours. The first
 * search finds where the key would stand, the second where the run of matching rows stops, and the
 * resulting range is cached. The source has to be sorted under the completer's case sensitivity,
 * as nothing here checks it.
 */
#include "completion/QSortedModelEngine.h"

#include "completion/KexiCompleterPrivate.h"
#include "completion/KexiCompletionModel.h"

// Compares just the first and last rows, so the order of the rows between them is assumed; equal
// ends count as ascending.
Qt::SortOrder QSortedModelEngine::sortOrder(const QModelIndex& parent) const
{
    const QAbstractItemModel* model = owner->proxy->sourceModel();
    const int rows = model->rowCount(parent);
    if (rows < 2)
        return Qt::AscendingOrder;
    const QString first = model->data(model->index(0, owner->column, parent), owner->role).toString();
    const QString last = model->data(model->index(rows - 1, owner->column, parent), owner->role).toString();
    return QString::compare(first, last, owner->cs) <= 0 ? Qt::AscendingOrder : Qt::DescendingOrder;
}

KexiIndexMapper QSortedModelEngine::indexHint(QString part, const QModelIndex& parent, Qt::SortOrder order)
{
    const QAbstractItemModel* model = owner->proxy->sourceModel();
    part = keyOf(part);
    const CacheItem& map = cache[parent];
    int from = 0;
    int to = model->rowCount(parent) - 1;
    const auto bound = map.lowerBound(part);
    // Neighbours that matched nothing have no rows to bound the gap and are passed over. In
    // ascending order, with "a" cached as rows 0 to 4 and "d" as rows 10 to 12, the key "c" is
    // left with rows 5 to 9.
    for (auto it = bound; it != map.constBegin();) {
        --it;
        const KexiMatchData& value = it.value();
        if (value.isValid()) {
            if (order == Qt::AscendingOrder)
                from = value.indices.last() + 1;
            else
                to = value.indices.first() - 1;
            break;
        }
    }
    // Longer keys that start with this one are skipped: their rows lie inside the run being sought
    // and would cut it short.
    for (auto it = bound; it != map.constEnd(); ++it) {
        const KexiMatchData& value = it.value();
        if (value.isValid() && !it.key().startsWith(part)) {
            if (order == Qt::AscendingOrder)
                to = value.indices.first() - 1;
            else
                from = value.indices.first() + 1;
            break;
        }
    }
    return KexiIndexMapper(from, to);
}

KexiMatchData QSortedModelEngine::filter(const QString& part, const QModelIndex& parent, int)
{
    const QAbstractItemModel* model = owner->proxy->sourceModel();
    KexiMatchData hint;
    if (lookupCache(part, parent, &hint))
        return hint;

    KexiIndexMapper candidates;
    const Qt::SortOrder order = sortOrder(parent);
    if (matchHint(part, parent, &hint)) {
        if (!hint.isValid())
            return KexiMatchData();
        candidates = hint.indices;
    } else {
        candidates = indexHint(part, parent, order);
    }
    const int candidateFirst = candidates.isEmpty() ? candidates.rangeFrom : candidates.first();
    const int candidateLast = candidates.isEmpty() ? candidates.rangeTo : candidates.last();
    const auto textAt = [&](int row) {
        return model->data(model->index(row, owner->column, parent), owner->role).toString();
    };

    // The first row not before the key.
    int high = candidateLast + 1;
    int low = candidateFirst - 1;
    while (high - low > 1) {
        const int probe = (high + low) / 2;
        const int cmp = QString::compare(textAt(probe), part, owner->cs);
        if ((order == Qt::AscendingOrder && cmp >= 0) || (order == Qt::DescendingOrder && cmp < 0))
            high = probe;
        else
            low = probe;
    }
    // No candidate is equal to or greater than the key, so none can start with it. An empty
    // source, with candidates 0 to -1, also leaves here, before textAt() reads a row.
    if ((order == Qt::AscendingOrder && low == candidateLast) || (order == Qt::DescendingOrder && high == candidateFirst)) {
        saveInCache(part, parent, KexiMatchData());
        return KexiMatchData();
    }
    const int boundary = order == Qt::AscendingOrder ? low + 1 : high - 1;
    const QString boundaryText = textAt(boundary);
    if (!boundaryText.startsWith(part, owner->cs)) {
        saveInCache(part, parent, KexiMatchData());
        return KexiMatchData();
    }
    const int exact = QString::compare(boundaryText, part, owner->cs) == 0 ? boundary : -1;

    // The end of the run of rows that start with the key.
    int from = 0;
    int to = 0;
    if (order == Qt::AscendingOrder) {
        from = low + 1;
        high = candidateLast + 1;
        low = from;
    } else {
        to = high - 1;
        low = candidateFirst - 1;
        high = to;
    }
    // With "apple", "bar", "barn", "cat" and the key "bar", the first search ends at row 1; this
    // one tests row 2, which matches, and row 3, which does not, giving the range 1 to 2.
    while (high - low > 1) {
        const int probe = (high + low) / 2;
        const bool startsWith = textAt(probe).startsWith(part, owner->cs);
        if ((order == Qt::AscendingOrder && startsWith) || (order == Qt::DescendingOrder && !startsWith))
            low = probe;
        else
            high = probe;
    }
    const KexiMatchData m(order == Qt::AscendingOrder ? KexiIndexMapper(from, high - 1) : KexiIndexMapper(low + 1, to),
                          exact, false);
    saveInCache(part, parent, m);
    return m;
}
