#pragma once

namespace kivo::test {

class OperationRegistry;

// "upload_to_kivostor" and "upload_to_emr": a multipart upload of a part
// "json" (the envelope: upload_uuid, upload_type, the target, media_files)
// and a part "uploaded_file", answered with the upload's uuid. The archive
// operation takes "kivoStor" and "FAX", whose target names the fax "number".
// Tests read what arrived from the recorded requests.
void registerUploadOperations(OperationRegistry& registry);

} // namespace kivo::test
