#pragma once

#include "sip/SipContactDirectory.h"
#include "sip/SipKeySource.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSqlDatabase>
#include <QString>

class KivoSip;
class WebClient;

// The SIP layer's look-ups over the session's web client: the keys a message
// to send needs (SipKeySource) and the senders, groups, chats and group keys
// a received message needs (SipContactDirectory, for the layer's resolver).
// The web client stores what it fetches before it answers; this class only
// routes each answer to the layer or its resolver, exactly once per request.
// A group's key pair serves both sides through one request and one answer
// path. GUI thread only.
class WebSipResolver : public QObject, public SipKeySource, public SipContactDirectory
{
    Q_OBJECT

public:
    // `database`: the session's connection, where a fetched multiparty
    // chat's public key is read back.
    WebSipResolver(WebClient* webClient, KivoSip* sip, QSqlDatabase database, QObject* parent = nullptr);
    ~WebSipResolver() override;

    // SipKeySource
    void requestKey(const QString& kivoId, KeyKind kind) override;

    // SipContactDirectory
    void getMultipartyChat(const QString& kivoId) override;
    void getContactInfo(const QString& kivoId, const QString& reason) override;
    void getGroupInfo(const QString& kivoId) override;
    void getGroupKeyPair(const QString& kivoId) override;

private:
    // Who waits for a group's key pair: the sender of a message to the
    // group (its public key), the resolver (the pair), or both.
    enum GroupKeyWaiter { KeyForSending = 1, KeyForResolver = 2 };
    void requestGroupKeyPair(const QString& kivoId, GroupKeyWaiter waiter);
    void onGroupKeyPairFinished(const QString& kivoId, const QString& publicKey, const QString& privateKey,
                                int errorCode);
    // One get_multiparty request per chat; the answer goes to both kinds of waiter.
    enum ChatWaiter { ChatForSending = 1, ChatForResolver = 2 };
    void requestMultipartyChat(const QString& kivoId, ChatWaiter waiter);
    void onMultipartyChatFinished(const QString& kivoId, int errorCode, const QString& errorMessage);

    WebClient* m_webClient;
    KivoSip* m_sip;
    QSqlDatabase m_database;
    QHash<QString, int> m_groupKeyWaiters;
    QHash<QString, int> m_chatWaiters;
};
