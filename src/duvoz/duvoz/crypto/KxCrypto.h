#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kx {

// kxlib's crypto object: the signed-in user's key pair for the library's tasks
// and services, RSA message bodies as Base64 text, group key re-protection and
// AES-encrypted files. It shares its formats and its engines (kx::EvpKey,
// kx::RsaBlockCipher, kx::AesCbcCipher) with the desktop's core::Crypto, so a
// body encrypted by either decrypts with the other.
//
// Threads: the SIP thread decrypts incoming bodies while tasks encrypt and
// decrypt on others and the GUI thread replaces the pair. Every use of the held
// keys and every replacement holds one std::mutex, so no thread ever decrypts
// with a key another one is freeing. The static operations share nothing.
//
// Failures of the RSA operations are reported through `ok` and an empty text,
// with an error-level line; key texts, passwords and plaintext never reach
// the log. The AES file operations throw std::runtime_error.
class Crypto
{
public:
    Crypto();
    ~Crypto();
    Crypto(const Crypto&) = delete;
    Crypto& operator=(const Crypto&) = delete;

    // The process-wide object of the signed-in session; null before the first
    // key installation and after that object is destroyed. setInstance does
    // not delete the object it replaces.
    static Crypto* instance();
    static void setInstance(Crypto* crypto);

    // Holds one reference of its own to each key (the caller keeps its own) and
    // the public key text with its MD5. Null keys clear the pair.
    void setKeys(EVP_PKEY* publicKey, const std::string& publicKeyPem, EVP_PKEY* privateKey);
    // Reads both keys from their texts, the private one under the password. When
    // either cannot be read no key is held afterwards and the result is false.
    bool setKeys(const std::string& publicKeyPem, const std::string& privateKeyPem,
                 const std::string& password);

    std::string publicKey() const;
    // 32 lower-case hex digits of the public key text's MD5.
    std::string publicKeyMd5() const;

    // The password under which group and multiparty private keys are kept. A
    // fixed text, no secret: every stored group key row, the desktop's group
    // key password and the SIP traffic log open keys with it. What keeps those
    // keys from others is the encrypted database they are stored in.
    static std::string defaultGroupKeyPassword();

    static bool isValidPublicKey(const std::string& pem);
    // A key others may encrypt to for us: an RSA public key of at least
    // MinimumPeerKeyBits. Keys received from the server are stored only then.
    static bool isUsablePeerPublicKey(const std::string& pem);
    static constexpr int MinimumPeerKeyBits = 2048;
    static bool isValidPrivateKey(const std::string& pem, const std::string& password);

    // RSA blocks as Base64 text. `ok` must be given; it is true only on success.
    // An empty input is a failure here ("Cannot encrypt data"). The PEM forms
    // leave `ok` alone when the key text cannot be read.
    static std::string encryptToBase64WithKey(const char* data, unsigned length, EVP_PKEY* publicKey,
                                              bool* ok);
    static std::string encryptToBase64WithKey(const char* data, unsigned length,
                                              const std::string& publicKeyPem, bool* ok);
    static std::string encryptToBase64WithKey(const std::string& text, const std::string& publicKeyPem,
                                              bool* ok);

    // With the held private key. Any failure, an empty plaintext included, gives
    // an empty text and `ok` false; no partial plaintext is returned.
    std::string decryptFromBase64ToString(const std::string& base64, bool* ok) const;
    // With a private key given as text and its password. Sets `ok` only to
    // true, on success: callers set it false beforehand.
    static std::string decryptWithKeyFromBase64ToString(const std::string& base64,
                                                        const std::string& privateKeyPem,
                                                        const std::string& password, bool* ok);

    // The private key as encrypted PKCS#8 PEM (DES-EDE3-CBC) under the new
    // password; empty when it does not open with the old one, and for an empty
    // new password (there is no unprotected form here).
    static std::string privateKeyRepassword(const std::string& privateKeyPem, const std::string& oldPassword,
                                            const std::string& newPassword);

    // AES-256-CBC under a fresh key; the key text (Base64 key, "|", Base64 IV,
    // each ended by a line feed) is set before the files are touched. Returns
    // the bytes written; throws std::runtime_error on every failure. The output
    // appears only complete: a failure leaves no file, and a file already at
    // that path as it was. A digest output receives the MD5 of the output
    // appended as hex.
    static std::int64_t aesEncryptFile(const std::string& inputPath, const std::string& outputPath,
                              std::string* keyText, std::string* digest);
    // Returns -1, touching no file, for a key text that is not a key and a
    // 16-byte IV; otherwise as aesEncryptFile. A result below 1 is a failure
    // to callers: an encrypted empty plaintext decrypts to 0 bytes.
    static std::int64_t aesDecryptFile(const std::string& inputPath, const std::string& outputPath,
                              const std::string& keyText, std::string* digest);

    // The process-wide count of crypto objects (the desktop's included); the
    // first one sets OpenSSL up.
    static void initializeOpenSSL();
    static void cleanUpOpenSSL();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace kx
