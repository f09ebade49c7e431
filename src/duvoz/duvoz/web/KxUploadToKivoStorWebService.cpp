/*
 * Builds upload requests, sends them with their file, and reads stored ones back into params. On
 * the way out, uploadFile checks the params' type, has requestJson assemble the JSON through the
 * virtual methods, adds the media file and posts everything through the web client. On the way
 * back, fromJson picks the target's key and share type from "upload_type", and parseUploadTarget
 * fills in the matching fields. The keys and type names written and read must therefore stay in
 * step.
 */
#include "duvoz/duvoz/web/KxUploadToKivoStorWebService.h"

#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/util/KxDevice.h"

namespace kx::web {

namespace {

// A JSON text, or why it is not one.
bool parseText(const std::string& text, Json* value, std::string* error)
{
    // A failed parse throws before the assignment, so the caller's value stays as it was and only
    // the error text is set.
    try {
        *value = Json::parse(text);
        return true;
    } catch (const Json::exception& e) {
        *error = e.what();
        return false;
    }
}

} // namespace

UploadToKivoStorWebService::UploadParams::UploadedBy
UploadToKivoStorWebService::UploadParams::UploadedBy::fromJson(const Json& json)
{
    UploadedBy uploadedBy;
    uploadedBy.userName = json::stringValue(json, "user_name");
    uploadedBy.kivoId = json::stringValue(json, "kivo_id");
    uploadedBy.userEmail = json::stringValue(json, "user_email");
    uploadedBy.userAgent = json::stringValue(json, "user_agent");
    return uploadedBy;
}

UploadToKivoStorWebService::UploadParams::UploadedBy
UploadToKivoStorWebService::UploadParams::UploadedBy::fromJsonString(const std::string& text)
{
    Json value;
    std::string error;
    if (!parseText(text, &value, &error)) {
        KXLOG_PRINTF(5, "Cannot parse UploadedBy from JSON: %s", error.c_str());
        return UploadedBy();
    }
    return fromJson(value);
}

void UploadToKivoStorWebService::UploadParams::parseUploadTarget(const Json& target, ShareType shareType)
{
    // Only the fields particular to a share type depend on it; an archive target has none, so
    // ArchiveShare needs no branch.
    if (shareType == EmrShare) {
        patientName = json::stringValue(target, "name");
        patientHl7Id = json::stringValue(target, "hl7id");
        patientUuid = json::stringValue(target, "uuid");
        emrTargetType = json::stringValue(target, "type");
    } else if (shareType == FaxShare) {
        faxNumber = json::stringValue(target, "number");
        voiceNumber = json::stringValue(target, "voice_number");
        organization = json::stringValue(target, "organization");
        contactName = json::stringValue(target, "contact_name");
        subject = json::stringValue(target, "subject");
        body = json::stringValue(target, "body");
    }
    // Shared by all three share types, since the EMR target is built on top of the archive one.
    kivoStorKivoId = json::stringValue(target, "kivostor_kivo_id");
    deviceUuid = json::stringValue(target, "device_uuid");
    // Tags are added to those already in the set: duplicates collapse, and entries that are not
    // strings are skipped.
    for (const Json& tag : json::arrayItems(json::member(target, "tags"))) {
        if (tag.is_string())
            tags.insert(tag.get<std::string>());
    }
}

void UploadToKivoStorWebService::UploadParams::parseUploadTarget(const std::string& target,
                                                                 ShareType shareType)
{
    Json value;
    std::string error;
    if (!parseText(target, &value, &error)) {
        KXLOG_PRINTF(5, "Cannot parse upload target from JSON: %s", error.c_str());
        return;
    }
    parseUploadTarget(value, shareType);
}

UploadToKivoStorWebService::UploadParams
UploadToKivoStorWebService::UploadParams::fromJson(const Json& request)
{
    UploadParams params;
    params.uploadUuid = json::stringValue(request, "upload_uuid");
    params.uploadType = json::stringValue(request, "upload_type");
    // The type decides where the target is looked up: an EMR request keeps it under "emr_target",
    // the other two under "upload_target". These literals mirror uploadTypeString and
    // uploadTargetKeyString of the services.
    if (params.uploadType == "kivoStor") {
        params.parseUploadTarget(json::member(request, "upload_target"), ArchiveShare);
    } else if (params.uploadType == "EMR") {
        params.parseUploadTarget(json::member(request, "emr_target"), EmrShare);
    } else if (params.uploadType == "FAX") {
        params.parseUploadTarget(json::member(request, "upload_target"), FaxShare);
    } else {
        // The params keep just the upload's UUID and the unknown type. As that type is not empty
        // and matches no service here, uploadFile will refuse them.
        KXLOG_PRINTF(6, "Unexpected 'upload_type': %s", params.uploadType.c_str());
    }
    return params;
}

UploadToKivoStorWebService::UploadParams
UploadToKivoStorWebService::UploadParams::fromJsonString(const std::string& text)
{
    Json value;
    std::string error;
    if (!parseText(text, &value, &error)) {
        KXLOG_PRINTF(5, "Cannot parse UploadParams from JSON: %s", error.c_str());
        return UploadParams();
    }
    return fromJson(value);
}

UploadToKivoStorWebService::~UploadToKivoStorWebService() = default;

Json UploadToKivoStorWebService::targetJson(const UploadParams& params) const
{
    // The archive id is written even when empty, the device and the tags only when set. With id
    // "k1", no device and the tags "b" and "a", the result is {"kivostor_kivo_id": "k1", "tags":
    // ["a", "b"]}, as the set keeps its tags sorted.
    Json target{{"kivostor_kivo_id", params.kivoStorKivoId}};
    if (!params.deviceUuid.empty())
        target["device_uuid"] = params.deviceUuid;
    if (!params.tags.empty())
        target["tags"] = Json(params.tags);
    return target;
}

std::string UploadToKivoStorWebService::serverPath() const
{
    return "/services/upload_to_kivostor";
}

std::string UploadToKivoStorWebService::uploadTypeString() const
{
    return "kivoStor";
}

std::string UploadToKivoStorWebService::uploadTargetKeyString() const
{
    return "upload_target";
}

Json UploadToKivoStorWebService::requestJson(const UploadParams& params) const
{
    // Read from the session at the moment the request is built, so an upload sent again names the
    // user of that moment, not the one in the stored request.
    const UserProfile profile = Session::instance()->profile();
    // The key, target and type come from virtual calls, which is how a subclass changes the
    // request without overriding this method.
    return Json{
        {uploadTargetKeyString(), targetJson(params)},
        {"upload_type", uploadTypeString()},
        {"upload_uuid", params.uploadUuid},
        {"uploaded_by", Json{{"kivo_id", profile.kivoId},
                             {"user_name", profile.displayName},
                             {"user_email", profile.email},
                             {"user_agent", Device::name()}}},
    };
}

void UploadToKivoStorWebService::uploadFile(const UploadParams& params, const UploadFile& file,
                                            Callback callback, WebClient::IsCancelled isCancelled)
{
    // Params read back from a request of another kind would go out without
    // the target they were stored with.
    if (!params.uploadType.empty() && params.uploadType != uploadTypeString()) {
        KXLOG_ERROR("Not uploading {}: upload type '{}' is not '{}'", params.uploadUuid, params.uploadType,
                    uploadTypeString());
        // This callback runs before uploadFile returns, unlike one that waits for a reply, so
        // callers must be ready for both. A cancelled upload ends silently. The callback itself is
        // not tested and must be set.
        if (!WebClient::isCancelled(isCancelled))
            callback(KivoWebError::applicationError("unexpected upload type '" + params.uploadType + "'"));
        return;
    }
    Json request = requestJson(params);
    // Each request carries one file, yet "media_files" is an array, here with a single element.
    request["media_files"] = Json::array({file.json});
    if (!m_webClient) {
        if (!WebClient::isCancelled(isCancelled))
            callback(KivoWebError::applicationError("no web client for " + serverPath()));
        return;
    }
    // The JSON names the file and its target, while the bytes come from the encrypted local file.
    // The web client takes over both the callback and the cancel test.
    m_webClient->postMultipartRequest(
        WebClient::FileServer, serverPath(), request, file.mimeType, file.fileName, file.encryptedFilePath,
        [callback = std::move(callback)](const KivoWebError& error, const Json&) { callback(error); },
        std::move(isCancelled));
}

void UploadToKivoStorWebService::uploadFile(const UploadParams& params, const UploadFile& file,
                                            RequestListener* listener)
{
    // The listener is held through a ListenerRef and looked up again when the outcome arrives, so
    // its lifetime need not span the request. The empty cancel test counts as not cancelled.
    uploadFile(
        params, file,
        [target = ListenerRef<RequestListener>(listener)](const KivoWebError& error) {
            if (RequestListener* heard = target.get())
                heard->onResult(std::make_unique<KivoWebError>(error));
        },
        WebClient::IsCancelled());
}

} // namespace kx::web
