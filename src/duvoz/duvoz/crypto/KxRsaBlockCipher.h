#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kx {

// RSA with PKCS#1 v1.5 padding over texts longer than one block: the input is
// cut into blocks of k - 12 bytes (k the key size in bytes), each encrypted to
// exactly k bytes, concatenated in input order with nothing else. Peers cut
// their bodies the same way, so the 12 (not PKCS#1's 11) is part of the format.
//
// The one block engine of the process: the desktop's crypto object and
// kxlib's both run their blocks here. It logs nothing; on Failed the OpenSSL
// errors are still queued for the caller to report in its own words.
class RsaBlockCipher
{
public:
    // OpenSSL's set-up of one key for one direction, kept by the key's owner
    // for its next call: setting it up costs about as much as a short block.
    // It holds a reference to the key it was made for, and is made afresh for
    // another key. Not for two calls at once: the owner runs its calls under
    // the lock that guards its key, and drops this with the key.
    class Kept
    {
    public:
        Kept();
        ~Kept();
        Kept(Kept&& other) noexcept;
        Kept& operator=(Kept&& other) noexcept;

        struct State; // opaque outside the cipher

    private:
        friend class RsaBlockCipher;
        std::unique_ptr<State> d;
    };

    enum class Status {
        Ok,
        NoUsableKey, // no key, not RSA, or too small to carry a block; nothing queued
        Failed,      // OpenSSL refused a block or the set-up
    };

    // Replaces the output; on failure the output is empty. Without a usable RSA
    // key the output is left alone. An empty input gives an empty output.
    static Status encrypt(EVP_PKEY* publicKey, const char* data, std::size_t size, std::vector<char>* out,
                          Kept* kept = nullptr);
    // Appends the plaintext of each k-byte block. At the first block that fails
    // it stops; what the blocks before it gave stays in the output. A damaged
    // block fails rather than decrypting to random bytes, and so does a last
    // block shorter than k.
    static Status decrypt(EVP_PKEY* privateKey, const char* data, std::size_t size, std::string* out,
                          Kept* kept = nullptr);

    // Plaintext bytes per block for the key, 0 when the key cannot carry any.
    static std::size_t plaintextBlockSize(EVP_PKEY* key);
    // The ciphertext size of `size` plaintext bytes under the key.
    static std::size_t encryptedSize(EVP_PKEY* key, std::size_t size);

    // How many set-ups the process has made, for the tests that hold the
    // calls with one kept set-up to one.
    static long setUpsMade();
};

} // namespace kx
