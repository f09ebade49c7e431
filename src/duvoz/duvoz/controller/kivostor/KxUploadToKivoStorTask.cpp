#include "duvoz/duvoz/controller/kivostor/KxUploadToKivoStorTask.h"

#include "duvoz/duvoz/controller/KxMediaFileManager.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/dao/KxMediaFileDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadEventDao.h"
#include "duvoz/duvoz/dao/KxSipContactDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/KxMediaFileUploadNotifier.h"
#include "duvoz/duvoz/util/KxFilesystem.h"
#include "duvoz/duvoz/util/KxJsonFields.h"
#include "duvoz/duvoz/util/MD5.h"

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>

namespace kx {

namespace {

using Status = MediaFileUpload::OnClientStatus;
using EventType = MediaFileUploadEvent::Type;

int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

void addEvent(int uploadId, EventType type, const std::string& message, SQLite::Database& database)
{
    MediaFileUploadEvent event;
    event.uploadId = uploadId;
    event.type = type;
    event.timestamp = nowSeconds();
    event.message = message;
    if (KxBaseDao<MediaFileUploadEvent>::insert(&event, database) == 0)
        KXLOG_PRINTF(5, "Cannot store the event %d of upload %d", static_cast<int>(type), uploadId);
}

// The local copies of a media file that a new version of the file replaces.
void removeLocalCopies(const MediaFile& stored)
{
    for (const std::string& path : {stored.encryptedFilePath, stored.decryptedFilePath}) {
        if (MediaFile::hasFile(path) && !Filesystem::removeFile(path))
            KXLOG_PRINTF(5, "Cannot remove the old local copy of media file %d", stored.id);
    }
}

} // namespace

MediaFileUploadEvent::Type UploadToKivoStorTask::eventTypeForCode(int code)
{
    switch (code) {
    case 200:
        return EventType::UploadedToKivoStor;
    case 201:
        return EventType::TargetSucceeded;
    case 400:
    case 500:
        return EventType::KivoStorFailed;
    case 401:
        return EventType::TargetFailed;
    default:
        return EventType::None;
    }
}

std::string UploadToKivoStorTask::statusMessage(const std::string& message, int code, int detailCode)
{
    return "kivoSTOR: " + message + " (code: " + std::to_string(code) +
           ", detail code: " + std::to_string(detailCode) + ")";
}

bool UploadToKivoStorTask::isStaleKeyDetail(int detailCode)
{
    return detailCode == 422 || detailCode == 53;
}

void UploadToKivoStorTask::forgetStaleArchiveKey(const MediaFileUpload& upload)
{
    const KxDatabase::Connection database = KxDatabase::database();
    const std::string& fileKeyMd5 = upload.mediaFile.publicKeyMd5;
    if (!fileKeyMd5.empty()) {
        const SipContact stored = KxBaseDao<SipContact>::selectOneBy(SipContactDao::ContactKivoId,
                                                                     upload.kivoStorKivoId, 0, *database);
        // The stored key is another than the one the file was encrypted
        // with: it was renewed already, and stays.
        if (!stored.kivoId.empty() && !stored.publicKey.empty() &&
            !equalsIgnoringCase(md5(stored.publicKey), fileKeyMd5)) {
            KXLOG_PRINTF(4, "The stored key of archive server %s is newer than the upload's, kept",
                         upload.kivoStorKivoId.c_str());
            return;
        }
    }
    KXLOG_PRINTF(4, "Forgetting the stored key of archive server %s", upload.kivoStorKivoId.c_str());
    SipContactDao::deletePublicKey(upload.kivoStorKivoId, *database);
}

void UploadToKivoStorTask::takeOwnFileKey(MediaFile* mediaFile)
{
    const Crypto* crypto = Crypto::instance();
    if (!crypto) {
        KXLOG_PRINTF(5, "No Crypto instance to decrypt extra key");
        return;
    }
    const std::string ownMd5 = crypto->publicKeyMd5();
    bool matched = false;
    for (const MediaFile::ExtraKeyDescriptor& extra : mediaFile->extraKeys) {
        if (ownMd5.empty() || !equalsIgnoringCase(extra.publicKeyMd5, ownMd5))
            continue;
        matched = true;
        bool ok = false;
        mediaFile->key = crypto->decryptFromBase64ToString(extra.encryptedKey, &ok);
        if (!ok)
            KXLOG_PRINTF(5, "Could not decrypt key from extraKeys");
    }
    if (!matched)
        KXLOG_PRINTF(5, "None of the extra keys matches our pubkey md5, the file will be undecipherable");
}

void UploadToKivoStorTask::processChangeNotification(const std::string& subject, const std::string& payload)
{
    if (subject != UploadStatusSubject) {
        KXLOG_PRINTF(5, "Unsupported CN subject: %s", subject.c_str());
        return;
    }
    Json notice;
    try {
        notice = Json::parse(json::withNegativeZeroKept(payload));
    } catch (const Json::parse_error& e) {
        // Only where it broke: the payload names files and people.
        KXLOG_PRINTF(5, "Cannot parse CN payload JSON: parse error at byte %d", static_cast<int>(e.byte));
        return;
    }
    // Every member in the type it is read in, or nothing of the notice is
    // taken: a mistyped checksum read as empty would count as another file
    // and delete the user's local copies.
    std::vector<std::string> misread;
    const json::Fields fields(notice, &misread);
    const std::string type = fields.text("upload_type");
    MediaFileUpload upload = MediaFileUpload::fromJson(fields);
    const json::Fields status = fields.inner("status");
    const int code = static_cast<int>(status.integer("code", INT32_MIN, INT32_MAX));
    const int detailCode = static_cast<int>(status.integer("detailCode", INT32_MIN, INT32_MAX));
    const std::string message = status.text("message");
    if (!misread.empty()) {
        KXLOG_PRINTF(5, "Refusing the status of upload %s: mistyped %s", upload.uploadUuid.c_str(),
                     json::joined(misread).c_str());
        return;
    }
    if (type != "kivoStor" && type != "EMR" && type != "FAX") {
        KXLOG_PRINTF(5, "Unsupported upload_type: '%s'", type.c_str());
        return;
    }
    if (upload.uploadUuid.empty()) {
        KXLOG_PRINTF(5, "Refusing the status of an upload that names none");
        return;
    }
    // Without a code the notice gives no status, and Unknown would be stored
    // over the one the upload has.
    if (!status.has("code")) {
        KXLOG_PRINTF(5, "Refusing the status of upload %s: it has no code", upload.uploadUuid.c_str());
        return;
    }

    const KxDatabase::Connection connection = KxDatabase::database();
    SQLite::Database& database = *connection;
    const MediaFileUpload stored = KxBaseDao<MediaFileUpload>::selectOneBy(MediaFileUploadDao::UploadUuid,
                                                                           upload.uploadUuid, 0, database);
    // Only the archive server the upload went to speaks for it: the receiver
    // takes a server's notice only about uploads naming that server, and
    // another server (or anyone naming one) must not replace or delete what
    // this device sent elsewhere. The ids alone: the rest names people and files.
    if (!stored.isEmpty() && stored.kivoStorKivoId != upload.kivoStorKivoId) {
        KXLOG_PRINTF(5, "Dropping the status of upload %s from archive server '%s': it went to '%s'",
                     upload.uploadUuid.c_str(), upload.kivoStorKivoId.c_str(), stored.kivoStorKivoId.c_str());
        return;
    }
    upload.status = MediaFileUpload::kivoStorStatusCodeToUploadStatus(
        static_cast<MediaFileUpload::StatusForClient>(code));
    if (isStaleKeyDetail(detailCode))
        forgetStaleArchiveKey(upload);
    upload.statusMessage = statusMessage(message, code, detailCode);
    takeOwnFileKey(&upload.mediaFile);
    KXLOG_PRINTF(4, "Got kivostor-upload-status CN for upload uuid: %s, code: %d, detail: %d, message: %s",
                 upload.uploadUuid.c_str(), code, detailCode, upload.statusMessage.c_str());

    const bool isNew = stored.isEmpty();
    if (isNew) {
        // Made on another device: only the url of its encrypted copy is known here.
        if (KxBaseDao<MediaFile>::insert(&upload.mediaFile, database) == 0 ||
            KxBaseDao<MediaFileUpload>::insert(&upload, database) == 0) {
            KXLOG_PRINTF(5, "Cannot store the upload %s of another device", upload.uploadUuid.c_str());
            return;
        }
    } else {
        upload.id = stored.id;
        upload.mediaFile.id = stored.mediaFile.id;
        const MediaFile storedFile = MediaFileDao::selectOneWithId(stored.mediaFile.id);
        const std::vector<json::Fields> files = fields.items("media_files");
        const bool namesFile = !files.empty();
        // An empty checksum names no file: it is no sign of another one.
        const bool givesChecksum = namesFile && !upload.mediaFile.checksum.empty();
        if (!namesFile) {
            // The notice speaks of the status alone: the file's row stays as it is.
        } else if (givesChecksum && upload.mediaFile.checksum != storedFile.checksum) {
            // Another file under the same upload: the copies of the old one go
            // (the plain one too, which would otherwise stay on disk with no
            // row naming it), and the row describes the new one.
            removeLocalCopies(storedFile);
            upload.mediaFile.encryptedFilePath.clear();
            upload.mediaFile.decryptedFilePath.clear();
            KxBaseDao<MediaFile>::update(upload.mediaFile, database);
        } else if (files.front().has("url")) {
            // The same file, or one the notice gave no checksum for: its
            // copies stay, and only a location the notice gave is taken.
            MediaFileDao::updateUrl(upload.mediaFile.id, upload.mediaFile.url, database);
        }
        MediaFileUploadDao::updateStatus(upload, database);
    }

    if (isNew)
        addEvent(upload.id, EventType::Synced, std::string(), database);
    const EventType eventType = eventTypeForCode(code);
    if (eventType == EventType::None)
        KXLOG_PRINTF(6, "Received unexpected StatusForClient: %d for upload uuid: %s", code,
                     upload.uploadUuid.c_str());
    addEvent(upload.id, eventType, upload.statusMessage, database);

    MediaFileUploadNotifier::instance()->notify(
        isNew ? MediaFileUploadNotifier::Event::Added : MediaFileUploadNotifier::Event::Changed, upload.id);
}

std::vector<int> UploadToKivoStorTask::uploadsWithEventBefore(MediaFileUploadEvent::Type type, int64_t limit)
{
    std::vector<int> ids;
    const KxDatabase::Connection database = KxDatabase::database();
    const std::string sql =
        "SELECT upload_id FROM kx_media_file_upload_event WHERE type = :type AND timestamp < :limit";
    try {
        KxStatement query(*database, sql);
        query.bind(":type", static_cast<int>(type));
        query.bind(":limit", limit);
        while (query.executeStep())
            ids.push_back(query.getColumn(0).getInt());
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
    }
    return ids;
}

void UploadToKivoStorTask::deleteOldUploads(int days)
{
    if (days <= 0)
        return;
    const int64_t limit = nowSeconds() - static_cast<int64_t>(days) * 86400;
    for (const EventType type : {EventType::Created, EventType::Synced}) {
        const std::vector<int> uploadIds = uploadsWithEventBefore(type, limit);
        if (uploadIds.empty())
            continue;
        KXLOG_SUPPO("There are {} uploads {} more then {} days ago to be deleted now", uploadIds.size(),
                    MediaFileUploadEvent::typeToString(type, MediaFileUpload::ShareType::Unknown), days);
        for (const int id : uploadIds) {
            MediaFileUpload upload = MediaFileUploadDao::selectOneWithId(id);
            if (!upload.isEmpty())
                MediaFileManager::remove(&upload);
        }
        KXLOG_SUPPO("Deletion done");
    }
}

void UploadToKivoStorTask::deleteAllUploads()
{
    const KxDatabase::Connection database = KxDatabase::database();
    const std::vector<MediaFileUpload> uploads = KxBaseDao<MediaFileUpload>::select(dao::Query(), *database);
    KXLOG_PRINTF(4, "Deleting %d all uploads", static_cast<int>(uploads.size()));
    for (MediaFileUpload upload : uploads) {
        // The manager reads the media file's row for its copies: the
        // encrypted and the plain one go with the rows.
        if (!upload.isEmpty())
            MediaFileManager::remove(&upload);
    }
    KXLOG_PRINTF(4, "Deletion done");
}

} // namespace kx
