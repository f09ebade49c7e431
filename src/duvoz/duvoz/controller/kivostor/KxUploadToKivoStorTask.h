#pragma once

#include "duvoz/duvoz/model/KxMediaFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// Uploads of files to an archive server, an EMR or a fax line, and what the
// archive server reports of them afterwards.
//
// The archive server's verdict on an upload comes back as the change
// notification "kivostor-upload-status"; the same notice reaches the user's
// other devices, which learn of the upload from it ("Synced") with the url of
// its encrypted copy. GUI thread, on KxDatabase::database().
class UploadToKivoStorTask
{
public:
    static constexpr const char* UploadStatusSubject = "kivostor-upload-status";

    // One notice: `payload` is its "payload" member as JSON text. The
    // upload's status, message, url and file key are stored, an event added
    // and the upload subscribers told. A notice of another subject, one that
    // is not JSON or of an unknown upload type changes nothing (logged).
    static void processChangeNotification(const std::string& subject, const std::string& payload);

    // Deletes the uploads that were made here (Created) or learnt of from
    // another device (Synced) more than `days` days ago, later events
    // notwithstanding, with their events, media files and both local copies;
    // 0 or less: none.
    static void deleteOldUploads(int days);
    // Deletes every upload the same way.
    static void deleteAllUploads();

    // The event a code of the notice adds; None for a code the archive
    // server is not known to send.
    static MediaFileUploadEvent::Type eventTypeForCode(int code);
    // "kivoSTOR: <message> (code: <code>, detail code: <detail>)".
    static std::string statusMessage(const std::string& message, int code, int detailCode);

private:
    // Detail codes that say the file was encrypted with a key the archive
    // server no longer holds.
    static bool isStaleKeyDetail(int detailCode);
    static void forgetStaleArchiveKey(const MediaFileUpload& upload);
    // The file key wrapped for this user's public key, into the media file.
    static void takeOwnFileKey(MediaFile* mediaFile);
    // The ids of the uploads with an event of the type older than the limit.
    static std::vector<int> uploadsWithEventBefore(MediaFileUploadEvent::Type type, int64_t limit);
};

} // namespace kx
