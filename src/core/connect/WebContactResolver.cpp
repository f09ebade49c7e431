#include "core/connect/WebContactResolver.h"

#include "webclient/WebClient.h"
#include "qslog/QsLog.h"
#include "sip/GetAnySipContactOrPrivateKeyHelper.h"

#include <QThread>

namespace core::connect {

namespace {

// What the resolver hears when there is no web client to ask: a transport
// failure, which it tries again.
constexpr int NoWebClient = -1;

} // namespace

WebContactResolver::WebContactResolver(WebClient* webClient, GetAnySipContactOrPrivateKeyHelper* resolver,
                                       QObject* parent)
    : QObject(parent), m_webClient(webClient),
      m_resolver(resolver ? resolver : new GetAnySipContactOrPrivateKeyHelper(nullptr, this))
{
    m_resolver->setDirectory(this);
    if (!webClient)
        return;
    GetAnySipContactOrPrivateKeyHelper* r = m_resolver;
    // Every answer goes to the resolver, also those to somebody else's calls:
    // it takes only what it waits for, and looks up the rest's unknown
    // participants and parent groups.
    connect(webClient, &WebClient::gotContactInfo, r,
            [r](const QString& kivoId, const QString&, const QString&, const KivoUser&, int errorCode) {
                r->onGetContactInfoFinished(kivoId, errorCode);
            });
    connect(webClient, &WebClient::getGroupInfoFinished, r,
            &GetAnySipContactOrPrivateKeyHelper::onGetGroupInfoFinished);
    connect(webClient, &WebClient::getMultipartyChatFinished, r,
            &GetAnySipContactOrPrivateKeyHelper::onGetMultipartyChatFinished);
    connect(webClient, &WebClient::getGroupKeyPairFinished, r,
            &GetAnySipContactOrPrivateKeyHelper::onGetGroupKeyPairFinished);
}

WebContactResolver::~WebContactResolver()
{
    // A resolver that outlives this directory must not call into it.
    if (m_resolver && m_resolver->parent() != this)
        m_resolver->setDirectory(nullptr);
}

void WebContactResolver::getContact(const QString& kivoId, int probableContactType,
                                    std::function<void(const QString& kivoId, int code)> done)
{
    getContact(kivoId, probableContactType, QVariantMap(), std::move(done));
}

void WebContactResolver::getContact(const QString& kivoId, int probableContactType,
                                    const QVariantMap& extraHeaders,
                                    std::function<void(const QString& kivoId, int code)> done)
{
    if (!m_resolver)
        return;
    m_resolver->getContact(kivoId, probableContactType, extraHeaders, std::move(done));
}

void WebContactResolver::getMultipartyChat(const QString& kivoId)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!m_webClient) {
        QMetaObject::invokeMethod(
            m_resolver, [r = m_resolver, kivoId] { r->onGetMultipartyChatFinished(kivoId, NoWebClient, {}); },
            Qt::QueuedConnection);
        return;
    }
    m_webClient->getMultipartyChat(kivoId, WebClient::Callback(), nullptr);
}

void WebContactResolver::getContactInfo(const QString& kivoId, const QString& reason)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!m_webClient) {
        QMetaObject::invokeMethod(
            m_resolver, [r = m_resolver, kivoId] { r->onGetContactInfoFinished(kivoId, NoWebClient); },
            Qt::QueuedConnection);
        return;
    }
    QLOG_DEBUG() << "Looking up the contact" << kivoId << "for:" << reason;
    m_webClient->getContactInfo(kivoId);
}

void WebContactResolver::getGroupInfo(const QString& kivoId)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!m_webClient) {
        QMetaObject::invokeMethod(
            m_resolver, [r = m_resolver, kivoId] { r->onGetGroupInfoFinished(kivoId, NoWebClient); },
            Qt::QueuedConnection);
        return;
    }
    m_webClient->getGroupInfo(kivoId, WebClient::Callback(), nullptr);
}

void WebContactResolver::getGroupKeyPair(const QString& kivoId)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!m_webClient) {
        QMetaObject::invokeMethod(
            m_resolver,
            [r = m_resolver, kivoId] { r->onGetGroupKeyPairFinished(kivoId, {}, {}, NoWebClient); },
            Qt::QueuedConnection);
        return;
    }
    m_webClient->getGroupKeyPair(kivoId);
}

} // namespace core::connect
