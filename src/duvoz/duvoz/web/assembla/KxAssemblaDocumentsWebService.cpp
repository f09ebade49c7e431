/*
 * Lists the documents of the tracker's space and uploads one as a multipart form. Both requests
 * build their URL in a static function, go out through AssemblaBaseWebService, and end in a static
 * handler that turns the JSON into records for the callback. The lambdas own the callback and
 * capture nothing of the service, so the service object need not outlive the request.
 */
#include "duvoz/duvoz/web/assembla/KxAssemblaDocumentsWebService.h"

#include "duvoz/duvoz/model/assembla/KxAssemblaConfig.h"
#include "duvoz/duvoz/web/assembla/KxAssemblaBaseWebService.h"

namespace kx::web {

namespace {

std::string documentsUrl()
{
    return AssemblaConfig::baseUrlWithNamespace() + "/documents.json";
}

// A plain form field: the empty third argument is where the document part passes its file name.
WebClient::MultipartFormData textPart(const std::string& name, const std::string& text)
{
    return WebClient::MultipartFormData(name, text, std::string());
}

} // namespace

void AssemblaDocumentsWebService::list(const ListParams& params, DocumentsCallback callback,
                                       WebClient::IsCancelled isCancelled)
{
    AssemblaBaseWebService::send(m_webClient, WebClient::Get, listUrl(params), Json(),
                                 [callback = std::move(callback)](const KivoWebError& error, const Json& data) {
                                     handleDocumentsResponse(error, data, callback);
                                 },
                                 std::move(isCancelled));
}

void AssemblaDocumentsWebService::create(const AssemblaDocument& document, DocumentCallback callback,
                                         const std::string& folderName, WebClient::IsCancelled isCancelled)
{
    AssemblaBaseWebService::sendMultipart(
        m_webClient, uploadUrl(), uploadParts(document, folderName),
        [callback = std::move(callback)](const KivoWebError& error, const Json& data) {
            handleResponse(error, data, callback);
        },
        std::move(isCancelled));
}

std::string AssemblaDocumentsWebService::listUrl(const ListParams& params)
{
    // Page 2 with 50 per page ends in "/documents.json?page=2&per_page=50"; with neither set the
    // URL ends at ".json".
    return documentsUrl() +
           AssemblaBaseWebService::query({{"page", params.page}, {"per_page", params.perPage}});
}

std::string AssemblaDocumentsWebService::uploadUrl()
{
    const std::string origin = AssemblaConfig::uploadBaseUrl();
    // Without an upload host there is no origin to put in, so the empty text stands for "no URL"
    // and withOrigin is not reached.
    if (origin.empty())
        return std::string();
    return AssemblaConfig::withOrigin(documentsUrl(), origin);
}

std::vector<WebClient::MultipartFormData> AssemblaDocumentsWebService::uploadParts(const AssemblaDocument& document,
                                                                                   const std::string& folderName)
{
    std::vector<WebClient::MultipartFormData> parts;
    const std::string type = AssemblaDocument::toString(document.attachableType);
    // What it is attached to means nothing without the kind of thing it is.
    if (!type.empty()) {
        parts.push_back(textPart("document[attachable_type]", type));
        // The guid and the id are tested separately, so a document that has both sends both.
        if (!document.attachableGuid.empty())
            parts.push_back(textPart("document[attachable_guid]", document.attachableGuid));
        if (document.attachableId != 0)
            parts.push_back(textPart("document[attachable_id]", std::to_string(document.attachableId)));
    }
    // Either source is enough for a file part. With neither, the form still carries the other
    // fields that are set.
    if (!document.file.empty() || !document.filePath.empty()) {
        WebClient::MultipartFormData file("document[file]", document.file, document.fileName);
        // The bytes in memory win; the path is streamed only without them.
        if (document.file.empty())
            file.filePath = document.filePath;
        parts.push_back(std::move(file));
    }
    // The name travels twice when there is a file: with the file part above and as a field of its
    // own.
    if (!document.fileName.empty())
        parts.push_back(textPart("document[filename]", document.fileName));
    if (!document.name.empty())
        parts.push_back(textPart("document[name]", document.name));
    if (!document.description.empty())
        parts.push_back(textPart("document[description]", document.description));
    // Zero counts as unset here, as it does for the attachable id, so position 0 is not sent while
    // 3 goes as "3".
    if (document.position != 0)
        parts.push_back(textPart("document[position]", std::to_string(document.position)));
    if (!folderName.empty())
        parts.push_back(textPart("folder_name", folderName));
    return parts;
}

void AssemblaDocumentsWebService::handleDocumentsResponse(const KivoWebError& error, const Json& data,
                                                          const DocumentsCallback& callback)
{
    // With no callback the reply is not even parsed. Otherwise the callback hears failures too,
    // with an empty list beside the error.
    if (callback)
        callback(error, AssemblaBaseWebService::readList<AssemblaDocument>(error, data));
}

void AssemblaDocumentsWebService::handleResponse(const KivoWebError& error, const Json& data,
                                                 const DocumentCallback& callback)
{
    if (callback)
        callback(error, AssemblaBaseWebService::readOne<AssemblaDocument>(error, data));
}

} // namespace kx::web
