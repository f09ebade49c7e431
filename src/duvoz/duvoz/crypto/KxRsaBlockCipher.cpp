#include "duvoz/duvoz/crypto/KxRsaBlockCipher.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace kx {

namespace {

constexpr int PaddingOverhead = 12;

struct ContextDeleter
{
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_PKEY_CTX, ContextDeleter>;

std::atomic<long> setUps{0};

bool isUsable(EVP_PKEY* key)
{
    return key && EVP_PKEY_is_a(key, "RSA") && EVP_PKEY_get_size(key) > PaddingOverhead;
}

Context context(EVP_PKEY* key, bool encrypt)
{
    setUps.fetch_add(1);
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

struct RsaBlockCipher::Kept::State
{
    EVP_PKEY* key = nullptr;
    bool encrypt = false;
    Context context;
};

RsaBlockCipher::Kept::Kept() : d(std::make_unique<State>()) {}
RsaBlockCipher::Kept::~Kept() = default;
RsaBlockCipher::Kept::Kept(Kept&& other) noexcept = default;
RsaBlockCipher::Kept& RsaBlockCipher::Kept::operator=(Kept&& other) noexcept = default;

namespace {

// The set-up one call runs with: the kept one when it was made for this key
// and direction, else a new one, kept after the call succeeded. One that saw
// a failure is not used again.
class Run
{
public:
    Run(RsaBlockCipher::Kept::State* kept, EVP_PKEY* key, bool encrypt) : m_kept(kept)
    {
        if (kept && kept->context && kept->key == key && kept->encrypt == encrypt) {
            m_context = kept->context.get();
            return;
        }
        m_made = context(key, encrypt);
        m_context = m_made.get();
        m_key = key;
        m_encrypt = encrypt;
    }
    ~Run()
    {
        if (!m_kept)
            return;
        if (!m_succeeded) {
            if (!m_made)
                m_kept->context.reset();
            return;
        }
        if (m_made) {
            m_kept->key = m_key;
            m_kept->encrypt = m_encrypt;
            m_kept->context = std::move(m_made);
        }
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    EVP_PKEY_CTX* get() const { return m_context; }
    explicit operator bool() const { return m_context != nullptr; }
    void succeeded() { m_succeeded = true; }

private:
    RsaBlockCipher::Kept::State* m_kept;
    Context m_made;
    EVP_PKEY_CTX* m_context = nullptr;
    EVP_PKEY* m_key = nullptr;
    bool m_encrypt = false;
    bool m_succeeded = false;
};

} // namespace

long RsaBlockCipher::setUpsMade()
{
    return setUps.load();
}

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
                                               std::vector<char>* out, Kept* kept)
{
    if (!isUsable(publicKey))
        return Status::NoUsableKey;
    out->clear();
    if (size == 0)
        return Status::Ok;

    Run run(kept ? kept->d.get() : nullptr, publicKey, true);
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
    run.succeeded();
    return Status::Ok;
}

RsaBlockCipher::Status RsaBlockCipher::decrypt(EVP_PKEY* privateKey, const char* data, std::size_t size,
                                               std::string* out, Kept* kept)
{
    if (!isUsable(privateKey))
        return Status::NoUsableKey;
    if (size == 0)
        return Status::Ok;

    Run run(kept ? kept->d.get() : nullptr, privateKey, false);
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
    run.succeeded();
    return Status::Ok;
}

} // namespace kx
