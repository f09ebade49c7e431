#pragma once

#include "duvoz/duvoz/model/assembla/KxAssemblaDocument.h"
#include "duvoz/duvoz/web/KxBaseWebService.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kx::web {

// The documents of the tracker's space: a list page, and the upload of one
// document as a multipart form, which is how the support logs reach a
// ticket. Uploads go to the tracker's large-file host
// (AssemblaConfig::uploadBaseUrl) under the same path as the documents URL.
class AssemblaDocumentsWebService : public BaseWebService
{
public:
    struct ListParams
    {
        std::optional<int> page;
        std::optional<int> perPage;
    };

    using DocumentsCallback =
        std::function<void(const KivoWebError& error, const std::vector<AssemblaDocument>& documents)>;
    using DocumentCallback = std::function<void(const KivoWebError& error, const AssemblaDocument& document)>;

    explicit AssemblaDocumentsWebService(WebClient* webClient = nullptr) : BaseWebService(webClient) {}

    void list(const ListParams& params, DocumentsCallback callback,
              WebClient::IsCancelled isCancelled = WebClient::IsCancelled());
    // An empty folder name means none. A file named by filePath that cannot
    // be read fails the upload and sends nothing (the web client refuses it);
    // it must stay in place until the callback has run.
    void create(const AssemblaDocument& document, DocumentCallback callback,
                const std::string& folderName = std::string(),
                WebClient::IsCancelled isCancelled = WebClient::IsCancelled());

    // The space's "/documents.json", with "page" and "per_page" when present.
    static std::string listUrl(const ListParams& params);
    // The documents URL's path on the large-file host; empty while either is
    // not configured.
    static std::string uploadUrl();
    // The form's parts, each only when its value is set, in the tracker's order.
    static std::vector<WebClient::MultipartFormData> uploadParts(const AssemblaDocument& document,
                                                                 const std::string& folderName);

    static void handleDocumentsResponse(const KivoWebError& error, const Json& data,
                                        const DocumentsCallback& callback);
    static void handleResponse(const KivoWebError& error, const Json& data, const DocumentCallback& callback);
};

} // namespace kx::web
