/*
 * A core::CryptoKeyStore that holds at most one entry for each key type in a map. User ids are
 * ignored, so storing again replaces the earlier key whoever it was for, and removeKeys empties
 * the whole store.
 */
#pragma once

#include "core/CryptoKeyStore.h"
#include "duvoz/duvoz/crypto/KxEvpKey.h"

#include <openssl/evp.h>

#include <map>

namespace kivo::test {

// Keeps a pair in memory, so tests of the RSA operations load keys without the
// key derivation of the file store.
class MemoryKeyStore : public core::CryptoKeyStore
{
public:
    bool store(EVP_PKEY* key, KeyType keyType, const std::string&, const std::string& password) override
    {
        // The map's kx::EvpKey gets a reference of its own, apart from the caller's.
        EVP_PKEY_up_ref(key);
        m_keys[keyType] = {kx::EvpKey(key), password};
        return true;
    }

    bool storePair(EVP_PKEY* privateKey, EVP_PKEY* publicKey, const std::string& userId,
                   const std::string& password) override
    {
        return store(privateKey, KeyType::Private, userId, password) &&
               store(publicKey, KeyType::Public, userId, password);
    }

    bool load(EVP_PKEY** key, std::string* keyText, KeyType keyType, const std::string&,
              const std::string& password) override
    {
        *key = nullptr;
        const auto it = m_keys.find(keyType);
        // The password is compared for the private key only; the public key loads with any
        // password.
        if (it == m_keys.end() || (keyType == KeyType::Private && it->second.password != password))
            return false;
        // The caller receives its own reference and must release it with EVP_PKEY_free, even if
        // the store is emptied meanwhile.
        EVP_PKEY_up_ref(it->second.key.get());
        *key = it->second.key.get();
        if (keyText)
            *keyText = keyType == KeyType::Public ? it->second.key.publicKeyPem() : std::string();
        return true;
    }

    bool removeKeys(const std::string&) override
    {
        m_keys.clear();
        return true;
    }

    bool hasKeys(const std::string&) const override { return !m_keys.empty(); }

private:
    struct Entry
    {
        kx::EvpKey key;
        std::string password;
    };
    std::map<KeyType, Entry> m_keys;
};

} // namespace kivo::test
