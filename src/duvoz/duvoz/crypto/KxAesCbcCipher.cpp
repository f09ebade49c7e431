#include "duvoz/duvoz/crypto/KxAesCbcCipher.h"

#include "duvoz/duvoz/crypto/KxMessageDigest.h"
#include "duvoz/duvoz/util/KxAtomicFileWriter.h"

#include <QFile>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace kx {

namespace {

using Status = AesCbcCipher::Status;
using Result = AesCbcCipher::Result;

Result failure(Status status)
{
    Result result;
    result.status = status;
    return result;
}

Result fileFailure(Status status, int error, const QString& text)
{
    Result result = failure(status);
    result.fileError = error;
    result.fileErrorText = text;
    return result;
}

// One run of the cipher over consecutive pieces, feeding what it produces to
// the digest when one is asked for.
class CipherRun
{
public:
    CipherRun() : m_context(EVP_CIPHER_CTX_new()) {}
    ~CipherRun() { EVP_CIPHER_CTX_free(m_context); }
    CipherRun(const CipherRun&) = delete;
    CipherRun& operator=(const CipherRun&) = delete;

    Status start(const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv, bool encrypt,
                 bool withDigest)
    {
        if (!m_context || !iv || EVP_CipherInit_ex(m_context, cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1)
            return Status::InvalidKey;
        if (withDigest) {
            m_digest.emplace("md5");
            // Without MD5 in OpenSSL the digest is left out.
            if (!m_digest->isValid())
                m_digest.reset();
        }
        return Status::Ok;
    }

    // Runs one piece into `output`; the last piece also finishes the cipher
    // right after its own bytes. `produced` is what both wrote.
    Status piece(const unsigned char* input, int length, bool last, unsigned char* output, int* produced)
    {
        int written = 0;
        if (EVP_CipherUpdate(m_context, output, &written, input, length) != 1)
            return Status::UpdateError;
        if (last) {
            int finished = 0;
            if (EVP_CipherFinal_ex(m_context, output + written, &finished) != 1)
                return Status::FinalError;
            written += finished;
        }
        if (m_digest)
            m_digest->update(output, static_cast<std::size_t>(written));
        *produced = written;
        return Status::Ok;
    }

    std::string digest() { return m_digest ? m_digest->hexDigest() : std::string(); }

private:
    EVP_CIPHER_CTX* m_context;
    std::optional<MessageDigest> m_digest;
};

} // namespace

const EVP_CIPHER* AesCbcCipher::cipherForKeyLength(std::size_t keyLength)
{
    switch (keyLength) {
    case 16:
        return EVP_aes_128_cbc();
    case 24:
        return EVP_aes_192_cbc();
    case 32:
        return EVP_aes_256_cbc();
    default:
        return nullptr;
    }
}

const char* AesCbcCipher::failureText(Status status, bool encrypt)
{
    switch (status) {
    case Status::InvalidKey:
        return encrypt ? "Invalid encryption key:" : "Invalid decryption key:";
    case Status::UpdateError:
        return encrypt ? "Encryption error (at update):" : "Decryption error (at update):";
    case Status::FinalError:
        // CBC checks nothing but the padding of the last block, which only
        // comes out wrong under another key or IV, or from changed or cut data.
        return encrypt ? "Encryption error (at final):"
                       : "Decryption error (at final, wrong key or damaged data):";
    default:
        return nullptr;
    }
}

std::uint64_t AesCbcCipher::requiredOutputSize(std::uint64_t inputLength, bool encrypt)
{
    if (!encrypt)
        return inputLength;
    return (inputLength + 32 + 15) / 16 * 16;
}

Result AesCbcCipher::run(const unsigned char* input, std::size_t inputLength, unsigned char* output,
                         const unsigned char* key, std::size_t keyLength, const unsigned char* iv,
                         bool encrypt, bool withDigest)
{
    const EVP_CIPHER* cipher = cipherForKeyLength(keyLength);
    if (!cipher)
        return failure(Status::InvalidKeySize);
    CipherRun run;
    if (const Status status = run.start(cipher, key, iv, encrypt, withDigest); status != Status::Ok)
        return failure(status);

    Result result;
    for (std::size_t offset = 0; offset < inputLength;) {
        const std::size_t length = std::min<std::size_t>(PieceSize, inputLength - offset);
        int produced = 0;
        const Status status = run.piece(input + offset, static_cast<int>(length),
                                        offset + length == inputLength, output + result.written, &produced);
        if (status != Status::Ok)
            return failure(status);
        result.written += static_cast<std::uint64_t>(produced);
        offset += length;
    }
    result.digest = run.digest();
    return result;
}

Result AesCbcCipher::runFile(const QString& inputPath, const QString& outputPath, const unsigned char* key,
                             std::size_t keyLength, const unsigned char* iv, bool encrypt, bool withDigest)
{
    const EVP_CIPHER* cipher = cipherForKeyLength(keyLength);
    if (!cipher)
        return failure(Status::InvalidKeySize);

    QFile input(inputPath);
    if (!input.open(QIODevice::ReadOnly))
        return fileFailure(Status::InputOpenError, input.error(), input.errorString());
    const qint64 size = input.size();
    if (size == 0)
        return failure(Status::EmptyInput);

    AtomicFileWriter output(outputPath);
    if (!output.open())
        return fileFailure(Status::OutputOpenError, output.error(), output.errorString());

    CipherRun run;
    if (const Status status = run.start(cipher, key, iv, encrypt, withDigest); status != Status::Ok)
        return failure(status);

    // Two fixed buffers whatever the size: one piece in, one piece and a block out.
    const auto in = std::make_unique<unsigned char[]>(PieceSize);
    const auto out = std::make_unique<unsigned char[]>(PieceSize + EVP_MAX_BLOCK_LENGTH);
    Result result;
    for (qint64 done = 0; done < size;) {
        const int length = static_cast<int>(std::min<qint64>(PieceSize, size - done));
        if (input.read(reinterpret_cast<char*>(in.get()), length) != length)
            return fileFailure(Status::ReadError, input.error(), input.errorString());
        done += length;
        int produced = 0;
        if (const Status status = run.piece(in.get(), length, done == size, out.get(), &produced);
            status != Status::Ok)
            return failure(status);
        if (!output.write(reinterpret_cast<const char*>(out.get()), produced))
            return fileFailure(Status::WriteError, output.error(), output.errorString());
        result.written += static_cast<std::uint64_t>(produced);
    }
    if (!output.commit())
        return fileFailure(Status::WriteError, output.error(), output.errorString());
    result.digest = run.digest();
    return result;
}

} // namespace kx
