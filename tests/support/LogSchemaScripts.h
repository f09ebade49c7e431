#pragma once

#include <string>
#include <vector>

namespace kivo::test {

// The log database's schema scripts, read from the source tree in name order.
// Defined in a source of their own: the folder is an absolute path of this
// checkout, and a header that spelt it would make every test that includes it
// miss the compiler cache in another clone.
std::vector<std::string> logSchemaScriptNames();
std::string logSchemaScript(const std::string& name);

} // namespace kivo::test
