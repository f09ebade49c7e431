/*
 * Resolves an id to a contact or a private key through asynchronous directory lookups, and lets
 * requests for the same id and purpose share them. get() files a request and queues sendLookup()
 * to the object's thread, which picks the kind of lookup. The matching handler then moves on to
 * another kind, has onLookupFailed() repeat the same one after a delay, or calls finish() to run
 * the callbacks. The mutex guards the entries and their counters, while the directory and the
 * database are used on the object's thread without it.
 */
#include "sip/GetAnySipContactOrPrivateKeyHelper.h"

#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/MultiPartyChatDao.h"
#include "models/MultiPartyChat.h"
#include "qslog/QsLog.h"
#include "sip/SipContactDirectory.h"
#include "sip/SipHeaderMap.h"

#include <QThread>
#include <QTimer>

namespace {

// Keeps the two purposes apart in one map: for id "42" a contact request is filed under "42" and a
// private-key request under "privkey-42".
const char kPrivateKeyPrefix[] = "privkey-";

// Codes that end a request or move it to the next kind of lookup. Any other code, a timeout
// included, counts as a failed attempt and is repeated by onLookupFailed(). The handlers treat 103
// as "not found on server".
bool isFinal(int code)
{
    return code == 0 || code == 103 || code == 104 || code == 105;
}

} // namespace

GetAnySipContactOrPrivateKeyHelper::GetAnySipContactOrPrivateKeyHelper(SipContactDirectory* directory,
                                                                       QObject* parent)
    : QObject(parent), m_directory(directory)
{}

GetAnySipContactOrPrivateKeyHelper::~GetAnySipContactOrPrivateKeyHelper()
{
    // Waiting requests go with the resolver; their callers (the SIP layer)
    // go with it too.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
    m_waiting = 0;
}

// A null directory is allowed: lookups started while there is none finish with NoDirectory.
void GetAnySipContactOrPrivateKeyHelper::setDirectory(SipContactDirectory* directory)
{
    Q_ASSERT(QThread::currentThread() == thread());
    m_directory = directory;
}

void GetAnySipContactOrPrivateKeyHelper::setDatabase(const QSqlDatabase& database)
{
    Q_ASSERT(QThread::currentThread() == thread());
    m_database = database;
}

// The length of the list is the number of repeats. With {1000, 5000} the first failure waits 1000
// ms, the second 5000 ms, and the third ends the request; an empty list ends it at the first
// failure.
void GetAnySipContactOrPrivateKeyHelper::setRetryDelays(const QList<int>& delaysMs)
{
    m_retryDelaysMs = delaysMs;
}

void GetAnySipContactOrPrivateKeyHelper::setLookupTimeoutMs(int timeoutMs)
{
    m_lookupTimeoutMs = timeoutMs;
}

// Limits waiting requests over all ids, not entries, so requests that joined an existing lookup
// count as well. Lowering it drops nothing already filed, and 0 refuses every new request.
void GetAnySipContactOrPrivateKeyHelper::setMaxWaiting(int maxWaiting)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_maxWaiting = maxWaiting;
}

// Falls back to Qt's default connection until a valid one is set.
QSqlDatabase GetAnySipContactOrPrivateKeyHelper::database() const
{
    return m_database.isValid() ? m_database : QSqlDatabase::database();
}

QString GetAnySipContactOrPrivateKeyHelper::keyFor(const QString& kivoId, bool privateKey)
{
    return privateKey ? QLatin1String(kPrivateKeyPrefix) + kivoId : kivoId;
}

bool GetAnySipContactOrPrivateKeyHelper::isAwaitingResponse(const QString& kivoId, bool privateKey) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An entry exists exactly while its lookups run (or wait to be retried).
    return m_entries.contains(keyFor(kivoId, privateKey));
}

int GetAnySipContactOrPrivateKeyHelper::waitingCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting;
}

// Narrows an unknown type by the message's headers so that fewer lookups are needed. A type the
// caller names wins, and without headers it stays Unknown. For example, a contact request without
// "X-multiparty" and without "X-sender-sync: yes" becomes User, while "X-multiparty" together with
// "X-groupmessage: no" becomes Multiparty.
int GetAnySipContactOrPrivateKeyHelper::probableTypeFor(int type, const QVariantMap& extraHeaders,
                                                        bool wantsPrivateKey)
{
    if (type != Unknown || extraHeaders.isEmpty())
        return type;
    if (!SipHeaderMap::contains(extraHeaders, "X-multiparty")) {
        if (SipHeaderMap::value(extraHeaders, "X-sender-sync") == QLatin1String("yes"))
            return Unknown;
        // A private key is looked up for groups and multiparty chats, not for users, so such a
        // request goes on to the group header instead of becoming User.
        if (!wantsPrivateKey)
            return User;
    }
    const QString group = SipHeaderMap::value(extraHeaders, "X-groupmessage");
    if (group.isEmpty())
        return GroupOrMultiparty;
    if (group == QLatin1String("yes"))
        return Group;
    if (group == QLatin1String("no"))
        return Multiparty;
    QLOG_ERROR() << "BUG: invalid value for X-groupmessage header:" << group;
    return GroupOrMultiparty;
}

// The callback receives the id and a code, 0 for success, but not the contact itself. It may be
// empty when the caller just wants the lookup made.
void GetAnySipContactOrPrivateKeyHelper::getContact(const QString& kivoId, int type,
                                                    const QVariantMap& extraHeaders, Callback callback)
{
    get(kivoId, type, extraHeaders, callback, false);
}

void GetAnySipContactOrPrivateKeyHelper::getPrivateKey(const QString& kivoId, int type,
                                                       const QVariantMap& extraHeaders, Callback callback)
{
    get(kivoId, type, extraHeaders, callback, true);
}

// Touches the shared state only under the mutex and leaves the lookup and the callbacks to the
// object's thread. Even a refusal is queued, so the callback never runs inside this call.
void GetAnySipContactOrPrivateKeyHelper::get(const QString& kivoId, int type, const QVariantMap& extraHeaders,
                                             const Callback& callback, bool wantsPrivateKey)
{
    Context context;
    context.kivoId = kivoId;
    context.probableType = probableTypeFor(type, extraHeaders, wantsPrivateKey);
    context.wantsPrivateKey = wantsPrivateKey;
    context.callback = callback;
    const QString key = keyFor(kivoId, wantsPrivateKey);
    bool start = false;
    bool full = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Tested before the entry is made, so a refused request leaves no entry without a context
        // behind.
        if (m_waiting >= m_maxWaiting) {
            full = true;
        } else {
            auto it = m_entries.find(key);
            // The entry is made, and its lookup counted as outstanding, at
            // filing: requests filed before the lookup runs join it.
            start = it == m_entries.end();
            if (start)
                it = m_entries.insert(key, Entry());
            // The first context's type steers the lookups for everyone who joins the entry later;
            // their own types are not consulted.
            it->contexts.append(context);
            ++m_waiting;
        }
    }
    if (full) {
        QLOG_ERROR() << "Too many requests wait for contacts and keys; refusing the one for kivo id:"
                     << kivoId;
        if (callback)
            QMetaObject::invokeMethod(
                this, [callback, kivoId] { callback(kivoId, TooManyWaiting); }, Qt::QueuedConnection);
        return;
    }
    if (start)
        QMetaObject::invokeMethod(
            this, [this, key] { sendLookup(key); }, Qt::QueuedConnection);
    else
        QLOG_SUPPO() << "Not sending web request because there is outstanding one already for kivo id"
                     << kivoId;
}

// Starts the next lookup for an entry, chosen from the first request's type and the kind tried
// last. It sends one lookup and returns; the answer, or the timer set at the end, carries the
// entry on.
void GetAnySipContactOrPrivateKeyHelper::sendLookup(const QString& key)
{
    Q_ASSERT(QThread::currentThread() == thread());
    Context first;
    int lastTried = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_entries.find(key);
        if (it == m_entries.end() || it->contexts.isEmpty())
            return;
        first = it->contexts.first();
        lastTried = it->lastTriedType;
    }
    const int type = first.probableType;
    const bool key2 = first.wantsPrivateKey;
    Lookup lookup = NoneLookup;
    // The chain reads lastTried as 0 before any lookup, 3 after the multiparty one and 1 after the
    // user one. An Unknown contact is thus tried as multiparty chat, then user, then group. An
    // Unknown private key skips the user step, and GroupOrMultiparty tries the chat and then the
    // group.
    if (type == Multiparty)
        lookup = MultipartyLookup;
    else if (type == User && !key2)
        lookup = UserLookup;
    else if (type == Group)
        lookup = GroupLookup;
    else if (type == GroupOrMultiparty && lastTried == 0)
        lookup = MultipartyLookup;
    else if (type == GroupOrMultiparty && lastTried == 3)
        lookup = GroupLookup;
    else if (type == Unknown && lastTried == 0)
        lookup = MultipartyLookup;
    else if (type == Unknown && lastTried == 3)
        lookup = key2 ? GroupLookup : UserLookup;
    else if (type == Unknown && lastTried == 1)
        lookup = GroupLookup;

    // Reached for a private key of type User, or when a chain has no further step. The callers
    // still get an answer, NoLookup, instead of waiting for good.
    if (lookup == NoneLookup) {
        QLOG_FATAL() << "BUG: code should never reach this line";
        finish(key, NoLookup);
        return;
    }
    if (!m_directory) {
        QLOG_ERROR() << "No directory to look up kivo id:" << first.kivoId;
        finish(key, NoDirectory);
        return;
    }
    // The key pair is asked for once the group is in the database. Until then the group itself is
    // fetched, and onGetGroupInfoFinished() leads back here.
    if (lookup == GroupLookup && key2 &&
        KivoGroupDao::existsWith(KivoGroupDao::KivoId, first.kivoId, database()))
        lookup = KeyPairLookup;

    quint64 generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_entries.find(key);
        if (it == m_entries.end())
            return;
        // The step is remembered so that onLookupFailed() can take it back and have the same
        // lookup chosen again.
        it->triedBeforeLookup = it->lastTriedType;
        it->lastTriedType = lookup == KeyPairLookup ? int(GroupLookup) : int(lookup);
        // Set before the directory is called, because keyAwaiting() matches an answer by this
        // value and the answer may come within the call. The lock is released by then, since the
        // handlers take it themselves.
        it->outstanding = lookup;
        // The counter is shared by all entries, so a timer left from a finished entry cannot match
        // a new one filed under the same key.
        generation = it->generation = ++m_nextGeneration;
    }
    const QString kind = QString::number(type);
    switch (lookup) {
    case MultipartyLookup:
        QLOG_SUPPO() << "Trying to get MP for contact type:" << kind << ", kivo id:" << first.kivoId;
        m_directory->getMultipartyChat(first.kivoId);
        break;
    case UserLookup:
        QLOG_SUPPO() << "Trying to get user (get_contact_info) for contact type:" << kind
                     << ", kivo id:" << first.kivoId;
        m_directory->getContactInfo(first.kivoId, QStringLiteral("SIP message"));
        break;
    case KeyPairLookup:
        QLOG_SUPPO() << "Trying to get group private key for contact type:" << kind
                     << ", kivo id:" << first.kivoId;
        m_directory->getGroupKeyPair(first.kivoId);
        break;
    default:
        QLOG_SUPPO() << "Trying to get group for contact type:" << kind << ", kivo id:" << first.kivoId;
        m_directory->getGroupInfo(first.kivoId);
        break;
    }
    // The directory may have answered already; then the generation moved on.
    QTimer::singleShot(m_lookupTimeoutMs, this, [this, key, generation] {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_entries.find(key);
            if (it == m_entries.end() || it->generation != generation || it->outstanding == NoneLookup)
                return;
        }
        // The lock is released here because onLookupFailed() takes it again, and std::mutex is not
        // recursive.
        onLookupFailed(key, TimedOut, QStringLiteral("no answer in time"));
    });
}

// Finds the entry that waits for this kind of lookup on the id and copies its first request, or
// returns an empty string. One answer settles at most one entry, the contact's before the private
// key's. Answers nobody here asked for, or that arrive while an entry waits to be retried, match
// nothing.
QString GetAnySipContactOrPrivateKeyHelper::keyAwaiting(const QString& kivoId, Lookup lookup,
                                                        Context* first) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const bool privateKey : {false, true}) {
        const auto it = m_entries.constFind(keyFor(kivoId, privateKey));
        if (it != m_entries.constEnd() && it->outstanding == lookup && !it->contexts.isEmpty()) {
            *first = it->contexts.first();
            return it.key();
        }
    }
    return QString();
}

// Leaves lastTriedType as it is, since sendLookup() reads it to pick the following kind. Resetting
// the failures gives each kind its full number of repeats.
void GetAnySipContactOrPrivateKeyHelper::retryWithNextType(const QString& key)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_entries.find(key);
        if (it == m_entries.end())
            return;
        it->outstanding = NoneLookup;
        it->failures = 0;
    }
    sendLookup(key);
}

// Handles an error code that is not final as well as a timeout. The entry stays filed during the
// delay, so new requests for the id still join it.
void GetAnySipContactOrPrivateKeyHelper::onLookupFailed(const QString& key, int errorCode,
                                                        const QString& errorMsg)
{
    int failures = 0;
    quint64 generation = 0;
    Context first;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_entries.find(key);
        if (it == m_entries.end())
            return;
        first = it->contexts.first();
        failures = ++it->failures;
        // With nothing outstanding, a late answer no longer matches this entry.
        it->outstanding = NoneLookup;
        // The retry makes the same lookup again.
        it->lastTriedType = it->triedBeforeLookup;
        // The new number makes the timeout of the failed lookup stale and marks the retry
        // scheduled below.
        generation = it->generation = ++m_nextGeneration;
    }
    QLOG_ERROR() << "Couldn't get" << (first.wantsPrivateKey ? "private key" : "contact")
                 << "for kivo id:" << first.kivoId << ", probable type:" << first.probableType
                 << ", error:" << errorCode << ":" << errorMsg << ", attempt:" << failures;
    // The callers get the code of the last failure, not of the first.
    if (failures > m_retryDelaysMs.size()) {
        finish(key, errorCode);
        return;
    }
    QTimer::singleShot(m_retryDelaysMs.at(failures - 1), this, [this, key, generation] {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_entries.find(key);
            if (it == m_entries.end() || it->generation != generation)
                return;
        }
        sendLookup(key);
    });
}

// Ends an entry and calls back all requests that joined it, in the order they were filed and with
// the same code.
void GetAnySipContactOrPrivateKeyHelper::finish(const QString& key, int errorCode)
{
    QList<Context> contexts;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_entries.find(key);
        if (it == m_entries.end())
            return;
        contexts = it->contexts;
        // Lowered together with the removal under one lock, so the limit in get() sees both or
        // neither.
        m_waiting -= contexts.size();
        m_entries.erase(it);
    }
    if (contexts.isEmpty())
        QLOG_ERROR() << "Webservice call finished but we don't have any context to work with for key:" << key;
    // Without the lock and after the entry is gone: a callback may file a
    // new request for the same id.
    for (const Context& context : contexts)
        if (context.callback)
            context.callback(context.kivoId, errorCode);
}

void GetAnySipContactOrPrivateKeyHelper::onGetContactInfoFinished(const QString& kivoId, int errorCode)
{
    Q_ASSERT(QThread::currentThread() == thread());
    Context first;
    const QString key = keyAwaiting(kivoId, UserLookup, &first);
    if (key.isEmpty())
        return;
    // For a request known to mean a user, 103 is the final answer. An Unknown one goes on to the
    // group lookup.
    if (errorCode == 103 && first.probableType != User) {
        QLOG_SUPPO() << "User (get_contact_info) not found on server, retrying other contact type, kivo id:"
                     << kivoId;
        retryWithNextType(key);
        return;
    }
    if (!isFinal(errorCode)) {
        onLookupFailed(key, errorCode, QString());
        return;
    }
    QLOG_SUPPO() << "get_contact_info finished with code:" << errorCode;
    finish(key, errorCode);
}

void GetAnySipContactOrPrivateKeyHelper::onGetMultipartyChatFinished(const QString& kivoId, int errorCode,
                                                                     const QString& errorMsg)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Done before looking for a waiting entry, so participants are completed and the key pair is
    // announced for a chat that somebody else requested, too.
    if (errorCode == 0) {
        checkMultiparty(kivoId);
        // A chat comes with its key pair.
        emit keyPairStored(kivoId);
    }
    Context first;
    const QString key = keyAwaiting(kivoId, MultipartyLookup, &first);
    if (key.isEmpty())
        return;
    // The chat comes first in both mixed chains, so "not found" here only rules out one kind. The
    // user or group lookup follows.
    if (errorCode == 103 && first.probableType != Multiparty) {
        QLOG_SUPPO() << "MP not found on server, retrying other contact type, kivo id:" << kivoId;
        retryWithNextType(key);
        return;
    }
    if (!isFinal(errorCode)) {
        onLookupFailed(key, errorCode, errorMsg);
        return;
    }
    QLOG_SUPPO() << "get_multiparty finished with code:" << errorCode << errorMsg;
    finish(key, errorCode);
}

// The group is the last kind in every chain, so 103 is final here. For a private key success is
// only half the way: the group is now known, and its key pair is asked for next.
void GetAnySipContactOrPrivateKeyHelper::onGetGroupInfoFinished(const QString& kivoId, int errorCode)
{
    Q_ASSERT(QThread::currentThread() == thread());
    Context first;
    const QString key = keyAwaiting(kivoId, GroupLookup, &first);
    if (key.isEmpty())
        return;
    if (errorCode == 103)
        QLOG_SUPPO() << "Group not found on server, kivo id:" << kivoId;
    if (!isFinal(errorCode)) {
        onLookupFailed(key, errorCode, QString());
        return;
    }
    if (errorCode == 0) {
        checkGroup(kivoId);
        if (first.wantsPrivateKey) {
            // The group is stored now: the next lookup asks for its key pair.
            if (!KivoGroupDao::existsWith(KivoGroupDao::KivoId, kivoId, database())) {
                finish(key, NoLookup);
                return;
            }
            {
                // Sets the chain back to the step before the group lookup, so that sendLookup()
                // chooses the group again and this time turns it into a key-pair lookup. Type
                // Group needs no such step, as its choice does not depend on what was tried.
                std::lock_guard<std::mutex> lock(m_mutex);
                auto it = m_entries.find(key);
                if (it != m_entries.end() && first.probableType == GroupOrMultiparty)
                    it->lastTriedType = Multiparty;
                else if (it != m_entries.end() && first.probableType == Unknown)
                    it->lastTriedType = User;
            }
            retryWithNextType(key);
            return;
        }
    }
    QLOG_SUPPO() << "get_group_info finished with code:" << errorCode;
    finish(key, errorCode);
}

void GetAnySipContactOrPrivateKeyHelper::onGetGroupKeyPairFinished(const QString& kivoId, const QString&,
                                                                   const QString& privateKey, int errorCode)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Announced even when no entry waits, so a key pair fetched for another caller is reported as
    // well.
    if (errorCode == 0 && !privateKey.isEmpty())
        emit keyPairStored(kivoId);
    Context first;
    const QString key = keyAwaiting(kivoId, KeyPairLookup, &first);
    if (key.isEmpty())
        return;
    if (!isFinal(errorCode)) {
        onLookupFailed(key, errorCode, QString());
        return;
    }
    if (errorCode == 0 && privateKey.isEmpty())
        QLOG_ERROR() << "Cannot retrieve group key pair for:" << kivoId;
    QLOG_SUPPO() << "get_group_keypair finished with code:" << errorCode;
    finish(key, errorCode);
}

// Fetches a missing parent group without a callback. The parent's answer comes through
// onGetGroupInfoFinished() and is checked in turn, so the chain is climbed one level per answer
// until a parent is known or there is none.
void GetAnySipContactOrPrivateKeyHelper::checkGroup(const QString& groupKivoId)
{
    const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, groupKivoId, database());
    if (group.kivoId.isEmpty()) {
        QLOG_ERROR() << "get_group_info finished but cannot load group from db, kivo id:" << groupKivoId;
        return;
    }
    if (!group.parentKivoId.isEmpty() &&
        !KivoGroupDao::existsWith(KivoGroupDao::KivoId, group.parentKivoId, database())) {
        QLOG_ERROR() << "Unknown parent group, kivo id:" << group.parentKivoId << "will call get_group_info";
        getContact(group.parentKivoId, Group, QVariantMap());
    }
}

// Requests the participants missing from the user table, each as type User, so "not found" ends
// that request without trying other kinds. A participant already being looked up joins the
// existing entry, and each request counts towards the waiting limit.
void GetAnySipContactOrPrivateKeyHelper::checkMultiparty(const QString& kivoId)
{
    const MultiPartyChat chat = MultiPartyChatDao::getById(kivoId, database());
    if (chat.isEmpty()) {
        QLOG_ERROR() << "get_multiparty finished but cannot load MP from db";
        return;
    }
    for (const QString& participant : chat.participantIds()) {
        if (KivoUserDao::selectOneBy(KivoUserDao::KivoId, participant, database()).kivoId.isEmpty()) {
            QLOG_ERROR() << "Unknown MP participant" << participant << "will call get_contact_info";
            getContact(participant, User, QVariantMap());
        }
    }
}
