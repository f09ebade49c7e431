#pragma once

#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <functional>
#include <set>
#include <string>

namespace kx::web {

// "/services/upload_to_kivostor": a file, encrypted for the archive server
// beforehand, posted to the file server in one multipart request with the
// JSON that says where it goes. Subclasses send the same request to other
// targets (UploadToEmrWebService); each says its path, its upload type, the
// member its target goes in and the target itself.
class UploadToKivoStorWebService : public BaseWebService
{
public:
    // What kind of target a stored upload has.
    enum ShareType : int { ArchiveShare = 1, EmrShare = 2, FaxShare = 3 };

    // Where an upload goes. Its target part (targetJson) is stored with the
    // upload and read back by parseUploadTarget when it is sent again.
    struct UploadParams
    {
        // Who uploaded, as the request's "uploaded_by" names them.
        struct UploadedBy
        {
            std::string userName;
            std::string kivoId;
            std::string userEmail;
            std::string userAgent;

            static UploadedBy fromJson(const Json& json);
            // A default record, and one error line, for a text that is not JSON.
            static UploadedBy fromJsonString(const std::string& text);
        };

        std::string uploadUuid;
        std::string kivoStorKivoId;
        std::string deviceUuid;
        std::set<std::string> tags;
        std::string emrTargetType; // "patient" once a patient is set
        std::string patientUuid;
        std::string patientHl7Id;
        std::string patientName;
        std::string faxNumber;
        std::string voiceNumber;
        std::string organization;
        std::string contactName;
        std::string subject;
        std::string body;
        // The "upload_type" of the stored request these params were read
        // from; empty for params made here. A service refuses params of
        // another type, so a request read back never goes out without its
        // target.
        std::string uploadType;

        bool isEmrUpload() const { return !emrTargetType.empty(); }
        bool isFaxUpload() const { return !faxNumber.empty(); }

        // Adds what a stored target holds; the fields of other share types
        // stay as they are. A text that is not JSON changes nothing and
        // logs one error line.
        void parseUploadTarget(const Json& target, ShareType shareType);
        void parseUploadTarget(const std::string& target, ShareType shareType);

        // From a whole request as requestJson writes it.
        static UploadParams fromJson(const Json& request);
        // Default params, and one error line, for a text that is not JSON.
        static UploadParams fromJsonString(const std::string& text);
    };

    // The file to upload, as the media file that holds it describes it.
    struct UploadFile
    {
        std::string mimeType;
        std::string fileName;
        std::string encryptedFilePath; // the local file that is sent
        Json json;                     // the media file's JSON, for "media_files"
    };

    using Callback = std::function<void(const KivoWebError& error)>;

    explicit UploadToKivoStorWebService(WebClient* webClient = nullptr) : BaseWebService(webClient) {}
    ~UploadToKivoStorWebService() override;

    virtual Json targetJson(const UploadParams& params) const;
    virtual std::string serverPath() const;
    virtual std::string uploadTypeString() const;
    virtual std::string uploadTargetKeyString() const;

    // The request's JSON without "media_files".
    Json requestJson(const UploadParams& params) const;

    // The callback hears the request's error value; the reply is not read.
    void uploadFile(const UploadParams& params, const UploadFile& file, Callback callback,
                    WebClient::IsCancelled isCancelled);
    // The listener must not be null; one destroyed before the reply hears nothing.
    void uploadFile(const UploadParams& params, const UploadFile& file, RequestListener* listener);
};

} // namespace kx::web
