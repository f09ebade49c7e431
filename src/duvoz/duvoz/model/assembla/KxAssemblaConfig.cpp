/*
 * Builds the ticket tracker's addresses, credentials and default users from installer settings,
 * without caching. Addresses are stripped of trailing slashes before anything is appended, so the
 * joined ones depend on that step. isConfigured is the gate to ask before using them, since the
 * builders do not report missing values.
 */
#include "duvoz/duvoz/model/assembla/KxAssemblaConfig.h"

#include "duvoz/duvoz/util/KxSettings.h"
#include "duvoz/duvoz/util/StringUtils.h"

namespace kx {

namespace {

std::string value(const char* key)
{
    return Settings::installerText(std::string(AssemblaConfig::SettingsGroup) + '/' + key);
}

// Without trailing slashes, so a value written with or without one gives the
// same addresses.
std::string withoutTrailingSlashes(std::string text)
{
    // The empty test must come first, as back() on an empty string is undefined; a text of slashes
    // alone ends up empty.
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

bool isHttpsUrl(const std::string& url)
{
    return StringUtils::startsWith(url, "https://") && url.size() > 8;
}

} // namespace

std::string AssemblaConfig::baseUrl()
{
    const std::string base = withoutTrailingSlashes(value("RestUrl"));
    // An unset value stays empty instead of becoming "/", which callers could take for an address.
    return base.empty() ? base : base + '/';
}

std::string AssemblaConfig::apiKey()
{
    return value("ApiKey");
}

std::string AssemblaConfig::apiSecret()
{
    return value("ApiSecret");
}

std::string AssemblaConfig::namespaceName()
{
    return value("Namespace");
}

std::string AssemblaConfig::spaceId()
{
    return value("SpaceId");
}

AssemblaUser AssemblaConfig::defaultReporter()
{
    AssemblaUser user;
    user.id = value("DefaultReporterId");
    user.login = value("DefaultReporterLogin");
    // The reporter has no name setting of its own, so the login stands in for it.
    user.name = user.login;
    return user;
}

AssemblaUser AssemblaConfig::defaultAssignee()
{
    AssemblaUser user;
    user.id = value("DefaultAssigneeId");
    user.login = value("DefaultAssigneeLogin");
    user.name = value("DefaultAssigneeName");
    return user;
}

std::string AssemblaConfig::baseUrlWithNamespace()
{
    // Needs no separator because baseUrl ends in a slash.
    return baseUrl() + namespaceName();
}

std::string AssemblaConfig::viewTicketUrlWithNamespace()
{
    return withoutTrailingSlashes(value("WebUrl")) + "/spaces/" + namespaceName() + "/tickets/";
}

std::string AssemblaConfig::uploadBaseUrl()
{
    return withoutTrailingSlashes(value("UploadUrl"));
}

bool AssemblaConfig::isConfigured()
{
    // The space id and the default users are not part of this test and may be empty even when it
    // passes.
    return isHttpsUrl(baseUrl()) && isHttpsUrl(uploadBaseUrl()) && isHttpsUrl(value("WebUrl")) &&
           !namespaceName().empty() && !apiKey().empty() && !apiSecret().empty();
}

std::string AssemblaConfig::withOrigin(const std::string& url, const std::string& origin)
{
    const std::string::size_type scheme = url.find("://");
    if (scheme == std::string::npos || scheme == 0)
        return std::string();
    const std::string::size_type hostStart = scheme + 3;
    const std::string::size_type pathStart = url.find_first_of("/?#", hostStart);
    if (pathStart == hostStart)
        return std::string();
    return origin + (pathStart == std::string::npos ? std::string() : url.substr(pathStart));
}

} // namespace kx
