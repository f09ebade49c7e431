#pragma once

#include <string>

namespace kivo::test {

// The PEM forms other software hands us, made from an unencrypted private key
// by OpenSSL's own writers, as its command line makes them (empty text when it
// fails).
std::string publicKeySpki(const std::string& privatePem);
std::string publicKeyPkcs1(const std::string& privatePem);
// "RSA PRIVATE KEY" with Proc-Type/DEK-Info headers, AES-256-CBC.
std::string traditionalEncrypted(const std::string& privatePem, const std::string& password);
// "ENCRYPTED PRIVATE KEY", PBES2 with AES-256-CBC.
std::string pkcs8Encrypted(const std::string& privatePem, const std::string& password);

} // namespace kivo::test
