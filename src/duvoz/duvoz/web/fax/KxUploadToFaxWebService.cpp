/*
 * Describes a fax to the archive's upload service: the base class supplies the operation and the
 * basic target, and this class adds the fax's recipient and texts, its upload type and its target
 * key.
 */
#include "duvoz/duvoz/web/fax/KxUploadToFaxWebService.h"

namespace kx::web {

Json UploadToFaxWebService::targetJson(const UploadParams& params) const
{
    // The base target comes first, so a key set below replaces one of the same name.
    Json target = UploadToKivoStorWebService::targetJson(params);
    // Written even when empty, unlike the optional texts.
    target["number"] = params.faxNumber;
    const auto setNotEmpty = [&target](const char* key, const std::string& value) {
        if (!value.empty())
            target[key] = value;
    };
    setNotEmpty("voice_number", params.voiceNumber);
    setNotEmpty("organization", params.organization);
    setNotEmpty("contact_name", params.contactName);
    setNotEmpty("subject", params.subject);
    setNotEmpty("body", params.body);
    return target;
}

std::string UploadToFaxWebService::serverPath() const
{
    // The archive's own operation: the service tells a fax by its upload type.
    return UploadToKivoStorWebService::serverPath();
}

std::string UploadToFaxWebService::uploadTypeString() const
{
    return "FAX";
}

std::string UploadToFaxWebService::uploadTargetKeyString() const
{
    return "upload_target";
}

} // namespace kx::web
