#pragma once

#include <QList>
#include <QPair>

#include <gtest/gtest.h>

namespace kivo::test {

// What a download's progress promises, however the reads are cut up: Qt
// reports one step per network read (at most one per 100 ms), so a loaded
// machine that coalesces reads sees fewer steps, but never a step back, a
// changing total or an end short of the whole. (done, total) pairs.
inline void expectProgressUpToTheWhole(const QList<QPair<qlonglong, qlonglong>>& progress, qlonglong whole)
{
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_GT(progress.first().first, 0);
    for (int i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].second, whole) << "step " << i;
        if (i > 0) {
            EXPECT_GE(progress[i].first, progress[i - 1].first) << "step " << i;
        }
    }
    EXPECT_EQ(progress.last(), qMakePair(whole, whole));
}

} // namespace kivo::test
