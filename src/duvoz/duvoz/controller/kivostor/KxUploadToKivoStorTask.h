#pragma once

#include "duvoz/duvoz/controller/KxAutomaticListenerRegistration.h"
#include "duvoz/duvoz/controller/kivostor/KxExportConversation.h"
#include "duvoz/duvoz/model/KxMediaFile.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/web/KxBaseWebService.h"
#include "duvoz/duvoz/web/KxUploadToKivoStorWebService.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kx {

// Uploads of files to an archive server, an EMR or a fax line, and what the
// archive server reports of them afterwards.
//
// An upload is encrypted for the archive server (EncryptMediaFileTask),
// stored as a media file with an upload row and its events, and sent by the
// upload service of its destination. One upload is on the wire at a time in
// the process: one that is ready while another is sent is stored as pending
// (its callback hears KivoWebError::queued at once, and nothing later) and
// taken up after the next upload ends, when a session starts or when the
// application comes to the foreground, one at a time, oldest first; uploads
// cut off by the network or failed for a reason that may pass are taken up
// the same way, but one that failed since the last session start or return
// to the foreground is passed over, so that it never holds back the rest.
// An upload the file server refused (UploadRefused) is not taken up by
// itself. A reply of the file server that comes after the archive server's
// verdict leaves the verdict. Uploads not sent within the message retention
// period are marked failed rather than left waiting. A stored upload can be retried: its
// encrypted copy sent again, the file encrypted again, or first downloaded
// from the file server when this device has no copy.
//
// No plain copy of patient data stays behind: the RTF of a conversation goes
// once its encryption has ended, a downloaded copy and its decryption once
// the file is encrypted again.
//
// The archive server's verdict on an upload comes back as the change
// notification "kivostor-upload-status"; the same notice reaches the user's
// other devices, which learn of the upload from it ("Synced") with the url of
// its encrypted copy.
//
// A task is made with new and deletes itself, from the event loop, once the
// work of every operation called on it has left its hands; the caller never
// deletes it. Callbacks are called at most once per operation. GUI thread,
// on KxDatabase::database().
class UploadToKivoStorTask
{
public:
    using UploadParams = web::UploadToKivoStorWebService::UploadParams;
    using Callback = std::function<void(const web::KivoWebError& error)>;
    using IsCancelled = std::function<bool()>;

    static constexpr const char* UploadStatusSubject = "kivostor-upload-status";

    UploadToKivoStorTask();
    UploadToKivoStorTask(const UploadToKivoStorTask&) = delete;
    UploadToKivoStorTask& operator=(const UploadToKivoStorTask&) = delete;

    // Uploads the file at `filePath`, shown as `fileName` (empty: the path's
    // name), with a Base64 JPEG thumbnail or none; an empty public key is
    // looked up or fetched by the encryption. The callback is required. The
    // cancellation test is accepted and not consulted: an upload once begun
    // runs to its end.
    void uploadFile(const UploadParams& params, const std::string& filePath, const std::string& fileName,
                    const std::string& thumbnail, const std::string& kivoStorPublicKey, Callback callback,
                    IsCancelled isCancelled);
    // The listener gets a heap copy of the error it owns; one destroyed
    // before the end hears nothing.
    void uploadFile(const UploadParams& params, const std::string& filePath, const std::string& fileName,
                    const std::string& thumbnail, const std::string& kivoStorPublicKey,
                    web::BaseWebService::RequestListener* listener);
    // The conversation or messages as an RTF document, uploaded as
    // conversationFileName(params).
    void uploadConversation(const UploadParams& params, const ExportConversation::ConversationMessageList& messages,
                            const std::string& kivoStorPublicKey, Callback callback, IsCancelled isCancelled);
    void uploadConversation(const UploadParams& params, const ExportConversation::ConversationMessageList& messages,
                            const std::string& kivoStorPublicKey, web::BaseWebService::RequestListener* listener);
    // Retries a stored upload, read with its media file.
    void reuploadFile(const MediaFileUpload& upload, const std::string& kivoStorPublicKey, Callback callback,
                      IsCancelled isCancelled);
    void reupload(const MediaFileUpload& upload, const std::string& kivoStorPublicKey,
                  web::BaseWebService::RequestListener* listener);

    // Starts one waiting upload when none is on the wire. First fails every
    // pending upload older than the retention period, which is then no
    // longer taken up.
    static void resumePendingUploads();
    // "<name> (<hl7id, else the patient uuid without "greenway-">) conversation.rtf",
    // each part only when known.
    static std::string conversationFileName(const UploadParams& params);
    // The uploads whose web upload is in progress in this process.
    static std::set<int> activeUploads();
    // What a session start does: uploads cut off while uploading become
    // network errors, nothing counts as on the wire, waiting ones resume.
    static void onSessionStarted();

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
    class Private;
    // Only the task itself ends its life.
    ~UploadToKivoStorTask();

    std::unique_ptr<Private> d;

    // Detail codes that say the file was encrypted with a key the archive
    // server no longer holds.
    static bool isStaleKeyDetail(int detailCode);
    static void forgetStaleArchiveKey(const MediaFileUpload& upload);
    // The file key wrapped for this user's public key, into the media file.
    static void takeOwnFileKey(MediaFile* mediaFile);
    // The ids of the uploads with an event of the type older than the limit.
    static std::vector<int> uploadsWithEventBefore(MediaFileUploadEvent::Type type, int64_t limit);
};

// Takes up the uploads when a session starts and when the application
// comes to the foreground. The session assembly holds one for its life.
class UploadToKivoStorTaskSessionListener : public AutomaticListenerRegistration<SessionListener, Session>
{
public:
    UploadToKivoStorTaskSessionListener() = default;
    void onSessionStarted() override;
    void onForegroundStatusChanged(bool foreground) override;
};

} // namespace kx
