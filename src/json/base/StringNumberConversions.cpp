#include "json/base/StringNumberConversions.h"

#include <clocale>
#include <climits>
#include <cmath>
#include <cstdint>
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

// Decimal digits into a value between `lowest` and `highest`; on overflow the
// nearer limit is written and the answer is false.
template<typename Integer>
bool parseDecimal(const std::string& text, Integer lowest, Integer highest, Integer* out)
{
    const bool negative = !text.empty() && text[0] == '-';
    // Accumulated towards the sign's own limit, so the most negative value fits.
    Integer value = 0;
    bool overflow = false;
    size_t i = negative ? 1 : 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        if (overflow)
            continue;
        const Integer digit = Integer(text[i] - '0');
        if (negative ? value < (lowest + digit) / 10 : value > (highest - digit) / 10)
            overflow = true;
        else
            value = negative ? value * 10 - digit : value * 10 + digit;
    }
    if (out)
        *out = overflow ? (negative ? lowest : highest) : value;
    return startsLikeNumber(text) && i == text.size() && !overflow;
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
    return parseDecimal<int>(text, INT_MIN, INT_MAX, out);
}

bool StringToInt64(const std::string& text, int64_t* out)
{
    return parseDecimal<int64_t>(text, INT64_MIN, INT64_MAX, out);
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
