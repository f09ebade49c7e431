/*
 * Turns the status of the kx::AesCbcCipher engine into integer codes, error texts and log lines.
 * The two entry points, one for buffers and one for files, hand their arguments to the engine and
 * pass its Result to report, which picks the code and has the text written. A digest is computed
 * only when the caller gives a string for it. No state is kept between calls, and key and IV
 * travel as bare pointers, so the caller keeps them alive until the call returns.
 */
#include "core/AesCipher.h"

#include "core/OpenSslError.h"
#include "duvoz/duvoz/crypto/KxAesCbcCipher.h"
#include "qslog/QsLog.h"

namespace core {

namespace {

using Engine = kx::AesCbcCipher;

// The class repeats the engine's constants so that its header can do without the engine's; a
// change on one side alone stops the build here.
static_assert(AesCipher::IvSize == Engine::IvSize && AesCipher::PieceSize == Engine::PieceSize);

// Logs the text even when the caller passed no error string, and hands the code back so that a
// case in report can return it in one statement.
int fail(int code, const QString& text, QString* error)
{
    QLOG_ERROR().noquote() << text;
    if (error)
        *error = text;
    return code;
}

int openError(int code, const char* which, const QString& path, const Engine::Result& result, QString* error)
{
    return fail(code,
                QStringLiteral("Cannot open %1 file: '%2' error code: %3 error: %4")
                    .arg(QLatin1String(which), path)
                    .arg(result.fileError)
                    .arg(result.fileErrorText),
                error);
}

int invalidKeySize(unsigned keyLength, QString* error)
{
    return fail(AesCipher::InvalidKeySize, QStringLiteral("Invalid key size specified: %1").arg(keyLength),
                error);
}

int fileError(int code, const char* what, const Engine::Result& result, QString* error)
{
    return fail(
        code,
        QStringLiteral("%1: %2: %3").arg(QLatin1String(what)).arg(result.fileError).arg(result.fileErrorText),
        error);
}

// What failed and OpenSSL's reasons why, a line per queued error.
QString cipherFailure(Engine::Status status, bool encrypt)
{
    return OpenSslError::getAndClearError(Engine::failureText(status, encrypt));
}

// The engine's result in the desktop's codes and texts.
int report(const Engine::Result& result, bool encrypt, unsigned keyLength, const QString& inputPath,
           const QString& outputPath, QString* digest, QString* error)
{
    using Status = Engine::Status;
    switch (result.status) {
    case Status::Ok:
        // The digest is appended, not assigned: a caller that wants it alone starts with an empty
        // string.
        if (digest && !result.digest.empty())
            *digest += QString::fromStdString(result.digest);
        return AesCipher::Success;
    case Status::InvalidKeySize:
        return invalidKeySize(keyLength, error);
    case Status::InvalidKey:
        return fail(AesCipher::InvalidKey, cipherFailure(result.status, encrypt), error);
    case Status::InputOpenError:
        return openError(AesCipher::InputOpenError, "input", inputPath, result, error);
    case Status::EmptyInput:
        return fail(AesCipher::EmptyInput, QStringLiteral("The input file is empty: %1").arg(inputPath),
                    error);
    case Status::OutputOpenError:
        return openError(AesCipher::OutputOpenError, "output", outputPath, result, error);
    case Status::ReadError:
        return fileError(AesCipher::ReadError, "File read error", result, error);
    // A failing piece and a failing end share one code; only the text, made from the status, can
    // tell them apart.
    case Status::UpdateError:
    case Status::FinalError:
        return fail(AesCipher::CipherError, cipherFailure(result.status, encrypt), error);
    case Status::WriteError:
        return fileError(AesCipher::WriteError, "File write error", result, error);
    }
    // Reached only by a status outside the enumerators; with no default case above, a compiler can
    // warn when a new one is left out.
    return AesCipher::CipherError;
}

} // namespace

qint64 AesCipher::requiredOutputSize(qint64 inputLength, bool encrypt)
{
    return static_cast<qint64>(Engine::requiredOutputSize(static_cast<std::uint64_t>(inputLength), encrypt));
}

int AesCipher::encryptDecrypt(const unsigned char* input, unsigned inputLength, unsigned char* output,
                              unsigned* outputLength, const unsigned char* key, unsigned keyLength,
                              const unsigned char* iv, bool encrypt, QString* digest, QString* error)
{
    if (!Engine::cipherForKeyLength(keyLength))
        return invalidKeySize(keyLength, error);
    if (!input || inputLength == 0) {
        QLOG_ERROR() << "Invalid null input data";
        return EmptyInput;
    }
    // requiredOutputSize works in 64 bits, so an inputLength near the top of unsigned does not
    // wrap to a small requirement. The bound is checked up front because the engine is given no
    // capacity to check against.
    if (!output || !outputLength || *outputLength < requiredOutputSize(inputLength, encrypt)) {
        QLOG_ERROR() << "Not sufficient output buffer";
        return WriteError;
    }
    const Engine::Result result =
        Engine::run(input, inputLength, output, key, keyLength, iv, encrypt, digest != nullptr);
    // A failed run leaves outputLength at the capacity the caller passed in.
    if (result.ok())
        *outputLength = static_cast<unsigned>(result.written);
    return report(result, encrypt, keyLength, QString(), QString(), digest, error);
}

int AesCipher::encryptDecryptFile(const QString& inputPath, const QString& outputPath,
                                  const unsigned char* key, const unsigned char* iv, unsigned keyLength,
                                  bool encrypt, QString* digest, QString* error, const Progress& progress)
{
    const Engine::Result result =
        Engine::runFile(inputPath, outputPath, key, keyLength, iv, encrypt, digest != nullptr, progress);
    return report(result, encrypt, keyLength, inputPath, outputPath, digest, error);
}

} // namespace core
