#pragma once

#include "core/CryptoKeyStore.h"

#include <QByteArray>

#include <string>

namespace core {

// The key pair as two PEM files in one folder: "public_key" (SubjectPublicKeyInfo)
// and "private_key" (encrypted under the login password). The folder is 0700
// and the files 0600; each file is replaced as a whole or not at all.
class FileCryptoKeyStore : public CryptoKeyStore
{
public:
    // The root is a folder path in UTF-8; a '/' is appended when it is missing.
    explicit FileCryptoKeyStore(const std::string& root);

    // Every store is made for one user, so the user id picks nothing.
    std::string pathForUser(const std::string& userId) const;
    std::string pathForType(const std::string& userId, KeyType keyType) const;

    // Creates the folder and its missing parents as private folders.
    static bool createPathIfDoesntExist(const std::string& path);

    bool store(EVP_PKEY* key, KeyType keyType, const std::string& userId,
               const std::string& password) override;
    // Both files are written beside their final names and renamed into place
    // only when both are complete; a failed rename puts the previous files back.
    bool storePair(EVP_PKEY* privateKey, EVP_PKEY* publicKey, const std::string& userId,
                   const std::string& password) override;
    bool load(EVP_PKEY** key, std::string* keyText, KeyType keyType, const std::string& userId,
              const std::string& password) override;
    bool removeKeys(const std::string& userId) override;
    bool hasKeys(const std::string& userId) const override;

    // Work factor of the password protecting "private_key": PBKDF2-HMAC-SHA256
    // iterations, at a cost of a fraction of a second per opening.
    static constexpr int PrivateKeyIterations = 600000;
    // The factor new "private_key" files get: PrivateKeyIterations, unless
    // a test process lowered it so that each pair it stores does not cost a
    // fraction of a second. Opening reads the factor from the file.
    static int privateKeyIterations();
    // For tests only; 0 gives the production factor back.
    static void setPrivateKeyIterationsForTests(int iterations);

private:
    // The folder exists and is private afterwards.
    bool prepareRoot() const;
    // The file content of a key; empty, with the reason logged, when it cannot be written.
    static QByteArray pemFor(EVP_PKEY* key, KeyType keyType, const std::string& password);

    std::string m_root;
};

} // namespace core
