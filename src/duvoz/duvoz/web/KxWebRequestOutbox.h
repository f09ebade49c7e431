#pragma once

namespace kx::web {

class WebClient;

// The persistent outbox of web requests, as the default web client sees it:
// it is told of every finished request so it can send what it holds next.
// The default web client owns the one outbox of the process; the outbox is
// made by the factory set with WebClient::setOutboxFactory.
class WebRequestOutbox
{
public:
    virtual ~WebRequestOutbox() = default;
    // The transport error (0 for none) and the HTTP status of a finished request.
    virtual void onRequestFinished(int networkError, int httpStatus) = 0;
};

} // namespace kx::web
