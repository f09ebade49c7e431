#pragma once

#include "core/connect/ChatEngineServices.h"

#include <QPointer>

class WebClient;

namespace core::connect {

// The contact resynchronisation over the session's web client: each request
// goes out with no callback, since the web client stores every reply itself.
// A web client gone before the engine asks nothing.
class WebContactSync : public ChatContactSync
{
public:
    explicit WebContactSync(WebClient* webClient);

    void deleteAllAvatars() override;
    void getSecuritySettings() override;
    void getUserConfig() override;
    void getQuickMessages() override;
    void getAllOnCallGroups() override;
    void continueGetPagedContacts() override;

private:
    QPointer<WebClient> m_webClient;
};

} // namespace core::connect
