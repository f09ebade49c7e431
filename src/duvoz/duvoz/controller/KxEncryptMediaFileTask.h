#pragma once

#include "duvoz/duvoz/model/KxMediaFile.h"
#include "duvoz/duvoz/web/KxKivoWebError.h"

#include <functional>
#include <memory>
#include <string>

namespace kx {

namespace web {
class GetContactPubKeyWebService;
}

// Encrypts one file for an archive server: AES-256-CBC under a fresh key,
// the key text wrapped with RSA for the archive server and once more for
// the signed-in user, so that either can open the file later. The record it
// hands back is the caller's to store and upload.
//
// The archive server's key comes from the caller, else from its contact-key
// row, else from the web server. Without one nothing is encrypted: the
// caller gets a plain copy of the file in the decrypted folder and the
// missing key as an application error, to retry from the copy; that copy
// goes when its upload is removed or ends, and at the next sign-in.
//
// Every call ends in exactly one of the two callbacks, both required; with
// the key at hand before encrypt() returns, else from the key's web reply.
// A reply that comes after the task is destroyed reaches no callback.
class EncryptMediaFileTask
{
public:
    using ResultCallback = std::function<void(const MediaFile& mediaFile, const web::KivoWebError& error)>;
    using ErrorCallback = std::function<void(const web::KivoWebError& error)>;

    // The scheme of the records made here.
    static constexpr const char* EncryptionMethod = "1";

    EncryptMediaFileTask();
    ~EncryptMediaFileTask();
    EncryptMediaFileTask(const EncryptMediaFileTask&) = delete;
    EncryptMediaFileTask& operator=(const EncryptMediaFileTask&) = delete;

    void encrypt(const std::string& sourcePath, const std::string& encryptedPath, const std::string& fileName,
                 const std::string& thumbnail, const std::string& kivoStorKivoId,
                 std::string kivoStorPublicKey, ResultCallback resultCallback, ErrorCallback errorCallback);

private:
    struct Request;
    static void encryptWithKey(const Request& request, const std::string& publicKey);
    static void keepPlainCopy(const Request& request, const web::KivoWebError& fetchError);

    std::unique_ptr<web::GetContactPubKeyWebService> m_fetch;
    // Replies of the fetch hold it weakly: gone with the task, they are dropped.
    const std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace kx
