/*
 * Turns the stored comma-separated error text back into numbers.
 */
#include "duvoz/duvoz/model/KxChangeNotification.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace kx {

std::vector<int> ChangeNotification::errorCodes() const
{
    std::vector<int> codes;
    std::size_t start = 0;
    while (start < errors.size()) {
        std::size_t end = errors.find(',', start);
        if (end == std::string::npos)
            end = errors.size();
        const std::string part = errors.substr(start, end - start);
        char* rest = nullptr;
        errno = 0;
        const long code = std::strtol(part.c_str(), &rest, 10);
        // No digits, or a value outside int, drops the part; strtol skips leading blanks and stops
        // at other text, so "5, x, 12a" gives 5 and 12.
        if (rest != part.c_str() && errno == 0 && code >= INT_MIN && code <= INT_MAX)
            codes.push_back(static_cast<int>(code));
        start = end + 1;
    }
    return codes;
}

} // namespace kx
