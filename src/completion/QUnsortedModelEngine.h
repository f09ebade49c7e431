#pragma once

#include "completion/KexiCompletionEngine.h"

// A scan in source order with the completer's match rule, over selectable
// items only, that stops once it has as many matches as asked for.
class QUnsortedModelEngine : public KexiCompletionEngine
{
public:
    using KexiCompletionEngine::KexiCompletionEngine;

    void filterOnDemand(int n) override;
    KexiMatchData filter(const QString& part, const QModelIndex& parent, int n) override;
    using KexiCompletionEngine::filter;

    // Adds matches among the candidate rows to m until n were added in this
    // call; returns the last row examined.
    int buildIndices(const QString& part, const QModelIndex& parent, int n, const KexiIndexMapper& candidates,
                     KexiMatchData* m);
};
