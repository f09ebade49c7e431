#include "FuzzTargets.h"

#include "core/AesCipher.h"
#include "core/Crypto.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"

#include <QString>

#include <stdexcept>
#include <string>

namespace kivo::fuzz {

namespace {

// No such file: a key text that reads gets as far as opening the input, so
// the reading is all that runs and no file is ever written.
const char* const MissingInput = "/nonexistent-kivo-fuzz/attachment";
const char* const Output = "/nonexistent-kivo-fuzz/attachment.plain";

bool desktopTakes(const QString& keyText)
{
    const int code =
        core::Crypto::aesDecryptFile(QString::fromLatin1(MissingInput), QString::fromLatin1(Output), keyText);
    require(code == core::AesCipher::InvalidKey || code == core::AesCipher::InvalidKeySize ||
                code == core::AesCipher::InputOpenError,
            "a key text led to an unexpected result");
    return code != core::AesCipher::InvalidKey;
}

bool libraryTakes(const std::string& keyText)
{
    try {
        const int written = kx::Crypto::aesDecryptFile(MissingInput, Output, keyText, nullptr);
        require(written == -1, "a missing input decrypted");
        return false;
    } catch (const std::runtime_error&) {
        // A key of a size AES has no cipher for, or the missing input.
        return true;
    }
}

} // namespace

int aesKeyText(const uint8_t* data, size_t size)
{
    // An attachment's key text arrives inside a chat message, as text.
    const QString keyText = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const QByteArray bytes = keyText.toUtf8();
    const bool desktop = desktopTakes(keyText);
    const bool library = libraryTakes(bytes.toStdString());
    // The desktop drops empty parts around "|", kxlib only a trailing one;
    // texts without empty parts read the same in both.
    require(!library || desktop, "kxlib took a key text the desktop refused");
    if (!bytes.startsWith('|') && !bytes.contains("||"))
        require(library == desktop, "the crypto objects read a key text differently");
    return 0;
}

} // namespace kivo::fuzz
