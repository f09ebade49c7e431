#include "webclient/WebClient.h"
#include "duvoz/duvoz/util/KxPlatformHooks.h"
#include "duvoz/duvoz/util/KxQtConversions.h"
#include "qslog/QsLog.h"

// Pulled into every program that links webclient whatever the link order;
// see the anchor of util's hooks for why.
extern "C" void kivo_webclient_kx_hooks_anchor() {}

// kxlib's default web client is the session's desktop web client: the one
// that keeps the session's contacts.
void kx_web_contactRemoved_impl(std::string const& kivoId, std::string const& reason)
{
    auto* client = dynamic_cast<WebClient*>(kx::web::WebClient::defaultInstance());
    if (!client) {
        QLOG_ERROR() << "No web client to forget the contact" << kx::toQt(kivoId);
        return;
    }
    client->handleContactRemoved(kx::toQt(kivoId), kx::toQt(reason));
}
