/*
 * Turns the archive upload into one aimed at a patient's record. The inherited upload code builds
 * and sends the request, and calls these overrides for the path, the type, the target's key and
 * the target itself.
 */
#include "duvoz/duvoz/web/KxUploadToEmrWebService.h"

namespace kx::web {

void UploadToEmrWebService::setEmrTarget(UploadParams* params, const Patient& patient)
{
    params->emrTargetType = "patient";
    params->patientHl7Id = patient.hl7Id;
    params->patientUuid = patient.uuid;
    params->patientName = patient.displayName;
}

Json UploadToEmrWebService::targetJson(const UploadParams& params) const
{
    Json target = UploadToKivoStorWebService::targetJson(params);
    target["type"] = params.emrTargetType;
    target["uuid"] = params.patientUuid;
    target["hl7id"] = params.patientHl7Id;
    target["name"] = params.patientName;
    return target;
}

std::string UploadToEmrWebService::serverPath() const
{
    return "/services/upload_to_emr";
}

std::string UploadToEmrWebService::uploadTypeString() const
{
    // Must stay equal to the text UploadParams::fromJson tests for, or stored EMR requests lose
    // their target when read back.
    return "EMR";
}

std::string UploadToEmrWebService::uploadTargetKeyString() const
{
    return "emr_target";
}

} // namespace kx::web
