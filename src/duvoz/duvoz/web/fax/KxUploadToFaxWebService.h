#pragma once

#include "duvoz/duvoz/web/KxUploadToKivoStorWebService.h"

#include <string>

namespace kx::web {

// A file sent as a fax: the archive upload, to the same operation on the file
// server, declaring "FAX" and carrying the fax line as its target.
class UploadToFaxWebService : public UploadToKivoStorWebService
{
public:
    explicit UploadToFaxWebService(WebClient* webClient = nullptr) : UploadToKivoStorWebService(webClient) {}

    // The archive target, "number" always (even empty), and "voice_number",
    // "organization", "contact_name", "subject" and "body" when set.
    Json targetJson(const UploadParams& params) const override;
    std::string serverPath() const override;
    std::string uploadTypeString() const override;
    std::string uploadTargetKeyString() const override;
};

} // namespace kx::web
