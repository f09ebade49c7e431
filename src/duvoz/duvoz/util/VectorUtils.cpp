#include "duvoz/duvoz/util/VectorUtils.h"

#include <algorithm>
#include <iterator>

namespace VectorUtils {

void union_sorted(std::vector<std::string>& first, const std::vector<std::string>& second)
{
    std::vector<std::string> merged;
    merged.reserve(first.size() + second.size());
    // On equal heads std::merge takes the one of the first range first.
    std::merge(first.begin(), first.end(), second.begin(), second.end(), std::back_inserter(merged));
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    first = std::move(merged);
}

} // namespace VectorUtils
