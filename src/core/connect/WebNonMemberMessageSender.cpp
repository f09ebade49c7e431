#include "core/connect/WebNonMemberMessageSender.h"

#include "webclient/WebClient.h"
#include "duvoz/duvoz/web/KxKivoMessageToNonKivoUserWebService.h"
#include "qslog/QsLog.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QTimer>

namespace core::connect {

namespace {

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// A server error object, a transport error or an HTTP failure is "not sent".
// An error of the application itself comes only after the server took the
// message (the one such error before sending, attachments that are not JSON,
// is caught before the call): the person gets the message, so it counts as
// accepted. Reporting it as not sent would send it again, and the person
// would get it twice; the engine stores the acceptance on its own connection.
int codeOf(const kx::web::KivoWebError& error)
{
    if (error.jsonError() != 0)
        return WebNonMemberMessageSender::NotSent;
    const int status = error.status();
    if (status == kx::web::KivoWebError::ApplicationErrorStatus)
        return WebNonMemberMessageSender::Accepted;
    return status == 0 || (status >= 200 && status <= 299) ? WebNonMemberMessageSender::Accepted
                                                           : WebNonMemberMessageSender::NotSent;
}

bool isJson(const QString& text)
{
    QJsonParseError error;
    QJsonDocument::fromJson(text.toUtf8(), &error);
    return error.error == QJsonParseError::NoError;
}

} // namespace

WebNonMemberMessageSender::WebNonMemberMessageSender(WebClient* webClient) : m_webClient(webClient) {}

void WebNonMemberMessageSender::send(const Request& request, std::function<void(int code)> done)
{
    // The callback still runs once, later, as after any failed call.
    if (!m_webClient) {
        QLOG_ERROR() << "No web client for the message to a person without an account:" << request.callId;
        QTimer::singleShot(0, [done = std::move(done)] { done(NotSent); });
        return;
    }
    if (!request.attachments.isEmpty() && !isJson(request.attachments)) {
        QLOG_ERROR() << "Attachments of message" << request.callId << "are not JSON, not sent";
        QTimer::singleShot(0, [done = std::move(done)] { done(NotSent); });
        return;
    }
    const QString callId = request.callId;
    call(request, nullptr, [done = std::move(done), callId](const kx::web::KivoWebError& error) {
        const int code = codeOf(error);
        if (!error.isSuccess())
            QLOG_ERROR() << "Message" << callId << "to a person without an account"
                         << (code == Accepted ? "taken by the server, but" : "not sent:")
                         << QString::fromStdString(error.toString());
        done(code);
    });
}

void WebNonMemberMessageSender::sendNew(const Request& request, kx::web::ChatMessageCreator* creator,
                                        std::function<void(const kx::web::KivoWebError& error)> done)
{
    if (!m_webClient) {
        QLOG_ERROR() << "No web client for a text to a person without an account";
        // Nothing reached the server: a transport failure, not an error
        // after the server took the text.
        QTimer::singleShot(0, [done = std::move(done)] { done(kx::web::KivoWebError(-1, 0, "not signed in")); });
        return;
    }
    call(request, creator, [done = std::move(done)](const kx::web::KivoWebError& error) {
        if (!error.isSuccess())
            QLOG_ERROR() << "Text to a person without an account:" << QString::fromStdString(error.toString());
        done(error);
    });
}

void WebNonMemberMessageSender::call(const Request& request, kx::web::ChatMessageCreator* creator,
                                     std::function<void(const kx::web::KivoWebError& error)> done)
{
    kx::web::KivoMessageToNonKivoUserWebService::Request call;
    call.email = utf8(request.email);
    call.mobile = utf8(request.mobile);
    call.subject = utf8(request.subject);
    call.body = utf8(request.body);
    call.conversationId = utf8(request.conversationId);
    call.callId = utf8(request.callId);
    call.attachments = utf8(request.attachments);
    // The service keeps nothing of itself in the reply's handling: it may go
    // when call() returns.
    kx::web::KivoMessageToNonKivoUserWebService service(m_webClient.data());
    service.setChatMessageCreator(creator);
    service.call(std::move(call), std::move(done));
}

} // namespace core::connect
