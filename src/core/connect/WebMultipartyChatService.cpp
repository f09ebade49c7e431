#include "core/connect/WebMultipartyChatService.h"

#include "webclient/ModifyMultipartyOperation.h"
#include "webclient/WebClient.h"
#include "qslog/QsLog.h"

#include <QTimer>

namespace core::connect {

WebMultipartyChatService::WebMultipartyChatService(WebClient* webClient) : m_webClient(webClient) {}

// Without a web client no answer will come; the engine's pending request
// ends with its own timeout.
void WebMultipartyChatService::createMultipartyChat(int requestId, const QSet<QString>& participants,
                                                    const QString& name)
{
    if (!m_webClient) {
        QLOG_ERROR() << "No web client for multiparty chat request" << requestId;
        return;
    }
    m_webClient->createMultipartyChat(requestId, participants, name);
}

void WebMultipartyChatService::modifyMultipartyChat(int requestId, const QString& multipartyKivoId,
                                                    const QList<ModifyMultipartyOperation>& operations,
                                                    const QString& name)
{
    if (!m_webClient) {
        QLOG_ERROR() << "No web client for multiparty chat request" << requestId;
        return;
    }
    // The web client sends nothing for an empty chat id and never answers:
    // the request ends at once, as the server's refusal would, through the
    // signal the engine listens to.
    if (m_webClient->modifyMultipartyChat(requestId, multipartyKivoId, operations, name) == 0) {
        QPointer<WebClient> webClient = m_webClient;
        QTimer::singleShot(0, webClient, [webClient, requestId, multipartyKivoId] {
            if (webClient)
                emit webClient->modifyMultipartyChatFinished(requestId, multipartyKivoId,
                                                             QStringLiteral("No multiparty chat id"));
        });
    }
}

void WebMultipartyChatService::setConversationMuted(const QString& conversationUuid, bool mute)
{
    if (m_webClient)
        m_webClient->setConversationMuted(conversationUuid, mute);
}

} // namespace core::connect
