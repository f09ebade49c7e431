/*
 * Presents the engine's matches as a flat list over the source model. When filtered, the history
 * rows come first and the current matches follow; otherwise the list is all rows under the current
 * parent. Matches are searched for only as far as a caller asks, so index() may extend the search
 * and rowCount() completes it. A change in the source clears the engine's cache, filters again
 * with the same parts and then tells the views. The engine has to exist before any of this runs.
 */
#include "completion/KexiCompletionModel.h"

#include "completion/KexiCompleterPrivate.h"
#include "completion/KexiEmptyItemModel.h"
#include "completion/QSortedModelEngine.h"
#include "completion/QUnsortedModelEngine.h"

#include <climits>

KexiCompletionModel::KexiCompletionModel(KexiCompleterPrivate* owner, QObject* parent)
    : QAbstractProxyModel(parent), owner(owner)
{
    // The base class version is called because this class's own ends in invalidate(), which needs
    // the engine.
    QAbstractProxyModel::setSourceModel(KexiEmptyItemModel::instance());
    createEngine();
}

KexiCompletionModel::~KexiCompletionModel() = default;

// The new engine starts without parts, matches or cache, so filter() has to run before rows show
// up.
void KexiCompletionModel::createEngine()
{
    bool sorted = false;
    // A binary search needs the source order to agree with the comparison. In the case-sensitive
    // order "B", "a", "b" a case-insensitive "b" matches rows 0 and 2, which are not adjacent.
    switch (owner->sorting) {
    case KexiCompleter::UnsortedModel:
        break;
    case KexiCompleter::CaseSensitivelySortedModel:
        sorted = owner->cs == Qt::CaseSensitive;
        break;
    case KexiCompleter::CaseInsensitivelySortedModel:
        sorted = owner->cs == Qt::CaseInsensitive;
        break;
    }
    // A binary search can only find rows by their beginning: substring and
    // pattern matching need the scan, however the source is sorted.
    if (owner->substringCompletion || owner->regExpCompletion)
        sorted = false;
    if (sorted)
        engine = std::make_unique<QSortedModelEngine>(owner);
    else
        engine = std::make_unique<QUnsortedModelEngine>(owner);
}

void KexiCompletionModel::setSourceModel(QAbstractItemModel* source)
{
    // Otherwise the old model would go on triggering searches in the new one.
    if (QAbstractItemModel* old = sourceModel())
        disconnect(old, nullptr, this, nullptr);
    QAbstractProxyModel::setSourceModel(source ? source : KexiEmptyItemModel::instance());
    // The shared empty model, used for a null source, needs no connections.
    if (source) {
        connect(source, &QAbstractItemModel::modelReset, this, &KexiCompletionModel::invalidate);
        connect(source, &QObject::destroyed, this, &KexiCompletionModel::modelDestroyed);
        connect(source, &QAbstractItemModel::layoutChanged, this, &KexiCompletionModel::invalidate);
        connect(source, &QAbstractItemModel::rowsInserted, this, &KexiCompletionModel::rowsInserted);
        connect(source, &QAbstractItemModel::rowsRemoved, this, &KexiCompletionModel::invalidate);
        connect(source, &QAbstractItemModel::columnsInserted, this, &KexiCompletionModel::invalidate);
        connect(source, &QAbstractItemModel::columnsRemoved, this, &KexiCompletionModel::invalidate);
        connect(source, &QAbstractItemModel::dataChanged, this, &KexiCompletionModel::invalidate);
    }
    invalidate();
}

// Leaves the source null, unlike setSourceModel(), which puts the empty model in place of a null
// one. This is why the methods below test for it.
void KexiCompletionModel::modelDestroyed()
{
    QAbstractProxyModel::setSourceModel(nullptr);
    invalidate();
}

void KexiCompletionModel::rowsInserted()
{
    // Filtered first, so receivers of rowsAdded() see the new matches.
    invalidate();
    emit rowsAdded();
}

// Cached row numbers and parent indexes no longer hold after a source change. The parts stay, so
// the same input is searched again, and the current row goes back to the first match.
void KexiCompletionModel::invalidate()
{
    engine->clearCache();
    filter(engine->currentParts);
}

void KexiCompletionModel::filter(const QStringList& parts)
{
    engine->filter(parts);
    resetModel();
    QAbstractItemModel* source = sourceModel();
    // Comes last because rows fetched here return through rowsInserted(), which filters again from
    // the start.
    if (source && source->canFetchMore(engine->currentParent))
        source->fetchMore(engine->currentParent);
}

// Switches between matches and all rows without a new search.
void KexiCompletionModel::setFiltered(bool filtered)
{
    if (showAll == !filtered)
        return;
    showAll = !filtered;
    resetModel();
}

// A layout change keeps a view's scroll position; only an empty result
// resets. Asking whether anything matched finds no more than was found.
void KexiCompletionModel::resetModel()
{
    const bool empty = showAll ? rowCount() == 0 : engine->matchCount() == 0;
    if (empty) {
        beginResetModel();
        endResetModel();
        return;
    }
    emit layoutAboutToBeChanged();
    const QModelIndexList persistent = persistentIndexList();
    QModelIndexList invalid;
    invalid.reserve(persistent.size());
    // The same row number may now stand for another match, so each persistent index is made
    // invalid instead of keeping its row.
    for (int i = 0; i < persistent.size(); ++i)
        invalid.append(QModelIndex());
    changePersistentIndexList(persistent, invalid);
    emit layoutChanged();
}

// Runs the search to its end, which can be costly on a large source. When filter() found nothing,
// it is not run again.
int KexiCompletionModel::completionCount() const
{
    if (!engine->matchCount())
        return 0;
    engine->filterOnDemand(INT_MAX);
    return engine->matchCount();
}

int KexiCompletionModel::currentRow() const
{
    return engine->currentRow;
}

// Extends the search just far enough: row 9 with 3 matches found asks for 9 + 1 - 3 = 7 more. If
// the row is still out of reach, the current row stays unchanged.
bool KexiCompletionModel::setCurrentRow(int row)
{
    if (row < 0 || !engine->matchCount())
        return false;
    if (row >= engine->matchCount())
        engine->filterOnDemand(row + 1 - engine->matchCount());
    if (row >= engine->matchCount())
        return false;
    engine->currentRow = row;
    return true;
}

QModelIndex KexiCompletionModel::currentIndex(bool sourceIndex) const
{
    if (!engine->matchCount() || engine->currentRow < 0)
        return QModelIndex();
    int row = engine->currentRow;
    // The current row counts matches, while unfiltered rows are source rows: if the first match is
    // source row 12, current row 0 becomes index row 12.
    if (showAll)
        row = engine->currentMatch.indices.at(engine->currentRow);
    const QModelIndex proxyIndex = createIndex(row, owner->column);
    return sourceIndex ? mapToSource(proxyIndex) : proxyIndex;
}

QModelIndex KexiCompletionModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= columnCount(QModelIndex()) || parent.isValid())
        return QModelIndex();
    if (!showAll) {
        if (!engine->matchCount())
            return QModelIndex();
        // History rows were all found by filter(), so only rows after them may need a further
        // search.
        if (row >= engine->historyMatch.indices.count()) {
            const int want = row + 1 - engine->matchCount();
            if (want > 0)
                engine->filterOnDemand(want);
            if (row >= engine->matchCount())
                return QModelIndex();
        }
    } else {
        // The source is not null here, since a null one has no columns and fails the first test.
        if (row >= sourceModel()->rowCount(engine->currentParent))
            return QModelIndex();
    }
    return createIndex(row, column);
}

QModelIndex KexiCompletionModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

// A filtered count finishes the search, so views that ask for it see every match.
int KexiCompletionModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    if (showAll) {
        // For a path whose folder was not found, the parent is still the root. Without this test
        // the top-level rows would be listed as if they were in that folder.
        if (engine->currentParts.count() != 1 && !engine->matchCount() && !engine->currentParent.isValid())
            return 0;
        const QAbstractItemModel* source = sourceModel();
        return source ? source->rowCount(engine->currentParent) : 0;
    }
    return completionCount();
}

int KexiCompletionModel::columnCount(const QModelIndex&) const
{
    const QAbstractItemModel* source = sourceModel();
    return source ? source->columnCount() : 0;
}

// Filtered, this uses what has been found so far and does not search on.
bool KexiCompletionModel::hasChildren(const QModelIndex& parent) const
{
    if (parent.isValid())
        return false;
    if (showAll) {
        const QAbstractItemModel* source = sourceModel();
        return source && source->hasChildren(mapToSource(parent));
    }
    return engine->matchCount() > 0;
}

QVariant KexiCompletionModel::data(const QModelIndex& index, int role) const
{
    const QAbstractItemModel* source = sourceModel();
    return source ? source->data(mapToSource(index), role) : QVariant();
}

// The list's root is no item, though it maps to the current parent in the
// source (a completed path's folder).
Qt::ItemFlags KexiCompletionModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const QAbstractItemModel* source = sourceModel();
    return source ? source->flags(mapToSource(index)) : Qt::NoItemFlags;
}

// With 2 history rows, index row 1 is the second history row at the top level, and row 3 is entry
// 3 - 2 = 1 of the current matches under the current parent. An invalid index maps to that parent.
QModelIndex KexiCompletionModel::mapToSource(const QModelIndex& index) const
{
    if (!index.isValid())
        return engine->currentParent;
    const QAbstractItemModel* source = sourceModel();
    if (!source)
        return QModelIndex();
    int row = index.row();
    QModelIndex parent = engine->currentParent;
    if (!showAll) {
        // Rows beyond the matches found so far are not searched for here.
        if (!engine->matchCount() || index.row() >= engine->matchCount())
            return QModelIndex();
        const KexiIndexMapper& history = engine->historyMatch.indices;
        if (index.row() < history.count()) {
            row = history.at(index.row());
            parent = QModelIndex();
        } else {
            row = engine->currentMatch.indices.at(index.row() - history.count());
        }
    }
    return source->index(row, index.column(), parent);
}

// The reverse of mapToSource(). Gives an invalid index for a source row that is not in the list.
QModelIndex KexiCompletionModel::mapFromSource(const QModelIndex& sourceIndex) const
{
    if (!sourceIndex.isValid())
        return QModelIndex();
    int row = -1;
    if (!showAll) {
        if (!engine->matchCount())
            return QModelIndex();
        const KexiIndexMapper& history = engine->historyMatch.indices;
        // History rows lie at the top level, so a row with a parent can only be a current match.
        if (sourceIndex.parent().isValid()) {
            if (sourceIndex.parent() != engine->currentParent)
                return QModelIndex();
        } else {
            // A top-level row is looked up in the history first. If it is not there, it can still
            // be a current match, but only while the current parent is the root.
            row = history.indexOf(sourceIndex.row());
            if (row == -1 && engine->currentParent.isValid())
                return QModelIndex();
        }
        if (row == -1) {
            const KexiIndexMapper& current = engine->currentMatch.indices;
            // This relies on matches being in ascending row order. With 10 as the last row found
            // and row 25 asked for, at most 25 - 10 = 15 more matches lead up to it.
            if (!current.isEmpty() && sourceIndex.row() > current.last())
                engine->filterOnDemand(sourceIndex.row() - current.last());
            const int position = engine->currentMatch.indices.indexOf(sourceIndex.row());
            if (position == -1)
                return QModelIndex();
            // Current matches come after the history rows in the list.
            row = position + history.count();
        }
    } else {
        // Unfiltered, rows keep their source numbers, so only the parent has to agree.
        if (sourceIndex.parent() != engine->currentParent)
            return QModelIndex();
        row = sourceIndex.row();
    }
    return createIndex(row, sourceIndex.column());
}
