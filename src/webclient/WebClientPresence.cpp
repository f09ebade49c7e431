// Finding a user, the signed-in user's presence, and presence changes that
// kxlib reports.
#include "webclient/WebClient.h"

#include "dao/KivoUserDao.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/model/KxPresence.h"
#include "duvoz/duvoz/util/KxQtConversions.h"
#include "qslog/QsLog.h"
#include "json/JsonSchemaValidator.h"
#include "json/JsonUtil.h"
#include "json/qt-json/Json.h"

#include <QNetworkReply>
#include <QThread>

// Posts a lookup by email, by mobile or by both, leaving out whichever is empty. The answer
// arrives later in handleFindKivoUserReply, which gets back to this request through the UserData
// record attached to the reply. Must be called on the thread this object lives on.
void WebClient::findKivoUser(const QString& email, const QString& mobile)
{
    Q_ASSERT(QThread::currentThread() == thread());
    QVariantMap data = defaultRequestData();
    if (!email.isEmpty())
        data.insert(QStringLiteral("recipient_email"), email);
    if (!mobile.isEmpty())
        data.insert(QStringLiteral("recipient_verified_mobile"), mobile);
    QNetworkReply* reply = postJsonRequest(WebServer, QStringLiteral("/services/find_kivo_user"),
                                           JsonUtil::formatMessage(QVariant(data), false), FindKivoUser);
    auto* record = new UserData();
    record->sequenceNumber = nextRequestSequenceNumber();
    record->value = email.isEmpty() ? mobile : email;
    record->requestType = FindKivoUser;
    setUserData(reply, record);
}

// Ends in one of two signals: kivoUserFound with the user and the challenge, or kivoUserNotFound
// with the text searched for and a reason. Neither is emitted when the reply no longer has a
// UserData record. On a failed check the user stays empty, so found stays false and errorText
// carries the reason.
bool WebClient::handleFindKivoUserReply(QNetworkReply* reply, const QString& body)
{
    QString errorText;
    KivoUser user;
    QString question;
    QString answer;
    bool found = false;
    if (isNetworkOrJsonError(reply, body, JsonSchemaValidator::FindKivoUserResponseSchema, &errorText,
                             nullptr)) {
        QLOG_ERROR() << "Cannot find kivo user on the web, error:" << errorText;
    } else {
        bool parsed = false;
        const QVariantMap data = Json::parse(body, parsed)
                                     .toMap()
                                     .value(QStringLiteral("Message"))
                                     .toMap()
                                     .value(QStringLiteral("Data"))
                                     .toMap();
        if (parsed && !data.isEmpty()) {
            user = KivoUser::fromMap(data.value(QStringLiteral("user")).toMap());
            const QVariantMap challenge = data.value(QStringLiteral("challenge")).toMap();
            question = challenge.value(QStringLiteral("question")).toString();
            answer = challenge.value(QStringLiteral("answer")).toString();
            // The first device with a usable key decides. Devices whose key is empty or rejected
            // by isValidPublicKey are skipped, and if none qualifies, publicKey stays as fromMap
            // left it.
            for (const QVariant& device : data.value(QStringLiteral("devices")).toList()) {
                const QString key = device.toMap().value(QStringLiteral("public_key")).toString();
                if (!key.isEmpty() && kx::Crypto::isValidPublicKey(key.toStdString())) {
                    user.publicKey = key;
                    break;
                }
            }
        }
        // A reply that names nobody is no finding, whatever else it holds.
        found = !user.kivoId.isEmpty();
        if (!found)
            errorText = QStringLiteral("The reply names no user");
    }
    // takeUserData hands the record over, so it is freed at the end of this block, after the
    // signal has used its value.
    if (std::unique_ptr<UserData> record = takeUserData(reply)) {
        if (found)
            emit kivoUserFound(user, question, answer);
        else
            emit kivoUserNotFound(record->value.toString(), errorText);
    }
    return true;
}

void WebClient::setPresenceStatus(KivoUser::PresenceStatus status, const QString& message,
                                  const QString& forwardingKivoId, bool userInitiated)
{
    Q_ASSERT(QThread::currentThread() == thread());
    QVariantMap data = defaultRequestData();
    data.insert(QStringLiteral("status"), KivoUser::presenseStatusToString(status));
    data.insert(QStringLiteral("message"), message);
    data.insert(QStringLiteral("forwarding_kivo_id"), forwardingKivoId);
    QNetworkReply* reply = postJsonRequest(WebServer, QStringLiteral("/services/set_presence_status"),
                                           JsonUtil::formatMessage(QVariant(data), false), SetPresenceStatus);
    // The requested values travel on the reply, because handleSetPresenceStatus applies these and
    // reads nothing of the new presence from the body. The status goes as an int and is cast back
    // there.
    reply->setProperty("presenceStatus", int(status));
    reply->setProperty("presenceMessage", message);
    reply->setProperty("forwardingKivoId", forwardingKivoId);
    reply->setProperty("userInitiated", userInitiated);
    if (userInitiated)
        holdLogoutFor(reply);
}

// A success changes the local user only when the user asked for the change; otherwise only
// setPresenceStatusFinished is emitted. An empty errorText in that signal means success.
bool WebClient::handleSetPresenceStatus(QNetworkReply* reply, const QString& body)
{
    QString errorText;
    if (isNetworkOrJsonError(reply, body, JsonSchemaValidator::SetPresenceStatusResponseSchema, &errorText,
                             nullptr)) {
        QLOG_ERROR() << "Cannot set presence status, error:" << errorText;
        if (reply->property("userInitiated").toBool())
            tellLostAtLogout(SetPresenceStatus, errorText);
    } else if (reply->property("userInitiated").toBool()) {
        // A reference, so the assignments below change the session's own user directly, not a
        // copy.
        KivoUser& me = m_userInfo.ownUser;
        me.presenceStatus = KivoUser::PresenceStatus(reply->property("presenceStatus").toInt());
        me.presenceMessage = reply->property("presenceMessage").toString();
        me.forwardingKivoId = reply->property("forwardingKivoId").toString();
        // The stored own row too: the away-message editor opens from it, and
        // whoever follows usersChanged reads it.
        if (!me.kivoId.isEmpty() && !KivoUserDao::updatePresence(me, m_database))
            QLOG_ERROR() << "Cannot store the own presence";
        // Emitted even when the row could not be stored, since the user in memory has already
        // changed by then.
        emit usersChanged({me}, 2);
    }
    emit setPresenceStatusFinished(errorText);
    return true;
}

// Turns a reported presence into a full KivoUser and announces it with usersChanged. It may be
// called on another thread: it then queues itself with its own copy of the presence and returns,
// so the caller must not expect the change to be applied yet.
void WebClient::onPresenceChanged(const kx::Presence& presence)
{
    if (QThread::currentThread() != thread()) {
        // The user table is read on the GUI thread's connection.
        QMetaObject::invokeMethod(
            this, [this, presence] { onPresenceChanged(presence); }, Qt::QueuedConnection);
        return;
    }
    const QString kivoId = kx::toQt(presence.kivoId);
    // An empty id must not count as the own one: with nobody signed in, two empty ids would
    // otherwise compare equal.
    const bool isMe = !kivoId.isEmpty() && kivoId == signedInKivoId();
    KivoUser user;
    if (isMe) {
        // An Offline report about the signed-in user leaves user empty, so the check below returns
        // and ownUser keeps its present status.
        if (presence.status != kx::Presence::Offline)
            user = m_userInfo.ownUser;
    } else if (!kivoId.isEmpty()) {
        user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, m_database);
    }
    // Reached with an empty id in three cases: the report had no id, the table has no such user,
    // or the own user was reported Offline.
    if (user.kivoId.isEmpty()) {
        QLOG_ERROR() << "Cannot find user for emitting usersChanged(" << kivoId << ") because of presence";
        return;
    }
    // A number that presenceFromNumber does not know is shown as Offline instead of being cast to
    // an undefined enum value.
    user.presenceStatus = KivoUser::presenceFromNumber(presence.status).value_or(KivoUser::Offline);
    user.presenceMessage = kx::toQt(presence.message);
    user.forwardingKivoId = kx::toQt(presence.forwardingKivoId);
    // Only the copy in memory is updated here. This method writes no row, so another user's new
    // presence travels in the signal alone.
    if (isMe)
        m_userInfo.ownUser = user;
    QLOG_SUPPO() << "Emitting usersChanged(" << kivoId << ") because of presence:" << int(presence.status);
    emit usersChanged({user}, 2);
}
