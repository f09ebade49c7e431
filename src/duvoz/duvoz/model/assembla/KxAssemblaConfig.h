#pragma once

#include "duvoz/duvoz/model/assembla/KxAssemblaUser.h"

#include <string>

namespace kx {

// Where the support team's outside ticket tracker is and how the client
// identifies itself there. Every value is deployment data read from the
// installer's machine-wide settings, group "Assembla", on each call; nothing
// of it is in the program. Without the whole set (isConfigured) the ticket
// features are not offered.
//
// Keys: "RestUrl" (the REST base of the spaces, "https://<api host>/v1/spaces/"),
// "UploadUrl" (scheme and host of the large-file upload host), "WebUrl"
// (scheme and host of the web interface), "Namespace", "SpaceId", "ApiKey",
// "ApiSecret", "DefaultReporterId", "DefaultReporterLogin",
// "DefaultAssigneeId", "DefaultAssigneeLogin", "DefaultAssigneeName".
class AssemblaConfig
{
public:
    static constexpr char SettingsGroup[] = "Assembla";

    AssemblaConfig() = delete;

    // The REST base, with a slash at its end; empty when not configured.
    static std::string baseUrl();
    static std::string apiKey();
    static std::string apiSecret();
    static std::string namespaceName();
    static std::string spaceId();
    static AssemblaUser defaultReporter();
    static AssemblaUser defaultAssignee();
    // baseUrl() and namespaceName(): the space's REST URL, no trailing slash.
    static std::string baseUrlWithNamespace();
    // The web interface's ticket pages of the space, ending in "/tickets/".
    static std::string viewTicketUrlWithNamespace();
    // Scheme and host (and port) that uploads go to, no trailing slash.
    static std::string uploadBaseUrl();

    // True when the three addresses are HTTPS and the namespace, key and
    // secret are set: only then do requests go out carrying the credentials.
    static bool isConfigured();

    // The same path at another scheme and host: `origin` ("https://host")
    // followed by the path and query of `url`; empty when `url` has no
    // "scheme://host" to replace.
    static std::string withOrigin(const std::string& url, const std::string& origin);
};

} // namespace kx
