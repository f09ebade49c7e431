#pragma once

#include <QByteArray>
#include <QString>

#include <openssl/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace core {

class CryptoKeyStore;

// The crypto object of a session: holds the signed-in user's RSA key pair from
// its key store and encrypts and decrypts message bodies in RSA blocks, as
// bytes or as Base64 text (see RsaBlockCipher and b64 for the formats).
//
// Threads: the SIP thread decrypts incoming bodies while the GUI thread
// encrypts, decrypts and replaces the pair. Every use of the loaded keys and
// every replacement holds the private-key mutex, so no thread ever sees a key
// that another one is freeing. The static operations share nothing.
//
// Failures are reported through the result or `ok` (set true at the start of a
// decryption and false on any failure), with an error-level log line. Key
// texts and plaintext never reach the log.
class Crypto
{
public:
    // Takes ownership of the store.
    explicit Crypto(CryptoKeyStore* keyStore);
    ~Crypto();
    Crypto(const Crypto&) = delete;
    Crypto& operator=(const Crypto&) = delete;

    CryptoKeyStore* keyStore() const;
    // The loaded keys, still owned here and valid until the pair is replaced.
    EVP_PKEY* evpPrivateKey() const;
    EVP_PKEY* evpPublicKey() const;
    // PEM texts of the loaded pair; empty before one is loaded.
    std::string publicKey() const;
    std::string privateKey() const;

    static void initializeOpenSSL();
    static void cleanUpOpenSSL();

    // Whether a key can be read from the text (PKCS#1 or generic PEM, see EvpKey).
    static bool isValidPublicKey(const std::string& pem);
    static bool isValidPrivateKey(const std::string& pem, const std::string& password);
    // The same with the PKCS#1 readers alone.
    static bool isValidPublicKeyRSA(const std::string& pem);
    static bool isValidPrivateKeyRSA(const std::string& pem, const std::string& password);

    // Encryption with the own public key or with a public key given as PEM text.
    // On success the output is replaced; with an unreadable key it is untouched.
    bool encrypt(const std::vector<char>& data, std::vector<char>* out) const;
    bool encrypt(const std::string& data, std::vector<char>* out) const;
    bool encryptToBase64(const std::vector<char>& data, std::string* out) const;
    bool encryptToBase64(const std::string& data, std::string* out) const;
    bool encryptWithKey(const std::vector<char>& data, const std::string& publicKeyPem,
                        std::vector<char>* out) const;
    bool encryptWithKey(const std::string& data, const std::string& publicKeyPem,
                        std::vector<char>* out) const;
    static bool encryptWithKeyToBase64(const std::vector<char>& data, const std::string& publicKeyPem,
                                       std::string* out);
    static bool encryptWithKeyToBase64(const std::string& data, const std::string& publicKeyPem,
                                       std::string* out);
    // Encrypts the UTF-8 of the text; the output is always assigned, empty on failure.
    bool encryptWithKeyToBase64(const QString& text, const QString& publicKeyPem, QString* out) const;

    // Decryption with the own private key. After a failed block the plaintext
    // of the blocks before it is returned with `ok` false: test `ok`.
    std::string decrypt(const std::vector<char>& data, bool* ok) const;
    bool decrypt(const std::vector<char>& data, std::vector<char>* out);
    std::string decryptFromBase64(const std::string& base64, bool* ok) const;
    QByteArray decryptFromBase64(const QByteArray& base64, bool* ok) const;
    QString decryptFromBase64(const QString& base64, bool* ok) const;

    // Decryption with a private key given as PEM text and its password. The
    // key is read once and kept (a group's key serves each of its messages;
    // reading it, PBKDF2 included, costs more than the RSA operation).
    static std::string decryptWithKeyFromBase64(const std::string& base64, const std::string& privateKeyPem,
                                                const std::string& password, bool* ok);
    static QString decryptWithKeyFromBase64(const QString& base64, const QString& privateKeyPem,
                                            const QString& password, bool* ok);
    // The same for a text of at most `maxPlainBytes` bytes, the cost held to
    // that bound: a Base64 text or ciphertext longer than such a text needs
    // under the key (one private-key operation per block) is refused before
    // it is decoded or decrypted, and a plaintext past the bound after.
    enum class Bounded { Decrypted, Failed, TooLarge };
    static Bounded decryptWithKeyFromBase64(const std::string& base64, const std::string& privateKeyPem,
                                            const std::string& password, std::size_t maxPlainBytes,
                                            std::string* plain);
    // How many private keys decryptWithKeyFromBase64 has read from their
    // PEM text, process-wide; and the kept keys dropped (the session ends).
    static quint64 privateKeysRead();
    static void forgetReadPrivateKeys();

    static void base64Encode(const std::vector<char>& data, std::string* out);
    // False for text that is not Base64; the output then holds nothing.
    static bool base64Decode(const std::string& text, std::vector<char>* out);

    // Key-pair lifecycle over the store.
    // Loads the stored pair; refuses keys under 2048 bits. On failure no key is loaded.
    bool openForUser(const std::string& userId, const std::string& password);
    // Reads the pair from the texts (the private key under the password),
    // stores both keys as one and then puts them in use. Texts that give no
    // pair unload the keys; a pair that cannot be stored leaves the stored and
    // the loaded pair (keys and texts) as they were.
    bool saveKeysForUser(const std::string& userId, const std::string& password,
                         const std::string& privateKeyPem, const std::string& publicKeyPem);
    bool removeKeysForUser(const std::string& userId);
    // Opens the stored pair, or creates and stores a new 2048-bit pair when the
    // store holds none. A stored pair that cannot be opened is left alone.
    bool initForUser(const std::string& userId, const std::string& password);

    // Keys shorter than this are refused when a stored pair is opened.
    static constexpr int MinimumKeyBits = 2048;

    // AES-CBC (see AesCipher for the result codes). Digest outputs receive the MD5
    // of the output appended as hex; error outputs the failure's text; both may
    // be null.
    // Buffers: the output is enlarged to what the cipher may need and cut to what
    // it wrote. An IV that is not 16 bytes is replaced by a random one when
    // encrypting (the caller keeps it) and refused with 1 when decrypting.
    static int aesEncryptDecrypt(const QByteArray& input, QByteArray* output, const QByteArray& key,
                                 QByteArray* iv, bool encrypt, QString* digest = nullptr,
                                 QString* error = nullptr);
    static int aesEncryptDecrypt(const unsigned char* input, unsigned inputLength, unsigned char* output,
                                 unsigned* outputLength, const unsigned char* key, unsigned keyLength,
                                 const unsigned char* iv, bool encrypt, QString* digest = nullptr,
                                 QString* error = nullptr);
    // Encrypts a file under a fresh random AES-256 key. The key text (Base64 key,
    // "|", Base64 IV, each ended by a line feed) is set before the file is touched.
    static int aesEncryptFile(const QString& inputPath, const QString& outputPath, QString* keyText,
                              QString* digest = nullptr, QString* error = nullptr);
    // Decrypts with a key text, which usually comes from a peer's message: one
    // without a key, with an IV that is not 16 bytes, or with anything else gives 1.
    // `progress` hears the input bytes done and the input's size, on the
    // calling thread.
    static int aesDecryptFile(const QString& inputPath, const QString& outputPath, const QString& keyText,
                              QString* digest = nullptr, QString* error = nullptr,
                              const std::function<void(std::int64_t, std::int64_t)>& progress = {});
    static int aesEncryptDecryptFile2(const QString& inputPath, const QString& outputPath,
                                      const QByteArray& key, QByteArray* iv, bool encrypt,
                                      QString* digest = nullptr, QString* error = nullptr);
    static bool isFileEmptyError(int code);
    static bool isAesIoError(int code);

    // PBKDF2-HMAC-SHA256, 100000 iterations, salted with the MD5 hex text of the
    // password's UTF-8: the database key's password copy was made this way.
    static QByteArray pbkdf2(const QString& password, int keyLength);
    // The same derivation with a salt of the caller's, for formats that store one.
    static QByteArray pbkdf2(const QString& password, const QByteArray& salt, int keyLength);
    static constexpr int Pbkdf2Iterations = 100000;

    // MD5 as 32 lower-case hex digits; empty when OpenSSL has no MD5.
    static std::string md5(const char* data, unsigned length);
    static std::string md5(const std::string& text);
    // Compares two MD5 texts as peers write them: leading white space, leading
    // zeros and letter case do not count. Each must be one to 32 hex digits after
    // its leading white space; anything else is no digest and never equal.
    static bool md5Equals(const QString& a, const QString& b);
    // MD5 of a file; empty for a file that cannot be read, and for an empty file.
    static QString md5OfFile(const QString& path);
    // MD5 of a file, an empty file included; a null text when it cannot be read.
    static QString fileChecksumMd5(const QString& path);
    // SHA-1 of the text as 40 hex digits; empty when OpenSSL has no SHA-1.
    std::string digest(const std::string& text) const;
    // OpenSSL's RAND_bytes result: 1 when the buffer is filled.
    static int randomBytes(char* buffer, unsigned count);

    // The private key under a new password: encrypted PKCS#8 (DES-EDE3-CBC) when
    // it is not empty, unencrypted PKCS#1 when it is. Empty when the key cannot
    // be read with the old password.
    static std::string privateKeyRepassword(const std::string& privateKeyPem, const std::string& oldPassword,
                                            const std::string& newPassword);
    // The loaded private key as unencrypted PKCS#1 PEM, for the text encryption
    // tool; empty when none is loaded.
    std::string privateKeyPlainText() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace core
