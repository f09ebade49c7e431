#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kivo::test {

using FuzzBody = std::function<int(const uint8_t*, size_t)>;

// The seed files of one corpus folder (under KIVO_FUZZ_CORPUS_DIR).
std::vector<QByteArray> fuzzSeeds(const QString& corpus);

// Runs the body over every seed and over `count` deterministic mutations of
// them, the way a fuzzer would start, but bounded so CI stays fast.
void replayFuzzBody(const FuzzBody& body, const std::vector<QByteArray>& seeds, int count,
                    const std::vector<QByteArray>& dictionary);

} // namespace kivo::test
