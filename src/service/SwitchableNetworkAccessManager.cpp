#include "service/SwitchableNetworkAccessManager.h"

#include "service/DisabledNetworkReply.h"

QNetworkReply* SwitchableNetworkAccessManager::createRequest(Operation operation, const QNetworkRequest& request,
                                                             QIODevice* outgoingData)
{
    if (m_disabled)
        return new DisabledNetworkReply(operation, request, this);
    return QNetworkAccessManager::createRequest(operation, request, outgoingData);
}
