#include "duvoz/duvoz/crypto/KxAesCbcCipher.h"

#include "duvoz/duvoz/crypto/KxMessageDigest.h"
#include "duvoz/duvoz/crypto/KxPipelineStage.h"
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

// One run of the cipher over consecutive pieces.
class CipherRun
{
public:
    CipherRun() : m_context(EVP_CIPHER_CTX_new()) {}
    ~CipherRun() { EVP_CIPHER_CTX_free(m_context); }
    CipherRun(const CipherRun&) = delete;
    CipherRun& operator=(const CipherRun&) = delete;

    Status start(const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv, bool encrypt)
    {
        if (!m_context || !iv || EVP_CipherInit_ex(m_context, cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1)
            return Status::InvalidKey;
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
        *produced = written;
        return Status::Ok;
    }

private:
    EVP_CIPHER_CTX* m_context;
};

// The MD5 of the output, when one is asked for and OpenSSL has it.
void startDigest(std::optional<MessageDigest>* digest, bool withDigest)
{
    if (!withDigest)
        return;
    digest->emplace("md5");
    // Without MD5 in OpenSSL the digest is left out.
    if (!(*digest)->isValid())
        digest->reset();
}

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
    if (const Status status = run.start(cipher, key, iv, encrypt); status != Status::Ok)
        return failure(status);
    // Buffers are small (database keys): threads would cost more than they save.
    std::optional<MessageDigest> digest;
    startDigest(&digest, withDigest);

    Result result;
    for (std::size_t offset = 0; offset < inputLength;) {
        const std::size_t length = std::min<std::size_t>(PieceSize, inputLength - offset);
        unsigned char* const piece = output + result.written;
        int produced = 0;
        const Status status = run.piece(input + offset, static_cast<int>(length),
                                        offset + length == inputLength, piece, &produced);
        if (status != Status::Ok)
            return failure(status);
        if (digest)
            digest->update(piece, static_cast<std::size_t>(produced));
        result.written += static_cast<std::uint64_t>(produced);
        offset += length;
    }
    if (digest)
        result.digest = digest->hexDigest();
    return result;
}

Result AesCbcCipher::runFile(const QString& inputPath, const QString& outputPath, const unsigned char* key,
                             std::size_t keyLength, const unsigned char* iv, bool encrypt, bool withDigest,
                             const Progress& progress)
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

    // Fixed buffers whatever the size: a few pieces in, and a few pieces out
    // (each with room for the last block), so that the cipher can work on one
    // while the next is read and the ones before it are digested and written.
    constexpr int InputSlots = 2;
    constexpr int OutputSlots = 4;
    constexpr int OutputSlotSize = PieceSize + EVP_MAX_BLOCK_LENGTH;
    const auto in = std::make_unique<unsigned char[]>(InputSlots * PieceSize);
    const auto out = std::make_unique<unsigned char[]>(OutputSlots * OutputSlotSize);
    PipelineStage::Ticket readTickets[InputSlots] = {};
    struct OutputTickets
    {
        PipelineStage::Ticket digested = 0;
        PipelineStage::Ticket written = 0;
    } outputTickets[OutputSlots];
    std::optional<MessageDigest> digest;
    startDigest(&digest, withDigest);

    // Made after the files, the buffers and the digest, and so ended before
    // them: their threads may still be in a piece when a failure ends the run.
    // A file of one piece has nothing to overlap.
    const bool overlapped = size > PieceSize;
    PipelineStage reading(
        [&input](unsigned char* data, std::size_t length) {
            const auto wanted = static_cast<qint64>(length);
            return input.read(reinterpret_cast<char*>(data), wanted) == wanted;
        },
        overlapped);
    PipelineStage digesting(
        [&digest](unsigned char* data, std::size_t length) {
            digest->update(data, length);
            return true;
        },
        overlapped && digest);
    PipelineStage writing(
        [&output](unsigned char* data, std::size_t length) {
            return output.write(reinterpret_cast<const char*>(data), static_cast<qint64>(length));
        },
        overlapped);

    CipherRun run;
    if (const Status status = run.start(cipher, key, iv, encrypt); status != Status::Ok)
        return failure(status);

    const qint64 pieces = (size + PieceSize - 1) / PieceSize;
    const auto pieceLength = [size](qint64 piece) {
        return static_cast<int>(std::min<qint64>(PieceSize, size - piece * PieceSize));
    };
    const auto readInto = [&](qint64 piece) {
        const qint64 slot = piece % InputSlots;
        readTickets[slot] =
            reading.add(in.get() + slot * PieceSize, static_cast<std::size_t>(pieceLength(piece)));
    };
    for (qint64 piece = 0; piece < std::min<qint64>(InputSlots, pieces); ++piece)
        readInto(piece);

    Result result;
    for (qint64 piece = 0; piece < pieces; ++piece) {
        unsigned char* const pieceIn = in.get() + (piece % InputSlots) * PieceSize;
        reading.waitFor(readTickets[piece % InputSlots]);
        if (reading.failed())
            return fileFailure(Status::ReadError, input.error(), input.errorString());
        OutputTickets& tickets = outputTickets[piece % OutputSlots];
        unsigned char* const pieceOut = out.get() + (piece % OutputSlots) * OutputSlotSize;
        digesting.waitFor(tickets.digested);
        writing.waitFor(tickets.written);
        if (writing.failed())
            break;
        int produced = 0;
        if (const Status status =
                run.piece(pieceIn, pieceLength(piece), piece + 1 == pieces, pieceOut, &produced);
            status != Status::Ok)
            return failure(status);
        // The input piece is used up: a later one can be read into its place.
        if (piece + InputSlots < pieces)
            readInto(piece + InputSlots);
        if (digest)
            tickets.digested = digesting.add(pieceOut, static_cast<std::size_t>(produced));
        tickets.written = writing.add(pieceOut, static_cast<std::size_t>(produced));
        result.written += static_cast<std::uint64_t>(produced);
        if (progress)
            progress(std::min<qint64>(size, (piece + 1) * PieceSize), size);
    }
    if (!writing.finish() || !output.commit())
        return fileFailure(Status::WriteError, output.error(), output.errorString());
    if (digest) {
        digesting.finish();
        result.digest = digest->hexDigest();
    }
    return result;
}

} // namespace kx
