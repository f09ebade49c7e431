// The push of sent messages to the archive servers: which messages are owed
// where, one message at a time to each of its servers in turn, and what a
// failure or a removed server leaves. The document itself is built in
// PushMessageToKivoStorDocument.cpp.
#include "core/connect/PushMessageToKivoStorHelper.h"

#include "core/connect/store/DBHelperConversation.h"
#include "core/kivostor/KivoStorClient.h"
#include "dao/DaoTransaction.h"
#include "dao/KivoUserDao.h"
#include "dao/MessageKivoStorStatusDao.h"
#include "dao/MessageStatusLogDao.h"
#include "db/DebugSqlQuery.h"
#include "duvoz/duvoz/dao/kivostor/KxKivoStorDao.h"
#include "duvoz/duvoz/db/KxTableWrites.h"
#include "models/DeliveryStatus.h"
#include "models/MessageStatusLog.h"
#include "qslog/QsLog.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <utility>

namespace core::connect {

namespace {

// Reaching the limit empties the whole table instead of dropping the oldest entry; the cost is
// that the lists are looked up again.
constexpr int MaxKnownKivoStorLists = 256;

// The SIP layer's statuses for a recipient it cannot address: an archive
// server that answers so is gone from the user's contacts.
bool isPermanentKivoStorFailure(int sipStatus)
{
    return sipStatus == DeliveryStatus::UnknownRecipientType ||
           sipStatus == DeliveryStatus::RecipientNotAContact || sipStatus == DeliveryStatus::NotAGroupMember;
}

} // namespace

// Neither timer runs yet, as m_stopped starts out true: the first startPushing starts the daily
// one, and the retry timer waits for a failed server.
PushMessageToKivoStorHelper::PushMessageToKivoStorHelper(core::KivoStorClient* client, const KivoUser& user,
                                                         QObject* parent)
    : QObject(parent), m_client(client), m_myUser(user), m_db(DBHelperConversation::defaultConnection()),
      m_clock([] { return QDateTime::currentDateTimeUtc(); }), m_dailyTimer(new QTimer(this)),
      m_retryTimer(new QTimer(this))
{
    m_dailyTimer->setObjectName(QStringLiteral("kivoStorDailyTimer"));
    m_dailyTimer->setInterval(DailyIntervalMs);
    m_dailyTimer->setSingleShot(false);
    connect(m_dailyTimer, &QTimer::timeout, this, &PushMessageToKivoStorHelper::startPushing);
    // Without it a message owed only to servers that failed would wait for
    // the next sent message or the daily round, however short the wait.
    m_retryTimer->setObjectName(QStringLiteral("kivoStorRetryTimer"));
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &PushMessageToKivoStorHelper::onRetryTimer);
}

PushMessageToKivoStorHelper::~PushMessageToKivoStorHelper() = default;

// The prepared query belongs to the old connection and the remembered server lists may come from
// its data, so neither may outlive the change. Failed servers and a message being pushed are left
// as they are.
void PushMessageToKivoStorHelper::setDatabase(const QSqlDatabase& database)
{
    m_db = database;
    m_anyKivoStorQuery.reset();
    m_knownKivoStors.clear();
    m_knownKivoStorsGeneration = 0;
}

// An empty function restores the wall clock, since calling an empty std::function throws.
void PushMessageToKivoStorHelper::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); });
}

// Negative waits count as 0. A retry timer already running keeps its old time until
// scheduleRetryAfterWait runs again.
void PushMessageToKivoStorHelper::setFailedKivoStorWait(qint64 secs)
{
    m_failedKivoStorWaitSecs = std::max<qint64>(secs, 0);
}

unsigned int PushMessageToKivoStorHelper::nowSecs() const
{
    return static_cast<unsigned int>(m_clock().toSecsSinceEpoch());
}

// The connection passed in serves the user records; the server ids come from KivoStorDao, which is
// not given it.
QSet<KivoUser> PushMessageToKivoStorHelper::kivoStorsForKivoId(const QString& kivoId, QSqlDatabase db)
{
    QSet<KivoUser> servers;
    for (const std::string& id : kx::KivoStorDao::kivoStorsForKivoId(kivoId.toStdString())) {
        const KivoUser server = KivoUserDao::selectOneBy(KivoUserDao::KivoId, QString::fromStdString(id), db);
        if (!server.kivoId.isEmpty())
            servers.insert(server);
    }
    return servers;
}

// A cheap test that spares the full lookup when no server exists. Every failure answers true: a
// wrong true costs one lookup, while a wrong false would leave a message unarchived.
bool PushMessageToKivoStorHelper::anyKivoStorKnown()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!m_anyKivoStorQuery) {
        m_anyKivoStorQuery = std::make_unique<DebugSqlQuery>(m_db);
        if (!m_anyKivoStorQuery->prepare(QStringLiteral("SELECT EXISTS (SELECT 1 FROM group_kivostor)"))) {
            m_anyKivoStorQuery.reset();
            // The full lookup then decides, and reports its own failure.
            return true;
        }
    }
    if (!m_anyKivoStorQuery->exec() || !m_anyKivoStorQuery->next()) {
        // A connection closed and opened again (after a database reset) has
        // lost the statement: it is made afresh next time.
        m_anyKivoStorQuery.reset();
        return true;
    }
    const bool known = m_anyKivoStorQuery->value(0).toBool();
    // Reset, not finalised: a statement left stepping would hold the
    // connection's read snapshot, and later reads would miss newer rows.
    m_anyKivoStorQuery->finish();
    return known;
}

// Answers from the remembered lists while the lookup generation stands still, otherwise from the
// tables. An empty set is remembered too, so recipients without a server are not looked up for
// each message.
QSet<KivoUser> PushMessageToKivoStorHelper::kivoStorsOf(const ChatMessage& message)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Read before the tables are: a write meanwhile moves it, and the answer
    // is not kept.
    const quint64 generation = kx::KivoStorDao::lookupGeneration();
    if (generation == m_knownKivoStorsGeneration) {
        const auto known = m_knownKivoStors.constFind(message.toUserId);
        if (known != m_knownKivoStors.constEnd())
            return *known;
    }
    QSet<KivoUser> servers;
    // Every server of a conversation is some group's (see KivoStorDao).
    if (anyKivoStorKnown())
        servers = kivoStorsForKivoId(message.toUserId, m_db);
    if (KxTableWrites::mayKeep(generation)) {
        // One entry per conversation written to; a long session's list is bounded all the same.
        if (generation != m_knownKivoStorsGeneration || m_knownKivoStors.size() >= MaxKnownKivoStorLists) {
            // One generation number stands for the whole table, so lists from different
            // generations must not mix. With 256 lists held, the next new recipient empties the
            // table and is then its single entry.
            m_knownKivoStors.clear();
            m_knownKivoStorsGeneration = generation;
        }
        m_knownKivoStors.insert(message.toUserId, servers);
    }
    return servers;
}

namespace {

// A QSet has no dependable order; sorting gives callers the same list for the same servers.
QStringList sortedIds(const QSet<KivoUser>& servers)
{
    QStringList ids;
    for (const KivoUser& server : servers)
        ids << server.kivoId;
    ids.sort();
    return ids;
}

} // namespace

QStringList PushMessageToKivoStorHelper::kivoStorsForMessage(const ChatMessage& message)
{
    return sortedIds(kivoStorsOf(message));
}

// The result of the marking is not passed on: the list names the recipient's servers even when the
// database writes failed, which markUnpushed logs.
QStringList PushMessageToKivoStorHelper::setMessageUnpushedToAllKivoStors(const ChatMessage& message)
{
    QStringList servers;
    markUnpushed(message, &servers);
    return servers;
}

// False covers two cases, no servers and a failed write. The server list is filled before either
// is known, so a caller that must tell them apart can look at whether the list is empty.
bool PushMessageToKivoStorHelper::markUnpushed(const ChatMessage& message, QStringList* serverIds)
{
    const QSet<KivoUser> servers = kivoStorsOf(message);
    if (serverIds)
        *serverIds = sortedIds(servers);
    if (servers.isEmpty()) {
        DBHelperConversation::setRevisionDirty(message.id, false, m_db);
        return false;
    }
    // Rows, mark and history belong in one transaction. A mark without rows would make
    // pushMessageToKivoStors find nothing owed and count the message as archived everywhere.
    DaoTransaction transaction(m_db, DaoTransaction::JoinOpen);
    const unsigned int now = nowSecs();
    // The first step that fails skips all later ones through ok, and the commit is then not
    // attempted. All history entries share the one time taken above.
    bool ok = transaction.isActive() &&
              MessageKivoStorStatusDao::insertOrUpdateRowsForMessageId(
                  message.id, servers, MessageKivoStorStatusDao::Pending, m_db) &&
              DBHelperConversation::setRevisionDirty(message.id, true, m_db);
    for (const KivoUser& server : servers) {
        ok = ok && MessageStatusLogDao::insert(message.id, now, MessageStatusLog::PendingForKivoStor,
                                               server.kivoId, QString(), m_db) > 0;
    }
    if (!ok || !transaction.commit()) {
        QLOG_ERROR() << "Cannot mark message" << message.id << "for its archive servers";
        return false;
    }
    return true;
}

void PushMessageToKivoStorHelper::startPushing()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_stopped) {
        m_dailyTimer->start();
        m_stopped = false;
    }
    // The second test covers a message that is held while no request id is set, as between two of
    // its servers. Starting another then would be refused, so the call is remembered instead.
    if (isPushInProgress() || m_currentMessage) {
        m_pushRequested = true;
        return;
    }
    pushJustOneUnpushedMessage();
}

void PushMessageToKivoStorHelper::startPushingDelayed()
{
    if (isPushInProgress()) {
        // Taken up when this push ends: the message it was for may be owed
        // to a server this push does not reach.
        m_pushRequested = true;
        return;
    }
    // Queued, so the caller's work finishes first and a long run of messages does not nest calls.
    // A call that arrives after a push has begun is kept by startPushing.
    QMetaObject::invokeMethod(this, &PushMessageToKivoStorHelper::startPushing, Qt::QueuedConnection);
}

// The current message is not dropped: after the update under way it still goes to its remaining
// servers. Clearing the request here is what keeps pushAgainAfterThisOne from taking up another
// message.
void PushMessageToKivoStorHelper::stopPushing()
{
    m_stopped = true;
    m_pushRequested = false;
    m_dailyTimer->stop();
    m_retryTimer->stop();
}

// The request is used up whether or not it decides anything. When pushing was stopped, a request
// made after the stop is enough to start it again.
void PushMessageToKivoStorHelper::pushAgainAfterThisOne()
{
    const bool requested = std::exchange(m_pushRequested, false);
    if (!m_stopped || requested)
        startPushingDelayed();
}

void PushMessageToKivoStorHelper::onRetryTimer()
{
    if (!m_stopped)
        startPushing();
}

// Starting the timer replaces any earlier setting, so calling this repeatedly is harmless. With no
// failed server, or when stopped, there is nothing to wait for.
void PushMessageToKivoStorHelper::scheduleRetryAfterWait()
{
    if (m_failedKivoStors.isEmpty() || m_stopped) {
        m_retryTimer->stop();
        return;
    }
    // A server is left out while fewer than wait + 1 whole seconds passed.
    const QDateTime now = m_clock();
    qint64 remainingMs = std::numeric_limits<qint64>::max();
    // With a wait of 1800 s and a failure 600 s ago, 1801 * 1000 - 600000 leaves 1201000 ms. The
    // extra second matches the strict comparison in removeFailedKivoStorsThatAreAfterWaitTime;
    // firing earlier would find the server still left out.
    for (const QDateTime& failedAt : m_failedKivoStors)
        remainingMs = std::min(remainingMs, (m_failedKivoStorWaitSecs + 1) * 1000 - failedAt.msecsTo(now));
    // A wait already over gives 0 and fires from the event loop; the upper bound is there because
    // the timer takes an int.
    remainingMs = std::clamp<qint64>(remainingMs, 0, std::numeric_limits<int>::max());
    m_retryTimer->start(static_cast<int>(remainingMs));
}

void PushMessageToKivoStorHelper::removeFailedKivoStorsThatAreAfterWaitTime()
{
    const QDateTime now = m_clock();
    for (auto failed = m_failedKivoStors.begin(); failed != m_failedKivoStors.end();) {
        // Strictly greater, in whole seconds: with a wait of 1800 a server is still left out at
        // 1800 s and let back in at 1801 s. Erasing yields the next entry, so the iterator
        // advances only in the other branch.
        if (failed.value().secsTo(now) > m_failedKivoStorWaitSecs)
            failed = m_failedKivoStors.erase(failed);
        else
            ++failed;
    }
}

// Expired failures go first, so that their servers count again in this choice. The timer is set
// before the search, because finding no message ends the run here and the timer must then bring it
// back.
void PushMessageToKivoStorHelper::pushJustOneUnpushedMessage()
{
    removeFailedKivoStorsThatAreAfterWaitTime();
    scheduleRetryAfterWait();
    const QStringList failed = m_failedKivoStors.keys();
    const int id = DBHelperConversation::getOneUnpushedMessageIdFromUserWhereKivoStorNotIn(
        m_myUser.kivoId, QSet<QString>(failed.begin(), failed.end()), m_db);
    if (id <= 0)
        return;
    ChatMessagePtr message = DBHelperConversation::getMessage(id, m_db);
    if (!message) {
        // Chosen again and again otherwise: no later message would ever go.
        QLOG_ERROR() << "Cannot load message with ID" << id << "; it is not archived";
        DBHelperConversation::setRevisionDirty(id, false, m_db);
        startPushingDelayed();
        return;
    }
    pushMessageToKivoStors(std::move(message));
}

// Takes over the message. When another is under way it returns false and the message object is
// discarded; its rows and mark in the database are untouched, so it can be chosen again.
bool PushMessageToKivoStorHelper::pushMessageToKivoStors(std::unique_ptr<ChatMessage> message)
{
    if (m_currentMessage) {
        QLOG_DEBUG() << "There is already an outstanding chat-message push to kivoStor, skipping";
        return false;
    }
    m_document.clear();
    m_extraHeaders.clear();
    m_currentMessage = std::move(message);
    m_currentFailedKivoStors.clear();
    m_remainingKivoStors.clear();
    // In the order of their ids, the same on every try.
    QStringList owed = MessageKivoStorStatusDao::kivoStorIdsForMessageAndStatusNotEqual(
        m_currentMessage->id, MessageKivoStorStatusDao::Archived, m_db);
    owed.sort();
    for (const QString& id : owed) {
        // An owed server without a user record is passed over. If no other is left, the message
        // counts as done and its rows are deleted.
        const KivoUser server = KivoUserDao::selectOneBy(KivoUserDao::KivoId, id, m_db);
        if (!server.kivoId.isEmpty())
            m_remainingKivoStors.append(server);
    }
    if (m_remainingKivoStors.isEmpty()) {
        QLOG_SUPPO() << "No (more) kivoStors to push the message to";
        onMessagePushedToAllKivoStors();
        return true;
    }
    QStringList ids;
    for (const KivoUser& server : m_remainingKivoStors)
        ids << server.kivoId;
    QLOG_DEBUG() << "Initiating message push" << m_currentMessage->metadata.uuid << "to kivoStors"
                 << ids.join(QLatin1Char(' '));
    // Built once per round, so each server gets the same copy; a later try builds it afresh from
    // the data of that time.
    const Document document = messageToKivoStorDoc(*m_currentMessage);
    m_document = document.first;
    m_extraHeaders = document.second;
    pushMessageToNextKivoStor();
    return true;
}

// Leaves the loop as soon as one update is on its way; onUpdateFinished calls back here for the
// next server. The loop itself goes round only for servers to which nothing could be sent.
void PushMessageToKivoStorHelper::pushMessageToNextKivoStor()
{
    while (!m_remainingKivoStors.isEmpty()) {
        m_currentKivoStor = m_remainingKivoStors.takeFirst();
        // Reset for each server: a leftover true from the previous one would make onUpdateFinished
        // overlook a time-out here.
        m_updateSettled = false;
        if (m_client) {
            m_currentRequestId =
                m_client->sendUpdate(m_currentKivoStor.kivoId, m_document, m_extraHeaders,
                                     m_currentMessage->metadata.uuid, QLatin1String(Subject), this, false);
        }
        // Without a client the id is still empty from before, so each server is marked failed in
        // turn and the message stays owed.
        if (!m_currentRequestId.isEmpty())
            return;
        // Not sent: a failure like any other, or the message would be chosen
        // again at once.
        markCurrentFailed();
    }
    // One failure in this round is enough to keep the message owed. The servers that did get it
    // have archived rows and are not sent it again.
    if (!m_currentFailedKivoStors.isEmpty())
        releaseCurrentMessage();
    else
        onMessagePushedToAllKivoStors();
}

void PushMessageToKivoStorHelper::markCurrentFailed()
{
    if (!m_currentMessage || m_currentKivoStor.kivoId.isEmpty())
        return;
    MessageKivoStorStatusDao::setStatus(m_currentMessage->id, m_currentKivoStor.kivoId,
                                        MessageKivoStorStatusDao::Failed, m_db);
    // The first failure time is kept, so further failures do not lengthen the wait. The entry goes
    // away on a success, at the end of the wait or when the server is removed.
    if (!m_failedKivoStors.contains(m_currentKivoStor.kivoId))
        m_failedKivoStors.insert(m_currentKivoStor.kivoId, m_clock());
    m_currentFailedKivoStors.insert(m_currentKivoStor.kivoId);
    m_updateSettled = true;
}

// Records the outcome without moving on; that is left to onUpdateFinished. Both the uuid and the
// request id must match, so a late answer to an earlier update cannot mark the current server as
// archived.
void PushMessageToKivoStorHelper::onUpdateSuccessful(const QString& kivoStorId, const QString& subject,
                                                     const QString& requestId, const QString& uuid,
                                                     const core::Metadata& metadata)
{
    Q_UNUSED(metadata)
    if (!m_currentMessage || uuid != m_currentMessage->metadata.uuid || requestId != m_currentRequestId)
        return;
    QLOG_INFO() << "Update for " << subject << "uuid" << uuid << "to" << kivoStorId << "was successful";
    MessageKivoStorStatusDao::setStatus(m_currentMessage->id, m_currentKivoStor.kivoId,
                                        MessageKivoStorStatusDao::Archived, m_db);
    MessageStatusLogDao::insert(m_currentMessage->id, nowSecs(), MessageStatusLog::SentToKivoStor,
                                m_currentKivoStor.kivoId, QString(), m_db);
    // A success ends the server's wait at once, so other messages owed to it can be chosen again.
    m_failedKivoStors.remove(m_currentKivoStor.kivoId);
    m_updateSettled = true;
}

void PushMessageToKivoStorHelper::onUpdateFailed(const QString& kivoStorId, const QString& subject,
                                                 const QString& requestId, const QString& uuid, int errorCode,
                                                 const QString& errorMessage)
{
    Q_UNUSED(kivoStorId)
    QLOG_ERROR() << "Update for" << subject << "uuid" << uuid << "failed with error" << errorCode << "("
                 << errorMessage << ")";
    if (m_currentMessage && requestId == m_currentRequestId)
        markCurrentFailed();
}

// Does two separate things: fails the current update if the request is the current one, and
// removes the server on a permanent status even if it is not.
void PushMessageToKivoStorHelper::onUpdateSendingFailed(const QString& kivoStorId, const QString& subject,
                                                        const QString& requestId, const QString& uuid,
                                                        int sipStatus)
{
    const bool current = m_currentMessage && requestId == m_currentRequestId;
    if (current) {
        QLOG_ERROR() << "Update for" << subject << "uuid" << uuid << "failed to send to" << kivoStorId;
        markCurrentFailed();
    }
    if (!isPermanentKivoStorFailure(sipStatus))
        return;
    QLOG_WARN() << "kivoSTOR" << kivoStorId << "has been removed (status: " << sipStatus
                << ") from our contacts, deleting it and pending message for it";
    kx::KivoStorDao::deleteKivoStor(kivoStorId.toStdString());
    // Deletes the server's rows for all messages, not just this one. It has to follow
    // markCurrentFailed, which writes to the current message's row.
    MessageKivoStorStatusDao::deleteForKivoStorId(kivoStorId, m_db);
    if (current) {
        MessageStatusLogDao::insert(m_currentMessage->id, nowSecs(),
                                    MessageStatusLog::PermanentKivoStorFailure, kivoStorId, QString(), m_db);
        // No longer owed there: it does not hold the message back.
        m_currentFailedKivoStors.remove(kivoStorId);
    }
    // markCurrentFailed has just entered the server here; left in, it would keep the retry timer
    // going for a server that no longer exists.
    m_failedKivoStors.remove(kivoStorId);
}

void PushMessageToKivoStorHelper::onUpdateFinished(const QString& kivoStorId, const QString& subject,
                                                   const QString& requestId, const QString& uuid, int status)
{
    Q_UNUSED(kivoStorId)
    Q_UNUSED(subject)
    if (requestId != m_currentRequestId || m_currentRequestId.isEmpty())
        return;
    // Cleared before moving on, because pushMessageToNextKivoStor takes a non-empty id to mean
    // that an update was sent.
    m_currentRequestId.clear();
    if (!m_currentMessage || uuid != m_currentMessage->metadata.uuid)
        return;
    // A time-out or a withdrawn update reports nothing else: it failed too.
    if (status != core::KivoStorClient::Succeeded && !m_updateSettled)
        markCurrentFailed();
    // Whatever the outcome, the next server: a failure is retried later, it
    // never holds up the other servers or messages.
    pushMessageToNextKivoStor();
}

// Also reached when nothing was owed in the first place, or when the servers that failed were
// removed for good. The mark and rows go together, so the message is not chosen again.
void PushMessageToKivoStorHelper::onMessagePushedToAllKivoStors()
{
    m_document.clear();
    m_extraHeaders.clear();
    m_currentKivoStor = KivoUser();
    if (m_currentMessage) {
        DBHelperConversation::setRevisionDirty(m_currentMessage->metadata.uuid, false, m_db);
        MessageKivoStorStatusDao::deleteRowsForMessageId(m_currentMessage->id, m_db);
        m_currentMessage.reset();
    }
    // The message has been let go by now; if it were still held, the queued startPushing would
    // only note the request and nothing would run.
    pushAgainAfterThisOne();
}

// Unlike onMessagePushedToAllKivoStors it leaves the database alone. The message does not come
// straight back for the servers that failed, as these are now in m_failedKivoStors and left out of
// the choice.
void PushMessageToKivoStorHelper::releaseCurrentMessage()
{
    m_document.clear();
    m_extraHeaders.clear();
    m_currentKivoStor = KivoUser();
    m_currentMessage.reset();
    pushAgainAfterThisOne();
}

} // namespace core::connect
