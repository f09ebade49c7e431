#pragma once

#include "core/connect/ChatEngineServices.h"
#include "core/kivostor/KivoStoreUpdateDelegate.h"
#include "models/ChatMessage.h"
#include "models/KivoUser.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class DebugSqlQuery;
class QTimer;

namespace core {
class KivoStorClient;
}

namespace core::connect {

// Archives the messages the signed-in user sends. Each message is owed to
// every archive server that keeps a conversation with its recipient; its
// document goes to them one after the other as updates through the archive
// client, one message at a time. A status per message and server in the
// database (0 owed, 1 archived, -1 failed) and the message's dirty mark
// carry the work over restarts; a message is done, its rows deleted and its
// mark cleared, only once every server has it.
//
// A failed update keeps its -1 row and the push goes on with the next
// server or message; a server that failed is left out of the choice of
// messages for 1800 s from its first failure, and the push runs again by
// itself when the earliest of those waits ends. A server the SIP layer cannot
// address (1012, 1104, 1105) is removed for good. The push runs again after
// each status of a sent message, on registration and once a day; a call for
// it while an update is under way is kept until that push ends.
//
// The chat engine's archive hook; made by the session with its archive
// client and deleted after the engine. GUI thread only.
class PushMessageToKivoStorHelper : public QObject,
                                    public core::KivoStoreUpdateDelegate,
                                    public ChatArchivePush
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;
    using Document = QPair<QVariantMap, QMap<QString, QString>>;

    static constexpr qint64 FailedKivoStorWaitSecs = 1800;
    static constexpr int DailyIntervalMs = 86400000;
    static constexpr const char* Subject = "chat-message";
    static constexpr const char* Device = "Desktop (Linux)";

    // `client` is not owned and may be null (nothing is then sent).
    PushMessageToKivoStorHelper(core::KivoStorClient* client, const KivoUser& user,
                                QObject* parent = nullptr);
    ~PushMessageToKivoStorHelper() override;

    // The connection of the message tables; the default one unless set.
    void setDatabase(const QSqlDatabase& database);
    // The time failures are measured by; the wall clock unless set.
    void setClock(Clock clock);
    // How long a failed server is left out; FailedKivoStorWaitSecs unless set.
    void setFailedKivoStorWait(qint64 secs);

    // Marks the message as owed to the archive servers of its recipient:
    // a pending row and a history entry for each. False, with the mark
    // cleared, when it has none. `servers` gets their sorted kivo ids.
    bool markUnpushed(const ChatMessage& message, QStringList* servers = nullptr);
    QStringList setMessageUnpushedToAllKivoStors(const ChatMessage& message) override;
    QStringList kivoStorsForMessage(const ChatMessage& message) override;

    // The archive servers of a conversation with the contact, as their user
    // records; servers without one are left out.
    static QSet<KivoUser> kivoStorsForKivoId(const QString& kivoId, QSqlDatabase db);

    bool isPushInProgress() const { return !m_currentRequestId.isEmpty(); }

    // The archived copy of the message and the extra SIP headers to send
    // with it.
    Document messageToKivoStorDoc(const ChatMessage& message) const;
    QString displayNameForKivoId(const QString& kivoId) const;
    KivoUser userForKivoId(const QString& kivoId) const;
    // Local time in ISO 8601 with its offset ("2026-12-14T12:30:00+0530").
    static QString timestampToString(unsigned int seconds);
    static QString dateTimeToString(const QDateTime& dateTime);

    // KivoStoreUpdateDelegate
    void onUpdateSuccessful(const QString& kivoStorId, const QString& subject, const QString& requestId,
                            const QString& uuid, const core::Metadata& metadata) override;
    void onUpdateFailed(const QString& kivoStorId, const QString& subject, const QString& requestId,
                        const QString& uuid, int errorCode, const QString& errorMessage) override;
    void onUpdateSendingFailed(const QString& kivoStorId, const QString& subject, const QString& requestId,
                               const QString& uuid, int sipStatus) override;
    void onUpdateFinished(const QString& kivoStorId, const QString& subject, const QString& requestId,
                          const QString& uuid, int status) override;

public slots:
    // Starts the daily round the first time (and after stopPushing), then
    // pushes one owed message unless a push is under way.
    void startPushing();
    // The same from the event loop, unless a push is under way.
    void startPushingDelayed() override;
    // No further message is taken up by itself; an update under way ends normally.
    void stopPushing();

private:
    // The archive servers of the message's recipient; none at once when no
    // group has an archive server, the case of most installations.
    QSet<KivoUser> kivoStorsOf(const ChatMessage& message);
    bool anyKivoStorKnown();
    void pushJustOneUnpushedMessage();
    bool pushMessageToKivoStors(std::unique_ptr<ChatMessage> message);
    void pushMessageToNextKivoStor();
    void onMessagePushedToAllKivoStors();
    void removeFailedKivoStorsThatAreAfterWaitTime();
    // The retry timer set to the end of the earliest wait of a failed server.
    void scheduleRetryAfterWait();
    void onRetryTimer();
    // The next push from the event loop once this one ends, if it should run.
    void pushAgainAfterThisOne();
    void markCurrentFailed();
    // After a failure the message waits for its next choice: its rows and
    // mark stay, and the push goes on with the next message.
    void releaseCurrentMessage();
    unsigned int nowSecs() const;

    core::KivoStorClient* m_client;
    KivoUser m_myUser;
    QSqlDatabase m_db;
    // Asked on every sent message: compiled once for the connection.
    std::unique_ptr<DebugSqlQuery> m_anyKivoStorQuery;
    // The answers of kivoStorsOf by recipient, good while the tables they
    // were read from stay as they were (KivoStorDao::lookupGeneration).
    QHash<QString, QSet<KivoUser>> m_knownKivoStors;
    quint64 m_knownKivoStorsGeneration = 0;
    Clock m_clock;
    bool m_stopped = true;
    QTimer* m_dailyTimer;
    QTimer* m_retryTimer;
    qint64 m_failedKivoStorWaitSecs = FailedKivoStorWaitSecs;
    // A call for a push came while one was under way.
    bool m_pushRequested = false;
    QMap<QString, QDateTime> m_failedKivoStors;
    std::unique_ptr<ChatMessage> m_currentMessage;
    QVariantMap m_document;
    QMap<QString, QString> m_extraHeaders;
    QString m_currentRequestId;
    KivoUser m_currentKivoStor;
    QList<KivoUser> m_remainingKivoStors;
    // Servers of the current message that failed: it stays owed to them.
    QSet<QString> m_currentFailedKivoStors;
    // The update on the wire was heard to succeed or fail.
    bool m_updateSettled = false;
};

} // namespace core::connect
