#pragma once

#include "duvoz/duvoz/web/KxGuardedListener.h"
#include "duvoz/duvoz/web/KxKivoWebError.h"
#include "duvoz/duvoz/web/KxWebClient.h"

#include <memory>
#include <string>

namespace kx::web {

// The base of kxlib's service classes, one per server operation. A service
// sends through the web client it was given, or the default instance.
//
// The pattern every service follows: call() builds the request's JSON and
// posts it; the reply function carries what the handling needs (the caller's
// callback, request values) so the service object may go once call() has
// returned; a static handleResponse() applies KivoWebError::isSuccess, reads
// the reply (an unusable member is reported as KivoWebError(1, text)), stores
// what the service stores and ends with one call of the callback. A second
// call() takes a listener interface instead of a function; the listener is
// held as a ListenerRef, so one destroyed before the reply hears nothing.
class BaseWebService
{
public:
    // The result of a request that reports only its error. The listener owns
    // the error it is given.
    class RequestListener : public GuardedListener
    {
    public:
        virtual void onResult(std::unique_ptr<KivoWebError> error) = 0;
    };

    explicit BaseWebService(WebClient* webClient = nullptr);
    virtual ~BaseWebService();

    WebClient* webClient() const { return m_webClient; }

protected:
    // postJsonRequest to the web server without a download. Without a web
    // client the reply function hears an application error at once, so a
    // caller never waits for a request that was not sent.
    void postJson(const std::string& path, const Json& data, WebClient::ReplyFunction replyFunction,
                  WebClient::IsCancelled isCancelled = WebClient::IsCancelled()) const;

    WebClient* m_webClient;
};

} // namespace kx::web
