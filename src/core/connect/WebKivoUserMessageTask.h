#pragma once

#include "core/connect/ChatEngineServices.h"

namespace core::connect {

// A stored message delivered through the web server instead of SIP, by
// kxlib's task over the process's default web client and kxlib's own
// connection to the store.
class WebKivoUserMessageTask : public KivoUserMessageTask
{
public:
    void send(int messageId, std::function<void(const QString& error)> done) override;
};

} // namespace core::connect
