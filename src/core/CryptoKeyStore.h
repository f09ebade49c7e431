#pragma once

#include <openssl/types.h>

#include <string>

namespace core {

// Where a user's RSA key pair is kept between sessions.
class CryptoKeyStore
{
public:
    enum class KeyType { Private = 0, Public = 1 };

    virtual ~CryptoKeyStore();

    // Writes the key; the private key is protected by the password.
    virtual bool store(EVP_PKEY* key, KeyType keyType, const std::string& userId,
                       const std::string& password) = 0;
    // Writes both keys as one: afterwards the store holds the new pair, or,
    // when anything failed, still the pair it held before. Half of each would
    // be a pair that never opens again.
    virtual bool storePair(EVP_PKEY* privateKey, EVP_PKEY* publicKey, const std::string& userId,
                           const std::string& password) = 0;
    // Reads a key into `key` (the caller owns it; null when none could be read)
    // and, when `keyText` is given, the stored text whether or not a key was read.
    virtual bool load(EVP_PKEY** key, std::string* keyText, KeyType keyType, const std::string& userId,
                      const std::string& password) = 0;
    virtual bool removeKeys(const std::string& userId) = 0;
    // Whether anything of a pair is stored, readable or not: a pair that
    // cannot be opened must never be overwritten by a generated one.
    virtual bool hasKeys(const std::string& userId) const = 0;
};

} // namespace core
