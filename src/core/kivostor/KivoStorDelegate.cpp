#include "core/kivostor/KivoStorDelegate.h"

#include "core/kivostor/KivoStorClient.h"

namespace core {

KivoStorDelegate::~KivoStorDelegate()
{
    for (const QPointer<KivoStorClient>& client : qAsConst(m_clients)) {
        if (client)
            client->forgetDelegate(this);
    }
}

void KivoStorDelegate::attachTo(KivoStorClient* client)
{
    for (const QPointer<KivoStorClient>& known : qAsConst(m_clients)) {
        if (known == client)
            return;
    }
    m_clients.removeAll(nullptr);
    m_clients.append(client);
}

} // namespace core
