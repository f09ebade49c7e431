#include "json/base/StringNumberConversions.h"

#include <clocale>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

#include <locale.h>

namespace base {

namespace {

bool startsLikeNumber(const std::string& text)
{
    if (text.empty())
        return false;
    const size_t first = text[0] == '-' ? 1 : 0;
    return first < text.size() && text[first] >= '0' && text[first] <= '9';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Decimal grammar only: strtod alone would also take hexadecimal, "inf" and "nan".
bool isDecimalNumber(const std::string& text)
{
    size_t i = text[0] == '-' ? 1 : 0;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        const size_t digits = i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        if (i == digits)
            return false;
    }
    return i == text.size();
}

// The process locale may use a decimal comma; numbers on the wire never do.
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

} // namespace

std::string IntToString(int value)
{
    return std::to_string(value);
}

std::string UintToString(unsigned int value)
{
    return std::to_string(value);
}

string16 UintToString16(unsigned int value)
{
    const std::string digits = std::to_string(value);
    return string16(digits.begin(), digits.end());
}

bool StringToInt(const std::string& text, int* out)
{
    const bool negative = !text.empty() && text[0] == '-';
    long long value = 0;
    bool overflow = false;
    size_t i = negative ? 1 : 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        if (!overflow) {
            value = value * 10 + (text[i] - '0');
            overflow = value > (negative ? -static_cast<long long>(INT_MIN) : static_cast<long long>(INT_MAX));
        }
    }
    int result;
    if (overflow)
        result = negative ? INT_MIN : INT_MAX;
    else
        result = int(negative ? -value : value);
    if (out)
        *out = result;
    return startsLikeNumber(text) && i == text.size() && !overflow;
}

bool StringToDouble(const std::string& text, double* out)
{
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale());
    if (out)
        *out = value;
    return startsLikeNumber(text) && end == text.c_str() + text.size() && isDecimalNumber(text);
}

std::string DoubleToString(double value)
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << value;
    return stream.str();
}

} // namespace base
