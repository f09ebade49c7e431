#include "FuzzTargets.h"

#include "core/Crypto.h"

#include <openssl/err.h>

#include <string>

namespace kivo::fuzz {

namespace {

// The password of the encrypted keys in fuzz/corpus/pem-key/.
const std::string Password = "fuzz";

// Key readers are tests as much as uses: whatever they meet, they leave the
// thread's OpenSSL error queue as they found it (empty here).
bool quiet(bool result, const char* what)
{
    require(ERR_peek_error() == 0, what);
    return result;
}

void publicKey(const std::string& pem)
{
    const bool desktop =
        quiet(core::Crypto::isValidPublicKey(pem), "the public key check left errors queued");
    quiet(core::Crypto::isValidPublicKeyRSA(pem), "the PKCS#1 public key check left errors queued");

    // A key that reads and is RSA encrypts.
    std::string cipher;
    const bool encrypted = core::Crypto::encryptWithKeyToBase64(std::string("probe"), pem, &cipher);
    ERR_clear_error();
    require(!encrypted || desktop, "a key that does not read encrypted");
    require(!encrypted || !cipher.empty(), "a key encrypted to nothing");
}

void privateKey(const std::string& pem)
{
    const bool desktop =
        quiet(core::Crypto::isValidPrivateKey(pem, Password), "the private key check left errors queued");
    quiet(core::Crypto::isValidPrivateKeyRSA(pem, Password),
          "the PKCS#1 private key check left errors queued");
    if (!desktop)
        return;

    // A key that reads can be written again, and the text written reads back.
    const std::string plain = core::Crypto::privateKeyRepassword(pem, Password, std::string());
    ERR_clear_error();
    if (plain.empty())
        return;
    require(core::Crypto::isValidPrivateKey(plain, std::string()), "a re-written private key does not read");
    ERR_clear_error();
}

} // namespace

int pemKey(const uint8_t* data, size_t size)
{
    ERR_clear_error();
    const std::string pem(reinterpret_cast<const char*>(data), size);
    publicKey(pem);
    privateKey(pem);
    return 0;
}

} // namespace kivo::fuzz
