#pragma once

#include <openssl/evp.h>

namespace kivo::test {

// RSA key pairs made once and kept with the test service's sources: making a
// 2048-bit pair costs a tenth of a second or more, and every service start
// made one for each of its users. Each call hands out a pair no earlier call
// of this process had; once they are all used, a new one is generated.
// The caller owns the key.
EVP_PKEY* takePreparedKeyPair();

} // namespace kivo::test
