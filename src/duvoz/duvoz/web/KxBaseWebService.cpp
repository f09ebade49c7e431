/*
 * Gives service classes a shared way to post JSON: the constructor settles on a web client, and
 * postJson() passes the request to it or, without one, runs the reply function itself before
 * returning.
 */
#include "duvoz/duvoz/web/KxBaseWebService.h"

#include "duvoz/duvoz/log/KxLog.h"

namespace kx::web {

BaseWebService::BaseWebService(WebClient* webClient)
    : m_webClient(webClient ? webClient : WebClient::defaultInstance())
{
    if (!m_webClient)
        KXLOG_FATAL("Assertion failed: m_webClient != nullptr");
}

BaseWebService::~BaseWebService() = default;

void BaseWebService::postJson(const std::string& path, const Json& data,
                              WebClient::ReplyFunction replyFunction,
                              WebClient::IsCancelled isCancelled) const
{
    if (!m_webClient) {
        // A request already cancelled gets no reply at all, not even the error.
        if (!WebClient::isCancelled(isCancelled))
            replyFunction(KivoWebError::applicationError("no web client for " + path), Json());
        return;
    }
    m_webClient->postJsonRequest(WebClient::WebServer, path, data, std::move(replyFunction), std::string(),
                                 std::string(), std::move(isCancelled));
}

} // namespace kx::web
