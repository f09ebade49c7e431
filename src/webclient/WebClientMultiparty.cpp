// Multiparty chats on the web server and their local copy: the chat's key row
// and its multiparty row, written together.
#include "webclient/WebClient.h"

#include "core/Crypto.h"
#include "dao/KivoUserDao.h"
#include "dao/MultiPartyChatDao.h"
#include "db/DatabaseThread.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/dao/KxMultipartyDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/model/fhir/FhirResources.h"
#include "duvoz/duvoz/util/KxJsonFields.h"
#include "models/ContactEntity.h"
#include "qslog/QsLog.h"
#include "util/UiThread.h"
#include "webclient/StructuredAttachmentProcessor.h"
#include "webclient/WebClientAnswers.h"
#include "json/JsonUtil.h"
#include "json/qt-json/Json.h"

#include <QNetworkReply>
#include <QPointer>

namespace {

// Keeps the stored copy of a multiparty chat in step with the server. The request methods post
// JSON and attach to the network reply what its handler will need, such as the chat id as a
// property or the caller's record as user data. A created chat is stored by its reply handler,
// while a fetched one is stored by a job on the database thread that reports back to the GUI
// thread. On both paths the private key arrives under the login password and is put under the
// group-key password before it is written.
const char kivoIdProperty[] = "kivoId";
const char octetStream[] = "application/octet-stream";

// A missing or mistyped "Message" gives an empty map, so callers can chain further lookups and
// test only the end result.
QVariantMap messageOf(const QVariantMap& parsed)
{
    return parsed.value(QStringLiteral("Message")).toMap();
}

// The private key as it must be kept locally: under the group-key password.
// Empty when the key cannot be read with the password it came under.
std::string reprotectedPrivateKey(const std::string& privateKey, const std::string& password)
{
    const std::string groupPassword = kx::Crypto::defaultGroupKeyPassword();
    const std::string result = core::Crypto::privateKeyRepassword(privateKey, password, groupPassword);
    // The new key is opened once before it is returned, so a wrong login password shows up here as
    // an empty result and not later, when a message has to be decrypted.
    if (!core::Crypto::isValidPrivateKey(result, groupPassword))
        return std::string();
    return result;
}

// The stored chat's participants changed through `change`; nothing happens
// when the chat is not stored.
template <typename Change> void changeStoredParticipants(const QString& kivoId, Change change)
{
    const KxDatabase::Connection connection = KxDatabase::database();
    // Reads the whole chat, lets `change` edit it in memory and writes it back over the same
    // connection. `change` runs before this function returns, so callers may capture their locals
    // by reference.
    kx::Multiparty chat = KxBaseDao<kx::Multiparty>::selectOneBy(kx::MultipartyDao::KivoId,
                                                                 kivoId.toStdString(), 0, *connection);
    if (chat.isEmpty())
        return;
    change(&chat);
    if (!KxBaseDao<kx::Multiparty>::update(chat, *connection))
        QLOG_ERROR() << "Cannot update the participants of multiparty chat" << kivoId;
}

// The id is paired with an empty role, so the removal relies on participants being matched by id
// alone.
void removeParticipant(kx::Multiparty* chat, const QString& kivoId)
{
    chat->participants.erase(kx::Multiparty::Participant(kivoId.toStdString(), std::string()));
}

// Clinical records that travel with a chat, encrypted for the chat's key.
// Only exactly "application/octet-stream" items are such records. Imported
// when every one of them was read and stored.
RecordImport processStructuredAttachments(const QVariantMap& data, const std::string& privateKey)
{
    // Starts as success and is only ever lowered by `refuse`. TooLarge sticks: items that end as
    // Refused, TooLarge, Refused give TooLarge, whatever their order.
    RecordImport result = RecordImport::Imported;
    const auto refuse = [&result](RecordImport reason) {
        if (result != RecordImport::TooLarge)
            result = reason;
    };
    const std::string groupPassword = kx::Crypto::defaultGroupKeyPassword();
    // A bad item is noted and skipped, not fatal: the items after it are still decrypted and
    // stored, and the result tells that at least one failed.
    for (const QVariant& entry : data.value(QStringLiteral("structured_attachments")).toList()) {
        const QVariantMap item = entry.toMap();
        if (item.value(QStringLiteral("content_type")).toString() != QLatin1String(octetStream))
            continue;
        // The attachment is the record in a short envelope, held to the
        // record's bound before a block of it is decrypted: each block costs
        // a private-key operation, and the peers' format cannot change.
        std::string text;
        // The key passed in must already be under the group-key password, which is what
        // reprotectedPrivateKey() returns. The size limit goes into the call so that decryption
        // can stop at it.
        const core::Crypto::Bounded decrypted = core::Crypto::decryptWithKeyFromBase64(
            item.value(QStringLiteral("body")).toString().toStdString(), privateKey, groupPassword,
            fhir::maxRecordBytes, &text);
        if (decrypted == core::Crypto::Bounded::TooLarge) {
            QLOG_ERROR() << "MP's structured attachment is larger than a clinical record may be:"
                         << fhir::maxRecordBytes << "bytes";
            refuse(RecordImport::TooLarge);
            continue;
        }
        if (decrypted != core::Crypto::Bounded::Decrypted) {
            QLOG_ERROR() << "Could not decrypt MP's structured attachment";
            refuse(RecordImport::Refused);
            continue;
        }
        // The reader below keeps the last of a key written twice, the
        // clinical records' readers the first: such a record is refused.
        std::string unreadable;
        // The text is parsed twice: strictly here, only to find out whether it can be read in a
        // single way, and then by Json::parse(), whose result is what gets processed.
        const std::unique_ptr<rapidjson::Document> strict = fhir::parseDocument(text, &unreadable);
        // Runs only when the strict parse gave a document. An empty text means nothing ambiguous
        // was found; any other text makes the test below refuse the item.
        if (strict)
            unreadable = fhir::ambiguityOf(*strict);
        bool parsed = false;
        const QVariantMap root = Json::parse(QString::fromStdString(text), parsed).toMap();
        if (!parsed || !unreadable.empty()) {
            QLOG_ERROR() << "MP's structured attachment is no JSON the records can be read from:"
                         << QString::fromStdString(unreadable);
            refuse(RecordImport::Refused);
            continue;
        }
        const QVariantList attachments = messageOf(root)
                                             .value(QStringLiteral("Data"))
                                             .toMap()
                                             .value(QStringLiteral("structuredAttachments"))
                                             .toList();
        // An envelope without attachments is not an error: it is passed over and leaves the result
        // as it is.
        if (attachments.isEmpty())
            continue;
        QLOG_SUPPO() << "Processing structured attachment from get_multiparty";
        if (StructuredAttachmentProcessor* processor = StructuredAttachmentProcessor::instance()) {
            // One call takes all attachments of the envelope, so a single failure marks the whole
            // item as refused.
            if (!processor->processStructuredAttachments(attachments)) {
                QLOG_ERROR() << "MP's structured attachment could not be stored";
                refuse(RecordImport::Refused);
            }
        } else {
            QLOG_WARN()
                << "No processor of structured attachments is installed; the attachment is left alone";
        }
    }
    return result;
}

} // namespace

// --- create ---

int WebClient::createMultipartyChat(int id, const QSet<QString>& participants, const QString& name)
{
    QVariantMap data = defaultRequestData();
    // An empty set or name leaves its field out of the request altogether instead of sending an
    // empty value.
    if (!participants.isEmpty()) {
        QVariantList list;
        for (const QString& participant : participants)
            list << QVariantMap{{QStringLiteral("kivo_id"), participant}};
        data.insert(QStringLiteral("participants"), list);
    }
    if (!name.isEmpty())
        data.insert(QStringLiteral("multiparty_name"), name);
    QNetworkReply* reply = postJsonRequest(WebServer, QStringLiteral("/services/create_multiparty"),
                                           JsonUtil::formatMessage(QVariant(data), false), CreateMultiparty);
    // The record travels with the reply and comes back through takeUserData(). It carries the
    // caller's id for the finished signal and the participants, which are added to the stored chat
    // once the server has agreed.
    auto* record = new UserData();
    record->requestType = CreateMultiparty;
    record->id = id;
    record->sequenceNumber = nextRequestSequenceNumber();
    record->participants = participants;
    setUserData(reply, record);
    // The sequence number is for the caller; the finished signal carries `id` instead.
    return record->sequenceNumber;
}

bool WebClient::handleCreateMultipartyChat(QNetworkReply* reply, const QString& body)
{
    QString errorText;
    QVariantMap parsed;
    bool failed = isNetworkOrJsonError(reply, body, &parsed, schemaForRequestType(CreateMultiparty),
                                       &errorText, nullptr);
    if (failed)
        QLOG_ERROR() << "Cannot create multiparty chat:" << errorText;
    else if (parsed.isEmpty())
        failed = true;

    // Taken off the reply before the first return, so the record is released on every path below.
    const std::unique_ptr<UserData> record = takeUserData(reply);
    // Without a record there is no caller's id to report, and the signal carries 0.
    if (failed || !record) {
        emit createMultipartyChatFinished(record ? record->id : 0, QString(), errorText);
        return true;
    }

    const QVariantMap message = messageOf(parsed);
    const QVariantMap data = message.value(QStringLiteral("Data")).toMap();
    QString chatId;
    if (data.isEmpty()) {
        errorText =
            message.value(QStringLiteral("Error")).toMap().value(QStringLiteral("error_msg")).toString();
        // An empty text next to an empty id would read as a chat created.
        if (errorText.isEmpty())
            errorText = QStringLiteral("The reply holds no multiparty chat");
    } else {
        // Collects the names of fields that had the wrong type. They are read as empty, so the
        // chat may be stored only while this list stays empty.
        std::vector<std::string> misread;
        kx::Multiparty chat = kx::Multiparty::parseJson(Json::toJson(data).toStdString(), &misread);
        // The people asked for are added to those the reply names, with an empty role, so the
        // local chat lists them even if the reply does not.
        for (const QString& participant : record->participants)
            chat.participants.insert(kx::Multiparty::Participant(participant.toStdString(), std::string()));
        // The signed-in user belongs to the chat too, but is normally not among the participants
        // asked for. With nobody signed in, no one is added, which avoids a participant with an
        // empty id.
        const QString me = signedInKivoId();
        if (!me.isEmpty() && !record->participants.contains(me))
            chat.participants.insert(kx::Multiparty::Participant(me.toStdString(), std::string()));

        const std::string privateKey =
            reprotectedPrivateKey(chat.privateKey, m_userInfo.credentials.password.toStdString());
        // Tested before the key: a private key of the wrong type is read as empty and would
        // otherwise be reported as one that cannot be opened.
        if (!misread.empty()) {
            errorText = QStringLiteral("The reply's multiparty chat has %1 of the wrong type")
                            .arg(QString::fromStdString(kx::json::joined(misread)));
            QLOG_ERROR() << errorText;
        } else if (privateKey.empty()) {
            errorText = QStringLiteral("Cannot open mp private key after re-encryption");
            QLOG_ERROR() << errorText;
        } else {
            chat.privateKey = privateKey;
            // A new chat is only inserted, unlike a fetched one, which may update a stored row.
            // chatId is filled after the write has succeeded, so listeners get an id only for a
            // chat that is in the database.
            if (MultiPartyChatDao::storeChat(chat, MultiPartyChatDao::InsertOnly))
                chatId = QString::fromStdString(chat.kivoId);
            else
                errorText = QStringLiteral("Cannot save mp chat in database");
        }
    }
    emit createMultipartyChatFinished(record->id, chatId, errorText);
    return true;
}

// --- modify ---

int WebClient::modifyMultipartyChat(int id, const QString& multipartyKivoId,
                                    const QList<ModifyMultipartyOperation>& operations,
                                    const QString& newName)
{
    // Nothing is sent in this case and no finished signal follows; the returned 0 is the only sign
    // of it.
    if (multipartyKivoId.isEmpty()) {
        QLOG_ERROR() << "BUG: multipartyKivoId is empty";
        return 0;
    }
    QVariantMap data = defaultRequestData();
    data.insert(QStringLiteral("multiparty_kivo_id"), multipartyKivoId);
    if (!operations.isEmpty()) {
        QVariantList list;
        for (const ModifyMultipartyOperation& operation : operations)
            list << QVariantMap{{QStringLiteral("kivo_id"), operation.kivoId},
                                {QStringLiteral("operation"),
                                 operation.isRemove() ? QStringLiteral("remove") : QStringLiteral("add")}};
        data.insert(QStringLiteral("participants"), list);
    }
    if (!newName.isEmpty())
        data.insert(QStringLiteral("multiparty_name"), newName);
    QNetworkReply* reply = postJsonRequest(WebServer, QStringLiteral("/services/modify_multiparty"),
                                           JsonUtil::formatMessage(QVariant(data), false), ModifyMultiparty);
    // Kept on the reply itself, so the handler can name the chat even when there is no record.
    reply->setProperty(kivoIdProperty, multipartyKivoId);
    auto* record = new UserData();
    record->requestType = ModifyMultiparty;
    record->id = id;
    record->sequenceNumber = nextRequestSequenceNumber();
    // The operations are kept until the reply comes, because the local chat is changed only after
    // the server has accepted them.
    record->value = QVariant::fromValue(operations);
    setUserData(reply, record);
    return record->sequenceNumber;
}

bool WebClient::handleModifyMultipartyChat(QNetworkReply* reply, const QString& body)
{
    const QString chatId = reply->property(kivoIdProperty).toString();
    QString errorText;
    QVariantMap parsed;
    bool failed = isNetworkOrJsonError(reply, body, &parsed, schemaForRequestType(ModifyMultiparty),
                                       &errorText, nullptr);
    // Read from the parsed reply even when the call failed, since the names of the people left out
    // arrive inside an error object.
    const QVariantMap errorObject = messageOf(parsed).value(QStringLiteral("Error")).toMap();
    const QStringList leftOut = errorObject.value(QStringLiteral("error_info")).toStringList();
    // The server names the people it left out of the chat in an error object
    // without a message: the change itself went through. An error object with
    // a message, or without the names, stays a failure.
    if (failed && reply->error() == QNetworkReply::NoError && !leftOut.isEmpty() &&
        errorObject.value(QStringLiteral("error_msg")).toString().isEmpty()) {
        failed = false;
        errorText.clear();
    }
    if (failed)
        QLOG_ERROR() << "Cannot modify multiparty chat for:" << chatId << " error:" << errorText;

    const std::unique_ptr<UserData> record = takeUserData(reply);
    if (!leftOut.isEmpty()) {
        if (!failed && record)
            changeStoredParticipants(chatId, [&leftOut](kx::Multiparty* chat) {
                for (const QString& kivoId : leftOut)
                    removeParticipant(chat, kivoId);
            });
        emit noContactParticipantsRemovedFromMultipartyChat(chatId, leftOut);
        return true;
    }
    if (!failed && record) {
        const auto operations = record->value.value<QList<ModifyMultipartyOperation>>();
        // Applied in the order given, so adding and then removing the same person leaves that
        // person out. Anything that is not a removal counts as an addition, just as in the
        // request.
        changeStoredParticipants(chatId, [&operations](kx::Multiparty* chat) {
            for (const ModifyMultipartyOperation& operation : operations) {
                if (operation.isRemove())
                    removeParticipant(chat, operation.kivoId);
                else
                    chat->participants.insert(kx::Multiparty::Participant(operation.kivoId.toStdString(),
                                                                          operation.role.toStdString()));
            }
        });
    }
    emit modifyMultipartyChatFinished(record ? record->id : 0, chatId, errorText);
    return true;
}

// --- get and delete ---

void WebClient::getMultipartyChat(const QString& multipartyKivoId, Callback callback, QObject* context)
{
    // The callback is called directly, before this method returns, so a caller must be ready for
    // an answer while still inside its own call.
    if (multipartyKivoId.isEmpty()) {
        QLOG_ERROR() << "BUG: multipartyKivoId is empty";
        if (callback)
            callback(KivoWebError(KivoWebError::InvalidReplyStatus), QVariant());
        return;
    }
    QVariantMap data = defaultRequestData();
    data.insert(QStringLiteral("multiparty_kivo_id"), multipartyKivoId);
    QNetworkReply* reply = postJsonRequest(WebServer, QStringLiteral("/services/get_multiparty"),
                                           JsonUtil::formatMessage(QVariant(data), false), GetMultiparty);
    reply->setProperty(kivoIdProperty, multipartyKivoId);
    // The callback is attached to the reply. The handler either takes it along with the user data,
    // to be answered after storing, or answers it on the spot through callCallback().
    setCallback(reply, std::move(callback), context);
}

bool WebClient::handleGetMultipartyChat(QNetworkReply* reply, const QString& body)
{
    const QString chatId = reply->property(kivoIdProperty).toString();
    KivoWebError error;
    QVariantMap parsed;
    if (!isNetworkOrJsonError(reply, body, &error, &parsed, schemaForRequestType(GetMultiparty))) {
        // The caller hears of the chat once it is stored, or could not be.
        const QVariantMap data = messageOf(parsed).value(QStringLiteral("Data")).toMap();
        // From here on the reply no longer holds the callback: whoever owns the record has to
        // answer it, either the branch below or storeFetchedMultiparty().
        std::unique_ptr<UserData> record = takeUserData(reply);
        if (data.isEmpty()) {
            error.status = KivoWebError::InvalidReplyStatus;
            error.message = QStringLiteral("The reply holds no multiparty chat");
            QLOG_ERROR() << "Cannot get multiparty chat for:" << chatId << "error:" << error.toString();
            emit getMultipartyChatFinished(chatId, error.status, error.toString());
            answerOnGuiThread(std::move(record), error, QVariant());
            return true;
        }
        storeFetchedMultiparty(data, std::move(record), nullptr);
        return true;
    }
    QLOG_ERROR() << "Cannot get multiparty chat for:" << chatId << "error:" << error.toString();
    // The server no longer counts the user in the chat.
    if (error.jsonError == 105) {
        const QString me = signedInKivoId();
        changeStoredParticipants(chatId, [&me](kx::Multiparty* chat) { removeParticipant(chat, me); });
    }
    // A service error wins over the HTTP status: jsonError 105 gives 105, and jsonError 0 with
    // status 404 gives 404. Status 200 is turned into 0, as it is no error code.
    const int code = error.jsonError != 0 ? error.jsonError : (error.status == 200 ? 0 : error.status);
    emit getMultipartyChatFinished(chatId, code, error.toString());
    callCallback(reply, error, QVariant());
    return true;
}

// Stores a chat that came inside the reply to another request. With a member name the chat is
// looked up under that member of "Data", without one "Data" itself is the chat. The record is
// answered with a ContactEntity, where getMultipartyChat() hands back no value.
void WebClient::processGetMultipartyChatValidResponse(const QString& body, const QString& memberName,
                                                      std::unique_ptr<UserData> record)
{
    bool ok = false;
    const QVariantMap root = Json::parse(body, ok).toMap();
    QVariantMap data = messageOf(root).value(QStringLiteral("Data")).toMap();
    if (!memberName.isEmpty())
        data = data.value(memberName).toMap();
    if (data.isEmpty()) {
        KivoWebError error(KivoWebError::InvalidReplyStatus);
        error.message = QStringLiteral("The reply holds no multiparty chat");
        answerOnGuiThread(std::move(record), error, QVariant());
        return;
    }
    // Goes in as the entity record, the third argument; the second belongs to callers of
    // getMultipartyChat().
    storeFetchedMultiparty(data, nullptr, std::move(record));
}

// Serves two kinds of caller, of which either record may be null. The work runs on the database
// thread, the signals on the GUI thread, and each caller is answered after the attempt to store.
void WebClient::storeFetchedMultiparty(const QVariantMap& data, std::unique_ptr<UserData> getRecord,
                                       std::unique_ptr<UserData> entityRecord)
{
    // The job reads nothing of this client: the password goes by value, and
    // what it reports goes back to the GUI thread, where the client may be gone.
    const QPointer<WebClient> self(this);
    const std::string password = m_userInfo.credentials.password.toStdString();
    // A job dropped unrun (the client went first) still answers both callers.
    auto getAnswer = std::make_shared<AnswerOnce>(std::move(getRecord));
    auto entityAnswer = std::make_shared<AnswerOnce>(std::move(entityRecord));
    DatabaseThread::staticPost(
        [self, data, password, getAnswer, entityAnswer](QSqlDatabase) {
            std::vector<std::string> misread;
            kx::Multiparty chat = kx::Multiparty::parseJson(Json::toJson(data).toStdString(), &misread);
            const QString chatId = QString::fromStdString(chat.kivoId);
            KivoWebError result;
            bool chatStored = false;
            RecordImport record = RecordImport::Imported;
            // With mistyped fields the key is not even tried; the branch below then reports the
            // fields and not the empty key.
            const std::string privateKey =
                misread.empty() ? reprotectedPrivateKey(chat.privateKey, password) : std::string();
            if (!misread.empty()) {
                // Read as empty, a mistyped name would blank the stored one.
                result.message = QStringLiteral("The reply's multiparty chat has %1 of the wrong type")
                                     .arg(QString::fromStdString(kx::json::joined(misread)));
                result.status = KivoWebError::InvalidReplyStatus;
            } else if (privateKey.empty()) {
                result.message = QStringLiteral("Cannot open mp private key after re-encryption");
                result.status = KivoWebError::LocalStoreFailedStatus;
            } else {
                chat.privateKey = privateKey;
                // The chat may already be stored from an earlier fetch, so an existing row is
                // updated.
                chatStored = MultiPartyChatDao::storeChat(chat, MultiPartyChatDao::InsertOrUpdate);
                if (!chatStored) {
                    result.message = QStringLiteral("Cannot save mp chat in database");
                    result.status = KivoWebError::LocalStoreFailedStatus;
                } else {
                    // Runs after the chat is stored and with the re-protected key, since the
                    // attachments are opened with the group-key password. A failure here leaves
                    // the chat stored and only changes the result.
                    record = processStructuredAttachments(data, chat.privateKey);
                    if (record != RecordImport::Imported) {
                        result.message = record == RecordImport::TooLarge
                                             ? QStringLiteral("The clinical record of mp chat is too large")
                                             : QStringLiteral("Cannot import the clinical record of mp chat");
                        result.status = KivoWebError::RecordImportFailedStatus;
                    }
                }
            }
            if (!result.message.isEmpty())
                QLOG_ERROR() << result.message << chatId;
            const QString publicKey = QString::fromStdString(chat.publicKey);
            // Takes copies of plain values only, because the job's locals are gone by the time
            // this runs.
            GuiThread::staticPost([self, chatId, publicKey, result, chatStored, record] {
                if (!self)
                    return;
                // The signal speaks of the chat, which messages need whatever
                // became of its record; the caller's answer tells both.
                if (chatStored) {
                    // A listener may delete the client, so `self` is tested again after each
                    // signal. For a stored chat with an oversized record the sequence is code 0
                    // here, then TooLarge in clinicalRecordImportFinished(), then the public key.
                    emit self->getMultipartyChatFinished(chatId, 0, QString());
                    if (!self)
                        return;
                    emit self->clinicalRecordImportFinished(chatId, record);
                    if (!self)
                        return;
                    emit self->publicKeyReceived(chatId, publicKey);
                } else {
                    emit self->getMultipartyChatFinished(chatId, result.status, result.message);
                }
            });
            // Carries the combined result: a stored chat whose record failed is still answered
            // with RecordImportFailedStatus.
            getAnswer->answer(result, QVariant());
            // A chat that is not stored, or whose key still needs the login
            // password, is never handed over as resolved.
            if (!chatStored) {
                entityAnswer->answer(result, QVariant());
                return;
            }
            // A function-local static is initialised a single time, even when several threads get
            // here, so the type is registered once.
            static const int registered = qRegisterMetaType<ContactEntity>("ContactEntity");
            Q_UNUSED(registered);
            // The entity is handed over even when the import of the record failed; `result` then
            // tells of that failure next to a usable chat.
            entityAnswer->answer(result, QVariant::fromValue(ContactEntity(chat)));
        },
        this);
}

// Only sends the request: the stored chat is not touched here, and with an empty id nothing is
// sent or signalled.
void WebClient::deleteMultipartyChat(const QString& multipartyKivoId)
{
    if (multipartyKivoId.isEmpty()) {
        QLOG_ERROR() << "BUG: multipartyKivoId is empty";
        return;
    }
    QVariantMap data = defaultRequestData();
    data.insert(QStringLiteral("multiparty_kivo_id"), multipartyKivoId);
    QNetworkReply* reply = postJsonRequest(WebServer, QStringLiteral("/services/delete_multiparty"),
                                           JsonUtil::formatMessage(QVariant(data), false), DeleteMultiparty);
    // Lets whoever handles the reply tell which chat it was about.
    reply->setProperty(kivoIdProperty, multipartyKivoId);
}
