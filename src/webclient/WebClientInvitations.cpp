// Invitations to people who are not contacts yet, and the user's quick
// messages kept on the server. Everything here runs on the GUI thread on the
// client's own connection.
#include "webclient/WebClient.h"

#include "dao/DaoTransaction.h"
#include "dao/InvitationDao.h"
#include "dao/KivoUserDao.h"
#include "dao/QuickMessageDao.h"
#include "qslog/QsLog.h"
#include "json/JsonUtil.h"

#include <QDateTime>
#include <QDebug>
#include <QNetworkReply>

namespace {

// The request methods set these properties on the reply and the handlers read them back. Both
// sides must use the same name, since reading an unset property gives an empty value and no error.
const char emailProperty[] = "email";
const char uuidProperty[] = "uuid";
const char actionProperty[] = "action";

// A missing level gives an empty map, so this can also be called on what a failed parse left
// behind; the lookups then yield empty strings.
QVariantMap dataOf(const QVariantMap& parsed)
{
    return parsed.value(QStringLiteral("Message")).toMap().value(QStringLiteral("Data")).toMap();
}

} // namespace

// --- invitations ---

int WebClient::createInvitation(const KivoUser& invitee)
{
    // The request key and the name kept for the reply, of each detail.
    struct Detail
    {
        // The server's spelling, such as first_name.
        const char* key;
        // The spelling under which the reply handler looks the value up, such as firstName. A
        // change here must be made there too, or a new user is stored without that detail.
        const char* recordKey;
        QString value;
    };
    const Detail details[] = {{"first_name", "firstName", invitee.firstName},
                              {"last_name", "lastName", invitee.lastName},
                              {"email", "email", invitee.email},
                              {"mobile", "mobile", invitee.mobile}};
    QVariantMap recipient;
    QVariantMap kept;
    // Names are sent only along with an email or a mobile. With just a first name,
    // recipient_details goes out as an empty map and nothing is kept for the reply, but the
    // invitation is still asked for.
    if (!invitee.email.isEmpty() || !invitee.mobile.isEmpty()) {
        for (const Detail& detail : details) {
            // An empty detail is left out altogether and not sent as an empty string.
            if (detail.value.isEmpty())
                continue;
            recipient.insert(QLatin1String(detail.key), detail.value);
            kept.insert(QLatin1String(detail.recordKey), detail.value);
        }
    }
    QVariantMap data = defaultRequestData();
    data.insert(QStringLiteral("notify_recipient"), true);
    data.insert(QStringLiteral("recipient_details"), recipient);
    data.insert(QStringLiteral("invitation_type"), QStringLiteral("individual"));
    data.insert(QStringLiteral("invitation_reason"), QStringLiteral("message"));
    QNetworkReply* reply = postJsonRequest(WebServer, QStringLiteral("/services/create_invitation"),
                                           JsonUtil::formatMessage(QVariant(data), false), CreateInvitation);
    // The address is set even when empty, because invitationCreationFailed reports it from here
    // and not from the kept details.
    reply->setProperty(emailProperty, invitee.email);
    auto* record = new UserData();
    record->requestType = CreateInvitation;
    record->sequenceNumber = nextRequestSequenceNumber();
    // These details are what a new user row is filled from once the server has answered with a
    // kivoId.
    record->value = kept;
    setUserData(reply, record);
    // The caller matches this number against the one in invitationCreated or
    // invitationCreationFailed, since several invitations can be under way at once.
    return record->sequenceNumber;
}

// Turns the reply into a user row and an invitation row, then reports under the number that
// createInvitation returned. The signals for success go out only after the commit, so listeners
// that read the database find both rows.
bool WebClient::handleCreateInvitationReply(QNetworkReply* reply, const QString& body)
{
    QString errorText;
    QVariantMap parsed;
    bool failed = isNetworkOrJsonError(reply, body, &parsed, schemaForRequestType(CreateInvitation),
                                       &errorText, nullptr);
    if (failed)
        QLOG_ERROR() << "Cannot create invitation, error:" << errorText;
    const QVariantMap data = dataOf(parsed);
    const QString connectionState = data.value(QStringLiteral("connection_state")).toString();
    // An "active" connection means the person is a contact already: no invitation row is written
    // and the contact's details are asked for instead.
    const bool alreadyContact = connectionState == QLatin1String("active");
    const QString url = data.value(QStringLiteral("invitation_url")).toString();
    const QString uuid = data.value(QStringLiteral("invitation_guid")).toString();
    const QString publicKey = data.value(QStringLiteral("receiver_public_key")).toString();
    const QString kivoId = data.value(QStringLiteral("receiver_kivo_id")).toString();
    // The kivoId identifies the user row and the url is what the caller receives, so a reply
    // lacking either counts as failed even if it passed the checks above. This holds for an active
    // contact too.
    if (kivoId.isEmpty() || url.isEmpty())
        failed = true;

    // The record carries the sequence number, and without that no signal could be matched to a
    // request, so the reply is dropped silently.
    const std::unique_ptr<UserData> record = takeUserData(reply);
    if (!record)
        return true;
    if (failed) {
        emit invitationCreationFailed(record->sequenceNumber, reply->property(emailProperty).toString(),
                                      errorText);
        return true;
    }

    // A stored user stays as stored; a new one is known only by what the
    // request gave of them until the invitation is accepted. The user and
    // the invitation are stored together or not at all, and a failure is
    // the caller's failure: the invitation would not show here.
    DaoTransaction transaction(m_database, DaoTransaction::JoinOpen);
    bool stored = transaction.isActive();
    KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, m_database);
    // An empty kivoId in the selected user means that no row was found. When a row exists, its
    // names and addresses are kept and the details from the request are ignored.
    if (stored && user.kivoId.isEmpty()) {
        const QVariantMap kept = record->value.toMap();
        user = KivoUser();
        user.kivoId = kivoId;
        user.publicKey = publicKey;
        user.firstName = kept.value(QStringLiteral("firstName")).toString();
        user.lastName = kept.value(QStringLiteral("lastName")).toString();
        user.email = kept.value(QStringLiteral("email")).toString();
        user.mobile = kept.value(QStringLiteral("mobile")).toString();
        user.accountStatus = KivoUser::Pending;
        // The request's url is noted as the reason for the row's latest change; the deny action
        // below does the same.
        user.lastUpdateReason = reply->url().toString();
        stored = KivoUserDao::insert(user, m_database);
    }
    if (stored && !alreadyContact) {
        Invitation invitation;
        invitation.uuid = uuid;
        invitation.url = url;
        invitation.invitedAt = QDateTime::currentDateTime();
        invitation.status = Invitation::SentPending;
        // The contact is either the row found above or the one just inserted, so the invitation
        // refers to a user that exists within this transaction.
        invitation.contact = user;
        stored = InvitationDao::insertOrUpdate(invitation, m_database);
    }
    // The commit is tried only if each step before it succeeded. A failed commit ends in the same
    // rollback and the same failure signal as a failed insert.
    if (!stored || !transaction.commit()) {
        transaction.rollback();
        QLOG_ERROR() << "Cannot store the created invitation";
        emit invitationCreationFailed(record->sequenceNumber, reply->property(emailProperty).toString(),
                                      tr("The invitation was sent but could not be stored here."));
        return true;
    }

    if (alreadyContact) {
        qDebug() << "Calling getContactInfo() from invitation";
        // Sent after the commit, and before invitationCreated.
        emit contactInfoWanted(kivoId, QStringLiteral("create_invitation"));
    }
    emit invitationCreated(record->sequenceNumber, user, connectionState, url);
    emit invitationStatusChanged(uuid);
    return true;
}

void WebClient::invitationAction(const QString& uuid, const QString& action)
{
    // "Clear" takes the invitation off this client's list first; the
    // server is told after, as of every other action.
    if (action == QLatin1String("clear") &&
        !InvitationDao::selectOneBy(InvitationDao::Uuid, uuid, m_database).uuid.isEmpty()) {
        // If the local removal fails, the request is not sent, so the server does not hear of a
        // clear that this client could not make. A clear for a uuid with no local row skips this
        // block and still goes to the server.
        if (!InvitationDao::removeByUuid(uuid, m_database)) {
            emit invitationActionFinished(uuid, action, tr("The invitation could not be removed."));
            return;
        }
        // The list changes at once, without waiting for the server. If the server then refuses,
        // the handler reports the error but does not bring the row back.
        emit invitationStatusChanged(uuid);
    }
    QVariantMap data = defaultRequestData();
    data.insert(QStringLiteral("invitation_guid"), uuid);
    data.insert(QStringLiteral("action"), action);
    QNetworkReply* reply = postJsonRequest(WebServer, QStringLiteral("/services/invitation_action"),
                                           JsonUtil::formatMessage(QVariant(data), false), InvitationAction);
    reply->setProperty(uuidProperty, uuid);
    reply->setProperty(actionProperty, action);
}

// Deny, accept and cancel remove the local invitation once the server has agreed; deny also marks
// the user as deleted. Other actions leave the rows alone and only report the outcome. A missing
// local row is still reported as success, because the server took the action.
bool WebClient::handleInvitationActionReply(QNetworkReply* reply, const QString& body)
{
    QString errorText;
    const QString uuid = reply->property(uuidProperty).toString();
    const QString action = reply->property(actionProperty).toString();
    if (isNetworkOrJsonError(reply, body, schemaForRequestType(InvitationAction), &errorText, nullptr)) {
        QLOG_ERROR() << "Cannot set invitation action, error:" << errorText;
        // Listeners tell success by an empty text, as sent at the end of this handler, so a
        // failure must never go out without one.
        if (errorText.isEmpty())
            errorText = tr("The server did not take the action.");
        emit invitationActionFinished(uuid, action, errorText);
        return true;
    }
    // The server took the action; the local row follows it before the
    // caller hears of it, so a list reloaded then is current. A change that
    // cannot be stored is the caller's failure, not a success.
    const bool removes = action == QLatin1String("deny") || action == QLatin1String("accept") ||
                         action == QLatin1String("cancel");
    const Invitation invitation = InvitationDao::selectOneBy(InvitationDao::Uuid, uuid, m_database);
    if (invitation.uuid.isEmpty()) {
        // A cleared invitation left the list when it was asked for.
        if (action != QLatin1String("clear"))
            QLOG_ERROR() << "Cannot find invitation with uuid:" << uuid;
    } else if (removes) {
        DaoTransaction transaction(m_database, DaoTransaction::JoinOpen);
        bool stored = transaction.isActive();
        // Accept and cancel do not touch the user row. The user's change shares a transaction with
        // the removal, so a user cannot end up marked as deleted while the invitation stays
        // listed.
        if (stored && action == QLatin1String("deny")) {
            KivoUser user =
                KivoUserDao::selectOneBy(KivoUserDao::KivoId, invitation.contact.kivoId, m_database);
            // A user who is not stored here is no failure; the invitation is then removed on its
            // own.
            if (!user.kivoId.isEmpty()) {
                user.accountStatus = KivoUser::Deleted;
                user.lastUpdateReason = reply->url().toString() + QStringLiteral(" action: deny");
                stored = KivoUserDao::update(user, m_database);
            }
        }
        // Evaluated from left to right: a failed user update skips the removal, and a failed
        // removal skips the commit.
        stored = stored && InvitationDao::removeByUuid(uuid, m_database) && transaction.commit();
        if (!stored) {
            transaction.rollback();
            QLOG_ERROR() << "Cannot store the invitation action" << action;
            emit invitationActionFinished(uuid, action,
                                          tr("The server took the action, but the invitation could not be "
                                             "updated here."));
            return true;
        }
        emit invitationStatusChanged(uuid);
    }
    // The empty text stands for success. This comes after invitationStatusChanged, so the list has
    // been told of the removal before the caller hears of the result.
    emit invitationActionFinished(uuid, action, QString());
    return true;
}

// --- quick messages ---

void WebClient::getQuickMessages(Callback callback, QObject* context)
{
    QNetworkReply* reply =
        postJsonRequest(WebServer, QStringLiteral("/services/get_quick_messages"),
                        JsonUtil::formatMessage(QVariant(defaultRequestData()), false), GetQuickMessages);
    // The callback is tied to this reply, and the handler reaches it through callCallback with the
    // same reply.
    setCallback(reply, std::move(callback), context);
}

// Replaces the stored server messages with the list received and then runs the callback once, with
// an error if the request or the storing failed. The messages themselves are not passed on: the
// callback gets an empty value, and readers go to the database.
bool WebClient::handleGetQuickMessagesReply(QNetworkReply* reply, const QString& body)
{
    KivoWebError error;
    QVariantMap parsed;
    if (isNetworkOrJsonError(reply, body, &error, &parsed, schemaForRequestType(GetQuickMessages))) {
        QLOG_ERROR() << "Cannot get quick messages from the server:" << error.toString();
        callCallback(reply, error, QVariant());
        return true;
    }
    const QVariantMap message = parsed.value(QStringLiteral("Message")).toMap();
    const QVariantMap data = message.value(QStringLiteral("Data")).toMap();
    // An empty Data map leaves the stored rows as they are and is still reported without an error.
    // A Data map holding an empty quick_messages list is not empty itself, so it does clear the
    // server's rows.
    if (!message.isEmpty() && !data.isEmpty()) {
        // The server's list replaces the server's rows as a whole, or not at
        // all: a refresh cut short must not leave half a list.
        DaoTransaction transaction(m_database);
        // The old rows are deleted inside the transaction, so that the rollback below brings them
        // back if an insert fails.
        bool stored = transaction.isActive() && QuickMessageDao::deleteHavingUuid(m_database);
        const QVariantList items = data.value(QStringLiteral("quick_messages")).toList();
        // The loop stops at the first insert that fails, as nothing of the list will be kept then.
        for (int i = 0; stored && i < items.size(); ++i) {
            const QVariantMap item = items.at(i).toMap();
            core::connect::QuickMessage quickMessage;
            quickMessage.category = item.value(QStringLiteral("category")).toString();
            quickMessage.message = item.value(QStringLiteral("message")).toString();
            quickMessage.uuid = item.value(QStringLiteral("uuid")).toString();
            // The order may come as a number or as numeric text: "3" gives 3, while a missing
            // order or "abc" gives 0.
            bool isNumber = false;
            const int order = item.value(QStringLiteral("order")).toInt(&isNumber);
            quickMessage.displayOrder = isNumber ? order : 0;
            stored = BaseDao<core::connect::QuickMessage>::insert(quickMessage, m_database) > 0;
        }
        if (stored && transaction.commit()) {
            // Announced only after the commit and before the callback runs. A failed store sends
            // no signal and reaches the caller through the error alone.
            emit gotQuickMessages();
        } else {
            transaction.rollback();
            error.status = KivoWebError::LocalStoreFailedStatus;
            error.message = QStringLiteral("Cannot store quick messages");
            QLOG_ERROR() << error.message;
        }
    }
    callCallback(reply, error, QVariant());
    return true;
}

// Nothing is stored locally here or in the reply handler. The callback receives the uuid that the
// server gave the message, and keeping it is up to the caller.
void WebClient::addQuickMessage(const QString& category, const QString& message, Callback callback,
                                QObject* context)
{
    QVariantMap data = defaultRequestData();
    data.insert(QStringLiteral("category"), category);
    data.insert(QStringLiteral("message"), message);
    QNetworkReply* reply = postJsonRequest(WebServer, QStringLiteral("/services/add_quick_messages"),
                                           JsonUtil::formatMessage(QVariant(data), false), AddQuickMessages);
    setCallback(reply, std::move(callback), context);
}

bool WebClient::handleAddQuickMessagesReply(QNetworkReply* reply, const QString& body)
{
    KivoWebError error;
    QVariantMap parsed;
    QString uuid;
    // No schema is named here, unlike in the handler for the list, so the uuid is looked up with
    // care and checked by hand below.
    if (isNetworkOrJsonError(reply, body, &error, &parsed, -1)) {
        QLOG_ERROR() << "Cannot add quick message from the server:" << error.toString();
    } else {
        // Only the first entry is read, as one message is sent per request. value(0) gives an
        // empty QVariant for an empty list, where at(0) would be out of range, so a malformed
        // reply ends as an empty uuid.
        uuid = dataOf(parsed)
                   .value(QStringLiteral("quick_messages"))
                   .toList()
                   .value(0)
                   .toMap()
                   .value(QStringLiteral("uuid"))
                   .toString();
        // Without its uuid the local message could never be matched to the server's.
        if (uuid.isEmpty()) {
            error.status = KivoWebError::InvalidReplyStatus;
            error.message = QStringLiteral("The reply names no quick message");
            QLOG_ERROR() << "Cannot add quick message from the server:" << error.toString();
        }
    }
    // After an error the uuid is empty, so the callback has to look at the error first.
    callCallback(reply, error, uuid);
    return true;
}

// Only the server is asked to delete; the local row is not touched here or in the reply handler,
// so removing it is left to the caller.
void WebClient::deleteQuickMessage(const QString& uuid, Callback callback, QObject* context)
{
    QVariantMap data = defaultRequestData();
    data.insert(QStringLiteral("uuid"), uuid);
    QNetworkReply* reply = postJsonRequest(WebServer, QStringLiteral("/services/delete_quick_messages"),
                                           JsonUtil::formatMessage(QVariant(data), false), DeleteQuickMessages);
    setCallback(reply, std::move(callback), context);
}

bool WebClient::handleDeleteQuickMessagesReply(QNetworkReply* reply, const QString& body)
{
    KivoWebError error;
    QVariantMap parsed;
    if (isNetworkOrJsonError(reply, body, &error, &parsed, -1))
        QLOG_WARN() << "Cannot delete quick message on the server:" << error.toString();
    // Runs after success and failure alike, with the error telling them apart; the value is empty
    // because a deletion has nothing to return.
    callCallback(reply, error, QVariant());
    return true;
}
