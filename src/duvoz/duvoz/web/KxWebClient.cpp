#include "duvoz/duvoz/web/KxWebClient.h"

#include "duvoz/duvoz/controller/KxDatabaseWebClient.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/web/KxWebRequestOutbox.h"

#include <atomic>
#include <charconv>

namespace kx::web {

namespace {

// Services read the default on the thread that calls them; the owner sets
// and clears it on the GUI thread.
std::atomic<WebClient*> s_defaultInstance{nullptr};
// Made, used and deleted on the GUI thread only, with the default instance.
std::unique_ptr<WebRequestOutbox>& defaultOutboxSlot()
{
    // An outbox still held at exit leaves the session's listeners as it goes:
    // the session is made first so that it is destroyed after this slot.
    static Session* const session = Session::instance();
    (void)session;
    static std::unique_ptr<WebRequestOutbox> outbox;
    return outbox;
}
// kxlib's own outbox unless the application or a test sets another.
WebClient::OutboxFactory& outboxFactory()
{
    static WebClient::OutboxFactory factory = DatabaseWebClient::outboxFactory();
    return factory;
}

// The server's error code: a JSON integer, or a decimal integer given as
// text. False for anything else.
bool readErrorCode(const Json& value, int* code)
{
    if (value.is_number_integer()) {
        *code = json::intValue(value);
        return true;
    }
    if (!value.is_string())
        return false;
    const std::string& text = value.get_ref<const std::string&>();
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto [rest, error] = std::from_chars(begin, end, *code);
    return error == std::errc() && rest == end && begin != end;
}

} // namespace

WebClient::~WebClient()
{
    WebClient* self = this;
    if (s_defaultInstance.compare_exchange_strong(self, nullptr))
        defaultOutboxSlot().reset();
}

void WebClient::postMultipartRequestToUrl(const std::string&, const std::vector<MultipartFormData>&,
                                          const Headers&, ReplyFunction replyFunction,
                                          IsCancelled isCancelled)
{
    KXLOG_FATAL("WebClient::postMultipartRequestToUrl is not implemented for this platform!");
    // The caller still hears the end of its request, as from any other failure.
    if (replyFunction && !WebClient::isCancelled(isCancelled))
        replyFunction(KivoWebError::applicationError("multipart requests to a URL are not supported here"),
                      Json());
}

WebClient* WebClient::defaultInstance()
{
    return s_defaultInstance.load();
}

void WebClient::setDefaultInstance(WebClient* client)
{
    // One outbox per default client: a new default never inherits the old
    // client's outbox, which would send through a client that may be gone.
    defaultOutboxSlot().reset();
    s_defaultInstance.store(client);
    if (client && outboxFactory())
        defaultOutboxSlot() = outboxFactory()(client);
}

WebRequestOutbox* WebClient::defaultOutbox()
{
    return defaultOutboxSlot().get();
}

void WebClient::setOutboxFactory(OutboxFactory factory)
{
    outboxFactory() = std::move(factory);
}

void WebClient::onRequestFinished(int networkError, int httpStatus)
{
    if (s_defaultInstance.load() != this)
        return;
    if (WebRequestOutbox* outbox = defaultOutboxSlot().get())
        outbox->onRequestFinished(networkError, httpStatus);
}

void WebClient::handlePostJsonResponse(int networkError, const std::string& errorText, int httpStatus,
                                       const std::string& replyText, const ReplyFunction& replyFunction,
                                       const IsCancelled& isCancelled)
{
    if (WebClient::isCancelled(isCancelled)) {
        KXLOG_WARN("Ignoring response because the request was cancelled");
        return;
    }
    KivoWebError error(httpStatus, 0, errorText);
    if (networkError != 0)
        error.setNetworkError(networkError < 0 ? -networkError : networkError);

    Json result;
    if (httpStatus == 200) {
        const Json document = json::parse(replyText);
        const Json& message = json::member(document, "Message");
        result = json::member(message, "Data");
        const Json& serverError = json::member(message, "Error");
        if (result.is_null() && !serverError.is_null()) {
            const std::string errorMessage = json::stringValue(serverError, "error_msg");
            int code = 0;
            // An error object is a failure whatever its code says: one whose
            // code is missing, unreadable or 0 must not read as a success.
            if (!readErrorCode(json::member(serverError, "error_code"), &code) || code == 0) {
                KXLOG_ERROR("Unusable error_code in reply: {}",
                            json::dump(json::member(serverError, "error_code")));
                code = KivoWebError::UnnumberedServerError;
            }
            error.setJsonError(code);
            error.setMessage(errorMessage);
        }
    }
    replyFunction(error, result);
    onRequestFinished(networkError, httpStatus);
}

} // namespace kx::web
