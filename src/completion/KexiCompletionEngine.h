#pragma once

#include "completion/KexiMatchData.h"

#include <QMap>
#include <QModelIndex>
#include <QStringList>

class KexiCompleterPrivate;
class QRegularExpression;

// The three match rules, each of (row text, typed part, case sensitivity,
// compiled pattern). The pattern carries its own case sensitivity and
// matches whole texts.
bool matchPrefix(const QString& text, const QString& part, Qt::CaseSensitivity cs, const QRegularExpression& pattern);
bool matchSubstring(const QString& text, const QString& part, Qt::CaseSensitivity cs, const QRegularExpression& pattern);
bool matchRegExp(const QString& text, const QString& part, Qt::CaseSensitivity cs, const QRegularExpression& pattern);

// Finds the source rows that match the typed parts and keeps what it found
// per parent and key, so a longer key only looks among a shorter one's rows.
class KexiCompletionEngine
{
public:
    using CacheItem = QMap<QString, KexiMatchData>;

    explicit KexiCompletionEngine(const KexiCompleterPrivate* owner) : owner(owner) {}
    virtual ~KexiCompletionEngine() = default;

    // Finds up to n more matches of the current parts; the largest int asks for all.
    virtual void filterOnDemand(int n) { Q_UNUSED(n) }
    // n matches are wanted: -1 stops at the first exact match.
    virtual KexiMatchData filter(const QString& part, const QModelIndex& parent, int n) = 0;

    void filter(const QStringList& parts);
    KexiMatchData filterHistory();
    bool matchHint(const QString& part, const QModelIndex& parent, KexiMatchData* hint);
    bool lookupCache(const QString& part, const QModelIndex& parent, KexiMatchData* m);
    void saveInCache(const QString& part, const QModelIndex& parent, const KexiMatchData& m);
    void clearCache();
    int matchCount() const { return currentMatch.indices.count() + historyMatch.indices.count(); }

    // The rule of the completer's flags at the time of the scan.
    bool accepts(const QString& text, const QString& part) const;
    QString keyOf(const QString& part) const;

    KexiMatchData currentMatch;
    KexiMatchData historyMatch;
    const KexiCompleterPrivate* owner;
    QStringList currentParts;
    QModelIndex currentParent;
    int currentRow = -1;
    QMap<QModelIndex, CacheItem> cache;
    int cost = 0;
};
