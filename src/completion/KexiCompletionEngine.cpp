/*
 * Turns typed parts into lists of matching source rows. filter() walks down the source tree,
 * needing an exact match for each part but the last, and then collects the rows under the parent
 * it reached. Subclasses supply the search for a single part, while the cache here holds results
 * by parent and key. The cache has to be cleared whenever the source or the match rule changes,
 * because its entries are plain row numbers.
 */
#include "completion/KexiCompletionEngine.h"

#include "completion/KexiCompleterPrivate.h"
#include "completion/KexiCompletionModel.h"

#include <QRegularExpression>

namespace {

// Row numbers are four bytes: the cache is held near 1 MiB of them.
const int maximumCacheBytes = 1024 * 1024;

} // namespace

bool matchPrefix(const QString& text, const QString& part, Qt::CaseSensitivity cs, const QRegularExpression&)
{
    return text.startsWith(part, cs);
}

bool matchSubstring(const QString& text, const QString& part, Qt::CaseSensitivity cs, const QRegularExpression&)
{
    return text.contains(part, cs);
}

bool matchRegExp(const QString& text, const QString&, Qt::CaseSensitivity, const QRegularExpression& pattern)
{
    // An invalid pattern matches nothing. The typed part is not needed, as the pattern already
    // contains it.
    return pattern.isValid() && pattern.match(text).hasMatch();
}

// Pattern completion wins over substring completion when both are on.
bool KexiCompletionEngine::accepts(const QString& text, const QString& part) const
{
    if (owner->regExpCompletion)
        return matchRegExp(text, part, owner->cs, owner->pattern);
    if (owner->substringCompletion)
        return matchSubstring(text, part, owner->cs, owner->pattern);
    return matchPrefix(text, part, owner->cs, owner->pattern);
}

// Without case sensitivity "Ab" and "ab" share one cache entry.
QString KexiCompletionEngine::keyOf(const QString& part) const
{
    return owner->cs == Qt::CaseInsensitive ? part.toLower() : part;
}

void KexiCompletionEngine::filter(const QStringList& parts)
{
    const QAbstractItemModel* model = owner->proxy->sourceModel();
    currentParts = parts;
    if (currentParts.isEmpty())
        currentParts.append(QString());

    // Cleared up front, so an early return below leaves no match from the previous parts.
    currentRow = -1;
    currentParent = QModelIndex();
    currentMatch = KexiMatchData();
    historyMatch = filterHistory();

    if (!model)
        return;

    // For "usr" and "li" the exact row "usr" becomes the parent, and "li" is then looked up among
    // its children.
    QModelIndex parent;
    for (int i = 0; i < currentParts.count() - 1; ++i) {
        const int exact = filter(currentParts.at(i), parent, -1).exactMatchIndex;
        if (exact == -1)
            return;
        parent = model->index(exact, owner->column, parent);
    }

    currentParent = parent;
    // An empty last part takes the whole row range without a search. Otherwise one match is enough
    // for now; filterOnDemand() finds more.
    if (currentParts.constLast().isEmpty())
        currentMatch = KexiMatchData(KexiIndexMapper(0, model->rowCount(currentParent) - 1), -1, false);
    else
        currentMatch = filter(currentParts.constLast(), currentParent, 1);
    currentRow = currentMatch.isValid() ? 0 : -1;
}

// For a prefix of several parts, also matches the top-level rows against the whole prefix.
// Unfiltered lists have no such rows.
KexiMatchData KexiCompletionEngine::filterHistory()
{
    const QAbstractItemModel* source = owner->proxy->sourceModel();
    if (currentParts.count() <= 1 || owner->proxy->showAll || !source)
        return KexiMatchData();

    KexiMatchData m(KexiIndexMapper(QVector<int>()), -1, false);
    for (int row = 0; row < source->rowCount(); ++row) {
        const QString text = source->index(row, owner->column).data().toString();
        if (accepts(text, owner->prefix))
            m.indices.append(row);
    }
    return m;
}

// Shortens the key one character at a time: "abc" tries "ab", "a" and then the empty key. Rows
// that begin with or contain "abc" are all among those found for "ab".
bool KexiCompletionEngine::matchHint(const QString& part, const QModelIndex& parent, KexiMatchData* hint)
{
    QString key = keyOf(part);
    const CacheItem& map = cache[parent];
    while (!key.isEmpty()) {
        key.chop(1);
        const auto it = map.constFind(key);
        if (it != map.constEnd()) {
            *hint = it.value();
            return true;
        }
    }
    return false;
}

bool KexiCompletionEngine::lookupCache(const QString& part, const QModelIndex& parent, KexiMatchData* m)
{
    const CacheItem& map = cache[parent];
    const auto it = map.constFind(keyOf(part));
    if (it == map.constEnd())
        return false;
    *m = it.value();
    return true;
}

void KexiCompletionEngine::saveInCache(const QString& part, const QModelIndex& parent, const KexiMatchData& m)
{
    const QString key = keyOf(part);
    const KexiMatchData old = cache[parent].take(key);
    cost += m.indices.cost() - old.indices.cost();
    if (cost * int(sizeof(int)) > maximumCacheBytes) {
        // Drops the first half of each parent's keys in key order, not by age: of "a", "ab", "abc"
        // and "abcd" the first two go. A parent left without keys goes too.
        for (auto parentIt = cache.begin(); parentIt != cache.end();) {
            CacheItem& item = parentIt.value();
            const int half = item.count() / 2;
            auto it = item.begin();
            for (int i = 0; it != item.end() && i < half; ++i) {
                cost -= it.value().indices.cost();
                it = item.erase(it);
            }
            parentIt = item.isEmpty() ? cache.erase(parentIt) : std::next(parentIt);
        }
    }
    // Stored after the trimming, so the new result itself is not dropped.
    cache[parent][key] = m;
}

void KexiCompletionEngine::clearCache()
{
    cache.clear();
    cost = 0;
}
