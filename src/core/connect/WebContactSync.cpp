#include "core/connect/WebContactSync.h"

#include "webclient/WebClient.h"

namespace core::connect {

WebContactSync::WebContactSync(WebClient* webClient) : m_webClient(webClient) {}

// The avatar cache installs itself in the web client; the engine sits below it.
void WebContactSync::deleteAllAvatars()
{
    if (m_webClient)
        m_webClient->deleteAllAvatars();
}

void WebContactSync::getSecuritySettings()
{
    if (m_webClient)
        m_webClient->getSecuritySettings();
}

// Neither part of the login sequence nor a first fill of an empty store.
void WebContactSync::getUserConfig()
{
    if (m_webClient)
        m_webClient->getUserConfig(false, false);
}

void WebContactSync::getQuickMessages()
{
    if (m_webClient)
        m_webClient->getQuickMessages(WebClient::Callback(), nullptr);
}

void WebContactSync::getAllOnCallGroups()
{
    if (m_webClient)
        m_webClient->getAllOnCallGroups(WebClient::Callback(), nullptr);
}

// A resynchronisation starts the paged download over from the first page;
// the roster reloads when the sync ends, not page by page.
void WebContactSync::continueGetPagedContacts()
{
    if (m_webClient)
        m_webClient->continueGetPagedContacts(true, false);
}

} // namespace core::connect
