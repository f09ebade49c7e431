// The sending side of UploadToKivoStorTask: encryption, the stored upload,
// the one upload on the wire, retries and the resumption of waiting uploads.
#include "duvoz/duvoz/controller/kivostor/KxUploadToKivoStorTask.h"

#include "duvoz/duvoz/controller/KxEncryptMediaFileTask.h"
#include "duvoz/duvoz/controller/KxMediaFileManager.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/dao/KxMediaFileDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadEventDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/KxMediaFileUploadNotifier.h"
#include "duvoz/duvoz/util/KxFileInfo.h"
#include "duvoz/duvoz/util/KxFilesystem.h"
#include "duvoz/duvoz/web/KxGetFileWebService.h"
#include "duvoz/duvoz/web/KxUploadToEmrWebService.h"
#include "duvoz/duvoz/web/fax/KxUploadToFaxWebService.h"

#include <QCoreApplication>

#include <chrono>
#include <exception>
#include <set>

namespace kx {

namespace {

using Status = MediaFileUpload::OnClientStatus;
using EventType = MediaFileUploadEvent::Type;
using web::KivoWebError;
using Notifier = MediaFileUploadNotifier;

// Ids of the uploads whose web upload is in progress in this process.
std::set<int>& uploadsOnTheWire()
{
    static std::set<int> ids;
    return ids;
}

// Ids of stored uploads that failed since the last session start or return
// to the foreground: a resumption passes over them, so that one upload that
// keeps failing never holds back the ones behind it. They are taken up
// again at the next of those triggers.
std::set<int>& uploadsFailedThisRound()
{
    static std::set<int> ids;
    return ids;
}

// Ids of stored uploads a retry is encrypting or downloading: taken up
// already, so a second resumption must not take them up again.
std::set<int>& uploadsInPreparation()
{
    static std::set<int> ids;
    return ids;
}

int64_t secondsNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void appendEvent(int uploadId, EventType type, const std::string& message)
{
    MediaFileUploadEvent event;
    event.uploadId = uploadId;
    event.type = type;
    event.timestamp = secondsNow();
    event.message = message;
    if (MediaFileUploadEventDao::insert(&event, *KxDatabase::database()) == 0)
        KXLOG_PRINTF(5, "Cannot store the event %d of upload %d", static_cast<int>(type), uploadId);
}

void storeStatus(int uploadId, Status status, const std::string& message)
{
    MediaFileUploadDao::updateStatus(uploadId, status, message, *KxDatabase::database());
}

void notifyChanged(int uploadId)
{
    Notifier::instance()->notify(Notifier::Event::Changed, uploadId);
}

// A failure the stored upload shows: network error status, the text, and
// the event that says so.
void storeFailure(int uploadId, const std::string& message)
{
    storeStatus(uploadId, Status::NetworkError, message);
    appendEvent(uploadId, EventType::CloudFailed, message);
    notifyChanged(uploadId);
}

// The next waiting upload, taken up from the event loop once the failed
// one's handling has ended.
void resumeNextLater()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            application,
            [] {
                if (Session::instance()->state() == Session::Started)
                    UploadToKivoStorTask::resumePendingUploads();
            },
            Qt::QueuedConnection);
}

// An attempt that failed before the file server answered (encryption, a
// download): stored as a failure and passed over until the next trigger,
// and the next waiting upload goes.
void storeFailedAttempt(int uploadId, const std::string& message)
{
    uploadsFailedThisRound().insert(uploadId);
    storeFailure(uploadId, message);
    resumeNextLater();
}

// A copy of ours; anything else at its path is left alone.
void removeIfThere(const std::string& path)
{
    if (MediaFile::hasFile(path) && !Filesystem::removeFile(path))
        KXLOG_PRINTF(5, "Cannot remove a copy made for an upload");
}

web::UploadToKivoStorWebService::UploadFile uploadFileOf(const MediaFile& mediaFile)
{
    return {mediaFile.mime, mediaFile.fileName, mediaFile.encryptedFilePath, mediaFile.toJson()};
}

UploadToKivoStorTask::Callback toListener(web::BaseWebService::RequestListener* listener)
{
    return [target = web::ListenerRef<web::BaseWebService::RequestListener>(listener)](const KivoWebError& error) {
        if (web::BaseWebService::RequestListener* heard = target.get())
            heard->onResult(std::make_unique<KivoWebError>(error));
    };
}

template <typename Call> void callForListener(web::BaseWebService::RequestListener* listener, Call&& call)
{
    try {
        call(toListener(listener));
    } catch (const std::exception& e) {
        toListener(listener)(KivoWebError::applicationError(e.what()));
    }
}

} // namespace

class UploadToKivoStorTask::Private
{
public:
    explicit Private(UploadToKivoStorTask* task) : owner(task) {}

    // What to do with the plain file an encryption was made from.
    enum class Source {
        UsersFile,       // the user's own file: never touched
        ExportedCopy,    // made for this upload: gone once encrypted or failed
        DecryptedCopy,   // a stored plain copy: gone once encrypted again
        DownloadedCopy,  // decrypted from the file server: gone either way
    };

    void hold() { ++busy; }
    // The task ends, at the top of the event loop, once nothing it started
    // can still call back into it.
    void release()
    {
        if (--busy > 0 || deletionQueued)
            return;
        QCoreApplication* application = QCoreApplication::instance();
        if (!application) {
            KXLOG_FATAL("No application object: an upload task is never freed");
            return;
        }
        deletionQueued = true;
        UploadToKivoStorTask* task = owner;
        QMetaObject::invokeMethod(
            application,
            [task] {
                task->d->deletionQueued = false;
                if (task->d->busy == 0)
                    delete task;
            },
            Qt::QueuedConnection);
    }

    void encryptAndUpload(const UploadParams& params, const std::string& filePath, const std::string& fileName,
                          const std::string& thumbnail, const std::string& kivoStorPublicKey, Source source,
                          Callback callback);
    int saveUpload(const UploadParams& params, const MediaFile& mediaFile, const KivoWebError& error);
    void continueWithEncryptedFile(const UploadParams& params, const MediaFile& mediaFile, int uploadId,
                                   const Callback& callback);
    void reupload(const MediaFileUpload& upload, const std::string& kivoStorPublicKey, const Callback& callback,
                  bool fromDownload);
    void encryptAgain(const MediaFileUpload& upload, const UploadParams& params, const std::string& sourcePath,
                      Source source, const std::string& kivoStorPublicKey, const Callback& callback);
    void download(const MediaFileUpload& upload, const std::string& kivoStorPublicKey, const Callback& callback);
    void continueWithDownloadedFile(MediaFileUpload upload, const std::string& kivoStorPublicKey,
                                    const std::string& downloadedFilePath, const Callback& callback);
    static void onUploadToWebserverFinished(const MediaFile& mediaFile, int uploadId, const std::string& uploadUuid,
                                            const KivoWebError& error, const Callback& callback);

    UploadToKivoStorTask* owner;
    EncryptMediaFileTask encryptTask;
    web::UploadToKivoStorWebService kivoStorService;
    web::UploadToEmrWebService emrService;
    web::UploadToFaxWebService faxService;
    web::GetFileWebService getFileService;

    // The service of the params' destination: an EMR, else a fax line, else
    // the archive server itself.
    web::UploadToKivoStorWebService& serviceFor(const UploadParams& params)
    {
        if (params.isEmrUpload())
            return emrService;
        if (params.isFaxUpload())
            return faxService;
        return kivoStorService;
    }
    int busy = 0;
    bool deletionQueued = false;
};

UploadToKivoStorTask::UploadToKivoStorTask() : d(std::make_unique<Private>(this)) {}

UploadToKivoStorTask::~UploadToKivoStorTask() = default;

std::set<int> UploadToKivoStorTask::activeUploads()
{
    return uploadsOnTheWire();
}

std::string UploadToKivoStorTask::conversationFileName(const UploadParams& params)
{
    std::string name;
    if (!params.patientName.empty())
        name += params.patientName + " ";
    if (!params.patientHl7Id.empty()) {
        name += "(" + params.patientHl7Id + ") ";
    } else if (!params.patientUuid.empty()) {
        // The prefix one outside EMR puts before its patient ids.
        static const std::string prefix = "greenway-";
        std::string id = params.patientUuid;
        if (id.compare(0, prefix.size(), prefix) == 0)
            id.erase(0, prefix.size());
        name += "(" + id + ") ";
    }
    return name + "conversation.rtf";
}

void UploadToKivoStorTask::uploadFile(const UploadParams& params, const std::string& filePath,
                                      const std::string& fileName, const std::string& thumbnail,
                                      const std::string& kivoStorPublicKey, Callback callback, IsCancelled)
{
    if (!callback) {
        KXLOG_FATAL("Assertion failed: uploadFile has a callback");
        return;
    }
    // The file's name and path may name the patient: not logged.
    KXLOG_PRINTF(4, "Uploading to kivoStor %s, upload uuid: %s", params.kivoStorKivoId.c_str(),
                 params.uploadUuid.c_str());
    d->hold();
    d->encryptAndUpload(params, filePath, fileName, thumbnail, kivoStorPublicKey, Private::Source::UsersFile,
                        std::move(callback));
    d->release();
}

void UploadToKivoStorTask::uploadFile(const UploadParams& params, const std::string& filePath,
                                      const std::string& fileName, const std::string& thumbnail,
                                      const std::string& kivoStorPublicKey,
                                      web::BaseWebService::RequestListener* listener)
{
    callForListener(listener, [&](Callback callback) {
        uploadFile(params, filePath, fileName, thumbnail, kivoStorPublicKey, std::move(callback), IsCancelled());
    });
}

void UploadToKivoStorTask::uploadConversation(const UploadParams& params,
                                              const ExportConversation::ConversationMessageList& messages,
                                              const std::string& kivoStorPublicKey, Callback callback,
                                              IsCancelled)
{
    if (!callback) {
        KXLOG_FATAL("Assertion failed: uploadConversation has a callback");
        return;
    }
    KXLOG_PRINTF(4, "Uploading conversation to kivoStor %s, upload uuid: %s", params.kivoStorKivoId.c_str(),
                 params.uploadUuid.c_str());
    d->hold();
    // The conversation in clear: in the process's own temporary folder, which
    // the next start sweeps should this run end before it is encrypted.
    const std::string path = Filesystem::temporaryFilePath(".rtf");
    if (path.empty() || !ExportConversation::toRtf(messages, path)) {
        callback(KivoWebError::applicationError("Cannot create RTF file of the conversation"));
    } else {
        d->encryptAndUpload(params, path, conversationFileName(params), std::string(), kivoStorPublicKey,
                            Private::Source::ExportedCopy, std::move(callback));
    }
    d->release();
}

void UploadToKivoStorTask::uploadConversation(const UploadParams& params,
                                              const ExportConversation::ConversationMessageList& messages,
                                              const std::string& kivoStorPublicKey,
                                              web::BaseWebService::RequestListener* listener)
{
    callForListener(listener, [&](Callback callback) {
        uploadConversation(params, messages, kivoStorPublicKey, std::move(callback), IsCancelled());
    });
}

void UploadToKivoStorTask::Private::encryptAndUpload(const UploadParams& params, const std::string& filePath,
                                                     const std::string& fileName, const std::string& thumbnail,
                                                     const std::string& kivoStorPublicKey, Source source,
                                                     Callback callback)
{
    const bool exported = source == Source::ExportedCopy;
    hold();
    encryptTask.encrypt(
        filePath, MediaFileManager::randomEncryptedPath(params.uploadUuid), fileName, thumbnail,
        params.kivoStorKivoId, kivoStorPublicKey,
        [this, params, callback, filePath, exported](const MediaFile& encrypted, const KivoWebError& error) {
            MediaFile mediaFile = encrypted;
            if (exported) {
                removeIfThere(filePath);
                // Without the archive's key the encryption kept a plain copy
                // to retry from; a conversation is exported again instead.
                removeIfThere(mediaFile.decryptedFilePath);
                mediaFile.decryptedFilePath.clear();
                mediaFile.filePath.clear();
            }
            const int uploadId = saveUpload(params, mediaFile, error);
            if (error.isSuccess())
                continueWithEncryptedFile(params, mediaFile, uploadId, callback);
            else
                callback(error);
            release();
        },
        [this, callback, filePath, exported](const KivoWebError& error) {
            if (exported)
                removeIfThere(filePath);
            callback(error);
            release();
        });
}

int UploadToKivoStorTask::Private::saveUpload(const UploadParams& params, const MediaFile& mediaFile,
                                              const KivoWebError& error)
{
    MediaFileUpload upload;
    upload.uploadUuid = params.uploadUuid;
    upload.kivoStorKivoId = params.kivoStorKivoId;
    upload.shareType = params.isEmrUpload()   ? MediaFileUpload::ShareType::Emr
                       : params.isFaxUpload() ? MediaFileUpload::ShareType::Fax
                                              : MediaFileUpload::ShareType::KivoStor;
    upload.rawUploadTargetJson = json::dump(serviceFor(params).targetJson(params));
    upload.mediaFile = mediaFile;
    upload.mediaFile.status = params.isEmrUpload() ? MediaFile::EmrUploadFile : MediaFile::KivoStorUploadFile;
    upload.status = error.isSuccess() ? Status::Pending : Status::NetworkError;

    const KxDatabase::Connection connection = KxDatabase::database();
    SQLite::Database& database = *connection;
    if (MediaFileDao::insert(&upload.mediaFile, database) == 0 ||
        MediaFileUploadDao::insert(&upload, database) == 0) {
        KXLOG_PRINTF(5, "Cannot store the upload %s", upload.uploadUuid.c_str());
        return upload.id;
    }
    appendEvent(upload.id, EventType::Created, std::string());
    if (!error.isSuccess())
        appendEvent(upload.id, EventType::CloudFailed, error.toString());
    Notifier::instance()->notify(Notifier::Event::Added, upload.id);
    return upload.id;
}

void UploadToKivoStorTask::Private::continueWithEncryptedFile(const UploadParams& params, const MediaFile& mediaFile,
                                                              int uploadId, const Callback& callback)
{
    MediaFileUpload upload = MediaFileUploadDao::selectOneWithId(uploadId);
    if (upload.isEmpty()) {
        KXLOG_PRINTF(5, "Cannot load MediaFileUpload with id: %d", uploadId);
        callback(KivoWebError::applicationError("Cannot load MediaFileUpload from database"));
        // Nothing of it goes on the wire, so nothing ends there to take the next one up.
        resumeNextLater();
        return;
    }
    // The new copy's fields; the row keeps its id, the mark of its kind of
    // upload and its age, which the retention period counts from.
    const MediaFile stored = upload.mediaFile;
    upload.mediaFile = mediaFile;
    upload.mediaFile.id = stored.id;
    upload.mediaFile.status = stored.status;
    if (stored.timestamp != 0)
        upload.mediaFile.timestamp = stored.timestamp;
    KxBaseDao<MediaFile>::update(upload.mediaFile, *KxDatabase::database());
    // An earlier encrypted copy that the new one replaces is no use any more.
    if (stored.encryptedFilePath != upload.mediaFile.encryptedFilePath)
        removeIfThere(stored.encryptedFilePath);

    std::set<int>& onTheWire = uploadsOnTheWire();
    if (!onTheWire.empty()) {
        KXLOG_PRINTF(4, "There is already an active upload id: %d, queuing this one: %d", *onTheWire.begin(),
                     uploadId);
        storeStatus(uploadId, Status::Pending, std::string());
        notifyChanged(uploadId);
        // The caller hears of it now; the upload's row tells how it ends.
        callback(KivoWebError::queued("Queued: sent after the upload in progress"));
        return;
    }
    storeStatus(uploadId, Status::Uploading, std::string());
    appendEvent(uploadId, EventType::StartedUploading, std::string());
    notifyChanged(uploadId);

    web::UploadToKivoStorWebService& service = serviceFor(params);
    onTheWire.insert(uploadId);
    const MediaFile sent = upload.mediaFile;
    const std::string uploadUuid = params.uploadUuid;
    // The reply may come after this task is gone: nothing of it is used.
    service.uploadFile(
        params, uploadFileOf(sent),
        [sent, uploadId, uploadUuid, callback](const KivoWebError& error) {
            uploadsOnTheWire().erase(uploadId);
            onUploadToWebserverFinished(sent, uploadId, uploadUuid, error, callback);
        },
        web::WebClient::IsCancelled());
}

void UploadToKivoStorTask::Private::onUploadToWebserverFinished(const MediaFile&, int uploadId,
                                                                const std::string& uploadUuid,
                                                                const KivoWebError& error, const Callback& callback)
{
    const bool success = error.isSuccess();
    std::string message;
    if (!success) {
        message = "Upload to cloud failed: " + error.toString();
        KXLOG_PRINTF(5, "Upload to webserver failed, upload uuid: %s, error: %s", uploadUuid.c_str(),
                     error.toString().c_str());
        uploadsFailedThisRound().insert(uploadId);
    }
    // The archive server's verdict may have come before the file server's
    // reply: it is the later news and stays.
    const Status current = MediaFileUploadDao::selectOneWithId(uploadId).status;
    if (success && current != Status::Uploading) {
        KXLOG_PRINTF(4, "Upload %d already has status %d: kept", uploadId, static_cast<int>(current));
    } else {
        storeStatus(uploadId,
                    success              ? Status::UploadedToCloud
                    : error.isRefusal() ? Status::UploadRefused
                                        : Status::NetworkError,
                    message);
    }
    appendEvent(uploadId, success ? EventType::UploadedToCloud : EventType::CloudFailed, message);
    callback(error);
    notifyChanged(uploadId);
    // The next waiting upload goes after a failure too: one that keeps
    // failing is passed over until the next session start.
    if (Session::instance()->state() == Session::Started)
        resumePendingUploads();
}

void UploadToKivoStorTask::reuploadFile(const MediaFileUpload& upload, const std::string& kivoStorPublicKey,
                                        Callback callback, IsCancelled)
{
    if (!callback) {
        KXLOG_FATAL("Assertion failed: reuploadFile has a callback");
        return;
    }
    d->hold();
    d->reupload(upload, kivoStorPublicKey, callback, false);
    d->release();
}

void UploadToKivoStorTask::reupload(const MediaFileUpload& upload, const std::string& kivoStorPublicKey,
                                    web::BaseWebService::RequestListener* listener)
{
    callForListener(listener, [&](Callback callback) {
        reuploadFile(upload, kivoStorPublicKey, std::move(callback), IsCancelled());
    });
}

void UploadToKivoStorTask::Private::reupload(const MediaFileUpload& upload, const std::string& kivoStorPublicKey,
                                             const Callback& callback, bool fromDownload)
{
    KXLOG_PRINTF(4, "Reuploading to kivoStor %s, upload uuid: %s, status: %d", upload.kivoStorKivoId.c_str(),
                 upload.uploadUuid.c_str(), static_cast<int>(upload.status));
    switch (upload.status) {
    case Status::UploadedToKivoStor:
        callback(KivoWebError::applicationError("This upload was successful. It does not need to be repeated."));
        return;
    case Status::KivoStorError:
    case Status::KivoStorFailed:
        callback(KivoWebError::applicationError("This is a permanent error. It cannot be retried."));
        return;
    default:
        break;
    }
    UploadParams params;
    params.uploadUuid = upload.uploadUuid;
    params.parseUploadTarget(upload.rawUploadTargetJson,
                             static_cast<web::UploadToKivoStorWebService::ShareType>(upload.shareType));

    const MediaFile& mediaFile = upload.mediaFile;
    // A copy that is there but is not what the encryption made never goes:
    // the archive could not decrypt it with the row's key.
    std::string changedCopy;
    if (upload.status != Status::KivoStorServerError) {
        const std::string problem = mediaFile.encryptedCopyProblem();
        if (problem.empty()) {
            continueWithEncryptedFile(params, mediaFile, upload.id, callback);
            return;
        }
        KXLOG_ERROR("Upload {} does not send its encrypted copy: {}", upload.id, problem);
        if (MediaFile::hasFile(mediaFile.encryptedFilePath)) {
            changedCopy = problem;
            removeIfThere(mediaFile.encryptedFilePath);
            MediaFileDao::updateEncryptedFilePath(mediaFile.id, std::string(), *KxDatabase::database());
        }
    }
    if (MediaFile::hasFile(mediaFile.filePath)) {
        encryptAgain(upload, params, mediaFile.filePath, Source::UsersFile, kivoStorPublicKey, callback);
    } else if (MediaFile::hasFile(mediaFile.decryptedFilePath)) {
        encryptAgain(upload, params, mediaFile.decryptedFilePath,
                     fromDownload ? Source::DownloadedCopy : Source::DecryptedCopy, kivoStorPublicKey, callback);
    } else if (!mediaFile.url.empty()) {
        download(upload, kivoStorPublicKey, callback);
    } else {
        // Nothing to send: not resumable, whatever stands at the paths.
        storeStatus(upload.id, Status::FileNotFound,
                    changedCopy.empty() ? std::string("File not found on device")
                                        : "File not found on device: " + changedCopy);
        notifyChanged(upload.id);
        const std::string why =
            changedCopy.empty()
                ? std::string("The decryptedFilePath does not exists and url is empty. Cannot continue")
                : "Cannot send the file again: " + changedCopy +
                      ", and there is no plain copy to encrypt again";
        KXLOG_PRINTF(5, "%s", why.c_str());
        callback(KivoWebError::applicationError(why));
        // No longer resumable; the uploads behind it go now, not at the next trigger.
        resumeNextLater();
    }
}

void UploadToKivoStorTask::Private::encryptAgain(const MediaFileUpload& upload, const UploadParams& params,
                                                 const std::string& sourcePath, Source source,
                                                 const std::string& kivoStorPublicKey, const Callback& callback)
{
    const int uploadId = upload.id;
    uploadsInPreparation().insert(uploadId);
    hold();
    // Whatever the outcome, a copy decrypted from the file server goes, and
    // the row no longer names it.
    const auto dropDownloadedCopy = [uploadId, sourcePath, source] {
        if (source != Source::DownloadedCopy)
            return;
        removeIfThere(sourcePath);
        MediaFileDao::updateDecryptedFilePath(MediaFileUploadDao::selectOneWithId(uploadId).mediaFile.id,
                                              std::string(), *KxDatabase::database());
    };
    encryptTask.encrypt(
        sourcePath, MediaFileManager::randomEncryptedPath(params.uploadUuid), upload.mediaFile.fileName,
        upload.mediaFile.thumbnail, params.kivoStorKivoId, kivoStorPublicKey,
        [this, params, uploadId, callback, sourcePath, source, dropDownloadedCopy](const MediaFile& mediaFile,
                                                                                  const KivoWebError& error) {
            uploadsInPreparation().erase(uploadId);
            if (error.isSuccess()) {
                // The row now names the new encrypted copy and no plain one.
                if (source != Source::UsersFile)
                    removeIfThere(sourcePath);
                continueWithEncryptedFile(params, mediaFile, uploadId, callback);
            } else {
                dropDownloadedCopy();
                // Without the archive's key the encryption copied the plain
                // file once more; the stored row keeps naming its own copy.
                if (mediaFile.decryptedFilePath != sourcePath)
                    removeIfThere(mediaFile.decryptedFilePath);
                storeFailedAttempt(uploadId, "Upload to cloud failed: " + error.toString());
                callback(error);
            }
            release();
        },
        [this, uploadId, callback, dropDownloadedCopy](const KivoWebError& error) {
            uploadsInPreparation().erase(uploadId);
            dropDownloadedCopy();
            storeFailedAttempt(uploadId, "Upload to cloud failed: " + error.toString());
            callback(error);
            release();
        });
}

void UploadToKivoStorTask::Private::download(const MediaFileUpload& upload, const std::string& kivoStorPublicKey,
                                             const Callback& callback)
{
    KXLOG_PRINTF(4, "The decryptedFilePath does not exists, need to download file from url: %s",
                 upload.mediaFile.url.c_str());
    storeStatus(upload.id, Status::Pending, "Downloading the file from web (device synced)");
    notifyChanged(upload.id);
    const std::string path = Filesystem::temporaryFilePath(std::string());
    uploadsInPreparation().insert(upload.id);
    hold();
    getFileService.call(
        upload.mediaFile.url, path,
        [this, upload, kivoStorPublicKey, callback](const KivoWebError& error, const std::string& downloadedPath) {
            uploadsInPreparation().erase(upload.id);
            if (error.isSuccess()) {
                continueWithDownloadedFile(upload, kivoStorPublicKey, downloadedPath, callback);
            } else {
                KXLOG_PRINTF(5, "Cannot download file for upload uuid: %s, error: %s", upload.uploadUuid.c_str(),
                             error.toString().c_str());
                // An error document the server sent in place of the file.
                removeIfThere(downloadedPath);
                storeFailedAttempt(upload.id, "Cannot download the file: " + error.toString());
                callback(error);
            }
            release();
        },
        web::WebClient::IsCancelled());
}

void UploadToKivoStorTask::Private::continueWithDownloadedFile(MediaFileUpload upload,
                                                               const std::string& kivoStorPublicKey,
                                                               const std::string& downloadedFilePath,
                                                               const Callback& callback)
{
    const std::string decryptedPath =
        Filesystem::temporaryFilePath("." + FileInfo(upload.mediaFile.fileName).extension(false));
    std::int64_t size = 0;
    try {
        size = Crypto::aesDecryptFile(downloadedFilePath, decryptedPath, upload.mediaFile.key, nullptr);
    } catch (const std::exception&) {
        size = -1;
    }
    removeIfThere(downloadedFilePath);
    if (size <= 0) {
        removeIfThere(decryptedPath);
        KXLOG_PRINTF(5, "Cannot decrypt file");
        const std::string message = "Cannot decrypt the downloade file (device sync)";
        storeFailedAttempt(upload.id, message);
        callback(KivoWebError::applicationError(message));
        return;
    }
    upload.mediaFile.decryptedFilePath = decryptedPath;
    MediaFileDao::updateDecryptedFilePath(upload.mediaFile.id, decryptedPath, *KxDatabase::database());
    reupload(upload, kivoStorPublicKey, callback, true);
}

void UploadToKivoStorTask::resumePendingUploads()
{
    if (!uploadsOnTheWire().empty() || !uploadsInPreparation().empty()) {
        KXLOG_PRINTF(4, "Not resuming pending uploads because there is active one");
        return;
    }
    const int days = Session::instance()->messageRetentionPeriodDays();
    // Waiting longer than messages are kept: failed, where the user sees it.
    for (const MediaFileUpload& expired : MediaFileUploadDao::selectWithStatusOlderThenDays(Status::Pending, days))
        storeFailure(expired.id,
                     "Not sent within the message retention period of " + std::to_string(days) + " days");
    const std::set<int>& passedOver = uploadsFailedThisRound();
    const MediaFileUpload upload = days < 1 ? MediaFileUploadDao::selectOneToResume(passedOver)
                                            : MediaFileUploadDao::selectOneToResumeYoungerThenDays(days, passedOver);
    if (upload.isEmpty()) {
        KXLOG_PRINTF(4, "No pending uploads to resume");
        return;
    }
    KXLOG_PRINTF(4, "Resuming pending upload id %d uuid %s", upload.id, upload.uploadUuid.c_str());
    (new UploadToKivoStorTask())->reuploadFile(upload, std::string(), [](const KivoWebError&) {}, IsCancelled());
}

void UploadToKivoStorTask::onSessionStarted()
{
    uploadsOnTheWire().clear();
    uploadsInPreparation().clear();
    uploadsFailedThisRound().clear();
    MediaFileUploadDao::updateUploadingStatusToFailedStatus(*KxDatabase::database());
    resumePendingUploads();
}

void UploadToKivoStorTaskSessionListener::onSessionStarted()
{
    UploadToKivoStorTask::onSessionStarted();
}

void UploadToKivoStorTaskSessionListener::onForegroundStatusChanged(bool foreground)
{
    if (!foreground)
        return;
    uploadsFailedThisRound().clear();
    UploadToKivoStorTask::resumePendingUploads();
}

} // namespace kx
