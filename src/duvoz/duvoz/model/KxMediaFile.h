#pragma once

#include "duvoz/duvoz/util/KxJson.h"
#include "duvoz/duvoz/util/KxJsonFields.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// One file of the queue the user sends to an archive server, an EMR or a fax
// line: its metadata, the key material of its encrypted copy, its local
// copies and the archive mark. A row of kx_media_file.
struct MediaFile
{
    // The media browser's categories; each picks a set of MIME patterns.
    enum class MediaType : int32_t { None = 0, Document = 1, All = 2, Image = 3, Audio = 4, Video = 5 };

    // Values of `status`. The browser's "archived" filter is status 1; the
    // others say which kind of upload the file belongs to.
    static constexpr int32_t NotArchived = 0;
    static constexpr int32_t Archived = 1;
    static constexpr int32_t KivoStorUploadFile = 3;
    static constexpr int32_t EmrUploadFile = 4;
    static constexpr int32_t FaxFile = 5;

    // A further copy of the file key, wrapped for one key holder.
    struct ExtraKeyDescriptor
    {
        std::string encryptedKey;
        std::string kivoId;
        std::string publicKeyMd5;

        bool operator==(const ExtraKeyDescriptor& other) const
        {
            return encryptedKey == other.encryptedKey && kivoId == other.kivoId &&
                   publicKeyMd5 == other.publicKeyMd5;
        }
    };

    int32_t id = 0; // 0 until stored
    std::string mime;
    // The file key in its text form; empty when only wrapped copies are known.
    std::string key;
    std::string fileName;
    uint64_t size = 0; // bytes
    std::string checksum;
    std::string thumbnail;
    std::string url; // where the encrypted file can be downloaded
    std::string encryptedFilePath;
    std::string decryptedFilePath;
    // The plain source file this record was made from; never stored.
    std::string filePath;
    int32_t status = NotArchived;
    int64_t timestamp = 0; // seconds since 1970 UTC; 0 is "not set"
    std::string encryptionMethod;
    std::string encryptedKey; // the file key wrapped for one key holder
    std::string publicKeyMd5; // of that holder's public key
    std::vector<ExtraKeyDescriptor> extraKeys;

    bool isEmpty() const { return fileName.empty(); }
    // Whether a copy is there: a regular file at the path. A folder or
    // anything else in its place counts as the file gone.
    static bool hasFile(const std::string& path);
    // Why the encrypted copy is not what the encryption made, empty when it
    // is: it must be there with the size and MD5 the row keeps (what the
    // encryption wrote, and what the archive server is told).
    std::string encryptedCopyProblem() const;
    // Local time as "Mar 01, 2020\n02:05 PM"; empty when not set.
    std::string timestampToUiText() const;
    // The plain source file, else the decrypted copy, whichever exists first;
    // empty when neither does.
    std::string filePathForView() const;
    bool isCanView() const { return !filePathForView().empty(); }
    bool isCanDecrypt() const;
    bool hasKeyToDecrypt() const { return !key.empty(); }
    bool isCanDownload() const { return !url.empty(); }

    // The extra key a row keeps (a row has room for one): the copy wrapped for
    // the key whose MD5 is given, else the first; null without extra keys.
    const ExtraKeyDescriptor* extraKeyToStore(const std::string& ownPublicKeyMd5) const;

    // The media file object of the archive server's JSON. Every member is
    // optional: a missing one reads as empty or 0, a missing or unreadable
    // "timestamp" as now. A mistyped one reads as empty too and is noted in
    // the fields' list, for the caller to refuse the whole object. A
    // timestamp ending in " GMT" or " UTC" is UTC, any other local time.
    static MediaFile fromJson(const json::Fields& fields);
    static MediaFile fromJson(const Json& json);
    // The same object; the plain key, the id, the local paths and the status
    // are never written, the timestamp is written in UTC with " GMT".
    Json toJson() const;
};

// One upload of one media file to one destination. A row of
// kx_media_file_upload; the row refers to its media file by id.
struct MediaFileUpload
{
    enum class ShareType : int32_t { Unknown = 0, KivoStor = 1, Emr = 2, Fax = 3 };

    // The client-side state of an upload. Stored rows may hold numbers this
    // list does not name; they show as "Unknown (n)".
    enum class OnClientStatus : int32_t {
        Unknown = 0,
        Pending = 1,
        Uploading = 2,
        NetworkError = 3,
        UploadedToCloud = 4, // on the file server; the archive server's verdict awaited
        UploadedToKivoStor = 5,
        KivoStorServerError = 6,
        KivoStorError = 7,
        KivoStorFailed = 8,
        TargetSucceeded = 9,
        TargetFailed = 10,
        FileNotFound = 11,
        // The file server refused the upload itself (a 4xx answer other than
        // a timeout, a rate limit or an expired login): sending the same
        // request again gets the same answer, so it is not taken up again by
        // itself; the user may retry it.
        UploadRefused = 12,
    };

    // The archive server's verdict codes in its upload-status notification.
    enum class StatusForClient : int32_t {
        UploadedToKivoStor = 200,
        TargetSucceeded = 201,
        KivoStorFailed = 400,
        TargetFailed = 401,
        KivoStorServerError = 500,
    };

    int32_t id = 0;             // 0 until stored
    std::string uploadUuid;     // shared with the server
    std::string kivoStorKivoId; // the archive server that receives it
    ShareType shareType = ShareType::Unknown;
    MediaFile mediaFile;
    // The destination object as compact JSON.
    std::string rawUploadTargetJson;
    OnClientStatus status = OnClientStatus::Unknown;
    std::string statusMessage;

    bool isEmpty() const { return uploadUuid.empty(); }
    bool isUploaded() const { return status == OnClientStatus::UploadedToKivoStor; }
    bool isFailed() const { return isFailed(status); }
    bool canRetry() const { return isFailed(status); }

    static bool isFailed(OnClientStatus status);
    // Taken up again when a session starts: waiting, or cut off by the
    // network (or another failure that may pass).
    static bool isResumable(OnClientStatus status);
    static const std::vector<OnClientStatus>& resumableStatuses();
    // The status that counts as done for the destination: the archive
    // server's receipt for an archive upload, the target's success otherwise.
    static OnClientStatus finishedStatus(ShareType shareType);

    // 0 (Unknown) for a code the server is not known to send, with a log line.
    static OnClientStatus kivoStorStatusCodeToUploadStatus(StatusForClient code);
    static const char* shareTypeToString(ShareType shareType);
    static std::string statusToUiText(OnClientStatus status, ShareType shareType);
    std::string statusToUiText() const { return statusToUiText(status, shareType); }

    // The upload part of the archive server's upload-status notification. The
    // status is left to the caller, who maps the notification's own code.
    // Mistyped members are noted in the fields' list, as for the media file.
    static MediaFileUpload fromJson(const json::Fields& fields);
    static MediaFileUpload fromJson(const Json& json);
};

// One step in the history of an upload. A row of kx_media_file_upload_event.
struct MediaFileUploadEvent
{
    enum class Type : int32_t {
        None = -1,
        Created = 0,
        Synced = 1,
        StartedUploading = 2,
        CloudFailed = 3,
        UploadedToCloud = 4,
        KivoStorFailed = 5,
        UploadedToKivoStor = 6,
        TargetFailed = 7,
        TargetSucceeded = 8,
    };

    int32_t id = 0; // 0 until stored
    int32_t uploadId = 0;
    Type type = Type::None;
    int64_t timestamp = 0; // seconds since 1970 UTC
    std::string message;

    bool isEmpty() const { return id == 0; }
    std::string timestampToUiText() const;
    static std::string typeToString(Type type, MediaFileUpload::ShareType shareType);
    // The event does not know its upload's destination: the texts for
    // "other destinations" apply.
    std::string typeToString() const { return typeToString(type, MediaFileUpload::ShareType::Unknown); }
};

} // namespace kx
