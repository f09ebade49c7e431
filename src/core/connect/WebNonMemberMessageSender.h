#pragma once

#include "core/connect/ChatEngineServices.h"

#include <QPointer>

class WebClient;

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

private:
    QPointer<WebClient> m_webClient;
};

} // namespace core::connect
