#include "sip/KivoSip.h"

std::atomic<KivoSip*> KivoSip::s_instance{nullptr};

KivoSip::KivoSip(QObject* parent) : QObject(parent)
{
    s_instance.store(this);
}

KivoSip::~KivoSip()
{
    KivoSip* self = this;
    s_instance.compare_exchange_strong(self, nullptr);
}

KivoSip* KivoSip::instance()
{
    return s_instance.load();
}

std::string KivoSip::lastMessagePlainTextBody(const std::string& callId) const
{
    std::lock_guard<std::mutex> lock(m_lastMessageMutex);
    if (!callId.empty() && callId != m_lastMessageCallId)
        return std::string();
    return m_lastMessagePlainTextBody;
}

void KivoSip::setLastMessage(const std::string& callId, const std::string& plainTextBody)
{
    std::lock_guard<std::mutex> lock(m_lastMessageMutex);
    m_lastMessageCallId = callId;
    m_lastMessagePlainTextBody = plainTextBody;
}
