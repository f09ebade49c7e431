#pragma once

#include "core/connect/ChatEngineServices.h"

#include <QPointer>

class WebClient;

namespace kx::web {
class ChatMessageCreator;
class KivoWebError;
} // namespace kx::web

namespace core::connect {

// A message to a person without an account through kxlib's web service for
// them, over the session's web client. The service stores the person and
// marks the stored message as waiting for its recipient; the engine hears
// 703 when the server took the message and 491 when it did not.
class WebNonMemberMessageSender : public NonMemberMessageSender
{
public:
    static constexpr int Accepted = 703;
    static constexpr int NotSent = 491;

    explicit WebNonMemberMessageSender(WebClient* webClient);

    void send(const Request& request, std::function<void(int code)> done) override;

    // A text the database holds nothing of yet, to a person named by address
    // alone: once the server took it and named the person, the person is
    // stored and `creator` makes the message, marked as waiting for its
    // recipient (202). `done` runs once, later, with the service's error
    // value, also when the reply comes after the caller has gone.
    void sendNew(const Request& request, kx::web::ChatMessageCreator* creator,
                 std::function<void(const kx::web::KivoWebError& error)> done);

private:
    void call(const Request& request, kx::web::ChatMessageCreator* creator,
              std::function<void(const kx::web::KivoWebError& error)> done);

    QPointer<WebClient> m_webClient;
};

} // namespace core::connect
