#include "KeyForms.h"

#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace kivo::test {

namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Reads the unencrypted private key and writes it out again through `write`,
// into memory; empty when either fails. In process rather than through the
// command line: the fixtures of most tests call these, and a program started
// for each was a large share of the suite's processor time.
template <typename Write>
std::string rewrite(const std::string& privatePem, Write write)
{
    Bio in(BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size())), &BIO_free);
    Key key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    Bio out(BIO_new(BIO_s_mem()), &BIO_free);
    if (!key || !out || !write(out.get(), key.get()))
        return std::string();
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

} // namespace

std::string publicKeySpki(const std::string& privatePem)
{
    return rewrite(privatePem, [](BIO* out, EVP_PKEY* key) { return PEM_write_bio_PUBKEY(out, key) == 1; });
}

std::string publicKeyPkcs1(const std::string& privatePem)
{
    return rewrite(privatePem, [](BIO* out, EVP_PKEY* key) {
        std::unique_ptr<OSSL_ENCODER_CTX, decltype(&OSSL_ENCODER_CTX_free)> encoder(
            OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "PEM", "type-specific", nullptr),
            &OSSL_ENCODER_CTX_free);
        return encoder && OSSL_ENCODER_CTX_get_num_encoders(encoder.get()) > 0 &&
               OSSL_ENCODER_to_bio(encoder.get(), out) == 1;
    });
}

std::string traditionalEncrypted(const std::string& privatePem, const std::string& password)
{
    return rewrite(privatePem, [&](BIO* out, EVP_PKEY* key) {
        return PEM_write_bio_PrivateKey_traditional(out, key, EVP_aes_256_cbc(),
                                                    reinterpret_cast<const unsigned char*>(password.data()),
                                                    static_cast<int>(password.size()), nullptr, nullptr) == 1;
    });
}

std::string pkcs8Encrypted(const std::string& privatePem, const std::string& password)
{
    return rewrite(privatePem, [&](BIO* out, EVP_PKEY* key) {
        return PEM_write_bio_PKCS8PrivateKey(out, key, EVP_aes_256_cbc(), password.data(),
                                             static_cast<int>(password.size()), nullptr, nullptr) == 1;
    });
}

} // namespace kivo::test
