#pragma once

#include "completion/KexiCompletionEngine.h"

// Binary search over a source whose rows are sorted by their completion text;
// always matches by prefix and never looks at item flags.
class QSortedModelEngine : public KexiCompletionEngine
{
public:
    using KexiCompletionEngine::KexiCompletionEngine;

    KexiMatchData filter(const QString& part, const QModelIndex& parent, int n) override;
    using KexiCompletionEngine::filter;

    Qt::SortOrder sortOrder(const QModelIndex& parent) const;
    // The rows between the neighbouring cached results that bound the key.
    KexiIndexMapper indexHint(QString part, const QModelIndex& parent, Qt::SortOrder order);
};
