#pragma once

#include "core/connect/ChatEngineServices.h"

#include <QPointer>

class WebClient;

namespace core::connect {

// Multiparty chats and conversation mute flags through the session's web
// client. The results come back through the web client's
// createMultipartyChatFinished and modifyMultipartyChatFinished, which the
// engine hears itself.
class WebMultipartyChatService : public MultipartyChatService
{
public:
    explicit WebMultipartyChatService(WebClient* webClient);

    void createMultipartyChat(int requestId, const QSet<QString>& participants, const QString& name) override;
    void modifyMultipartyChat(int requestId, const QString& multipartyKivoId,
                              const QList<ModifyMultipartyOperation>& operations, const QString& name) override;
    void setConversationMuted(const QString& conversationUuid, bool mute) override;

private:
    QPointer<WebClient> m_webClient;
};

} // namespace core::connect
