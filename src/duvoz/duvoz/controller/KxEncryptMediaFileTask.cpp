/*
 * Encrypts one file and describes the result in a MediaFile record. encrypt() packs its arguments
 * into a Request, looks for the archive server's key and ends in encryptWithKey() when there is
 * one, or in keepPlainCopy() when the download brought none. Both are static and work from the
 * Request alone, so the web reply can go on without touching the task. The result callback serves
 * both ends: an encrypted record comes with status 200, a plain copy with the error that kept it
 * plain.
 */
#include "duvoz/duvoz/controller/KxEncryptMediaFileTask.h"

#include "duvoz/duvoz/controller/KxMediaFileManager.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/dao/KxSipContactDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/model/KxSipContact.h"
#include "duvoz/duvoz/util/KxFileInfo.h"
#include "duvoz/duvoz/util/KxFilesystem.h"
#include "duvoz/duvoz/util/MD5.h"
#include "duvoz/duvoz/web/KxGetContactPubKeyWebService.h"

#include <ctime>
#include <stdexcept>

namespace kx {

// Holds its own copies of the strings and callbacks, because the key's reply can come after
// encrypt() has returned and the caller's references are gone.
struct EncryptMediaFileTask::Request
{
    std::string sourcePath;
    std::string encryptedPath;
    std::string fileName;
    std::string thumbnail;
    std::string kivoStorKivoId;
    ResultCallback resultCallback;
    ErrorCallback errorCallback;

    // The fields a record has whether or not the file could be encrypted.
    MediaFile newRecord() const
    {
        MediaFile record;
        record.timestamp = static_cast<int64_t>(std::time(nullptr));
        record.encryptionMethod = EncryptionMethod;
        record.fileName = fileName.empty() ? FileInfo(sourcePath).fileName() : fileName;
        record.filePath = sourcePath;
        record.thumbnail = thumbnail;
        record.mime = FileInfo(sourcePath).mime();
        return record;
    }
};

EncryptMediaFileTask::EncryptMediaFileTask() = default;
EncryptMediaFileTask::~EncryptMediaFileTask() = default;

void EncryptMediaFileTask::encrypt(const std::string& sourcePath, const std::string& encryptedPath,
                                   const std::string& fileName, const std::string& thumbnail,
                                   const std::string& kivoStorKivoId, std::string kivoStorPublicKey,
                                   ResultCallback resultCallback, ErrorCallback errorCallback)
{
    // Later steps call both without testing them, and calling an empty std::function throws.
    if (!resultCallback || !errorCallback) {
        KXLOG_FATAL("Assertion failed: both callbacks of EncryptMediaFileTask::encrypt are set");
        return;
    }
    Request request{sourcePath,
                    encryptedPath,
                    fileName,
                    thumbnail,
                    kivoStorKivoId,
                    std::move(resultCallback),
                    std::move(errorCallback)};
    // The database is asked only when the caller gave no key. A contact row with an empty key
    // leads on to the download.
    if (kivoStorPublicKey.empty()) {
        const SipContact contact = KxBaseDao<SipContact>::selectOneBy(
            SipContactDao::ContactKivoId, kivoStorKivoId, 0, *KxDatabase::database());
        if (contact.kivoId.empty())
            KXLOG_ERROR("Cannot find SipContact in db for kivo_id: {}", kivoStorKivoId);
        kivoStorPublicKey = contact.publicKey;
    }
    if (!kivoStorPublicKey.empty()) {
        encryptWithKey(request, kivoStorPublicKey);
        return;
    }

    KXLOG_SUPPO("Cannot find pubkey in db for kivo_id: {}, will try to download now", kivoStorKivoId);
    if (!m_fetch)
        m_fetch = std::make_unique<web::GetContactPubKeyWebService>();
    const std::weak_ptr<int> alive = m_alive;
    // The Request moves into the reply's closure, so the id passed alongside must be the parameter
    // and not the Request's copy.
    m_fetch->call(kivoStorKivoId, [alive, request = std::move(request)](const web::KivoWebError& error,
                                                                        const std::string& publicKey) {
        if (alive.expired()) {
            KXLOG_SUPPO("The archive server's key came after its encryption task ended");
            return;
        }
        // A reply without a key is no key: asking again would never end.
        if (error.isSuccess() && !publicKey.empty())
            encryptWithKey(request, publicKey);
        else
            keepPlainCopy(request,
                          error.isSuccess() ? web::KivoWebError::fromMessage("Empty public key") : error);
    });
}

void EncryptMediaFileTask::encryptWithKey(const Request& request, const std::string& publicKey)
{
    MediaFile record = request.newRecord();
    // Turns true only once aesEncryptFile() has returned, so the handlers below delete the
    // encrypted file when a later step, such as wrapping the key, fails.
    bool written = false;
    try {
        std::string keyText;
        std::string checksum;
        const std::int64_t size =
            Crypto::aesEncryptFile(request.sourcePath, request.encryptedPath, &keyText, &checksum);
        written = true;
        record.size = static_cast<uint64_t>(size);
        record.checksum = checksum;
        record.encryptedFilePath = request.encryptedPath;
        bool ok = false;
        record.encryptedKey = Crypto::encryptToBase64WithKey(keyText, publicKey, &ok);
        if (!ok)
            throw std::runtime_error("Cannot encrypt AES key using kivoStor's PubKey");
        record.publicKeyMd5 = md5(publicKey);
        record.key = keyText;

        const Crypto* crypto = Crypto::instance();
        const std::string ownKey = crypto ? crypto->publicKey() : std::string();
        // Reset because the first wrap left it true: without a key of the user's own no second
        // wrap runs, and ok must then read false. That also keeps a null crypto from being
        // dereferenced below. A missing second wrap is only logged, and the record goes out
        // without the extra key.
        ok = false;
        const std::string wrappedForUser =
            ownKey.empty() ? std::string() : Crypto::encryptToBase64WithKey(keyText, ownKey, &ok);
        if (!ok)
            KXLOG_ERROR("Cannot encrypt AES key using my public key");
        else
            record.extraKeys.push_back(
                {wrappedForUser, Session::instance()->profile().kivoId, crypto->publicKeyMd5()});
    } catch (const std::exception& e) {
        if (written)
            Filesystem::removeFile(request.encryptedPath);
        // The text names the file: it goes to the caller, never to the log.
        KXLOG_ERROR("Cannot encrypt a media file, C++ exception");
        request.errorCallback(web::KivoWebError::fromMessage(std::string("C++ exception: ") + e.what()));
        return;
    } catch (...) {
        if (written)
            Filesystem::removeFile(request.encryptedPath);
        KXLOG_ERROR("Cannot encrypt a media file, unknown C++ exception");
        request.errorCallback(
            web::KivoWebError::fromMessage("Cannot encryptfile (c++ unknown exception (...))"));
        return;
    }
    // Called outside the try block, so an exception thrown by the callback is not taken for a
    // failed encryption and does not lead to the error callback as well.
    request.resultCallback(record, web::KivoWebError(200));
}

// Ends in the result callback although the key is missing, so a caller has to look at the error
// even there. The encrypted path and the key fields are not set on this path.
void EncryptMediaFileTask::keepPlainCopy(const Request& request, const web::KivoWebError& fetchError)
{
    KXLOG_ERROR("Cannot get kivoStor's pubkey from webserver: {}", fetchError.toString());
    MediaFile record = request.newRecord();
    record.decryptedFilePath = MediaFileManager::computeDecryptedPath(&record);
    try {
        // Thrown so that a missing folder and a failed copy share the handler below.
        if (record.decryptedFilePath.empty())
            throw std::runtime_error("there is no folder for decrypted files");
        Filesystem::copy(request.sourcePath, record.decryptedFilePath);
    } catch (const std::exception& e) {
        request.errorCallback(
            web::KivoWebError::applicationError(std::string("Cannot save file: ") + e.what()));
        return;
    }
    request.resultCallback(record,
                           web::KivoWebError::fromMessage("Cannot get kivoSTOR's (" + request.kivoStorKivoId +
                                                          ") public key: " + fetchError.toString()));
}

} // namespace kx
