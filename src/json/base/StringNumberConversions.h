#pragma once

#include "json/base/UtfConverter.h"

#include <cstdint>
#include <string>

namespace base {

std::string IntToString(int value);
std::string UintToString(unsigned int value);
string16 UintToString16(unsigned int value);

// Both accept only a text that is not empty, starts with a digit or with "-"
// and a digit, and is consumed whole (no white space, no "+", no embedded NUL).
// `out` is written in every case.
//
// StringToInt and StringToInt64 saturate at their limits and then answer
// false: a number that does not fit is not the number that was sent.
bool StringToInt(const std::string& text, int* out);
bool StringToInt64(const std::string& text, int64_t* out);
// A value too large for a double converts to an infinity and is accepted;
// callers that cannot use one check for it.
bool StringToDouble(const std::string& text, double* out);

// Like a default-formatted stream: six significant digits, %g layout
// (0.5, 65535, 1.23457e+06, 1e+20), independent of the process locale.
std::string DoubleToString(double value);

} // namespace base
