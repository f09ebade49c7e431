#pragma once

#include "db/DatabaseThread.h"
#include "models/RecordFields.h"
#include "webclient/WebClient.h"

#include <QPointer>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <memory>

class QNetworkReply;

// What the database job hands back to the client's thread: the results by
// value, so neither thread touches the other's records.
struct WebClient::UserConfigOutcome
{
    bool stored = false;
    QString error;
    bool loginSequence = false;
    int loginAttempt = 0;
    KivoUser ownUser;
    SipServerInfo serverInfo;
    bool fqdnChanged = false;
    bool configChanged = false;
    bool rolesChanged = false;
    QStringList roleIds;
    QStringList groupsToFetch;
};

// Stores a get_user_config reply on the database thread, all of it or none:
// any statement that fails rolls back everything the job changed, and so does
// a member of the wrong type (RecordFields), which would be stored as empty. The
// outcome goes back to the client's thread, which tells the listeners. A job
// the database thread drops unrun (the thread had ended) still answers, so
// neither the login nor the caller waits for it for ever.
class ProcessGetUserConfigDatabaseFunctor : public DatabaseThread::Functor
{
public:
    ProcessGetUserConfigDatabaseFunctor(WebClient* client, QNetworkReply* reply, const QString& body,
                                        const WebClient::UserConfigOutcome& start);
    ~ProcessGetUserConfigDatabaseFunctor() override;

    void operator()(QSqlDatabase db) override;

    // "Message"."Data" of a reply body; empty when the body is no JSON or lacks it.
    static QVariantMap replyData(const QString& body);
    // The same of a parsed reply's root object.
    static QVariantMap dataOf(const QVariantMap& root);

private:
    void deliver();
    void store(QSqlDatabase db);
    bool storeAll(const QVariantMap& data, QSqlDatabase db, QString* failedStep);
    bool storeGroup(const QVariantMap& element, QSqlDatabase db, QString* failedStep);
    bool storeRoles(const QList<RecordFields>& roles, QSqlDatabase db, QString* failedStep);

    QPointer<WebClient> m_client;
    std::shared_ptr<std::atomic<int>> m_liveLoginAttempt;
    QNetworkReply* m_reply;
    QString m_body;
    WebClient::UserConfigOutcome m_outcome;
    bool m_delivered = false;
};
