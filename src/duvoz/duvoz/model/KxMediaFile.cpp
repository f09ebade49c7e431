/*
 * Converts media files, their uploads and upload events between server JSON, stored values and the
 * texts a user sees, and checks the copies a file has on disk. An upload wraps one media file: its
 * reader first fills that file, then sets the file's status and the share type from the upload's
 * type. The share type later decides when an upload is finished and how a target's success or
 * failure is worded. Status questions are answered from the value alone, while the file checks
 * look at the disk on each call.
 */
#include "duvoz/duvoz/model/KxMediaFile.h"

#include "duvoz/duvoz/crypto/KxMessageDigest.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/KxFilesystem.h"
#include "duvoz/duvoz/util/StringUtils.h"
#include "duvoz/duvoz/util/TimeUtil.h"

#include <algorithm>
#include <ctime>
#include <filesystem>

namespace kx {

namespace {

// Shared by files and upload events, so both show the date on one line and a 12-hour time on the
// next.
constexpr const char* uiTimeFormat = "%b %d, %Y\n%I:%M %p";
constexpr const char* jsonTimeFormat = "%Y-%m-%dT%H:%M:%S";

int64_t now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

// The server writes UTC times with a suffix; a time without one is local.
// A text that gives no time at all counts as missing: the file was added now,
// as far as this client can tell.
int64_t timestampFromJson(const std::string& text)
{
    if (text.empty())
        return now();
    // The format ends at the seconds, so the suffix is examined separately, and just to choose
    // between the UTC and the local reading.
    const bool utc = StringUtils::endsWith(text, " GMT") || StringUtils::endsWith(text, " UTC");
    const long seconds =
        utc ? TimeUtil::fromUtcString(text, jsonTimeFormat) : TimeUtil::fromString(text, jsonTimeFormat);
    // Zero is taken as the sign of an unreadable text, so a time of exactly the epoch also becomes
    // the current time.
    return seconds == 0 ? now() : static_cast<int64_t>(seconds);
}

// Keeps the number visible for a value outside its enum: 42 gives "Unknown (42)".
std::string unknownText(int32_t value)
{
    return "Unknown (" + std::to_string(value) + ")";
}

} // namespace

std::string MediaFile::timestampToUiText() const
{
    return TimeUtil::toString(static_cast<long>(timestamp), uiTimeFormat);
}

bool MediaFile::hasFile(const std::string& path)
{
    return !path.empty() && Filesystem::existsFile(path);
}

// Returns the first problem found, or an empty string when the copy is intact. The checks run from
// cheap to costly: existence, a recorded checksum, the size, and last a digest over the whole
// file. Both size and checksum must therefore describe the encrypted bytes, not the plain file.
std::string MediaFile::encryptedCopyProblem() const
{
    if (!hasFile(encryptedFilePath))
        return "the encrypted copy is not on the device";
    if (checksum.empty())
        return "nothing tells what the encrypted copy held";
    std::error_code error;
    const std::uintmax_t onDisk = std::filesystem::file_size(encryptedFilePath, error);
    // On failure file_size does not throw but returns the largest uintmax_t, so the error is
    // tested first and the message avoids printing that number as a size.
    if (error || onDisk != size)
        return "the encrypted copy changed on the device: it holds " +
               (error ? std::string("an unknown number of") : std::to_string(onDisk)) +
               " bytes, the encryption made " + std::to_string(size);
    std::string why;
    const std::string digest = MessageDigest::hexDigestOfFile("md5", encryptedFilePath, &why);
    if (digest.empty())
        return "the encrypted copy cannot be read: " + why;
    // Just the stored checksum is folded, so an upper-case one still matches; the comparison
    // relies on the computed digest being lower-case hex.
    if (digest != StringUtils::toLowerCase(checksum))
        return "the encrypted copy changed on the device: its bytes are not the ones the encryption made";
    return std::string();
}

// A path whose file has gone counts as unset, so the decrypted copy is tried next. The encrypted
// copy is not offered, and an empty result means there is nothing to view.
std::string MediaFile::filePathForView() const
{
    if (hasFile(filePath))
        return filePath;
    if (hasFile(decryptedFilePath))
        return decryptedFilePath;
    return std::string();
}

// Asks whether decryption can be tried. It does not look at the bytes; encryptedCopyProblem does
// that.
bool MediaFile::isCanDecrypt() const
{
    return !key.empty() && hasFile(encryptedFilePath);
}

// Prefers the entry made for the user's own public key and falls back to the first one when that
// key is unknown or unmatched. The result points into extraKeys: it is null when the list is
// empty, and it dangles once the list changes or the file is destroyed.
const MediaFile::ExtraKeyDescriptor* MediaFile::extraKeyToStore(const std::string& ownPublicKeyMd5) const
{
    if (extraKeys.empty())
        return nullptr;
    if (!ownPublicKeyMd5.empty()) {
        const auto own = std::find_if(extraKeys.begin(), extraKeys.end(), [&](const ExtraKeyDescriptor& k) {
            return k.publicKeyMd5 == ownPublicKeyMd5;
        });
        if (own != extraKeys.end())
            return &*own;
    }
    return &extraKeys.front();
}

MediaFile MediaFile::fromJson(const json::Fields& fields)
{
    MediaFile file;
    file.mime = fields.text("mime");
    file.encryptedKey = fields.text("encryptedKey");
    file.publicKeyMd5 = fields.text("publicKeyMd5");
    file.key = fields.text("key");
    file.fileName = fields.text("fileName");
    file.encryptionMethod = fields.text("encryptionMethod");
    file.checksum = fields.text("checksum");
    file.thumbnail = fields.text("thumbnail");
    file.url = fields.text("url");
    file.size = static_cast<uint64_t>(fields.integer("size", 0));
    file.timestamp = timestampFromJson(fields.text("timestamp"));
    // The three texts are passed by position, so swapping two of them would still compile and
    // would mix up the key and its owner.
    for (const json::Fields& item : fields.items("extraKeys"))
        file.extraKeys.push_back({item.text("encryptedKey"), item.text("kivoId"), item.text("publicKeyMd5")});
    return file;
}

MediaFile MediaFile::fromJson(const Json& object)
{
    return fromJson(json::Fields(object));
}

// The key member is not written, although fromJson reads one: a file written and read back has its
// encryptedKey but an empty key, and isCanDecrypt is then false. Empty optional texts are left
// out, which reads back the same as empty.
Json MediaFile::toJson() const
{
    Json object = Json::object();
    object["mime"] = mime;
    object["encryptedKey"] = encryptedKey;
    object["publicKeyMd5"] = publicKeyMd5;
    object["fileName"] = fileName;
    object["encryptionMethod"] = encryptionMethod;
    // Unsigned and 64 bits wide: a file of 2 GiB or more keeps its size.
    object["size"] = size;
    if (!checksum.empty())
        object["checksum"] = checksum;
    if (!thumbnail.empty())
        object["thumbnail"] = thumbnail;
    if (!url.empty())
        object["url"] = url;
    if (!extraKeys.empty()) {
        Json keys = Json::array();
        for (const ExtraKeyDescriptor& extra : extraKeys) {
            keys.push_back({{"encryptedKey", extra.encryptedKey},
                            {"kivoId", extra.kivoId},
                            {"publicKeyMd5", extra.publicKeyMd5}});
        }
        object["extraKeys"] = std::move(keys);
    }
    // Zero counts as unset and is left out. Reading such an object back gives the current time,
    // not zero.
    if (timestamp != 0)
        object["timestamp"] = TimeUtil::toUtcString(static_cast<long>(timestamp), jsonTimeFormat);
    return object;
}

// A status not listed here counts as not failed, so a new failure status must be added by hand.
// NetworkError is both failed and resumable.
bool MediaFileUpload::isFailed(OnClientStatus status)
{
    switch (status) {
    case OnClientStatus::NetworkError:
    case OnClientStatus::KivoStorServerError:
    case OnClientStatus::KivoStorError:
    case OnClientStatus::KivoStorFailed:
    case OnClientStatus::TargetFailed:
    case OnClientStatus::FileNotFound:
    case OnClientStatus::UploadRefused:
        return true;
    default:
        return false;
    }
}

// The one list behind isResumable, so a caller using the list and a caller testing a status agree.
// It is built on first use and lives until the program ends, so the reference may be kept.
const std::vector<MediaFileUpload::OnClientStatus>& MediaFileUpload::resumableStatuses()
{
    static const std::vector<OnClientStatus> statuses = {OnClientStatus::Pending,
                                                         OnClientStatus::NetworkError};
    return statuses;
}

bool MediaFileUpload::isResumable(OnClientStatus status)
{
    const auto& statuses = resumableStatuses();
    return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

// A KivoStor share is done once the file is stored there. For other share types, Unknown included,
// that is a step on the way and the target must have succeeded.
MediaFileUpload::OnClientStatus MediaFileUpload::finishedStatus(ShareType shareType)
{
    return shareType == ShareType::KivoStor ? OnClientStatus::UploadedToKivoStor
                                            : OnClientStatus::TargetSucceeded;
}

MediaFileUpload::OnClientStatus MediaFileUpload::kivoStorStatusCodeToUploadStatus(StatusForClient code)
{
    switch (code) {
    case StatusForClient::UploadedToKivoStor:
        return OnClientStatus::UploadedToKivoStor;
    case StatusForClient::TargetSucceeded:
        return OnClientStatus::TargetSucceeded;
    case StatusForClient::KivoStorFailed:
        return OnClientStatus::KivoStorFailed;
    case StatusForClient::TargetFailed:
        return OnClientStatus::TargetFailed;
    case StatusForClient::KivoStorServerError:
        return OnClientStatus::KivoStorServerError;
    }
    // Reached when the code was cast from a number that matches no enumerator; such an upload
    // reads Unknown.
    KXLOG_PRINTF(6, "Unexpected KivoStorStatusCode: %d", static_cast<int>(code));
    return OnClientStatus::Unknown;
}

// Display text, not the server's word: "kivoSTOR" here differs in case from the "kivoStor" that
// fromJson matches, so it cannot be read back.
const char* MediaFileUpload::shareTypeToString(ShareType shareType)
{
    switch (shareType) {
    case ShareType::KivoStor:
        return "kivoSTOR";
    case ShareType::Emr:
        return "EMR";
    case ShareType::Fax:
        return "FAX";
    case ShareType::Unknown:
        break;
    }
    return "Unknown";
}

// The share type matters just for the two target outcomes: TargetFailed reads "Fax Failed" for a
// fax, but "Third party failure" for KivoStor or Unknown.
std::string MediaFileUpload::statusToUiText(OnClientStatus status, ShareType shareType)
{
    switch (status) {
    case OnClientStatus::Unknown:
        return "Unknown";
    case OnClientStatus::Pending:
        return "Pending";
    case OnClientStatus::Uploading:
        return "Uploading";
    case OnClientStatus::NetworkError:
        return "Uploading Failed (Network Error)";
    case OnClientStatus::UploadedToCloud:
        return "Uploaded to Kivo Cloud";
    case OnClientStatus::UploadedToKivoStor:
        return "Uploaded to KivoSTOR";
    case OnClientStatus::KivoStorServerError:
    case OnClientStatus::KivoStorError:
    case OnClientStatus::KivoStorFailed:
        return "Uploading Failed (KivoSTOR Error)";
    case OnClientStatus::TargetSucceeded:
        if (shareType == ShareType::Emr)
            return "Uploaded to EMR";
        if (shareType == ShareType::Fax)
            return "Fax Sent";
        return "Uploaded to third party system";
    case OnClientStatus::TargetFailed:
        if (shareType == ShareType::Emr)
            return "Uploading Failed (EMR Error)";
        if (shareType == ShareType::Fax)
            return "Fax Failed";
        return "Third party failure";
    case OnClientStatus::FileNotFound:
        return "Uploading Failed (File Not Found)";
    case OnClientStatus::UploadRefused:
        return "Uploading Failed (Refused by Kivo Cloud)";
    }
    return unknownText(static_cast<int32_t>(status));
}

MediaFileUpload MediaFileUpload::fromJson(const json::Fields& fields)
{
    MediaFileUpload upload;
    upload.uploadUuid = fields.text("upload_uuid");
    // Just the first listed file is used. With none, the file gets the current time, as
    // MediaFile::fromJson does for a missing timestamp. This must come before the type branches,
    // because assigning the file afterwards would wipe the status they set.
    const std::vector<json::Fields> files = fields.items("media_files");
    if (files.empty())
        upload.mediaFile.timestamp = now();
    else
        upload.mediaFile = MediaFile::fromJson(files.front());

    const std::string type = fields.text("upload_type");
    // Stays null for an unsupported type, so no target is read and the share type keeps its
    // default. EMR has its own member; the other two types share "upload_target".
    const char* targetKey = nullptr;
    if (type == "kivoStor") {
        targetKey = "upload_target";
        upload.shareType = ShareType::KivoStor;
        upload.mediaFile.status = MediaFile::KivoStorUploadFile;
    } else if (type == "EMR") {
        targetKey = "emr_target";
        upload.shareType = ShareType::Emr;
        upload.mediaFile.status = MediaFile::EmrUploadFile;
    } else if (type == "FAX") {
        targetKey = "upload_target";
        upload.shareType = ShareType::Fax;
        upload.mediaFile.status = MediaFile::FaxFile;
    } else {
        KXLOG_PRINTF(6, "Unsupported upload_type: '%s'", type.c_str());
    }
    if (targetKey && fields.has(targetKey)) {
        const json::Fields target = fields.inner(targetKey);
        // Keeps the whole target as text, so members not picked out here are still available
        // later. It is written anew from the parsed value, so spacing may differ from what was
        // received.
        upload.rawUploadTargetJson = json::dump(json::member(fields.json(), targetKey));
        upload.kivoStorKivoId = target.text("kivostor_kivo_id");
    }
    return upload;
}

MediaFileUpload MediaFileUpload::fromJson(const Json& object)
{
    return fromJson(json::Fields(object));
}

std::string MediaFileUploadEvent::timestampToUiText() const
{
    return TimeUtil::toString(static_cast<long>(timestamp), uiTimeFormat);
}

// Words the steps of an upload's history, apart from the current state that statusToUiText
// describes: a failed fax is "Fax sending failed" here and "Fax Failed" there.
std::string MediaFileUploadEvent::typeToString(Type type, MediaFileUpload::ShareType shareType)
{
    using ShareType = MediaFileUpload::ShareType;
    switch (type) {
    case Type::None:
        return "None (bug in code)";
    case Type::Created:
        return "Created";
    case Type::Synced:
        return "Synced";
    case Type::StartedUploading:
        return "Started Uploading";
    case Type::CloudFailed:
        return "Failed (Kivo Cloud)";
    case Type::UploadedToCloud:
        return "Uploaded to Kivo Cloud";
    case Type::KivoStorFailed:
        return "Failed (KivoSTOR)";
    case Type::UploadedToKivoStor:
        return "Uploaded to KivoSTOR";
    case Type::TargetFailed:
        if (shareType == ShareType::Emr)
            return "EMR upload failed";
        if (shareType == ShareType::Fax)
            return "Fax sending failed";
        return "Third party failure";
    case Type::TargetSucceeded:
        if (shareType == ShareType::Emr)
            return "EMR upload succeeded";
        if (shareType == ShareType::Fax)
            return "Fax sent";
        return "Third party success";
    }
    return unknownText(static_cast<int32_t>(type));
}

} // namespace kx
