#pragma once

#include "duvoz/duvoz/controller/KxChangeNotificationListener.h"
#include "duvoz/duvoz/controller/KxChangeNotificationProcessor.h"

#include <QMap>
#include <QObject>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <string>

class KivoSip;
class WebClient;
struct KivoWebError;

namespace core::connect {
class RiruDodevar;
}

// The desktop's side of the server's change notifications: it takes them
// from the SIP layer and from the download of what the server kept, hands
// them to kxlib's processor, which stores them and takes them up one at a
// time, and carries out every subject the processor leaves to it: a refresh
// through the web client, an action of the session or of the chat engine;
// each ends with its code (0 or 200 success, anything else kept and retried).
//
// Only the service may order any of it: "change-notification", "bulk-cn" and
// "pl-request" are taken from the service's SIP identity, which the SIP layer
// gives only to a request that came through the proxy with exactly that From
// (never from a header the sender wrote), and from the download, which is
// the service's own answer over HTTPS. An archive server of one of the
// user's groups may also report on the uploads sent to it. Anything else is
// logged without its body and dropped: otherwise any contact could log the
// user out or have the saved password and keys erased.
//
// One per signed-in session, made by the session after the SIP layer and
// the chat engine; refreshes still running when it goes never call back.
// GUI thread only.
class ChangeNotificationReceiver : public QObject, public kx::ChangeNotificationListener
{
    Q_OBJECT

public:
    // What the receiver asks of the session beyond the web client, the SIP
    // layer and the chat engine.
    struct Actions
    {
        // The logout the server ordered, with the text for the login window.
        std::function<void(const QString& message)> logout;
        // The user's e-mail address or key pair changed on the server: the
        // new address is the next login's, the saved password and the key
        // files go.
        std::function<void(const QString& email)> clearSavedSettingsOnLoginCredentialsChanged;
        // Any change of the login credentials (a new password too): the next
        // login goes over the network.
        std::function<void()> forgetOfflineLogin;
        // The service's request for logs ("pl-request") for this device, not
        // expired: a report with the support archive, the databases in it
        // as asked. Unset: the request is logged and left alone.
        std::function<void(bool attachDatabase, bool attachLogDatabase)> pullLogs;
    };

    // The counts of one subject.
    struct StatEntry
    {
        QString name;
        int count = 0;
        // Per kivo id: the id and the number of notices about it.
        QMap<QString, QPair<QString, int>> items;

        void add(const QString& kivoId);
        static bool greaterThen(const StatEntry& a, const StatEntry& b) { return a.count > b.count; }
        static bool lessThen(const StatEntry& a, const StatEntry& b) { return a.count < b.count; }
        static bool pairGreaterThen(const QPair<QString, int>& a, const QPair<QString, int>& b)
        {
            return a.second > b.second;
        }
        static bool pairLessThen(const QPair<QString, int>& a, const QPair<QString, int>& b)
        {
            return a.second < b.second;
        }
    };

    ChangeNotificationReceiver(WebClient* webClient, KivoSip* sip, core::connect::RiruDodevar* riruDodevar,
                               Actions actions, const QString& deviceUuid, QObject* parent = nullptr);
    // With statistics on, writes them to the log.
    ~ChangeNotificationReceiver() override;

    // The connection the desktop tables (invitations, multiparty chats) are
    // read and written on; the application's default one until set.
    void setDatabase(const QSqlDatabase& database) { m_database = database; }

    kx::ChangeNotificationProcessor& processor() { return m_processor; }

    // Change notifications taken in, over SIP and from the download.
    int receivedCount() const { return m_receivedCount; }

    void setEnableStats(bool enable) { m_enableStats = enable; }
    bool isStatsEnabled() const { return m_enableStats; }
    void recordStat(const QString& subject, const QString& kivoId, const QVariantMap& data);
    // "CN stats:", then each subject with its count, most first, each
    // followed by its ten most frequent kivo ids.
    QStringList statsLines() const;
    void dumpStats() const;

    // The "Data" of the service's request for logs: carried out (true) when
    // "device_uuid" is empty or this device's and "valid_until" (ISO 8601)
    // is empty, unreadable or still to come; "attach_database" is false and
    // "attach_log_database" true when absent.
    bool processPullLogsRequest(const QVariantMap& data);

    // Whether a message from this sender (a kivo id as the SIP layer gives
    // it) may be carried out.
    bool isAcceptedSender(const QString& from, const QVariantMap& message) const;

    // kx::ChangeNotificationListener
    void onChangeNotificationSaved(int logRecordId) override;
    bool onChangeNotificationReceived(int id, const std::string& subject, const std::string& kivoId,
                                      const std::string& json) override;

public slots:
    // Every application message of the SIP layer; `from` is the sender's
    // kivo id as the SIP layer vouches for it.
    void onJsonMessageReceived(const QString& to, const QString& from, const QVariantMap& message,
                               const QVariantMap& extraHeaders);
    // One "Message" object of the download of kept change notifications.
    void onJsonMessageReceivedString(const std::string& json);
    void onReportErrorFinished(const QString& number);

signals:
    void changeNotificationSaved(int logRecordId);

private:
    using Handler = void (ChangeNotificationReceiver::*)(int id, const QString& kivoId,
                                                         const QVariantMap& data);

    // The completion of every refresh started here.
    void webClientCallback(int id, const KivoWebError& error, const QVariant& data);
    std::function<void(const KivoWebError&, const QVariant&)> refreshDone(int id);
    void finish(int id, int code);
    void refreshContact(int id, const QString& kivoId, const QString& reason);
    QSqlDatabase database() const;
    QString ownKivoId() const;
    bool isArchiveServerOfOwnGroups(const QString& kivoId) const;

    void processUser(int id, const QString& kivoId, const QVariantMap& data);
    void processGroup(int id, const QString& kivoId, const QVariantMap& data);
    void processApplication(int id, const QString& kivoId, const QVariantMap& data);
    void processLogout(int id, const QString& kivoId, const QVariantMap& data);
    void processSyncContacts(int id, const QString& kivoId, const QVariantMap& data);
    void processSyncConversations(int id, const QString& kivoId, const QVariantMap& data);
    void processMultiparty(int id, const QString& kivoId, const QVariantMap& data);
    void processLoginCredentials(int id, const QString& kivoId, const QVariantMap& data);
    void processSecuritySettings(int id, const QString& kivoId, const QVariantMap& data);
    void processQuickMessages(int id, const QString& kivoId, const QVariantMap& data);
    void processInvitationRequest(int id, const QString& kivoId, const QVariantMap& data);
    void processInvitationResponse(int id, const QString& kivoId, const QVariantMap& data);
    void processConversation(int id, const QString& kivoId, const QVariantMap& data);
    void processOnCallGroup(int id, const QString& kivoId, const QVariantMap& data);
    void processSyncOnCallGroups(int id, const QString& kivoId, const QVariantMap& data);
    void processUploadStatus(int id, const QString& kivoId, const QVariantMap& data);
    static Handler handlerOf(const std::string& subject);

    WebClient* m_webClient;
    KivoSip* m_sip;
    core::connect::RiruDodevar* m_riruDodevar;
    Actions m_actions;
    QString m_deviceUuid;
    QSqlDatabase m_database;
    bool m_enableStats = false;
    QMap<QString, StatEntry> m_stats;
    int m_receivedCount = 0;
    // Declared last: it goes first, before what its handlers use.
    kx::ChangeNotificationProcessor m_processor;
};
