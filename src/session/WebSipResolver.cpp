#include "session/WebSipResolver.h"

#include "WebClient.h"
#include "dao/SipContactDao.h"
#include "qslog/QsLog.h"
#include "sip/GetAnySipContactOrPrivateKeyHelper.h"
#include "sip/KivoSip.h"

namespace {

// The code a resolver or the layer hears: the server's error code, else the
// failure's status (negative for the network), 0 only for success.
int codeOf(const KivoWebError& error)
{
    if (error.isSuccess())
        return 0;
    const int code = error.errorCode();
    return code != 0 ? code : KivoWebError::InvalidReplyStatus;
}

} // namespace

WebSipResolver::WebSipResolver(WebClient* webClient, KivoSip* sip, QSqlDatabase database, QObject* parent)
    : QObject(parent), m_webClient(webClient), m_sip(sip), m_database(std::move(database))
{
    // The web client answers every public-key request with one of these two.
    connect(m_webClient, &WebClient::publicKeyReceived, m_sip, &KivoSip::onPublicKeyReceived);
    connect(m_webClient, &WebClient::publicKeyFailedToReceive, m_sip, &KivoSip::onPublicKeyFailedToRetrieve);
    connect(m_webClient, &WebClient::getGroupKeyPairFinished, this, &WebSipResolver::onGroupKeyPairFinished);
}

WebSipResolver::~WebSipResolver() = default;

void WebSipResolver::requestKey(const QString& kivoId, KeyKind kind)
{
    switch (kind) {
    case UserPublicKey:
        m_webClient->getPublicKey(kivoId);
        return;
    case GroupKeyPair:
        requestGroupKeyPair(kivoId, KeyForSending);
        return;
    case MultipartyChat:
        requestMultipartyChat(kivoId, ChatForSending);
        return;
    }
    QMetaObject::invokeMethod(
        m_sip, [sip = m_sip, kivoId] { sip->onPublicKeyFailedToRetrieve(kivoId, KivoSip::StatusUnknownKivoId); },
        Qt::QueuedConnection);
}

void WebSipResolver::getMultipartyChat(const QString& kivoId)
{
    requestMultipartyChat(kivoId, ChatForResolver);
}

void WebSipResolver::getContactInfo(const QString& kivoId, const QString& reason)
{
    WebClient::GetContactInfoRequest request;
    request.kivoId = kivoId;
    request.reason = reason;
    const QPointer<KivoSip> sip(m_sip);
    m_webClient->getContactInfo(
        request,
        [sip, kivoId](const KivoWebError& error, const QVariant&) {
            if (sip)
                sip->getAnyContactHelper()->onGetContactInfoFinished(kivoId, codeOf(error));
        },
        this);
}

void WebSipResolver::getGroupInfo(const QString& kivoId)
{
    const QPointer<KivoSip> sip(m_sip);
    m_webClient->getGroupInfo(
        kivoId,
        [sip, kivoId](const KivoWebError& error, const QVariant&) {
            if (sip)
                sip->getAnyContactHelper()->onGetGroupInfoFinished(kivoId, codeOf(error));
        },
        this);
}

void WebSipResolver::getGroupKeyPair(const QString& kivoId)
{
    requestGroupKeyPair(kivoId, KeyForResolver);
}

void WebSipResolver::requestGroupKeyPair(const QString& kivoId, GroupKeyWaiter waiter)
{
    int& waiters = m_groupKeyWaiters[kivoId];
    const bool running = waiters != 0;
    waiters |= waiter;
    if (!running)
        m_webClient->getGroupKeyPair(kivoId);
}

void WebSipResolver::onGroupKeyPairFinished(const QString& kivoId, const QString& publicKey,
                                            const QString& privateKey, int errorCode)
{
    // Requests of others (the user configuration, kxlib) end here too; only
    // ours are answered.
    const int waiters = m_groupKeyWaiters.take(kivoId);
    if (waiters & KeyForSending) {
        if (errorCode == 0 && !publicKey.isEmpty())
            m_sip->onPublicKeyReceived(kivoId, publicKey);
        else
            m_sip->onPublicKeyFailedToRetrieve(kivoId, errorCode != 0 ? errorCode : KivoSip::StatusKeyUnusable);
    }
    if (waiters & KeyForResolver)
        m_sip->getAnyContactHelper()->onGetGroupKeyPairFinished(kivoId, publicKey, privateKey, errorCode);
}

void WebSipResolver::requestMultipartyChat(const QString& kivoId, ChatWaiter waiter)
{
    int& waiters = m_chatWaiters[kivoId];
    const bool running = waiters != 0;
    waiters |= waiter;
    if (running)
        return;
    const QPointer<WebSipResolver> self(this);
    m_webClient->getMultipartyChat(
        kivoId,
        [self, kivoId](const KivoWebError& error, const QVariant&) {
            if (self)
                self->onMultipartyChatFinished(kivoId, codeOf(error), error.message);
        },
        this);
}

void WebSipResolver::onMultipartyChatFinished(const QString& kivoId, int errorCode, const QString& errorMessage)
{
    const int waiters = m_chatWaiters.take(kivoId);
    if (waiters & ChatForSending) {
        // The chat's key row is stored before the web client answers.
        const QString publicKey =
            errorCode == 0 ? SipContactDao::selectOneBy(SipContactDao::ContactKivoId, kivoId, m_database).publicKey
                           : QString();
        if (!publicKey.isEmpty())
            m_sip->onPublicKeyReceived(kivoId, publicKey);
        else
            m_sip->onPublicKeyFailedToRetrieve(kivoId, errorCode != 0 ? errorCode : KivoSip::StatusKeyUnusable);
    }
    if (waiters & ChatForResolver)
        m_sip->getAnyContactHelper()->onGetMultipartyChatFinished(kivoId, errorCode, errorMessage);
}
