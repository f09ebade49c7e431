/*
 * Manages the local copies of media files: an encrypted copy fetched from the web, a decrypted
 * copy made from it on demand, and the database rows that record where both lie. A download picks
 * a free path, asks the web service to write there, and stores the path in the row once the reply
 * arrives; decrypting then needs a record that carries that path. Changes of a file are announced
 * through the upload that owns it. The folder overrides and the running downloads are shared by
 * the whole process under one mutex, which is released before file, database or callback work
 * starts.
 */
#include "duvoz/duvoz/controller/KxMediaFileManager.h"

#include "duvoz/duvoz/controller/KxAutomaticListenerRegistration.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/dao/KxMediaFileDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/KxMediaFileUploadNotifier.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/util/KxFileInfo.h"
#include "duvoz/duvoz/util/KxFilesystem.h"
#include "duvoz/duvoz/web/KxGetFileWebService.h"

#include <SQLiteCpp/Database.h>

#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace kx {

namespace {

constexpr unsigned RandomNameLength = 10;

struct ManagerState
{
    std::mutex mutex;
    std::string mediaFilesDirOverride;
    std::string decryptedDirOverride;
    // Holds one entry per running download, so an id may occur twice. With two downloads of file 7
    // under way, the first to finish takes out one entry and 7 still counts as in progress until
    // the second ends.
    std::multiset<int> downloadsInProgress;
};

// Built on first use, so code running during static initialization, such as that of the listener
// object below, cannot meet a state that is not constructed yet.
ManagerState& state()
{
    static ManagerState instance;
    return instance;
}

// A new session never sees the downloads of an earlier one as running: their
// replies went with the web client of that session.
class MediaFileManagerSessionListener : public AutomaticListenerRegistration<SessionListener, Session>
{
public:
    void onSessionStarted() override
    {
        const std::lock_guard<std::mutex> lock(state().mutex);
        state().downloadsInProgress.clear();
    }
};

const MediaFileManagerSessionListener sessionListener;

std::string randomName()
{
    return Filesystem::randomFileName(RandomNameLength, std::string());
}

void notify(MediaFileUploadSubscriber::Event event, int uploadId)
{
    MediaFileUploadNotifier::instance()->notify(event, uploadId);
}

// Deletes a copy; what is missing is only worth a warning.
void deleteCopy(const std::string& path, int mediaFileId)
{
    // An empty path is the normal case of a copy that was never made, so it passes without a
    // warning.
    if (path.empty())
        return;
    if (!Filesystem::exists(path)) {
        KXLOG_WARN("File doesn't exist: copy of media file {}", mediaFileId);
        return;
    }
    if (!Filesystem::removeFile(path))
        KXLOG_ERROR("Could not delete file: copy of media file {}", mediaFileId);
}

// Runs when the web service replies. An empty error text means success, and that needs both a good
// reply and a row that accepted the path; otherwise the file at the path is deleted.
void downloadFinished(int mediaFileId, const std::string& path, const web::KivoWebError& error,
                      const MediaFileManager::Callback& callback)
{
    {
        // The lock ends with this block because the callback may call back into the manager, for
        // instance to start another download, and the mutex is not recursive.
        const std::lock_guard<std::mutex> lock(state().mutex);
        // Erasing by iterator takes out a single entry, where erasing by value would drop every
        // download of this id. The entry may also be gone already, when a new session has cleared
        // the set.
        const auto entry = state().downloadsInProgress.find(mediaFileId);
        if (entry != state().downloadsInProgress.end())
            state().downloadsInProgress.erase(entry);
    }
    KXLOG_SUPPO("Finished download for MediaFile (id {})", mediaFileId);
    std::string errorText;
    if (!error.isSuccess())
        errorText = error.toString();
    else if (!MediaFileDao::updateEncryptedFilePath(mediaFileId, path, *KxDatabase::database()))
        // Removed while it was coming: the copy would belong to no row.
        errorText = "The media file was removed during its download";
    if (errorText.empty()) {
        MediaFileManager::notifyUploadUpdatedOfMediaFile(mediaFileId);
    } else if (Filesystem::exists(path)) {
        // Whatever a failed download left (an error document read as a
        // file) is not the file.
        Filesystem::removeFile(path);
    }
    if (callback)
        callback(mediaFileId, errorText);
}

} // namespace

// An override wins and is returned as it is, without being created. Otherwise the folder lies
// under the session's data directory and is created here. The result is empty when there is no
// data directory, which callers must treat as a failure.
std::string MediaFileManager::mediaFilesDirPath()
{
    {
        const std::lock_guard<std::mutex> lock(state().mutex);
        if (!state().mediaFilesDirOverride.empty())
            return state().mediaFilesDirOverride;
    }
    const std::string dataDirectory = Session::instance()->dataDirectoryPath();
    if (dataDirectory.empty())
        return std::string();
    const std::string path = Filesystem::join(dataDirectory, "media_files");
    Filesystem::mkpath(path);
    return path;
}

void MediaFileManager::setMediaFilesDirPath(const std::string& path)
{
    const std::lock_guard<std::mutex> lock(state().mutex);
    state().mediaFilesDirOverride = path;
}

// The folder is only named here; computeDecryptedPath() creates it before a file is placed in it.
std::string MediaFileManager::decryptedDirPath()
{
    {
        const std::lock_guard<std::mutex> lock(state().mutex);
        if (!state().decryptedDirOverride.empty())
            return state().decryptedDirOverride;
    }
    // Inside the process's own temporary folder: whatever ends this run (a
    // crash, a kill), the next start's sweep takes the copies in clear, and
    // whoever signs in next finds none.
    const std::string temporary = Filesystem::temporaryDirPath();
    return temporary.empty() ? std::string() : Filesystem::join(temporary, "media_files");
}

void MediaFileManager::setDecryptedDirPath(const std::string& path)
{
    const std::lock_guard<std::mutex> lock(state().mutex);
    state().decryptedDirOverride = path;
}

// Tries the wanted name first and switches to random names once that is empty or taken, so an
// existing file is never chosen. Returns an empty path when there is no media folder.
std::string MediaFileManager::randomEncryptedPath(std::string name)
{
    const std::string folder = mediaFilesDirPath();
    if (folder.empty())
        return std::string();
    name = Filesystem::plainName(name);
    for (;;) {
        if (name.empty())
            name = randomName();
        const std::string path = Filesystem::join(folder, name);
        if (!Filesystem::exists(path))
            return path;
        // Clearing the name makes the next round draw a random one; without it the loop would test
        // the same taken path forever.
        name.clear();
    }
}

std::string MediaFileManager::computeEncryptedPath(const MediaFile* mediaFile)
{
    return randomEncryptedPath(mediaFile->url);
}

// Joins the base name, a hyphen, a tag and the extension: base name "a" with tag "b" begins "a-b".
// The tag comes from the URL, so two files of the same name but different URLs get separate
// copies, while the extension stays at the end.
std::string MediaFileManager::computeDecryptedPath(const MediaFile* mediaFile)
{
    const std::string folder = decryptedDirPath();
    if (folder.empty())
        return std::string();
    std::string tag = Filesystem::plainName(mediaFile->url);
    if (tag.empty())
        tag = randomName();
    const std::string fileName = Filesystem::plainName(mediaFile->fileName);
    const FileInfo name(fileName);
    Filesystem::mkpath(folder);
    return Filesystem::join(folder, name.baseName() + "-" + tag + name.extension(true));
}

bool MediaFileManager::decrypt(MediaFile* mediaFile)
{
    if (!mediaFile->isCanDecrypt())
        return false;
    const std::string path = computeDecryptedPath(mediaFile);
    if (path.empty())
        return false;
    std::int64_t written = 0;
    try {
        written = Crypto::aesDecryptFile(mediaFile->encryptedFilePath, path, mediaFile->key, nullptr);
    } catch (const std::exception&) {
        // The exception's text names the files.
        KXLOG_ERROR("Cannot decrypt KxMediaFile: id {}", mediaFile->id);
        written = 0;
    }
    // No bytes written counts as failure, just like an exception, and a partly written copy in
    // clear is removed. The record and the row get the path only after this check.
    if (written <= 0) {
        if (Filesystem::exists(path))
            Filesystem::removeFile(path);
        return false;
    }
    mediaFile->decryptedFilePath = path;
    MediaFileDao::updateDecryptedFilePath(mediaFile->id, path, *KxDatabase::database());
    notifyUploadUpdatedOfMediaFile(mediaFile->id);
    return true;
}

// Returns false after the callback has already heard the error, or true once the request is handed
// over, with the result following through the callback. The record itself does not receive the new
// path; the caller has to read the row again.
bool MediaFileManager::download(MediaFile* mediaFile, Callback callback)
{
    const int id = mediaFile->id;
    if (!mediaFile->isCanDownload()) {
        if (callback)
            callback(id, "The file is no longer available (no URL)");
        return false;
    }
    const std::string path = computeEncryptedPath(mediaFile);
    if (path.empty()) {
        if (callback)
            callback(id, "There is no folder for media files");
        return false;
    }
    {
        const std::lock_guard<std::mutex> lock(state().mutex);
        if (state().downloadsInProgress.count(id) > 0)
            KXLOG_WARN("Download for MediaFile (id {}) is already in progress", id);
        // Entered before the request is made, so that a reply coming at once finds its entry.
        state().downloadsInProgress.insert(id);
    }
    KXLOG_SUPPO("Starting download for MediaFile (id {})", id);
    // A new encrypted copy makes the decrypted one stale.
    if (!mediaFile->decryptedFilePath.empty())
        removeDecrypted(mediaFile);
    // The reply handler captures the id and not the record, so the caller may destroy the record
    // before the reply arrives.
    web::GetFileWebService().call(
        mediaFile->url, path,
        [id, callback = std::move(callback)](const web::KivoWebError& error, const std::string& filePath) {
            downloadFinished(id, filePath, error, callback);
        },
        web::WebClient::IsCancelled());
    return true;
}

// The listener may be null; otherwise it must outlive the download, since only its pointer is
// kept.
bool MediaFileManager::download(MediaFile* mediaFile, ResultCallback* listener)
{
    return download(mediaFile, [listener](int id, const std::string& error) {
        if (listener)
            listener->onResult(id, error);
    });
}

bool MediaFileManager::isDownloadInProgress(const MediaFile* mediaFile)
{
    const std::lock_guard<std::mutex> lock(state().mutex);
    return state().downloadsInProgress.count(mediaFile->id) > 0;
}

// True when there is nothing to remove. The path is forgotten in record and row whether or not the
// file could be deleted.
bool MediaFileManager::removeDecrypted(MediaFile* mediaFile)
{
    if (mediaFile->decryptedFilePath.empty())
        return true;
    Filesystem::removeFile(mediaFile->decryptedFilePath);
    mediaFile->decryptedFilePath.clear();
    return MediaFileDao::updateDecryptedFilePath(mediaFile->id, std::string(), *KxDatabase::database());
}

bool MediaFileManager::remove(MediaFile* mediaFile)
{
    KxDatabase::Connection database = KxDatabase::database();
    // The row may name a newer copy than the record: a download stores its
    // path without touching the caller's record.
    std::vector<std::string> paths = {mediaFile->encryptedFilePath, mediaFile->decryptedFilePath};
    if (mediaFile->id > 0) {
        const MediaFile stored = MediaFileDao::selectOneWithId(mediaFile->id);
        for (const std::string& path : {stored.encryptedFilePath, stored.decryptedFilePath}) {
            if (path != paths[0] && path != paths[1])
                paths.push_back(path);
        }
    }
    for (const std::string& path : paths)
        deleteCopy(path, mediaFile->id);
    mediaFile->encryptedFilePath.clear();
    mediaFile->decryptedFilePath.clear();
    // The row goes after the files, and the id is reset last because the deletion and the log
    // lines above still need it.
    const bool removed = MediaFileDao::delete_(MediaFileDao::Id, std::to_string(mediaFile->id), *database);
    mediaFile->id = 0;
    return removed;
}

bool MediaFileManager::remove(MediaFileUpload* upload)
{
    // The upload's own row goes first: if that fails, the media file and its copies stay
    // untouched. Once it is gone, listeners are told even when removing the media file fails.
    if (!MediaFileUploadDao::removeWithEvents(upload->id, *KxDatabase::database())) {
        KXLOG_ERROR("Could not delete MediaFileUpload from db, id: {}", upload->id);
        return false;
    }
    const bool mediaFileRemoved = remove(&upload->mediaFile);
    notify(MediaFileUploadSubscriber::Removed, upload->id);
    return mediaFileRemoved;
}

// Decides by the stored status, not by the caller's record, which is left unchanged. Unarchiving a
// file that is not archived returns true without a write or a notification.
bool MediaFileManager::setArchived(MediaFileUpload* upload, bool archived)
{
    KxDatabase::Connection database = KxDatabase::database();
    const MediaFile stored = MediaFileDao::selectOneWithId(upload->mediaFile.id);
    if (stored.id == 0)
        return false;
    // Only the archive mark is taken away: a mark of the file's kind of
    // upload is not the archive's to clear.
    if (!archived && stored.status != MediaFile::Archived)
        return true;
    const int32_t status = archived ? MediaFile::Archived : MediaFile::NotArchived;
    if (!MediaFileDao::updateColumn(MediaFileDao::Status, std::to_string(status), stored, *database))
        return false;
    notify(MediaFileUploadSubscriber::Changed, upload->id);
    return true;
}

void MediaFileManager::notifyUploadUpdatedOfMediaFile(int mediaFileId)
{
    const MediaFileUpload upload = MediaFileUploadDao::selectOneWithMediaFileId(mediaFileId);
    // A media file that belongs to no upload has nobody to tell.
    if (!upload.isEmpty())
        notify(MediaFileUploadSubscriber::Changed, upload.id);
}

void MediaFileManager::removeDecryptedCopies()
{
    KxDatabase::Connection database = KxDatabase::database();
    // The rows are collected first, so the query is finished before the updates below write to the
    // same table. If reading fails halfway, the rows read so far are still handled.
    std::vector<std::pair<int, std::string>> copies;
    try {
        KxStatement query(*database, "SELECT id, decrypted_file_path FROM kx_media_file "
                                     "WHERE decrypted_file_path IS NOT NULL AND decrypted_file_path <> ''");
        while (query.executeStep())
            copies.emplace_back(query.getColumn(0).getInt(), query.getColumn(1).getString());
    } catch (const std::exception& e) {
        KXLOG_ERROR("Cannot read the decrypted copies of media files: {}", e.what());
    }
    for (const auto& [id, path] : copies) {
        if (Filesystem::exists(path) && !Filesystem::removeFile(path))
            KXLOG_ERROR("Could not delete the decrypted copy of media file {}", id);
        MediaFileDao::updateDecryptedFilePath(id, std::string(), *database);
    }
    // Copies no row knows: a decryption or a copy cut short by a crash.
    const int stray = Filesystem::removeFilesIn(decryptedDirPath());
    if (!copies.empty() || stray > 0)
        KXLOG_SUPPO("Removed {} decrypted copies of media files and {} left by no row", copies.size(), stray);
}

} // namespace kx
