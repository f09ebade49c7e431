#pragma once

#include <string>
#include <vector>

namespace VectorUtils {

// Merges `second` into `first`, both sorted ascending by byte value, and
// drops equal neighbours: the sorted union without duplicates replaces
// `first`; `second` is not changed.
void union_sorted(std::vector<std::string>& first, const std::vector<std::string>& second);

} // namespace VectorUtils
