#include "duvoz/duvoz/crypto/KxRsaBlockCipher.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>

namespace kx {

namespace {

constexpr int PaddingOverhead = 12;

struct ContextDeleter
{
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_PKEY_CTX, ContextDeleter>;

bool isUsable(EVP_PKEY* key)
{
    return key && EVP_PKEY_is_a(key, "RSA") && EVP_PKEY_get_size(key) > PaddingOverhead;
}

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

std::size_t RsaBlockCipher::encryptedSize(EVP_PKEY* key, std::size_t size)
{
    const std::size_t blockSize = plaintextBlockSize(key);
    if (blockSize == 0)
        return 0;
    return (size + blockSize - 1) / blockSize * static_cast<std::size_t>(EVP_PKEY_get_size(key));
}

RsaBlockCipher::Status RsaBlockCipher::encrypt(EVP_PKEY* publicKey, const char* data, std::size_t size,
                                               std::vector<char>* out)
{
    if (!isUsable(publicKey))
        return Status::NoUsableKey;
    out->clear();
    if (size == 0)
        return Status::Ok;

    const Context run = context(publicKey, true);
    if (!run)
        return Status::Failed;
    const std::size_t blockSize = plaintextBlockSize(publicKey);
    const auto keySize = static_cast<std::size_t>(EVP_PKEY_get_size(publicKey));
    // One allocation at the exact size: every block comes out as k bytes.
    out->resize(encryptedSize(publicKey, size));

    auto* input = reinterpret_cast<const unsigned char*>(data);
    auto* output = reinterpret_cast<unsigned char*>(out->data());
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < size; offset += blockSize) {
        std::size_t length = keySize;
        if (EVP_PKEY_encrypt(run.get(), output + written, &length, input + offset,
                             std::min(blockSize, size - offset)) <= 0) {
            out->clear();
            return Status::Failed;
        }
        written += length;
    }
    out->resize(written);
    return Status::Ok;
}

RsaBlockCipher::Status RsaBlockCipher::decrypt(EVP_PKEY* privateKey, const char* data, std::size_t size,
                                               std::string* out)
{
    if (!isUsable(privateKey))
        return Status::NoUsableKey;
    if (size == 0)
        return Status::Ok;

    const Context run = context(privateKey, false);
    if (!run)
        return Status::Failed;
    const auto keySize = static_cast<std::size_t>(EVP_PKEY_get_size(privateKey));
    out->reserve(out->size() + size);
    std::string block(keySize, '\0');
    auto* input = reinterpret_cast<const unsigned char*>(data);
    for (std::size_t offset = 0; offset < size; offset += keySize) {
        // A shorter last block is a body cut short. OpenSSL reads it as a
        // smaller number, and about one in 65536 of those passes the padding
        // check and decrypts to random bytes.
        if (size - offset < keySize) {
            ERR_raise(ERR_LIB_RSA, RSA_R_INVALID_MESSAGE_LENGTH);
            return Status::Failed;
        }
        std::size_t length = block.size();
        if (EVP_PKEY_decrypt(run.get(), reinterpret_cast<unsigned char*>(&block[0]), &length, input + offset,
                             keySize) <= 0)
            return Status::Failed;
        out->append(block.data(), length);
    }
    return Status::Ok;
}

} // namespace kx
