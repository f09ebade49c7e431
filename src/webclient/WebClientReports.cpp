// Incident reports, feedback, service problems, the archive-server account,
// FHIR encounters, conversation muting and EMR upload statuses.
#include "webclient/WebClient.h"

#include "qslog/QsLog.h"
#include "util/MachineId.h"
#include "json/JsonUtil.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QThread>
#include <QUrl>

namespace {

// Names the reply property that carries the caller's encounter id. createEncounter stores an int
// there and updateEncounter a text, so a reader must expect either.
const char encounterIdProperty[] = "customId";
// Spelled so since the first release; log readers search for it.
const char conversationUuidProperty[] = "converationUuid";

// Gives an empty map when the body lacks either level, so handlers check the fields they need
// instead of the map.
QVariantMap messageData(const QVariantMap& parsed)
{
    return parsed.value(QStringLiteral("Message")).toMap().value(QStringLiteral("Data")).toMap();
}

} // namespace

// --- the incident account before login ---

bool WebClient::installFallbackCredentials()
{
    // False tells the caller that nothing was installed or saved, and that
    // removeFallbackCredentials must not be called.
    if (areCredentialsSet())
        return false;
    // Both copies are taken before ensureCredentials; taken after it, they would hold the fallback
    // account and there would be nothing to go back to.
    m_credentialsBeforeFallback = m_userInfo.credentials;
    m_ownEmailBeforeFallback = m_userInfo.ownUser.email;
    ensureCredentials();
    return true;
}

// Call it only after installFallbackCredentials returned true. Otherwise it would overwrite the
// session's credentials and email with saved copies that are empty.
void WebClient::removeFallbackCredentials()
{
    // The account only signs the request just built; a later login or call
    // must not find it in the session.
    m_userInfo.credentials = m_credentialsBeforeFallback;
    m_userInfo.ownUser.email = m_ownEmailBeforeFallback;
    // The saved copies are emptied so that the earlier credentials are not kept in a second place.
    m_credentialsBeforeFallback = UserCredentials();
    m_ownEmailBeforeFallback.clear();
}

// Runs send once, before returning, with request data made under whichever account applies. Since
// the fallback account is removed right afterwards, send must build its request at once and not
// put it off. This also lets the callers' lambdas capture their locals by reference.
void WebClient::sendUnderReportCredentials(const std::function<void(QVariantMap data)>& send)
{
    const bool fallback = installFallbackCredentials();
    // A signed-in session keeps its server, log session and logout state.
    if (m_userInfo.credentials.kivoId.isEmpty())
        doBeforeFirstRequestInitialization(m_userInfo.credentials.userName);
    // The data is made here, not by the callers, because it has to be built while the fallback
    // account is in place.
    send(defaultRequestData());
    if (fallback)
        removeFallbackCredentials();
}

// --- incident reports, feedback and service problems ---

bool WebClient::sendErrorReport(const QString& subject, const QString& message, const QString& path,
                                int reportId, int* requestSequence)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Checked before anything changes: a report without its file is not sent at all.
    QFile probe(path);
    if (path.isEmpty() || !probe.open(QIODevice::ReadOnly)) {
        QLOG_ERROR() << "Cannot open file " + path + " to send report error";
        return false;
    }
    probe.close();
    const QString operation = QStringLiteral("/services/report_incident");
    // The lambda fills these three through references; they are set once
    // sendUnderReportCredentials returns.
    QFile* file = nullptr;
    QString error;
    QNetworkReply* reply = nullptr;
    sendUnderReportCredentials([&](QVariantMap data) {
        data.insert(QStringLiteral("subject"), subject);
        data.insert(QStringLiteral("message"), message);
        reply = postMultipartUpload(m_webServerUrl + operation, operation, data, QStringLiteral("text/plain"),
                                    QFileInfo(path).fileName(), path, ReportIncident, &file, &error);
    });
    // The earlier probe does not rule this out: the file can vanish or become unreadable between
    // the probe and the upload. No record has been created yet, so there is nothing to undo.
    if (!reply) {
        QLOG_ERROR() << "Cannot open file " + path + " to send report error:" << error;
        return false;
    }
    auto* record = new UserData();
    record->id = reportId;
    record->sequenceNumber = nextRequestSequenceNumber();
    record->requestType = ReportIncident;
    record->transfer.setUploadFile(file);
    setUserData(reply, record);
    // The same number comes back in reportErrorFinished, which lets a caller match the outcome to
    // this report. When the method returns false the caller's variable is left as it was.
    if (requestSequence)
        *requestSequence = record->sequenceNumber;
    return true;
}

// The incident number is the measure of success: the signal carries it, and an empty one means the
// report failed, whatever the reason.
bool WebClient::handleReportErrorReply(QNetworkReply* reply, const QString& body)
{
    QString errorText;
    QVariantMap parsed;
    QString incidentNumber;
    if (!isNetworkOrJsonError(reply, body, &parsed, schemaForRequestType(ReportIncident), &errorText,
                              nullptr))
        incidentNumber = messageData(parsed).value(QStringLiteral("incident_number")).toString();
    // Also catches a reply that passed the checks but holds no number. errorText is empty then, so
    // the log gets a text of its own.
    if (incidentNumber.isEmpty())
        QLOG_ERROR() << "Cannot send report error:"
                     << (errorText.isEmpty() ? QStringLiteral("no incident number in the reply") : errorText);
    // Only looked at, not taken, so the record stays attached to the reply. Without a record the
    // sequence number is reported as 0.
    const UserData* record = userDataOf(reply);
    emit reportErrorFinished(incidentNumber, record ? record->sequenceNumber : 0);
    return true;
}

// Returns the sequence number that sendFeedbackFinished will carry, or 0 when no request was made.
int WebClient::sendFeedback(const QString& subject, const QString& message)
{
    QNetworkReply* reply = nullptr;
    sendUnderReportCredentials([&](QVariantMap data) {
        data.insert(QStringLiteral("subject"), subject);
        data.insert(QStringLiteral("message"), message);
        data.insert(QStringLiteral("device_uuid"), MachineId::id());
        reply = postJsonRequest(WebServer, QStringLiteral("/services/send_feedback"),
                                JsonUtil::formatMessage(QVariant(data), false), SendFeedback, Post);
    });
    if (!reply)
        return 0;
    auto* record = new UserData();
    record->sequenceNumber = nextRequestSequenceNumber();
    record->requestType = SendFeedback;
    setUserData(reply, record);
    return record->sequenceNumber;
}

// The signal is emitted for success and failure alike; an empty errorText means the feedback was
// accepted.
bool WebClient::handleSendFeedbackReply(QNetworkReply* reply, const QString& body)
{
    QString errorText;
    if (isNetworkOrJsonError(reply, body, schemaForRequestType(SendFeedback), &errorText, nullptr))
        QLOG_ERROR() << "Cannot send feedback, error:" << errorText;
    const UserData* record = userDataOf(reply);
    emit sendFeedbackFinished(errorText, record ? record->sequenceNumber : 0);
    return true;
}

// Keeps no UserData record and returns no number, so sendServiceProblemFinished cannot tell one
// report from another. Callers learn just the error text.
void WebClient::sendServiceProblem(const QString& subject, const QString& message, bool isError)
{
    sendUnderReportCredentials([&](QVariantMap data) {
        data.insert(QStringLiteral("uuid"), MachineId::id());
        data.insert(QStringLiteral("report_type"), isError ? QStringLiteral("ERROR") : QStringLiteral("RECOVERED"));
        data.insert(QStringLiteral("report_subject"), subject);
        data.insert(QStringLiteral("report_details"), message);
        postJsonRequest(WebServer, QStringLiteral("/services/service_report"),
                        JsonUtil::formatMessage(QVariant(data), false), ServiceReport, Post);
    });
}

bool WebClient::handleSendServiceProblemReply(QNetworkReply* reply, const QString& body)
{
    QString errorText;
    if (isNetworkOrJsonError(reply, body, schemaForRequestType(ServiceReport), &errorText, nullptr))
        QLOG_ERROR() << "Cannot send service problem, error:" << errorText;
    emit sendServiceProblemFinished(errorText);
    return true;
}

// --- the archive-server account ---

void WebClient::getKivoStorConfig(const QString& userName, const QString& password)
{
    // Comes before the post, which names its target only as WebServer.
    chooseServerFor(userName);
    // The account asked about, not the session's.
    UserCredentials account;
    account.userName = userName;
    account.password = password;
    // Starts from an empty map instead of defaultRequestData(), so the request holds just these
    // three entries and nothing of the session's account.
    QVariantMap data;
    data.insert(QStringLiteral("username"), userName);
    data.insert(QStringLiteral("password"), account.passwordWeb());
    data.insert(QStringLiteral("device_uuid"), MachineId::id());
    postJsonRequest(WebServer, QStringLiteral("/services/get_kivostor_config"),
                    JsonUtil::formatMessage(QVariant(data), false), GetKivoStorConfig, Post);
}

// Emits exactly one of kivoStorConfigReceived and kivoStorConfigFailedToReceive.
bool WebClient::handleGetKivoStorConfig(QNetworkReply* reply, const QString& body)
{
    QString errorText;
    QVariantMap parsed;
    if (isNetworkOrJsonError(reply, body, &parsed, schemaForRequestType(GetKivoStorConfig), &errorText,
                             nullptr)) {
        QLOG_ERROR() << "Cannot get kivoStor config from the server:" << errorText;
        emit kivoStorConfigFailedToReceive(errorText);
        return true;
    }
    const QVariantMap data = messageData(parsed);
    const QString email = data.value(QStringLiteral("email")).toString();
    const QString password = data.value(QStringLiteral("password")).toString();
    // Unlike the email and the password, the id is not required; receivers may get it empty.
    const QString kivoId = data.value(QStringLiteral("kivo_id")).toString();
    // An account without an address or a password is no account: a reply
    // without data, or with empty texts, must not read as one.
    if (email.isEmpty() || password.isEmpty()) {
        errorText = QStringLiteral("Cannot get configuration from the webserver");
        QLOG_ERROR() << "Cannot get kivoStor config from the server:" << errorText;
        emit kivoStorConfigFailedToReceive(errorText);
        return true;
    }
    emit kivoStorConfigReceived(email, password, kivoId);
    return true;
}

// --- FHIR encounters ---

void WebClient::createEncounter(int encounterId, const QString& json, Callback callback,
                                QObject* callbackParent)
{
    // The JSON is posted as the caller wrote it, without the message envelope that formatMessage
    // gives the /services requests.
    QNetworkReply* reply =
        postJsonRequest(WebServer, QStringLiteral("/fhir/encounters"), json, CreateEncounter, Post);
    reply->setProperty(encounterIdProperty, encounterId);
    setCallback(reply, std::move(callback), callbackParent);
}

void WebClient::updateEncounter(const QString& encounterId, const QString& json, Callback callback,
                                QObject* callbackParent)
{
    // An empty id would address the whole collection instead of one encounter. The callback is
    // called right here, before this method returns, so a caller must be ready for it during the
    // call.
    if (encounterId.isEmpty()) {
        QLOG_ERROR() << "BUG: encounterId is empty";
        if (callback)
            callback(KivoWebError(RefusedCallCode, QStringLiteral("BUG: encounterId is empty")), QVariant());
        return;
    }
    // The id is one path segment, whatever characters it holds.
    const QString path =
        QStringLiteral("/fhir/encounters/") + QString::fromLatin1(QUrl::toPercentEncoding(encounterId));
    // The id "a/b 1" ends the path as "a%2Fb%201"; unescaped, its slash would begin another
    // segment.
    QNetworkReply* reply = postJsonRequest(WebServer, path, json, UpdateEncounter, Put);
    reply->setProperty(encounterIdProperty, encounterId);
    setCallback(reply, std::move(callback), callbackParent);
}

// Reports twice, first through the signal and then through the request's callback. Both get the
// raw body, unparsed.
bool WebClient::handleCreateEncounterReply(QNetworkReply* reply, const QString& body)
{
    KivoWebError error;
    // The returned verdict is not needed, since success and failure take the same way from here
    // and the error value tells them apart. Schema -1 means the shape of the body is not checked.
    isNetworkOrJsonError(reply, body, &error, -1);
    // The property converts from an int 7 or a text "7" alike. A text such as "abc" has no number
    // and is signalled as 0.
    bool isNumber = false;
    int encounterId = reply->property(encounterIdProperty).toInt(&isNumber);
    if (!isNumber)
        encounterId = 0;
    emit createEncounterFinished(encounterId, body, error.status);
    callCallback(reply, error, body);
    return true;
}

// --- conversation muting and EMR upload statuses ---

void WebClient::setConversationMuted(const QString& conversationUuid, bool muted)
{
    // The call ends here without a request or a signal, so a caller waiting for an outcome gets
    // none.
    if (conversationUuid.isEmpty()) {
        QLOG_ERROR() << "BUG: conversationUuid is empty";
        return;
    }
    QVariantMap conversation;
    conversation.insert(QStringLiteral("conversation_uuid"), conversationUuid);
    conversation.insert(QStringLiteral("muted"), muted);
    QVariantMap data = defaultRequestData();
    // The service takes a list, so the single conversation is wrapped in one.
    data.insert(QStringLiteral("conversations"), QVariantList{conversation});
    QNetworkReply* reply =
        postJsonRequest(WebServer, QStringLiteral("/services/modify_conversations_status"),
                        JsonUtil::formatMessage(QVariant(data), false), ModifyConversationsStatus, Post);
    // Keeps the conversation's id with the reply, so the request it belongs to can still be told
    // when it finishes.
    reply->setProperty(conversationUuidProperty, conversationUuid);
}

// Reports the outcome of one EMR upload, with the status as a nested object of code and
// description. An empty upload id is logged and nothing is sent.
void WebClient::emrUploadStatus(const QString& uploadUuid, const QVariantMap& uploadedBy,
                                const QVariantMap& emrTarget, int code, const QString& description)
{
    if (uploadUuid.isEmpty()) {
        QLOG_ERROR() << "BUG: uploadUuid is empty";
        return;
    }
    QVariantMap status;
    status.insert(QStringLiteral("code"), code);
    // Without a description the key is left out altogether, not sent as an empty text.
    if (!description.isEmpty())
        status.insert(QStringLiteral("description"), description);
    QVariantMap data = defaultRequestData();
    data.insert(QStringLiteral("uploaded_by"), uploadedBy);
    data.insert(QStringLiteral("emr_target"), emrTarget);
    data.insert(QStringLiteral("upload_uuid"), uploadUuid);
    data.insert(QStringLiteral("status"), status);
    // Goes to the file server, unlike the other requests here, which go to the web server.
    postJsonRequest(FileServer, QStringLiteral("/services/upload_to_emr_status"),
                    JsonUtil::formatMessage(QVariant(data), false), UploadToEmrStatus, Post);
}
