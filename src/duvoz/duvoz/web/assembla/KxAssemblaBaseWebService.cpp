/*
 * Sends requests to the ticket tracker with the API credentials in their headers. Both send and
 * sendMultipart first ask refusal whether the request may go out; if not, refuse logs the reason
 * and answers the caller with an application error. Otherwise the headers are filled in and the
 * web client method that fits the request takes over. The query and getJsonPath helpers serve
 * callers that build URLs from a path.
 */
#include "duvoz/duvoz/web/assembla/KxAssemblaBaseWebService.h"

#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/assembla/KxAssemblaConfig.h"
#include "duvoz/duvoz/util/StringUtils.h"

namespace kx::web {

namespace {

// Why nothing was sent, or empty when the request may go out.
std::string refusal(const WebClient* client)
{
    if (!client)
        return "no web client for the ticket tracker";
    // Never the API credentials to an address nobody configured.
    if (!AssemblaConfig::isConfigured())
        return "the ticket tracker is not configured";
    return std::string();
}

void refuse(const std::string& why, const WebClient::ReplyFunction& replyFunction,
            const WebClient::IsCancelled& isCancelled)
{
    // Logged even for a cancelled request, whose reply function then stays silent. The answer is
    // given directly, before the sending method returns.
    KXLOG_WARN("Ticket tracker request not sent: {}", why);
    if (replyFunction && !WebClient::isCancelled(isCancelled))
        replyFunction(KivoWebError::applicationError(why), Json());
}

} // namespace

void AssemblaBaseWebService::insertApiHeaders(WebClient::Headers& headers)
{
    headers["X-Api-Key"] = AssemblaConfig::apiKey();
    headers["X-Api-Secret"] = AssemblaConfig::apiSecret();
}

void AssemblaBaseWebService::send(WebClient* client, WebClient::HttpMethod method, const std::string& url,
                                  const Json& body, WebClient::ReplyFunction replyFunction,
                                  WebClient::IsCancelled isCancelled)
{
    // Must come before the headers are built and the client is used: past this check the client is
    // not null and the tracker is configured.
    const std::string why = refusal(client);
    if (!why.empty()) {
        refuse(why, replyFunction, isCancelled);
        return;
    }
    WebClient::Headers headers;
    insertApiHeaders(headers);
    // There is no default case: each known method returns from its own branch, and a value outside
    // the enum falls through to the refusal below, so the caller still gets an answer. A Get drops
    // the body, as getJsonUrl takes none.
    switch (method) {
    case WebClient::Get:
        client->getJsonUrl(url, headers, std::move(replyFunction), std::move(isCancelled));
        return;
    case WebClient::Post:
        client->postJsonRequestToUrl(url, body, headers, std::move(replyFunction), std::move(isCancelled));
        return;
    case WebClient::Put:
    case WebClient::Delete:
        client->jsonRequestToUrl(method, url, body, headers, std::move(replyFunction), std::move(isCancelled));
        return;
    }
    refuse("unknown HTTP method " + std::to_string(int(method)), replyFunction, isCancelled);
}

void AssemblaBaseWebService::sendMultipart(WebClient* client, const std::string& url,
                                           const std::vector<WebClient::MultipartFormData>& parts,
                                           WebClient::ReplyFunction replyFunction,
                                           WebClient::IsCancelled isCancelled)
{
    const std::string why = refusal(client);
    if (!why.empty()) {
        refuse(why, replyFunction, isCancelled);
        return;
    }
    WebClient::Headers headers;
    insertApiHeaders(headers);
    client->postMultipartRequestToUrl(url, parts, headers, std::move(replyFunction), std::move(isCancelled));
}

// Parameters without a value are left out, but a 0 is sent. "page" = 2 with an unset "per_page"
// gives "?page=2"; with "per_page" = 0 it gives "?page=2&per_page=0"; with nothing set the result
// is empty, without a lone "?". Names go in unescaped.
std::string AssemblaBaseWebService::query(const std::vector<std::pair<std::string, std::optional<int>>>& parameters)
{
    std::vector<std::string> texts;
    for (const auto& [name, value] : parameters) {
        if (value)
            texts.push_back(name + '=' + std::to_string(*value));
    }
    return texts.empty() ? std::string() : '?' + StringUtils::join(texts, "&");
}

void AssemblaBaseWebService::getJsonPath(const std::string& path, WebClient::ReplyFunction replyFunction) const
{
    // The path is appended as it stands, with no slash added. The URL is put together before send
    // checks the configuration, but is not used if that check fails.
    send(m_webClient, WebClient::Get, AssemblaConfig::baseUrlWithNamespace() + path, Json(),
         std::move(replyFunction), WebClient::IsCancelled());
}

} // namespace kx::web
