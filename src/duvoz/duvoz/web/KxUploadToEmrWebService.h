#pragma once

#include "duvoz/duvoz/web/KxUploadToKivoStorWebService.h"

#include <string>

namespace kx::web {

// "/services/upload_to_emr": the archive upload with a patient's record in an
// electronic medical record system as its target.
class UploadToEmrWebService : public UploadToKivoStorWebService
{
public:
    // The patient an upload goes to, as the patient record names them.
    struct Patient
    {
        std::string uuid;
        std::string hl7Id;
        std::string displayName;
    };

    explicit UploadToEmrWebService(WebClient* webClient = nullptr) : UploadToKivoStorWebService(webClient) {}

    // Makes the params an EMR upload to the patient; nothing else changes.
    static void setEmrTarget(UploadParams* params, const Patient& patient);

    // The archive target, and always "type", "uuid", "hl7id" and "name".
    Json targetJson(const UploadParams& params) const override;
    std::string serverPath() const override;
    std::string uploadTypeString() const override;
    std::string uploadTargetKeyString() const override;
};

} // namespace kx::web
