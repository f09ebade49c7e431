/*
 * Runs RSA over input of any length by cutting it into blocks and handling them in order with one
 * context per call. Both directions check the key first, accept empty input as success, and then
 * set up padding through the same helper. Encryption sizes its output in advance and trims it at
 * the end, while decryption goes through a one-block buffer and appends. OpenSSL errors are logged
 * where the failure is noticed, which also empties the queue.
 */
#include "core/RsaBlockCipher.h"

#include "core/OpenSslError.h"
#include "qslog/QsLog.h"

#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>

namespace core {

namespace {

constexpr char EncryptError[] = "Error in RSA_public_encrypt:";
constexpr char DecryptError[] = "Error in RSA_private_decrypt:";
// A 2048-bit key has k = 256, which leaves 256 - 12 = 244 plaintext bytes per block.
constexpr int PaddingOverhead = 12;

struct ContextDeleter
{
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_PKEY_CTX, ContextDeleter>;

// Requiring more than PaddingOverhead bytes also guarantees that plaintextBlockSize is not 0, and
// encrypt divides by it.
bool isRsa(EVP_PKEY* key, const char* errorText)
{
    if (key && EVP_PKEY_is_a(key, "RSA") && EVP_PKEY_get_size(key) > PaddingOverhead)
        return true;
    QLOG_ERROR() << errorText << "no usable RSA key";
    return false;
}

// Gives null when any step fails and leaves the OpenSSL errors queued, so the caller can log them
// under its own text.
Context context(EVP_PKEY* key, bool encrypt)
{
    Context context(EVP_PKEY_CTX_new(key, nullptr));
    if (!context ||
        (encrypt ? EVP_PKEY_encrypt_init(context.get()) : EVP_PKEY_decrypt_init(context.get())) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0)
        return nullptr;
    if (encrypt)
        return context;
    // Newer OpenSSL answers a bad padding with random bytes instead of an error
    // ("implicit rejection"). A damaged body must fail visibly here: the SIP
    // layer answers it so that the sender sends again. Older versions ignore
    // the parameter and always fail.
    unsigned int implicitRejection = 0;
    // The parameter holds a pointer to implicitRejection, not its value, so the variable has to
    // live until the set call below is done.
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint("implicit-rejection", &implicitRejection),
                                 OSSL_PARAM_construct_end()};
    if (EVP_PKEY_CTX_set_params(context.get(), params) <= 0)
        return nullptr;
    return context;
}

} // namespace

std::size_t RsaBlockCipher::plaintextBlockSize(EVP_PKEY* key)
{
    const int size = key ? EVP_PKEY_get_size(key) : 0;
    return size > PaddingOverhead ? static_cast<std::size_t>(size - PaddingOverhead) : 0;
}

bool RsaBlockCipher::encrypt(EVP_PKEY* publicKey, const char* data, std::size_t size, std::vector<char>* out)
{
    if (!isRsa(publicKey, EncryptError))
        return false;
    out->clear();
    if (size == 0)
        return true;

    const Context run = context(publicKey, true);
    if (!run) {
        OpenSslError::logAndClearError(EncryptError);
        return false;
    }
    const std::size_t blockSize = plaintextBlockSize(publicKey);
    const auto keySize = static_cast<std::size_t>(EVP_PKEY_get_size(publicKey));
    // Rounds up to whole blocks. With a 256-byte key, 500 bytes give (500 + 243) / 244 = 3 blocks
    // of 244, 244 and 12 bytes, and so 768 bytes of output.
    out->resize((size + blockSize - 1) / blockSize * keySize);

    auto* input = reinterpret_cast<const unsigned char*>(data);
    auto* output = reinterpret_cast<unsigned char*>(out->data());
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < size; offset += blockSize) {
        // Goes in as the room available and comes back as the bytes written, so it is set anew for
        // each block.
        std::size_t length = keySize;
        if (EVP_PKEY_encrypt(run.get(), output + written, &length, input + offset,
                             std::min(blockSize, size - offset)) <= 0) {
            OpenSslError::logAndClearError(EncryptError);
            out->clear();
            return false;
        }
        written += length;
    }
    out->resize(written);
    return true;
}

bool RsaBlockCipher::decrypt(EVP_PKEY* privateKey, const char* data, std::size_t size, std::string* out)
{
    if (!isRsa(privateKey, DecryptError))
        return false;
    // Unlike encrypt, this leaves earlier content of the output in place, as decryption only
    // appends.
    if (size == 0)
        return true;

    const Context run = context(privateKey, false);
    if (!run) {
        OpenSslError::logAndClearError(DecryptError);
        return false;
    }
    const auto keySize = static_cast<std::size_t>(EVP_PKEY_get_size(privateKey));
    // Plaintext is always shorter than its block, so the input size is enough room for the
    // appends.
    out->reserve(out->size() + size);
    std::string block(keySize, '\0');
    auto* input = reinterpret_cast<const unsigned char*>(data);
    for (std::size_t offset = 0; offset < size; offset += keySize) {
        // The previous round left its plaintext length here; the full buffer size has to be
        // offered again.
        std::size_t length = block.size();
        // The smaller of the two lengths keeps the last read inside the input when its size is not
        // a multiple of the key size.
        if (EVP_PKEY_decrypt(run.get(), reinterpret_cast<unsigned char*>(&block[0]), &length, input + offset,
                             std::min(keySize, size - offset)) <= 0) {
            OpenSslError::logAndClearError(DecryptError);
            return false;
        }
        out->append(block.data(), length);
    }
    return true;
}

} // namespace core
