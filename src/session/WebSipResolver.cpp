#include "session/WebSipResolver.h"

#include "webclient/WebClient.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/MultiPartyChatDao.h"
#include "dao/SipContactDao.h"
#include "qslog/QsLog.h"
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
        // A message names its recipient only by id: what the tables know it
        // as decides which key is asked for.
        if (KivoUserDao::existsWith(KivoUserDao::KivoId, kivoId, m_database)) {
            m_webClient->getPublicKey(kivoId);
            return;
        }
        if (KivoGroupDao::existsWith(KivoGroupDao::KivoId, kivoId, m_database)) {
            requestGroupKeyPair(kivoId);
            return;
        }
        if (MultiPartyChatDao::existsWithId(kivoId, m_database)) {
            requestMultipartyChat(kivoId);
            return;
        }
        QLOG_ERROR() << "The kivo id doesn't match any user or group:" << kivoId;
        break;
    case GroupKeyPair:
        requestGroupKeyPair(kivoId);
        return;
    case MultipartyChat:
        requestMultipartyChat(kivoId);
        return;
    }
    QMetaObject::invokeMethod(
        m_sip, [sip = m_sip, kivoId] { sip->onPublicKeyFailedToRetrieve(kivoId, KivoSip::StatusUnknownKivoId); },
        Qt::QueuedConnection);
}

void WebSipResolver::requestGroupKeyPair(const QString& kivoId)
{
    if (!m_groupKeysAsked.contains(kivoId)) {
        m_groupKeysAsked.insert(kivoId);
        m_webClient->getGroupKeyPair(kivoId);
    }
}

void WebSipResolver::onGroupKeyPairFinished(const QString& kivoId, const QString& publicKey, const QString&,
                                            int errorCode)
{
    // Requests of others (the user configuration, kxlib, the engine's
    // resolver) end here too; only ours are answered.
    if (!m_groupKeysAsked.remove(kivoId))
        return;
    if (errorCode == 0 && !publicKey.isEmpty())
        m_sip->onPublicKeyReceived(kivoId, publicKey);
    else
        m_sip->onPublicKeyFailedToRetrieve(kivoId, errorCode != 0 ? errorCode : KivoSip::StatusKeyUnusable);
}

void WebSipResolver::requestMultipartyChat(const QString& kivoId)
{
    if (m_chatsAsked.contains(kivoId))
        return;
    m_chatsAsked.insert(kivoId);
    const QPointer<WebSipResolver> self(this);
    m_webClient->getMultipartyChat(
        kivoId,
        [self, kivoId](const KivoWebError& error, const QVariant&) {
            if (self)
                self->onMultipartyChatFinished(kivoId, codeOf(error));
        },
        this);
}

void WebSipResolver::onMultipartyChatFinished(const QString& kivoId, int errorCode)
{
    m_chatsAsked.remove(kivoId);
    // The chat's key row is stored before the web client answers, also when
    // a clinical record the chat carried could not be imported.
    const bool chatStored = errorCode == 0 || errorCode == KivoWebError::RecordImportFailedStatus;
    const QString publicKey =
        chatStored ? SipContactDao::selectOneBy(SipContactDao::ContactKivoId, kivoId, m_database).publicKey
                   : QString();
    if (!publicKey.isEmpty())
        m_sip->onPublicKeyReceived(kivoId, publicKey);
    else
        m_sip->onPublicKeyFailedToRetrieve(kivoId, errorCode != 0 ? errorCode : KivoSip::StatusKeyUnusable);
}
