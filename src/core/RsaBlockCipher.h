#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace core {

// RSA with PKCS#1 v1.5 padding over texts longer than one block: the input is
// cut into blocks of k - 12 bytes (k the key size in bytes), each encrypted to
// exactly k bytes, concatenated in input order with nothing else. Peers cut
// their bodies the same way, so the 12 (not PKCS#1's 11) is part of the format.
class RsaBlockCipher
{
public:
    // Replaces the output; false after logging the OpenSSL errors, output empty.
    // Without a usable RSA key the output is left alone.
    static bool encrypt(EVP_PKEY* publicKey, const char* data, std::size_t size, std::vector<char>* out);
    // Appends the plaintext of each k-byte block. At the first block that fails
    // the OpenSSL errors are logged and false is returned; what the blocks before
    // it gave stays in the output.
    static bool decrypt(EVP_PKEY* privateKey, const char* data, std::size_t size, std::string* out);

    // Plaintext bytes per block for the key, 0 when the key cannot carry any.
    static std::size_t plaintextBlockSize(EVP_PKEY* key);
};

} // namespace core
