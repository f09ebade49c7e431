#include "core/AesCipher.h"

#include "core/AtomicFileWriter.h"
#include "core/MessageDigest.h"
#include "core/OpenSslError.h"
#include "qslog/QsLog.h"

#include <QFile>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace core {

namespace {

int fail(int code, const QString& text, QString* error)
{
    QLOG_ERROR().noquote() << text;
    if (error)
        *error = text;
    return code;
}

int openError(int code, const char* which, const QString& path, int number, const QString& text,
              QString* error)
{
    return fail(code,
                QStringLiteral("Cannot open %1 file: '%2' error code: %3 error: %4")
                    .arg(QLatin1String(which), path)
                    .arg(number)
                    .arg(text),
                error);
}

const EVP_CIPHER* cipherForKeyLength(unsigned keyLength)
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

int invalidKeySize(unsigned keyLength, QString* error)
{
    return fail(AesCipher::InvalidKeySize, QStringLiteral("Invalid key size specified: %1").arg(keyLength),
                error);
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

    int start(const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv, bool encrypt,
              bool withDigest, QString* error)
    {
        if (!m_context || !iv || EVP_CipherInit_ex(m_context, cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1)
            return fail(AesCipher::InvalidKey, OpenSslError::getAndClearError("Invalid encryption key:"),
                        error);
        if (withDigest) {
            m_digest.emplace("md5");
            // Without MD5 in OpenSSL the digest is left out, as before.
            if (!m_digest->isValid())
                m_digest.reset();
        }
        return AesCipher::Success;
    }

    // Runs one piece into `output`; the last piece also finishes the cipher
    // right after its own bytes. `produced` is what both wrote.
    int piece(const unsigned char* input, int length, bool last, unsigned char* output, int* produced,
              QString* error)
    {
        int written = 0;
        if (EVP_CipherUpdate(m_context, output, &written, input, length) != 1)
            return fail(AesCipher::CipherError, OpenSslError::getAndClearError("Encryption error (1):"),
                        error);
        if (last) {
            int finished = 0;
            if (EVP_CipherFinal_ex(m_context, output + written, &finished) != 1)
                return fail(AesCipher::CipherError, OpenSslError::getAndClearError("Encryption error (2):"),
                            error);
            written += finished;
        }
        if (m_digest)
            m_digest->update(output, static_cast<std::size_t>(written));
        *produced = written;
        return AesCipher::Success;
    }

    void appendDigest(QString* digest)
    {
        if (digest && m_digest)
            *digest += QString::fromStdString(m_digest->hexDigest());
    }

private:
    EVP_CIPHER_CTX* m_context;
    std::optional<MessageDigest> m_digest;
};

} // namespace

qint64 AesCipher::requiredOutputSize(qint64 inputLength, bool encrypt)
{
    if (!encrypt)
        return inputLength;
    return (inputLength + 32 + 15) / 16 * 16;
}

int AesCipher::encryptDecrypt(const unsigned char* input, unsigned inputLength, unsigned char* output,
                              unsigned* outputLength, const unsigned char* key, unsigned keyLength,
                              const unsigned char* iv, bool encrypt, QString* digest, QString* error)
{
    const EVP_CIPHER* cipher = cipherForKeyLength(keyLength);
    if (!cipher)
        return invalidKeySize(keyLength, error);
    if (!input || inputLength == 0) {
        QLOG_ERROR() << "Invalid null input data";
        return EmptyInput;
    }
    if (!output || !outputLength || *outputLength < requiredOutputSize(inputLength, encrypt)) {
        QLOG_ERROR() << "Not sufficient output buffer";
        return WriteError;
    }

    CipherRun run;
    if (const int code = run.start(cipher, key, iv, encrypt, digest != nullptr, error))
        return code;
    unsigned written = 0;
    for (unsigned offset = 0; offset < inputLength;) {
        const unsigned length = std::min<unsigned>(PieceSize, inputLength - offset);
        int produced = 0;
        if (const int code = run.piece(input + offset, static_cast<int>(length),
                                       offset + length == inputLength, output + written, &produced, error))
            return code;
        written += static_cast<unsigned>(produced);
        offset += length;
    }
    run.appendDigest(digest);
    *outputLength = written;
    return Success;
}

int AesCipher::encryptDecryptFile(const QString& inputPath, const QString& outputPath,
                                  const unsigned char* key, const unsigned char* iv, unsigned keyLength,
                                  bool encrypt, QString* digest, QString* error)
{
    const EVP_CIPHER* cipher = cipherForKeyLength(keyLength);
    if (!cipher)
        return invalidKeySize(keyLength, error);

    QFile input(inputPath);
    if (!input.open(QIODevice::ReadOnly))
        return openError(InputOpenError, "input", inputPath, input.error(), input.errorString(), error);
    const qint64 size = input.size();
    if (size == 0)
        return fail(EmptyInput, QStringLiteral("The input file is empty: %1").arg(inputPath), error);

    AtomicFileWriter output(outputPath);
    if (!output.open())
        return openError(OutputOpenError, "output", outputPath, output.error(), output.errorString(), error);

    CipherRun run;
    if (const int code = run.start(cipher, key, iv, encrypt, digest != nullptr, error))
        return code;

    // Two fixed buffers whatever the size: one piece in, one piece and a block out.
    const auto in = std::make_unique<unsigned char[]>(PieceSize);
    const auto out = std::make_unique<unsigned char[]>(PieceSize + EVP_MAX_BLOCK_LENGTH);
    for (qint64 done = 0; done < size;) {
        const int length = static_cast<int>(std::min<qint64>(PieceSize, size - done));
        if (input.read(reinterpret_cast<char*>(in.get()), length) != length) {
            return fail(ReadError,
                        QStringLiteral("File read error: %1: %2").arg(input.error()).arg(input.errorString()),
                        error);
        }
        done += length;
        int produced = 0;
        if (const int code = run.piece(in.get(), length, done == size, out.get(), &produced, error))
            return code;
        if (!output.write(reinterpret_cast<const char*>(out.get()), produced)) {
            return fail(
                WriteError,
                QStringLiteral("File write error: %1: %2").arg(output.error()).arg(output.errorString()),
                error);
        }
    }
    if (!output.commit()) {
        return fail(WriteError,
                    QStringLiteral("File write error: %1: %2").arg(output.error()).arg(output.errorString()),
                    error);
    }
    run.appendDigest(digest);
    return Success;
}

} // namespace core
