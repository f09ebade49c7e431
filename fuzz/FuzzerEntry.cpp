#include "FuzzTargets.h"

// One libFuzzer program per body; the build names the body with KIVO_FUZZ_BODY.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kivo::fuzz::silenceLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kivo::fuzz::KIVO_FUZZ_BODY(data, size);
}
