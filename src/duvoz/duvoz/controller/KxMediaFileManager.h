#pragma once

#include "duvoz/duvoz/model/KxMediaFile.h"

#include <functional>
#include <string>

namespace kx {

// The local copies of the media files of the upload queue: where the
// encrypted and the decrypted copies live and what they are called, the
// encrypted copy fetched again from the file server, the decrypted copy made
// for viewing, and the removal of copies, rows and uploads. Upload views hear
// of every change through MediaFileUploadNotifier, always by the upload's id.
//
// Names from the server (a media file's url and fileName) are made plain
// (Filesystem::plainName) before they name a file: a copy never lands
// outside its folder.
//
// Threads: everything runs on the GUI thread, which also hears the download
// completions, except decrypt(), which the media browser also runs on the
// thread pool; the folders and the downloads in progress are kept under a lock.
class MediaFileManager
{
public:
    class ResultCallback
    {
    public:
        virtual ~ResultCallback() = default;
        // The error text is empty on success.
        virtual void onResult(int mediaFileId, const std::string& error) = 0;
    };
    using Callback = std::function<void(int mediaFileId, const std::string& error)>;

    // The session's data folder joined with "media_files", created when
    // asked for; empty when there is no data folder. An override replaces it.
    static std::string mediaFilesDirPath();
    // An empty path returns to the default.
    static void setMediaFilesDirPath(const std::string& path);
    // The process's temporary folder joined with "media_files"; not created
    // here. Empty without a temporary folder.
    static std::string decryptedDirPath();
    static void setDecryptedDirPath(const std::string& path);

    // A path in the media files folder where nothing is yet: the plain form
    // of `name` when that is free, else ten random lower-case letters.
    static std::string randomEncryptedPath(std::string name);
    static std::string computeEncryptedPath(const MediaFile* mediaFile);
    // The decrypted folder (created when missing) joined with the file
    // name's base, "-", the url (else ten random letters) and the file
    // name's extension. The same record with a url always gets the same path.
    static std::string computeDecryptedPath(const MediaFile* mediaFile);

    // Decrypts the encrypted copy for viewing and stores the path; false,
    // leaving no file, when there is nothing to decrypt or it fails.
    static bool decrypt(MediaFile* mediaFile);

    // Fetches the encrypted copy again; the stored path changes only after a
    // whole download. The callback hears the id and an error text (empty on
    // success); false, with the callback already called, without a url. The
    // record given is not updated: read the stored one again.
    static bool download(MediaFile* mediaFile, Callback callback);
    // The listener is not owned and must outlive the download.
    static bool download(MediaFile* mediaFile, ResultCallback* listener);
    static bool isDownloadInProgress(const MediaFile* mediaFile);

    // Deletes the decrypted copy and forgets its path; true when there was
    // none or the stored path was cleared.
    static bool removeDecrypted(MediaFile* mediaFile);
    // Deletes both copies (those the record names and those the row names)
    // and the row; whether a row was deleted. The record's id becomes 0.
    static bool remove(MediaFile* mediaFile);
    // Deletes the upload with its events, then its media file as above, and
    // tells the views; true when all of it was deleted. An upload already
    // gone: false, and nothing else is touched.
    static bool remove(MediaFileUpload* upload);
    // Marks the upload's media file archived (status 1), or takes the mark
    // away (status 0); taking it away leaves a file marked with its kind of
    // upload (3, 4, 5) as it is. False when the media file row is missing.
    static bool setArchived(MediaFileUpload* upload, bool archived);
    static void notifyUploadUpdatedOfMediaFile(int mediaFileId);

    // Removes every plain copy in the decrypted folder, those made for
    // viewing and those kept while an archive key was missing, and clears
    // their stored paths: run when a session starts and when it ends.
    static void removeDecryptedCopies();
};

} // namespace kx
