#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace core {

// The desktop's wording of AES-CBC (see kx::AesCbcCipher, which does the
// work): the result codes below, with a text in the error output and in the
// log; nothing throws.
class AesCipher
{
public:
    enum Result {
        Success = 0,
        InvalidKey = 1,      // cipher refused key or IV, or a key text without both
        InputOpenError = 2,  //
        OutputOpenError = 3, //
        ReadError = 4,       // input not read completely
        WriteError = 5,      // output not written completely, or a buffer too small
        EmptyInput = 6,      //
        PaddingError = 7,    // kept free for the triple-DES file format
        CipherError = 8,     // the cipher failed on a piece or at the end (wrong key, damaged data)
        InvalidKeySize = 10, //
    };

    static constexpr int IvSize = 16;
    static constexpr int PieceSize = 1024 * 1024;

    // The output capacity a buffer needs: when encrypting, the input length plus
    // 32 rounded up to a multiple of 16; when decrypting, the input length.
    static qint64 requiredOutputSize(qint64 inputLength, bool encrypt);

    // `outputLength` holds the capacity on entry and the bytes written on return.
    // `iv` points at 16 bytes.
    static int encryptDecrypt(const unsigned char* input, unsigned inputLength, unsigned char* output,
                              unsigned* outputLength, const unsigned char* key, unsigned keyLength,
                              const unsigned char* iv, bool encrypt, QString* digest, QString* error);

    // Streams the input file into the output file. The output is written beside
    // its final path and renamed into place at the end, so a failure leaves no
    // partial output and an existing file at that path as it was.
    // `progress` hears the input bytes done and the input's size, on the
    // calling thread.
    using Progress = std::function<void(std::int64_t done, std::int64_t total)>;
    static int encryptDecryptFile(const QString& inputPath, const QString& outputPath,
                                  const unsigned char* key, const unsigned char* iv, unsigned keyLength,
                                  bool encrypt, QString* digest, QString* error,
                                  const Progress& progress = Progress());
};

} // namespace core
