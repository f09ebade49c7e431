#pragma once

#include "core/connect/ChatEngineServices.h"
#include "sip/GetAnySipContactOrPrivateKeyHelper.h"
#include "sip/SipContactDirectory.h"

#include <QObject>
#include <QPointer>

class WebClient;

namespace core::connect {

// The web client as the directory of users, groups and multiparty chats that
// the local tables lack, behind the SIP layer's resolver
// (GetAnySipContactOrPrivateKeyHelper), which keeps one look-up per id, tries
// failed ones again and answers every waiting caller. The chat engine asks
// through it as its ContactResolver; the SIP layer can take it as its
// SipContactDirectory, so both share one resolver.
//
// GUI thread: the web client's calls and signals live there.
class WebContactResolver : public QObject, public ContactResolver, public SipContactDirectory
{
    Q_OBJECT

public:
    // `resolver`: the resolver whose look-ups this directory answers (the SIP
    // layer's, in a session); null: one of its own, a child of this object.
    // The resolver takes this object as its directory.
    explicit WebContactResolver(WebClient* webClient, GetAnySipContactOrPrivateKeyHelper* resolver = nullptr,
                                QObject* parent = nullptr);
    ~WebContactResolver() override;

    GetAnySipContactOrPrivateKeyHelper* resolver() const { return m_resolver; }

    // ContactResolver: the callback hears 0 once the contact is stored with
    // its key row, else the server's code or a transport failure.
    void getContact(const QString& kivoId, int probableContactType,
                    std::function<void(const QString& kivoId, int code)> done) override;
    void getContact(const QString& kivoId, int probableContactType, const QVariantMap& extraHeaders,
                    std::function<void(const QString& kivoId, int code)> done) override;

    // SipContactDirectory.
    void getMultipartyChat(const QString& kivoId) override;
    void getContactInfo(const QString& kivoId, const QString& reason) override;
    void getGroupInfo(const QString& kivoId) override;
    void getGroupKeyPair(const QString& kivoId) override;

private:
    QPointer<WebClient> m_webClient;
    QPointer<GetAnySipContactOrPrivateKeyHelper> m_resolver;
};

} // namespace core::connect
