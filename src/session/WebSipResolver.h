#pragma once

#include "sip/SipKeySource.h"

#include <QSet>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSqlDatabase>
#include <QString>

class KivoSip;
class WebClient;

// The keys a message to send needs, over the session's web client (the
// layer's SipKeySource; what a received message needs is looked up by the
// chat engine's WebContactResolver). The web client stores what it fetches
// before it answers; this class only routes each answer to the layer, once
// per request. GUI thread only.
class WebSipResolver : public QObject, public SipKeySource
{
    Q_OBJECT

public:
    // `database`: the session's connection, where a fetched multiparty
    // chat's public key is read back.
    WebSipResolver(WebClient* webClient, KivoSip* sip, QSqlDatabase database, QObject* parent = nullptr);
    ~WebSipResolver() override;

    void requestKey(const QString& kivoId, KeyKind kind) override;

private:
    // One request per group or chat at a time.
    void requestGroupKeyPair(const QString& kivoId);
    void onGroupKeyPairFinished(const QString& kivoId, const QString& publicKey, const QString& privateKey,
                                int errorCode);
    void requestMultipartyChat(const QString& kivoId);
    void onMultipartyChatFinished(const QString& kivoId, int errorCode);

    WebClient* m_webClient;
    KivoSip* m_sip;
    QSqlDatabase m_database;
    QSet<QString> m_groupKeysAsked;
    QSet<QString> m_chatsAsked;
};
