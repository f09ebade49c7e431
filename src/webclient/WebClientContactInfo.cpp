// The server's record of one contact, contact entity or group, brought into
// the local copy, and the forgetting of groups the server no longer lists.
// Every callback is answered exactly once: after the record is stored, or
// with an error.
#include "webclient/WebClient.h"

#include "dao/ConversationDao.h"
#include "dao/DaoTransaction.h"
#include "dao/InvitationDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/OnCallGroupsDao.h"
#include "db/DatabaseThread.h"
#include "models/ContactEntity.h"
#include "models/RecordFields.h"
#include "qslog/QsLog.h"
#include "util/UiThread.h"
#include "json/JsonSchemaValidator.h"
#include "json/JsonUtil.h"
#include "json/qt-json/Json.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QStringList>

namespace {

// Failures found on this side, next to the codes the server sends. A contact info body that fails
// to parse is reported as WrongShape; NotJson comes from the contact entity handler alone.
enum ContactInfoError {
    NotJson = 1002,
    WrongShape = 1003,
    NothingToLookUp = 1004,
};

// The server's codes for a contact or group it no longer lists.
bool isGoneCode(int code)
{
    return code == 103 || code == 104;
}

QVariant entityVariant(const ContactEntity& entity)
{
    static const int registered = qRegisterMetaType<ContactEntity>("ContactEntity");
    Q_UNUSED(registered);
    return QVariant::fromValue(entity);
}

// A missing level, or one that is not an object, reads as an empty map and the next lookup simply
// continues on it. Callers therefore need only test what they read at the end.
QVariantMap dataOf(const QVariantMap& root)
{
    return root.value(QStringLiteral("Message")).toMap().value(QStringLiteral("Data")).toMap();
}

// A request's callback on its way through a database job. It is answered on
// the GUI thread exactly once: by answer(), or, when the job never ran or
// ended without answering, with an error when it goes.
class PendingCallback
{
public:
    explicit PendingCallback(std::unique_ptr<WebClient::UserData> record) : m_record(std::move(record)) {}
    // Runs when the last holder of the shared pointer goes, which covers a database job dropped
    // from its queue as well as one that left early. After answer() the record is gone and nothing
    // more is sent.
    ~PendingCallback()
    {
        if (!m_record)
            return;
        KivoWebError error(-int(QNetworkReply::OperationCanceledError));
        error.message = QStringLiteral("The web client was closed before the reply was stored");
        answer(error, QVariant());
    }
    PendingCallback(const PendingCallback&) = delete;
    PendingCallback& operator=(const PendingCallback&) = delete;

    void answer(const KivoWebError& error, const QVariant& value)
    {
        if (!m_record)
            return;
        // Moving out of m_record is what makes the answer single: a second call, and later the
        // destructor, find it empty. The shared pointer keeps the job copyable, which a captured
        // unique_ptr would prevent.
        std::shared_ptr<WebClient::UserData> record(std::move(m_record));
        auto job = [record, error, value] { record->invokeCallback(error, value); };
        if (GuiThread::instance())
            GuiThread::staticPost(job);
        else
            QMetaObject::invokeMethod(QCoreApplication::instance(), job, Qt::QueuedConnection);
    }

private:
    std::unique_ptr<WebClient::UserData> m_record;
};

KivoWebError wrongShape(const QString& message)
{
    return KivoWebError(WrongShape, message);
}

// The reply was good, but what it carried is not in the local copy.
KivoWebError localStoreFailed(const QString& message)
{
    KivoWebError error(KivoWebError::LocalStoreFailedStatus);
    error.message = message;
    return error;
}

} // namespace

// Sends one person through the parse and save used for lists, on the caller's connection and so
// within its transaction. True tells that nothing failed, not that a row was written: an empty map
// gives true with a blank user, and a map for which parseUsers() yields nothing gives true with
// the user read straight from it.
bool WebClient::saveUser(const QVariantMap& map, const QString& reason, KivoUser* user, bool* changed,
                         QSqlDatabase db)
{
    *user = KivoUser();
    if (changed)
        *changed = false;
    if (map.isEmpty())
        return true;
    const QList<KivoUser> users = parseUsers({map}, reason);
    if (users.isEmpty()) {
        *user = KivoUser::fromMap(map);
        return true;
    }
    *user = users.first();
    for (const KivoUser::GroupAndAccessType& membership : qAsConst(user->groups))
        user->groupIds.insert(membership.groupKivoId);
    // True whenever the parsed person has at least one group. It is not a comparison with the
    // memberships stored before.
    if (changed)
        *changed = !user->groups.isEmpty();
    return bulkSaveUsers(users, db);
}

// --- contact info ---

void WebClient::getContactInfo(const QString& kivoId, const QString& email, const QString& mobile,
                               const QString& whyUserIsDeletedReason)
{
    getContactInfo(GetContactInfoRequest{kivoId, email, mobile, whyUserIsDeletedReason}, Callback(), nullptr);
}

void WebClient::getContactInfo(const GetContactInfoRequest& request, Callback callback,
                               QObject* callbackParent)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // One key is enough, and a reason alone is not a key. The refusal calls back before this
    // method returns, whereas a reply is answered later, so a caller must be ready for both.
    if (request.kivoId.isEmpty() && request.email.isEmpty() && request.mobile.isEmpty()) {
        const QString message = QStringLiteral("BUG: kivoId and email and mobile are all empty");
        QLOG_ERROR() << message;
        // Nothing was looked up: that is no success.
        if (callback)
            callback(KivoWebError(NothingToLookUp, message), QVariant());
        return;
    }
    QVariantMap data = defaultRequestData();
    QStringList note;
    const std::pair<const char*, const QString*> fields[] = {{"kivo_id", &request.kivoId},
                                                             {"email", &request.email},
                                                             {"mobile", &request.mobile},
                                                             {"reason", &request.reason}};
    // Empty fields are left out of the request instead of being sent as empty strings. With only
    // kivoId "k1" and reason "r" set, the data gains those two and the note reads "kivo_id: k1,
    // reason: r".
    for (const auto& [key, value] : fields) {
        if (value->isEmpty())
            continue;
        data.insert(QLatin1String(key), *value);
        note << QLatin1String(key) + QStringLiteral(": ") + *value;
    }
    QNetworkReply* reply = postJsonRequest(WebServer, QStringLiteral("/services/get_contact_info"),
                                           JsonUtil::formatMessage(QVariant(data), false), GetContactInfo,
                                           Post, note.join(QStringLiteral(", ")));
    reply->setProperty("kivoId", request.kivoId);
    reply->setProperty("email", request.email);
    reply->setProperty("mobile", request.mobile);
    setCallback(reply, std::move(callback), callbackParent);
}

bool WebClient::handleGetContactInfoReply(QNetworkReply* reply, const QString& body)
{
    const QString kivoId = reply->property("kivoId").toString();
    const QString email = reply->property("email").toString();
    const QString mobile = reply->property("mobile").toString();
    KivoWebError error;
    if (isNetworkOrJsonError(reply, body, &error, JsonSchemaValidator::GetContactInfoResponseSchema)) {
        QLOG_ERROR() << "Cannot get contact info from the server:" << error.toString();
        KivoUser user;
        // The person is marked deleted by a database job that handleContactRemoved() posts, so the
        // signal and the callback below do not wait for it. The mark needs a kivo_id, which a
        // lookup by email or mobile alone does not have.
        if (isGoneCode(error.jsonError) && !kivoId.isEmpty()) {
            handleContactRemoved(
                kivoId,
                QStringLiteral("%1 code: %2").arg(reply->property("wc_url").toString()).arg(error.jsonError));
        } else if (error.jsonError == 104 && !email.isEmpty()) {
            // The server describes the person it will not list inside its error object.
            bool ok = false;
            user = KivoUser::fromMap(Json::parse(body, ok)
                                         .toMap()
                                         .value(QStringLiteral("Message"))
                                         .toMap()
                                         .value(QStringLiteral("Error"))
                                         .toMap());
        }
        // Zero means success in this signal, so a failure without a server code is sent as -1: a
        // broken connection with jsonError 0 gives -1, while code 104 stays 104.
        emit gotContactInfo(kivoId, email, mobile, user, error.jsonError == 0 ? -1 : error.jsonError);
        callCallback(reply, error, QVariant());
        return true;
    }
    std::unique_ptr<UserData> declined;
    // From here the record no longer belongs to the reply. Either the helper keeps it and the
    // answer follows the store, or it comes back in declined and is answered here, never both.
    if (!processGetContactInfoValidResponse(body, takeUserData(reply), &declined)) {
        const KivoWebError noUser = wrongShape(QStringLiteral("Invalid JSON schema, missing 'kivo_user'"));
        emit gotContactInfo(kivoId, email, mobile, KivoUser(), -1);
        if (declined)
            declined->invokeCallback(noUser, QVariant());
    }
    return true;
}

// Shared by the contact info and contact entity replies. False means nothing was posted and
// userData is back in declined. True means only that the database job was posted; the callback is
// then answered from there, with an error if the store fails.
bool WebClient::processGetContactInfoValidResponse(const QString& body, std::unique_ptr<UserData> userData,
                                                   std::unique_ptr<UserData>* declined)
{
    bool ok = false;
    const QVariantMap map = dataOf(Json::parse(body, ok).toMap()).value(QStringLiteral("kivo_user")).toMap();
    const KivoUser replied = KivoUser::fromMap(map);
    if (!ok || replied.kivoId.isEmpty()) {
        *declined = std::move(userData);
        return false;
    }
    // The client may be gone before the job runs. The job therefore holds a guarded pointer and
    // calls saveUser() without an object, which compiles only while saveUser() stays static.
    const QPointer<WebClient> self(this);
    auto pending = std::make_shared<PendingCallback>(std::move(userData));
    DatabaseThread::staticPost(
        [self, map, pending](QSqlDatabase db) {
            const QString kivoId = map.value(QStringLiteral("kivo_id")).toString();
            // Read before the save overwrites the row: the favourite mark, avatar address and
            // account status used below come from this earlier state.
            const KivoUser stored = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, db);
            bool changed = false;
            KivoUser user;
            Invitation invitation;
            bool accepted = false;
            // The person and the answer to a pending invitation land together or not at all.
            DaoTransaction transaction(db);
            bool ok = transaction.isActive() &&
                      saveUser(map, QStringLiteral("/services/get_contact_info"), &user, &changed, db);
            if (ok) {
                // A pending invitation is answered by the person's arrival.
                invitation = InvitationDao::selectOneBy(InvitationDao::KivoId, kivoId, db);
                accepted = invitation.status == Invitation::SentPending;
                if (accepted) {
                    invitation.contact = user;
                    invitation.status = Invitation::SentAccepted;
                    ok = InvitationDao::update(invitation, db);
                }
            }
            ok = ok && transaction.commit();
            if (!ok) {
                QLOG_ERROR() << "Cannot store the contact information of" << kivoId << "; nothing of it was kept";
                postToClient(self, [kivoId](WebClient* client) {
                    emit client->gotContactInfo(kivoId, QString(), QString(), KivoUser(),
                                                KivoWebError::LocalStoreFailedStatus);
                });
                pending->answer(localStoreFailed(QStringLiteral("The contact could not be stored")), QVariant());
                return;
            }
            // The favourite mark is taken from the stored row over whatever the reply gave, so a
            // refresh does not look like a change of it. For a new person the stored record is
            // blank.
            KivoUser reported = user;
            reported.favourite = stored.favourite;
            // A person marked Deleted counts as unknown: listeners may already have dropped them
            // after usersRemoved, so on their return they are announced with usersAdded, just like
            // someone never stored.
            const bool known = !stored.kivoId.isEmpty() && stored.accountStatus != KivoUser::Deleted;
            const bool avatarChanged =
                known && !user.avatarUrl.isEmpty() && user.avatarUrl != stored.avatarUrl;

            // Posted after the commit, so a slot that reads the database finds the new state. The
            // values are copied because the locals may be gone when this runs.
            postToClient(self, [=](WebClient* client) {
                if (known) {
                    emit client->usersChanged({reported}, 0);
                    if (changed)
                        emit client->userGroupMembershipChanged(kivoId);
                    if (avatarChanged && client->m_avatarRefresher)
                        client->m_avatarRefresher(kivoId);
                } else {
                    emit client->usersAdded({user});
                }
                if (accepted)
                    emit client->invitationStatusChanged(invitation.uuid);
                emit client->gotContactInfo(kivoId, user.email, user.mobile, reported, 0);
            });
            pending->answer(KivoWebError(), entityVariant(ContactEntity(reported)));
        },
        this);
    return true;
}

// --- contact entity info ---

void WebClient::getContactEntityInfo(const QString& kivoId, const QString& mobile, const QString& email,
                                     Callback callback, QObject* callbackParent)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Mobile comes before email in this signature, while GetContactInfoRequest is filled with
    // email first; both are strings, so a swapped call still compiles. An empty lookup is refused
    // at once, before any request is made.
    if (kivoId.isEmpty() && mobile.isEmpty() && email.isEmpty()) {
        const QString message = QStringLiteral("BUG: kivoId, mobile and email are all empty");
        QLOG_ERROR() << message;
        if (callback)
            callback(KivoWebError(NothingToLookUp, message), QVariant());
        return;
    }
    QVariantMap data = defaultRequestData();
    if (!kivoId.isEmpty())
        data.insert(QStringLiteral("kivo_id"), kivoId);
    if (!mobile.isEmpty())
        data.insert(QStringLiteral("mobile"), mobile);
    if (!email.isEmpty())
        data.insert(QStringLiteral("email"), email);
    QNetworkReply* reply =
        postJsonRequest(WebServer, QStringLiteral("/services/get_contact_entity_info"),
                        JsonUtil::formatMessage(QVariant(data), false), GetContactEntityInfo);
    reply->setProperty("kivoId", kivoId);
    reply->setProperty("mobile", mobile);
    // A record even without a callback: the reply handler expects one.
    auto* record = new UserData();
    record->callback = std::move(callback);
    record->callbackContext = callbackParent;
    record->hasCallbackContext = callbackParent != nullptr;
    setUserData(reply, record);
}

// Accepts three kinds of entity and hands each to the path that stores it. The record is taken at
// the start, so every way out must answer it or move it on. User, group and multiparty chat are
// tried in that order, and the first non-empty object decides.
bool WebClient::handleGetContactEntityInfoReply(QNetworkReply* reply, const QString& body)
{
    const QString kivoId = reply->property("kivoId").toString();
    std::unique_ptr<UserData> record = takeUserData(reply);
    if (!record) {
        QLOG_FATAL() << "No associated UserData for /services/get_contact_entity_info request";
        return true;
    }
    KivoWebError error;
    if (isNetworkOrJsonError(reply, body, &error, -1)) {
        QLOG_ERROR() << "Cannot get contact entity info from the server:" << error.toString();
        // A gone code changes nothing in the local copy here, unlike in the other two handlers:
        // the caller just gets the error.
        record->invokeCallback(error, QVariant());
        return true;
    }
    bool ok = false;
    const QVariantMap root = Json::parse(body, ok).toMap();
    if (!ok) {
        record->invokeCallback(KivoWebError(NotJson, QStringLiteral("Cannot parse JSON from server")),
                               QVariant());
        return true;
    }
    const QVariantMap message = root.value(QStringLiteral("Message")).toMap();
    const QVariantMap data = message.value(QStringLiteral("Data")).toMap();
    std::unique_ptr<UserData> declined;
    if (message.isEmpty()) {
        error = wrongShape(QStringLiteral("Invalid JSON schema, missing 'Message'"));
    } else if (data.isEmpty()) {
        error = wrongShape(QStringLiteral("Invalid JSON schema, missing 'Data'"));
    } else if (!data.value(QStringLiteral("kivo_user")).toMap().isEmpty()) {
        if (processGetContactInfoValidResponse(body, std::move(record), &declined))
            return true;
        error = wrongShape(QStringLiteral("Invalid JSON schema, 'kivo_user' without 'kivo_id'"));
    } else if (!data.value(QStringLiteral("kivo_group")).toMap().isEmpty()) {
        // Here the group sits one level deeper than in a group info reply, where Data is the group
        // itself; the sub key tells the helper to step into it.
        if (processGetGroupInfoValidResponse(kivoId, body, QStringLiteral("kivo_group"), std::move(record),
                                             &declined))
            return true;
        error = wrongShape(QStringLiteral("Invalid JSON schema, 'kivo_group' without 'kivo_id'"));
    } else if (!data.value(QStringLiteral("kivo_multiparty")).toMap().isEmpty()) {
        // Stored as a fetched multiparty chat is; the callback hears once it is stored.
        processGetMultipartyChatValidResponse(body, QStringLiteral("kivo_multiparty"), std::move(record));
        return true;
    } else {
        error = wrongShape(QStringLiteral(
            "Invalid JSON schema, neither 'kivo_user', 'kivo_group' nor 'kivo_multiparty' found in 'Data'"));
    }
    // A helper that refused had already taken the record, so it has to come back through declined
    // before it can be answered. When no helper was called, record still holds it.
    if (declined)
        record = std::move(declined);
    if (record)
        record->invokeCallback(error, QVariant());
    return true;
}

// --- group info ---

void WebClient::getGroupInfo(const QString& kivoId, Callback callback, QObject* callbackParent)
{
    Q_ASSERT(QThread::currentThread() == thread());
    QVariantMap data = defaultRequestData();
    data.insert(QStringLiteral("kivo_id"), kivoId);
    QNetworkReply* reply = postJsonRequest(WebServer, QStringLiteral("/services/get_group_info"),
                                           JsonUtil::formatMessage(QVariant(data), false), GetGroupInfo);
    reply->setProperty("kivoId", kivoId);
    setCallback(reply, std::move(callback), callbackParent);
}

bool WebClient::handleGetGroupInfoReply(QNetworkReply* reply, const QString& body)
{
    const QString kivoId = reply->property("kivoId").toString();
    KivoWebError error;
    if (isNetworkOrJsonError(reply, body, &error, JsonSchemaValidator::GetGroupInfoResponseSchema)) {
        QLOG_ERROR() << "Cannot get group info from the server:" << error.toString();
        if (isGoneCode(error.jsonError))
            handleGroupRemoved(kivoId, QStringLiteral("%1 kivo id: %2 code: %3")
                                           .arg(reply->property("wc_url").toString(), kivoId)
                                           .arg(error.jsonError));
        int code = error.jsonError != 0 ? error.jsonError : error.status;
        if (error.status == 0 || error.status == 200)
            code = error.jsonError;
        emit getGroupInfoFinished(kivoId, code);
        callCallback(reply, error, QVariant());
        return true;
    }
    std::unique_ptr<UserData> declined;
    // A refusing helper has already emitted getGroupInfoFinished with -1, so only the callback is
    // left to answer. The contact info helper leaves its signal to the caller instead.
    if (!processGetGroupInfoValidResponse(kivoId, body, QString(), takeUserData(reply), &declined) &&
        declined)
        declined->invokeCallback(wrongShape(QStringLiteral("Invalid JSON schema, missing 'Data'")),
                                 QVariant());
    return true;
}

// Checks the group on the calling thread, then stores it in a database job. A refusal is signalled
// under the requested kivoId, the outcome of the job under the id found in the reply. The result
// and declined work as in processGetContactInfoValidResponse().
bool WebClient::processGetGroupInfoValidResponse(const QString& kivoId, const QString& body,
                                                 const QString& subKey, std::unique_ptr<UserData> userData,
                                                 std::unique_ptr<UserData>* declined)
{
    bool ok = false;
    QVariantMap data = dataOf(Json::parse(body, ok).toMap());
    if (!subKey.isEmpty())
        data = data.value(subKey).toMap();
    const QString groupKivoId = data.value(QStringLiteral("kivo_id")).toString();
    // A member of the wrong type would be stored over the group's as empty.
    QStringList misread;
    KivoGroup::fromMap(data, &misread);
    // Checked by itself because the job reads it straight from the map: a list or object there
    // would turn into an empty string, and an empty access type takes the user out of the group.
    RecordFields(data, &misread).text("access_type");
    if (!misread.isEmpty())
        QLOG_ERROR() << "The information of group" << groupKivoId << "is refused: its"
                     << misread.join(QStringLiteral(", ")) << "is of the wrong type";
    if (data.isEmpty() || groupKivoId.isEmpty() || !misread.isEmpty()) {
        emit getGroupInfoFinished(kivoId, -1);
        *declined = std::move(userData);
        return false;
    }
    // Copied before posting, so that the job need not reach into the client. If no own id is known
    // either way, the job stores the group and leaves the membership alone.
    KivoUser me = m_userInfo.ownUser;
    if (me.kivoId.isEmpty())
        me.kivoId = signedInKivoId();
    const QPointer<WebClient> self(this);
    auto pending = std::make_shared<PendingCallback>(std::move(userData));
    // The lambda is mutable because addToGroup() takes a non-const pointer to its copy of me; what
    // happens to that copy does not reach m_userInfo.
    DatabaseThread::staticPost(
        [self, data, me, pending, groupKivoId](QSqlDatabase db) mutable {
            KivoGroup group = KivoGroup::fromMap(data);
            if (group.groupType == KivoGroup::Regular &&
                !OnCallGroupsDao::groupWithId(groupKivoId, db).kivoId.isEmpty())
                group.groupType = KivoGroup::OnCall;
            DaoTransaction transaction(db);
            const KivoGroup stored = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, groupKivoId, db);
            const bool isNew = stored.kivoId.isEmpty();
            // handleGroupRemoved() keeps the row of a group that has conversations and only marks
            // it. Such a group coming back is an update, not an insert, but its memberships were
            // removed and have to be fetched again.
            const bool revived = !isNew && stored.deleted;
            bool ok = transaction.isActive();
            if (ok && isNew) {
                ok = KivoGroupDao::insert(group, db);
            } else if (ok) {
                // The keys came with the group key pair, not with this reply.
                group.privateKey = stored.privateKey;
                group.publicKey = stored.publicKey;
                group.deleted = false;
                ok = KivoGroupDao::update(group, true, db);
            }
            const QString accessType = data.value(QStringLiteral("access_type")).toString();
            if (ok && !me.kivoId.isEmpty()) {
                // The access type here is the signed-in user's own: a non-empty value adds the
                // user to the group with that type, an absent or empty one removes the membership.
                ok = !accessType.isEmpty() ? KivoUserDao::addToGroup(&me, groupKivoId, accessType, db)
                                           : KivoUserDao::removeFromGroup(me, groupKivoId, db);
            }
            ok = ok && transaction.commit();
            if (!ok) {
                QLOG_ERROR() << "Cannot store the information of group" << groupKivoId
                             << "; nothing of it was kept";
                postToClient(self, [groupKivoId](WebClient* client) {
                    emit client->getGroupInfoFinished(groupKivoId, KivoWebError::LocalStoreFailedStatus);
                });
                pending->answer(localStoreFailed(QStringLiteral("The group could not be stored")), QVariant());
                return;
            }
            // The group is announced first, then its contacts are requested if it is new or
            // revived, and the finish signal comes last. That signal tells that the group is
            // stored, not that its contacts have arrived.
            postToClient(self, [groupKivoId, isNew, revived](WebClient* client) {
                if (isNew)
                    emit client->groupAdded(groupKivoId);
                else
                    emit client->groupChanged(groupKivoId);
                if (isNew || revived)
                    client->getGroupContacts(groupKivoId);
                emit client->getGroupInfoFinished(groupKivoId, 0);
            });
            pending->answer(KivoWebError(), entityVariant(ContactEntity(group)));
        },
        this);
    return true;
}

// --- forgetting a group ---

void WebClient::handleGroupRemoved(const QString& kivoId, const QString& reason)
{
    Q_UNUSED(reason); // the users' reason names the group instead
    QLOG_SUPPO() << "The group" << kivoId << "has been removed from our contacts";
    const QPointer<WebClient> self(this);
    DatabaseThread::staticPost(
        [self, kivoId](QSqlDatabase db) {
            const QString usersReason = QStringLiteral("no shared groups after deletion of group ") + kivoId;
            // The users' marks, the memberships and the group go together or not at all.
            DaoTransaction transaction(db);
            // The order matters: which users belong to this group only can be told only while the
            // memberships exist, and removeAllUsers() below deletes them.
            const int removedUsers =
                transaction.isActive()
                    ? KivoUserDao::updateStatusAsDeletedForUsersBelongingToThisGroupOnly(kivoId, usersReason, db)
                    : -1;
            // Zero removed users is a success, as when the members all share another group; the -1
            // above stands for a transaction that did not start.
            bool ok = removedUsers >= 0 && KivoGroupDao::removeAllUsers(kivoId, db);
            if (ok) {
                KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, kivoId, db);
                // Not a failure: ok stays true, so the transaction is still committed and
                // groupRemoved still goes out.
                if (group.kivoId.isEmpty()) {
                    QLOG_SUPPO() << "The group doesn't exist in local db, nothing to delete";
                } else if (ConversationDao::existsWith(ConversationDao::ContactKivoId, kivoId, db)) {
                    QLOG_SUPPO()
                        << "There are conversations with the group; marking group as deleted in local db";
                    // The row stays for the conversations that name it, with messaging and
                    // broadcast switched off and the private key dropped. If the server describes
                    // the group again, processGetGroupInfoValidResponse() lifts the deleted mark.
                    group.canBroadcast = false;
                    group.canMessage = false;
                    group.deleted = true;
                    group.privateKey = QString();
                    ok = KivoGroupDao::update(group, true, db);
                } else {
                    QLOG_SUPPO() << "No conversations with the group; deleting group from local db";
                    ok = KivoGroupDao::delete_(kivoId, db);
                }
            }
            // The commit is tried only while ok still holds. On failure no signal is sent, so
            // listeners go on showing the group that is still stored.
            if (!ok || !transaction.commit()) {
                // Kept as it was: the next configuration or group reply forgets it again.
                QLOG_ERROR() << "Cannot forget the group" << kivoId << "; the local copy stays as it was";
                return;
            }
            QLOG_SUPPO() << "Removed " << removedUsers
                         << "users with no shared groups after deletion of group " + kivoId;
            postToClient(self, [kivoId](WebClient* client) { emit client->groupRemoved(kivoId); });
        },
        this);
}
