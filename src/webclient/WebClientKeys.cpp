// Key pairs and public keys of the web client: the own pair at login, a
// contact's public key, and a group's pair kept under the group-key password.
#include "webclient/WebClient.h"

#include "core/Crypto.h"
#include "dao/KivoGroupDao.h"
#include "dao/SipContactDao.h"
#include "db/DatabaseThread.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "qslog/QsLog.h"
#include "util/UiThread.h"
#include "json/JsonUtil.h"
#include "json/qt-json/Json.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QPointer>

namespace {

// These tags travel on the QNetworkReply itself, because several requests can be under way at once
// and a reply handler gets only the reply and its body. The request method sets them and the
// handler reads them back. A reply without the login tag reads as false and so counts as one
// outside the login sequence.
const char loginProperty[] = "login";
const char loginAttemptProperty[] = "loginAttempt";
const char kivoIdProperty[] = "kivoId";

QVariantMap replyData(const QString& body)
{
    // The payload sits two levels down: a body of {"Message":{"Data":{"public_key":"x"}}} gives a
    // map with the one member public_key. A body that does not parse and one without Message or
    // Data both give an empty map, so callers test isEmpty() for either case.
    bool ok = false;
    const QVariantMap root = Json::parse(body, ok).toMap();
    return ok ? root.value(QStringLiteral("Message")).toMap().value(QStringLiteral("Data")).toMap()
              : QVariantMap();
}

bool isValidPrivateKey(const QString& pem, const QString& password)
{
    return core::Crypto::isValidPrivateKey(pem.toStdString(), password.toStdString());
}

bool isValidPublicKey(const QString& pem)
{
    return core::Crypto::isValidPublicKey(pem.toStdString());
}

// Whether what the public key encrypts the private key opens: a pair that
// does not belong together would leave the user unable to read messages.
bool keysBelongTogether(const QString& publicKey, const QString& privateKey, const QString& password)
{
    // The probe is fresh random data for each check, so an equal result can only come from a real
    // round trip through both keys. QByteArray::toStdString() copies by length, so zero bytes
    // inside the probe do not cut the comparison short.
    QByteArray probe(32, '\0');
    if (core::Crypto::randomBytes(probe.data(), unsigned(probe.size())) != 1)
        return false;
    std::string sealed;
    if (!core::Crypto::encryptWithKeyToBase64(probe.toStdString(), publicKey.toStdString(), &sealed))
        return false;
    bool ok = false;
    const std::string opened =
        core::Crypto::decryptWithKeyFromBase64(sealed, privateKey.toStdString(), password.toStdString(), &ok);
    // Both conditions count: the decryption must report success and must also give back the same
    // 32 bytes.
    return ok && opened == probe.toStdString();
}

// Runs `work` on the client's thread, unless the client is gone by then.
void deliverToClient(const QPointer<WebClient>& client, std::function<void(WebClient*)> work)
{
    // The pointer is tested when the job runs, not when it is posted, because the client may be
    // destroyed in between. The job holds copies of everything it needs, so the caller's frame may
    // be gone by then.
    auto job = [client, work = std::move(work)] {
        if (client)
            work(client.data());
    };
    // Without a GuiThread the job goes to the application object's event loop. The queued
    // connection makes it run there later, even when the caller is already on that thread.
    if (GuiThread::instance())
        GuiThread::staticPost(job);
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), job, Qt::QueuedConnection);
}

} // namespace

// Group private keys are stored under this password instead of the user's own; storeGroupKeyPair
// moves a received key from the one to the other.
QString WebClient::defaultGroupKeyPassword()
{
    return QString::fromStdString(kx::Crypto::defaultGroupKeyPassword());
}

// --- the own key pair ---

void WebClient::getKeyPair(bool loginSequence)
{
    QNetworkReply* reply =
        postJsonRequest(WebServer, QStringLiteral("/services/get_key_pair"),
                        JsonUtil::formatMessage(QVariant(defaultRequestData()), false), GetKeyPair, Post);
    // Only a login request is tagged. The attempt number goes with it, so that a reply from an
    // earlier attempt can be told from one of the current attempt.
    if (loginSequence) {
        reply->setProperty(loginProperty, true);
        reply->setProperty(loginAttemptProperty, m_loginAttempt);
    }
}

bool WebClient::handleGetKeyPairReply(QNetworkReply* reply, const QString& body)
{
    const bool inLogin = reply->property(loginProperty).toBool();
    // A late login reply is dropped before its body is looked at, so it neither emits a signal nor
    // touches the stored pair or the login state.
    if (inLogin && (!isCurrentLoginReply(reply) || m_loginStep != LoginStep::Steps)) {
        // The attempt ended meanwhile: its pair must not replace anything now.
        QLOG_SUPPO() << "Ignoring the key pair of a login that has already ended";
        return true;
    }
    QString errorText;
    int errorCode = 0;
    const bool failed =
        isNetworkOrJsonError(reply, body, schemaForRequestType(GetKeyPair), &errorText, &errorCode);
    bool good = false;
    const QString kivoId = m_userInfo.credentials.kivoId;
    if (failed) {
        QLOG_ERROR() << "Cannot get key pair from the server:" << errorText;
    } else {
        // The checks run from cheap to costly, and each relies on the ones before it: the pair is
        // only tried out together once both keys are present and open on their own. The first
        // check that fails sets the error text, and good stays false.
        const QVariantMap data = replyData(body);
        const QString privateKey = data.value(QStringLiteral("private_key")).toString();
        const QString publicKey = data.value(QStringLiteral("public_key")).toString();
        const QString password = m_userInfo.credentials.password;
        if (data.isEmpty())
            errorText = QStringLiteral("Internal error, invalid JSON for get_key_pair response");
        else if (privateKey.trimmed().isEmpty() || publicKey.trimmed().isEmpty())
            errorText = QStringLiteral("There is no key pair on the web server");
        else if (!isValidPrivateKey(privateKey, password))
            errorText = QStringLiteral("Cannot open private key from the web server");
        else if (!isValidPublicKey(publicKey))
            errorText = QStringLiteral("Cannot open public key from the web server");
        else if (!keysBelongTogether(publicKey, privateKey, password))
            errorText = QStringLiteral("The public key from the web server does not match the private key");
        else
            good = true;
        if (good && inLogin) {
            // During login the pair is kept in the order kivo id, public key, private key, and
            // keyPairReceived is not emitted here. Outside login it is emitted at once.
            m_loginKeyPair = QStringList{kivoId, publicKey, privateKey};
        } else if (good) {
            QLOG_SUPPO() << "emitting keyPairReceived";
            emit keyPairReceived(kivoId, publicKey, privateKey);
        } else {
            QLOG_ERROR() << errorText << "kivo id" << kivoId;
        }
    }

    // Outside login a failure has only been logged by now. m_keyPairNeeded then keeps its value,
    // since no good pair has arrived.
    if (!inLogin) {
        QLOG_SUPPO() << "Get key_pair finished outside login sequence, no need to emit login signals";
        if (good)
            m_keyPairNeeded = false;
        return true;
    }
    if (good) {
        // The flag is cleared before completeLoginWhenReady(), so that the login is not completed
        // while the pair is still marked as needed.
        m_keyPairNeeded = false;
        if (!m_waitingForUserConfig)
            QLOG_SUPPO() << "emitting loginSucceeded from getKeyPair";
        completeLoginWhenReady();
        // The configuration that came first is stored now that the pair is good.
        if (QNetworkReply* held = m_heldLoginConfigReply.data()) {
            // The body is copied and both members are cleared before storeUserConfig() runs, so
            // the held configuration is handed over once even if that call leads back into this
            // class.
            const QString body = m_heldLoginConfigBody;
            m_heldLoginConfigReply = nullptr;
            m_heldLoginConfigBody.clear();
            storeUserConfig(held, body);
        }
    } else {
        // A transport or JSON failure passes on the network error and the HTTP status as a
        // negative number, for example -404 for a 404. A reply that came through but held an
        // unusable pair passes 0 for both, leaving the text as the only reason.
        QLOG_SUPPO() << "emitting loginFailed2 from getKeyPair";
        if (failed)
            failLogin(errorText, int(reply->error()),
                      -reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        else
            failLogin(errorText, 0, 0);
    }
    return true;
}

// --- a contact's public key ---

void WebClient::getPublicKey(const QString& kivoId)
{
    // No request goes out for an empty id and no signal follows, so a caller waiting for an answer
    // would not get one.
    if (kivoId.isEmpty()) {
        QLOG_ERROR() << "BUG: kivoId is empty";
        return;
    }
    QVariantMap data = defaultRequestData();
    data.insert(QStringLiteral("kivo_id"), kivoId);
    QNetworkReply* reply =
        postJsonRequest(WebServer, QStringLiteral("/services/get_contact_pubkey"),
                        JsonUtil::formatMessage(QVariant(data), false), GetContactPubKey, Post);
    // The requested id stays on the reply, both to check the answer against and to name the
    // contact when the reply carries no usable id.
    reply->setProperty(kivoIdProperty, kivoId);
}

bool WebClient::handleGetPublicKeyReply(QNetworkReply* reply, const QString& body)
{
    const QString requested = reply->property(kivoIdProperty).toString();
    QString errorText;
    int errorCode = 0;
    if (isNetworkOrJsonError(reply, body, schemaForRequestType(GetContactPubKey), &errorText, &errorCode)) {
        // The codes 103 and 104 also remove the contact, and the failure signal at the end of the
        // method still follows. With other codes the contact stays as it is.
        QLOG_ERROR() << "Cannot get public key for:" << requested << "from the server:" << errorText;
        // The server no longer knows the contact.
        if ((errorCode == 103 || errorCode == 104) && !requested.isEmpty())
            handleContactRemoved(requested,
                                 QStringLiteral("%1 code: %2").arg(reply->url().toString()).arg(errorCode));
    } else {
        const QVariantMap data = replyData(body);
        const QString kivoId = data.value(QStringLiteral("kivo_id")).toString();
        const QString publicKey = data.value(QStringLiteral("public_key")).toString();
        // The branches depend on their order: the id is compared before the key is looked at, so
        // the later branches can use the reply's kivoId as the requested one.
        if (!data.isEmpty() && kivoId != requested) {
            // Another contact's key must never land in this contact's row.
            QLOG_ERROR() << "Cannot get public key for:" << requested << "the reply names" << kivoId;
        } else if (!data.isEmpty() && isValidPublicKey(publicKey) && !DatabaseThread::instance()) {
            // Code 1000 means that the key was good but could not be saved; it is used here and
            // for a failed update. The return keeps the general failure signal from being emitted
            // as well.
            QLOG_ERROR() << "Cannot save in db public key for:" << kivoId << "no database is open";
            emit publicKeyFailedToReceive(kivoId, 1000);
            return true;
        } else if (!data.isEmpty() && isValidPublicKey(publicKey)) {
            // The update runs on the database thread, which may outlast the client. The job
            // therefore captures a QPointer and touches the client only through deliverToClient().
            const QPointer<WebClient> self(this);
            DatabaseThread::staticPost(
                [self, kivoId, publicKey](QSqlDatabase db) {
                    const bool stored = SipContactDao::updatePublicKey(kivoId, publicKey, db);
                    if (!stored)
                        QLOG_ERROR() << "Cannot save in db public key for:" << kivoId;
                    // publicKeyReceived is emitted only after the row has been updated, so a
                    // receiver that reads the database finds the new key there.
                    deliverToClient(self, [kivoId, publicKey, stored](WebClient* client) {
                        if (stored)
                            emit client->publicKeyReceived(kivoId, publicKey);
                        else
                            emit client->publicKeyFailedToReceive(kivoId, 1000);
                    });
                },
                this);
            return true;
        } else if (!data.isEmpty()) {
            QLOG_ERROR() << "Cannot get public key for:" << kivoId << " cannot parse the key";
        }
    }
    // Network errors, replies without data, replies for another contact and unreadable keys all
    // end here. The signal names the requested id, not the one in the reply, so that whoever asked
    // recognizes it.
    emit publicKeyFailedToReceive(requested, 1104);
    return true;
}

// --- a group's key pair ---

void WebClient::getGroupKeyPair(const QString& groupKivoId)
{
    QVariantMap data = defaultRequestData();
    data.insert(QStringLiteral("group_kivo_id"), groupKivoId);
    QNetworkReply* reply =
        postJsonRequest(WebServer, QStringLiteral("/services/get_group_keypair"),
                        JsonUtil::formatMessage(QVariant(data), false), GetGroupKeyPair, Post);
    reply->setProperty(kivoIdProperty, groupKivoId);
}

bool WebClient::handleGetGroupKeyPairReply(QNetworkReply* reply, const QString& body)
{
    const QString groupId = reply->property(kivoIdProperty).toString();
    int code = 0;
    QString privateKey;
    QString publicKey;
    QString errorText;
    if (isNetworkOrJsonError(reply, body, schemaForRequestType(GetGroupKeyPair), &errorText, &code)) {
        // An error must not keep the code 0, because 0 at the end of this method means that
        // storing has begun and no signal is emitted here.
        QLOG_ERROR() << "Cannot get group key pair from the server:" << errorText;
        // Whoever waits for this key (parked messages) must hear of every failure.
        if (code == 0)
            code = KivoWebError::InvalidReplyStatus;
    } else {
        // From here -1 stands for a reply without data, -2 for a missing key, -3 for a private key
        // that does not open with the user's password and -4 for an unreadable public key.
        code = -1;
        const QVariantMap data = replyData(body);
        const QString password = m_userInfo.credentials.password;
        if (!data.isEmpty()) {
            privateKey = data.value(QStringLiteral("private_key")).toString();
            publicKey = data.value(QStringLiteral("public_key")).toString();
            if (privateKey.trimmed().isEmpty() || publicKey.trimmed().isEmpty()) {
                code = -2;
            } else if (!isValidPrivateKey(privateKey, password)) {
                code = -3;
            } else if (!isValidPublicKey(publicKey)) {
                code = -4;
            } else {
                QLOG_SUPPO() << "Got key pair for group" << groupId;
                if (DatabaseThread::instance()) {
                    // Zero says only that the pair was handed to the database thread.
                    // storeGroupKeyPair() then reports the outcome, so getGroupKeyPairFinished is
                    // not emitted twice for one reply.
                    code = 0;
                    storeGroupKeyPair(groupId, privateKey, publicKey, password);
                } else {
                    QLOG_ERROR() << "Cannot save in db the key pair of group" << groupId
                                 << "no database is open";
                    code = GroupKeyPairNotStored;
                }
            }
        }
    }
    if (code != 0)
        emit getGroupKeyPairFinished(groupId, publicKey, privateKey, code);
    return true;
}

void WebClient::storeGroupKeyPair(const QString& groupId, const QString& privateKey, const QString& publicKey,
                                  const QString& password)
{
    const QPointer<WebClient> self(this);
    DatabaseThread::staticPost(
        [self, groupId, privateKey, publicKey, password](QSqlDatabase db) {
            // Each way out of the job ends in one call of finish. It may hold self by reference
            // because it is called only while the job runs, and deliverToClient() copies the
            // pointer for later.
            const auto finish = [&self, groupId, publicKey](const QString& storedKey, int result) {
                deliverToClient(self, [groupId, publicKey, storedKey, result](WebClient* client) {
                    // Success emits the two key signals first and getGroupKeyPairFinished last, so
                    // that whoever waits for the end finds the keys already announced. A failure
                    // emits only the last one.
                    if (result == 0) {
                        emit client->groupKeyPairReceived(groupId, publicKey, storedKey);
                        emit client->publicKeyReceived(groupId, publicKey);
                    }
                    emit client->getGroupKeyPairFinished(groupId, publicKey, storedKey, result);
                });
            };
            KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, groupId, db);
            // A group without a row comes back with an empty kivoId. The pair is then not stored,
            // and the result is -1, the same code as for a reply without data.
            if (group.kivoId.isEmpty()) {
                finish(QString(), -1);
                return;
            }
            const QString groupPassword = defaultGroupKeyPassword();
            // The server's key is protected by the user's password, so it is re-encrypted before
            // it is stored. Opening the result with the group password proves that the step
            // worked; without that check an unusable key could replace a good one in the row.
            const QString reprotected = QString::fromStdString(core::Crypto::privateKeyRepassword(
                privateKey.toStdString(), password.toStdString(), groupPassword.toStdString()));
            if (!isValidPrivateKey(reprotected, groupPassword)) {
                QLOG_ERROR() << "Cannot open the private key after re-encryption";
                finish(reprotected, -5);
                return;
            }
            // The row read above is changed in these two fields and written back. Both keys go in
            // with one update, so the row does not get a new private key beside an old public one.
            group.privateKey = reprotected;
            group.publicKey = publicKey;
            if (!KivoGroupDao::update(group, true, db)) {
                QLOG_ERROR() << "Cannot save in db the key pair of group" << groupId;
                finish(reprotected, GroupKeyPairNotStored);
                return;
            }
            finish(reprotected, 0);
        },
        this);
}
