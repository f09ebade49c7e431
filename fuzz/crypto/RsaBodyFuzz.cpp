#include "FuzzTargets.h"
#include "crypto/FuzzRsaKey.h"

#include "core/Crypto.h"
#include "core/CryptoKeyStore.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/util/KxBase64.h"

#include <algorithm>
#include <string>

namespace kivo::fuzz {

namespace {

// Bytes of plaintext per block and of ciphertext per block under the fuzz key.
constexpr std::size_t PlainBlock = 64 - 12;
constexpr std::size_t CipherBlock = 64;
// Enough for a full block and a partial second one.
constexpr std::size_t MaxRoundTrip = PlainBlock + 7;

// The pair lives in memory only: reading keys from PEM text costs far more than
// decrypting a body, so each object reads the fuzz pair once.
class NoKeyStore : public core::CryptoKeyStore
{
public:
    bool store(EVP_PKEY*, KeyType, const std::string&, const std::string&) override { return true; }
    bool storePair(EVP_PKEY*, EVP_PKEY*, const std::string&, const std::string&) override { return true; }
    bool load(EVP_PKEY** key, std::string*, KeyType, const std::string&, const std::string&) override
    {
        *key = nullptr;
        return false;
    }
    bool removeKeys(const std::string&) override { return true; }
    bool hasKeys(const std::string&) const override { return false; }
};

const core::Crypto& desktopReceiver()
{
    static core::Crypto crypto(new NoKeyStore);
    static const bool loaded =
        crypto.saveKeysForUser("fuzz", std::string(), FuzzRsaPrivateKeyPem, FuzzRsaPublicKeyPem);
    require(loaded, "the desktop does not load the fuzz key pair");
    return crypto;
}

const kx::Crypto& libraryReceiver()
{
    static kx::Crypto crypto;
    static const bool loaded = crypto.setKeys(FuzzRsaPublicKeyPem, FuzzRsaPrivateKeyPem, std::string());
    require(loaded, "kxlib does not load the fuzz key pair");
    return crypto;
}

struct Received
{
    bool ok = false;
    std::string plain;
};

// One body as the SIP layer receives it, through both crypto objects. They run
// the same block engine, so they must agree, except that kxlib's counts an
// empty plaintext as a failure.
Received receive(const std::string& base64)
{
    bool libraryOk = false;
    const std::string libraryPlain = libraryReceiver().decryptFromBase64ToString(base64, &libraryOk);
    Received desktop;
    desktop.plain = desktopReceiver().decryptFromBase64(base64, &desktop.ok);

    require(libraryOk || libraryPlain.empty(), "kxlib returned plaintext of a body it refused");
    if (libraryOk)
        require(desktop.ok && desktop.plain == libraryPlain, "the crypto objects read a body differently");
    else
        require(!desktop.ok || desktop.plain.empty(), "kxlib refused a body the desktop read");

    std::string cipher;
    const bool decoded = kx::base64::tryDecode(base64.data(), base64.size(), &cipher);
    require(decoded || !desktop.ok, "text that is not Base64 decrypted");
    // Every block is exactly one key size long, a truncated last one included.
    if (desktop.ok)
        require(cipher.size() % CipherBlock == 0, "a body with a short block decrypted");
    // Partial plaintext of the blocks before a failure never outgrows them.
    require(desktop.plain.size() <= cipher.size(), "more plaintext than ciphertext");
    return desktop;
}

// What a sender encrypts comes back whole, through either object.
void roundTrip(const std::string& plain)
{
    std::string sent;
    require(desktopReceiver().encryptToBase64(plain, &sent), "the desktop could not encrypt");
    std::string cipher;
    require(kx::base64::tryDecode(sent.data(), sent.size(), &cipher),
            "the desktop sent text that is not Base64");
    require(cipher.size() == (plain.size() + PlainBlock - 1) / PlainBlock * CipherBlock,
            "the plaintext was not cut into whole blocks");
    const Received back = receive(sent);
    require(back.ok && back.plain == plain, "a body the desktop sent did not come back");

    if (plain.empty())
        return;
    bool ok = false;
    const std::string librarySent = kx::Crypto::encryptToBase64WithKey(
        plain.data(), static_cast<unsigned>(plain.size()), desktopReceiver().evpPublicKey(), &ok);
    require(ok, "kxlib could not encrypt");
    const Received libraryBack = receive(librarySent);
    require(libraryBack.ok && libraryBack.plain == plain, "a body kxlib sent did not come back");
}

} // namespace

int rsaMessageBody(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The body as it arrives: Base64 text.
    receive(input);
    // The input as the ciphertext itself, so that mutations reach the blocks
    // rather than break the Base64 around them.
    receive(kx::base64::encodeBytes(input.data(), input.size()));
    roundTrip(input.substr(0, MaxRoundTrip));
    return 0;
}

} // namespace kivo::fuzz
