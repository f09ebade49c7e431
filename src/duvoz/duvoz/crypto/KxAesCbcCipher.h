#pragma once

#include <QString>

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kx {

// AES in CBC mode with PKCS#7 padding, the key length (16, 24 or 32 bytes)
// choosing AES-128, -192 or -256, over memory buffers or files, in pieces of
// a fixed size, with an optional MD5 of the output.
//
// The one AES engine of the process: the desktop's result codes and kxlib's
// exceptions are both worded from its results. It logs nothing; after
// InvalidKey, UpdateError and FinalError the OpenSSL errors are still queued
// for the caller to report.
class AesCbcCipher
{
public:
    enum class Status {
        Ok,
        InvalidKeySize,
        InvalidKey, // the cipher refused key or IV
        InputOpenError,
        EmptyInput,
        OutputOpenError,
        ReadError,   // the input was not read completely
        UpdateError, // the cipher failed on a piece
        FinalError,  // the cipher failed at the end: a wrong key or damaged data
        WriteError,  // the output was not written completely
    };

    struct Result
    {
        Status status = Status::Ok;
        // Bytes of output.
        std::uint64_t written = 0;
        // The MD5 of the output as lower-case hex, when asked for, on success;
        // empty when OpenSSL has no MD5.
        std::string digest;
        // For the file failures: Qt's error code of the file and its description.
        int fileError = 0;
        QString fileErrorText;

        bool ok() const { return status == Status::Ok; }
    };

    static constexpr int IvSize = 16;
    // Large enough that system calls and the hand-over of each piece between
    // the threads of a file (see runFile) vanish next to the cipher, and that
    // a few pieces in flight ride out a thread waiting for a processor.
    static constexpr int PieceSize = 1024 * 1024;

    // Null for a key length that is not 16, 24 or 32.
    static const EVP_CIPHER* cipherForKeyLength(std::size_t keyLength);

    // What failed for InvalidKey, UpdateError and FinalError, in the words
    // both libraries use: the operation, the step and, for the end of a
    // decryption, the usual cause. It ends in a colon, for OpenSSL's own
    // reasons to follow (see OpenSslError::takeLines). Null for other statuses.
    static const char* failureText(Status status, bool encrypt);

    // The output capacity a buffer needs: when encrypting, the input length plus
    // 32 rounded up to a multiple of 16; when decrypting, the input length.
    static std::uint64_t requiredOutputSize(std::uint64_t inputLength, bool encrypt);

    // `output` has room for requiredOutputSize() bytes; `iv` points at 16 bytes.
    static Result run(const unsigned char* input, std::size_t inputLength, unsigned char* output,
                      const unsigned char* key, std::size_t keyLength, const unsigned char* iv, bool encrypt,
                      bool withDigest);

    // Streams the input file into the output file. The output is written beside
    // its final path (0600) and renamed into place at the end, so a failure
    // leaves no partial output, and a file already at that path stays as it was.
    // The input may be the output: it is replaced only at the end.
    // A file of more than one piece is read, digested and written on threads
    // of its own (see PipelineStage) while the calling thread runs the cipher;
    // the output and its digest are the same as from one thread.
    // `progress`, when given, hears the input bytes done and the input's size
    // after each piece, on the calling thread.
    using Progress = std::function<void(std::int64_t done, std::int64_t total)>;
    static Result runFile(const QString& inputPath, const QString& outputPath, const unsigned char* key,
                          std::size_t keyLength, const unsigned char* iv, bool encrypt, bool withDigest,
                          const Progress& progress = Progress());
};

} // namespace kx
