#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Fuzz bodies shared by the libFuzzer programs and the regression tests that
// replay the seed corpus and bounded random inputs. Each returns 0 and aborts
// when an invariant breaks, so both harnesses report the input.
namespace kivo::fuzz {

// Stops the run with the broken invariant's name, so both harnesses keep the input.
inline void require(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

int qtJsonParse(const uint8_t* data, size_t size);
// The strict reader, the value tree and the schema engine. An input holding
// "\n===\n" is read as a schema before it and an instance after it.
int strictJsonSchema(const uint8_t* data, size_t size);
// The SIP message log's reading of raw SIP text.
int sipLogParse(const uint8_t* data, size_t size);
// The web log's masking of request and reply texts.
int webLogMask(const uint8_t* data, size_t size);

} // namespace kivo::fuzz
