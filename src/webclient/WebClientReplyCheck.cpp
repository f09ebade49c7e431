// The checks every reply handler runs on its reply, and the schema of each
// request type.
#include "webclient/WebClient.h"

#include "qslog/QsLog.h"
#include "service/BaseRestClient.h"
#include "service/SwitchableNetworkAccessManager.h"
#include "json/JsonSchemaValidator.h"
#include "json/qt-json/Json.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>

namespace {

// Shared by both forms of isNetworkOrJsonError, so the same failure reads the same whichever form
// a handler uses.
const char timedOutText[] = "Network or webserver error. The request has timed out.";
const char invalidReplyText[] = "Webserver error. Invalid message (validation failed)";

// The reply's HTTP status when it is the reason of its network error. A
// transfer that broke after a good status line is a network failure: its 200
// must not turn the failure into something that reads as success.
int failedHttpStatus(QNetworkReply* reply)
{
    bool ok = false;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(&ok);
    // Zero means "no HTTP failure", so callers can test the result directly. A 503 gives 503, a
    // 204 gives 0, and a reply without a status, as when no connection was made, gives 0 because
    // ok is false.
    return ok && status > 0 && (status < 200 || status > 299) ? status : 0;
}

// A redirect the client did not follow (it follows none) arrives without a
// network error; what the request asked for did not happen, whatever the body.
int redirectStatus(QNetworkReply* reply)
{
    // A reply with a network error is left to failedHttpStatus, so a status is not judged by both
    // functions.
    if (reply->error() != QNetworkReply::NoError)
        return 0;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 300 && status <= 399 ? status : 0;
}

QString refusedText(const QString& refusal)
{
    return QStringLiteral("Webserver error. The reply was refused: %1").arg(refusal);
}

// The body's parse made on the pool when the reply was large (the same body:
// its size and, for a schema, the schema checked there).
bool isPrepared(QNetworkReply* reply, const QString& body)
{
    bool ok = false;
    // A missing property leaves ok false. Without that test an unprepared reply would read as size
    // 0 and match an empty body.
    const int size = reply->property(WebClient::PreparedSizeProperty).toInt(&ok);
    return ok && size == body.size();
}

// Returns the prepared parse if there is one, else parses now. A body that is not JSON, or whose
// root is not an object, gives an empty map and no error. With schema -1 such a body therefore
// passes the checks below, and the handler must cope with missing fields.
QVariantMap parseObject(QNetworkReply* reply, const QString& body)
{
    if (isPrepared(reply, body))
        return reply->property(WebClient::PreparedRootProperty).toMap();
    bool ok = false;
    const QVariant root = Json::parse(body, ok);
    return ok && root.type() == QVariant::Map ? root.toMap() : QVariantMap();
}

// A missing level on the way yields an empty map, so callers take an empty result as "no error
// reported". An Error object without any members counts the same.
QVariantMap errorObjectOf(const QVariantMap& parsed)
{
    return parsed.value(QStringLiteral("Message")).toMap().value(QStringLiteral("Error")).toMap();
}

// The server's code of an error object; one without a usable code is still an error.
int serverErrorCode(const QVariantMap& errorObject)
{
    bool isNumber = false;
    const int code = errorObject.value(QStringLiteral("error_code")).toInt(&isNumber);
    // Code 12 stays 12, while a missing code, a text such as "abc" or a plain 0 becomes
    // UnnumberedServerError. A code of 0 would look like success to whoever tests it.
    return isNumber && code != 0 ? code : KivoWebError::UnnumberedServerError;
}

// Schema -1 means the request type has no schema, and nothing fails it. The verdict from the pool
// is used only if it was reached for this very body size and this very schema; otherwise the body
// is validated here, on the calling thread.
bool failsSchema(QNetworkReply* reply, const QString& body, int schema)
{
    if (schema != -1 && isPrepared(reply, body) &&
        reply->property(WebClient::PreparedSchemaProperty).toInt() == schema)
        return !reply->property(WebClient::PreparedSchemaValidProperty).toBool();
    return schema != -1 && !JsonSchemaValidator::validate(body, JsonSchemaValidator::Schema(schema));
}

// Takes all its details from the reply and its properties, not from the UserData record, so it
// does not matter whether that record has been taken.
void logFailedCheck(QNetworkReply* reply, int jsonError, const QString& message)
{
    QLOG_ERROR() << "WebClient error for request id"
                 << reply->property(BaseRestClient::RequestIdProperty).toUInt() << "to"
                 << reply->property("wc_url").toString()
                 << "Qt error:" << BaseRestClient::networkErrorName(reply->error())
                 << "HTTP status:" << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                 << "JSON error code:" << jsonError << "message:" << message;
}

} // namespace

// Gives handlers the parse without the checks. The map is empty for a body that is not a JSON
// object.
QVariantMap WebClient::parsedReply(QNetworkReply* reply, const QString& body)
{
    return parseObject(reply, body);
}

// A timeout shows either as the property set on the reply or as Qt's own error. Both forms below
// ask this before looking at error(), since a reply marked by the property may carry some other
// error code and would be reported as that.
bool WebClient::hasReplyTimedOut(QNetworkReply* reply)
{
    return reply->property(BaseRestClient::TimedOutProperty).toBool() ||
           reply->error() == QNetworkReply::TimeoutError;
}

// The form that fills a KivoWebError. The order is timeout, network error, redirect, then the
// body, so a body is parsed only when the transfer itself succeeded. On success error is left
// untouched: pass in a fresh one. A null parsed is allowed.
bool WebClient::isNetworkOrJsonError(QNetworkReply* reply, const QString& body, KivoWebError* error,
                                     QVariantMap* parsed, int schema)
{
    QVariantMap discarded;
    // Binding to a local map when parsed is null spares the rest of the method a null test. It is
    // cleared first, so a caller's old content does not survive a failure.
    QVariantMap& map = parsed ? *parsed : discarded;
    map.clear();
    if (hasReplyTimedOut(reply)) {
        error->message = QLatin1String(timedOutText);
        error->status = KivoWebError::TimedOutStatus;
        logFailedCheck(reply, error->jsonError, error->message);
        return true;
    }
    if (reply->error() != QNetworkReply::NoError) {
        // The texts below overwrite one another, the most telling last: plain network error,
        // missing server, HTTP status, refusal. An unknown host is Qt error 3 and gives status -3.
        // A 404 is Qt error 203, which first gives -203 and then becomes 404.
        const int networkError = int(reply->error());
        error->message = QStringLiteral("Network error (%1)").arg(networkError);
        if (const QString missing = missingServerOf(reply); !missing.isEmpty())
            error->message = missing;
        error->status = -networkError;
        if (const int httpStatus = failedHttpStatus(reply)) {
            error->message = QStringLiteral("Webserver error. Status code: %1").arg(httpStatus);
            error->status = httpStatus;
        }
        // Comes last so that a refusal is reported as such even when the reply also has a failing
        // HTTP status.
        if (const QString refusal = ReplyGuard::refusalOf(reply); !refusal.isEmpty()) {
            error->message = refusedText(refusal);
            error->status = KivoWebError::ReplyRefusedStatus;
        }
        logFailedCheck(reply, error->jsonError, error->message);
        return true;
    }
    if (const int redirect = redirectStatus(reply)) {
        error->message = QStringLiteral("Webserver error. Status code: %1").arg(redirect);
        error->status = redirect;
        logFailedCheck(reply, error->jsonError, error->message);
        return true;
    }

    // Parsed before the schema is judged, because a reply that fails the schema may still hold an
    // error object worth reporting.
    map = parseObject(reply, body);
    const QVariantMap errorObject = errorObjectOf(map);
    if (failsSchema(reply, body, schema)) {
        error->message = QLatin1String(invalidReplyText);
        error->status = KivoWebError::InvalidReplyStatus;
        // With an error object present the method goes on, and the lines below replace the schema
        // failure with the server's own code and message.
        if (errorObject.isEmpty()) {
            logFailedCheck(reply, error->jsonError, error->message);
            return true;
        }
    }
    if (errorObject.isEmpty())
        return false;
    // The server's own account of its failure says more than the schema can.
    error->status = 200;
    // Status 200 together with a jsonError other than 0 tells callers that the transfer worked and
    // the server itself reported the failure.
    error->jsonError = serverErrorCode(errorObject);
    error->message = errorObject.value(QStringLiteral("error_msg")).toString();
    logFailedCheck(reply, error->jsonError, error->message);
    return true;
}

bool WebClient::isNetworkOrJsonError(QNetworkReply* reply, const QString& body, KivoWebError* error,
                                     int schema)
{
    return isNetworkOrJsonError(reply, body, error, nullptr, schema);
}

// The form that gives a text and a code. Its signs are the reverse of the KivoWebError form: here
// a Qt error is positive and an HTTP status negative. On success the code is 0 and errorText is
// not touched, so it should start empty. errorText must not be null, while parsed and errorCode
// may be.
bool WebClient::isNetworkOrJsonError(QNetworkReply* reply, const QString& body, QVariantMap* parsed,
                                     int schema, QString* errorText, int* errorCode)
{
    Q_ASSERT(QThread::currentThread() == thread());
    QVariantMap discarded;
    QVariantMap& map = parsed ? *parsed : discarded;
    // Cleared before the first return, so parsed is empty after a network failure.
    map.clear();
    int ignoredCode = 0;
    int& code = errorCode ? *errorCode : ignoredCode;
    code = 0;
    if (hasReplyTimedOut(reply)) {
        *errorText = QLatin1String(timedOutText);
        code = int(QNetworkReply::TimeoutError);
        logFailedCheck(reply, 0, *errorText);
        return true;
    }
    if (reply->error() != QNetworkReply::NoError) {
        const int networkError = int(reply->error());
        const QString text = BaseRestClient::networkErrorText(
            networkError, reply->errorString(), BaseRestClient::proxyInUse(m_accessManager->proxy(), reply->url()));
        *errorText = QStringLiteral("Network error: %1 (%2)").arg(text).arg(networkError);
        if (const QString missing = missingServerOf(reply); !missing.isEmpty())
            *errorText = missing;
        // Set first and replaced below when something more exact is known. A refused connection
        // keeps Qt's code 1, while a 404 starts as 203 and ends as -404.
        code = networkError;
        if (const int httpStatus = failedHttpStatus(reply)) {
            *errorText = QStringLiteral("Webserver error. Status code: %1").arg(httpStatus);
            code = -httpStatus;
        }
        if (const QString refusal = ReplyGuard::refusalOf(reply); !refusal.isEmpty()) {
            *errorText = refusedText(refusal);
            code = KivoWebError::ReplyRefusedStatus;
        }
        logFailedCheck(reply, 0, *errorText);
        return true;
    }
    // A followed redirect does not get here; a 302 left as it is gives -302. The body is not
    // looked at.
    if (const int redirect = redirectStatus(reply)) {
        *errorText = QStringLiteral("Webserver error. Status code: %1").arg(redirect);
        code = -redirect;
        logFailedCheck(reply, 0, *errorText);
        return true;
    }

    map = parseObject(reply, body);
    const QVariantMap errorObject = errorObjectOf(map);
    // Tested before the schema, so a server error that does not fit the schema is still reported
    // with its own code and text.
    if (!errorObject.isEmpty()) {
        // Judged as the error-value form judges it: an error object is a failure.
        code = serverErrorCode(errorObject);
        *errorText = errorObject.value(QStringLiteral("error_msg")).toString();
        // Several handlers pass on errorText as their only sign of failure, and there an empty
        // text reads as success. Code 12 without a message therefore becomes "JSON error (code
        // 12)".
        if (errorText->isEmpty())
            *errorText = QStringLiteral("JSON error (code %1)").arg(code);
        // A server error may name a download address. Only this form records it; the KivoWebError
        // form does not.
        recordApplicationDownloadUrl(errorObject.value(QStringLiteral("redirect_url")).toString());
        logFailedCheck(reply, code, *errorText);
        return true;
    }
    if (failsSchema(reply, body, schema)) {
        *errorText = QLatin1String(invalidReplyText);
        code = KivoWebError::InvalidReplyStatus;
        logFailedCheck(reply, 0, *errorText);
        return true;
    }
    return false;
}

// For handlers that need just the verdict, or that read the body themselves.
bool WebClient::isNetworkOrJsonError(QNetworkReply* reply, const QString& body, int schema,
                                     QString* errorText, int* errorCode)
{
    return isNetworkOrJsonError(reply, body, nullptr, schema, errorText, errorCode);
}

// Keeps the latest acceptable address. An empty or rejected one leaves the address recorded
// earlier in place.
void WebClient::recordApplicationDownloadUrl(const QString& url)
{
    if (url.isEmpty())
        return;
    // The user is sent there for an installer: only a secure web address will do.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || parsed.host().isEmpty()) {
        QLOG_ERROR() << "Ignoring an application download URL that is not https:" << url;
        return;
    }
    m_applicationDownloadUrl = url;
}

// Pairs a request type with the schema its reply must meet, for handlers to pass to
// isNetworkOrJsonError.
int WebClient::schemaForRequestType(RequestType type)
{
    switch (type) {
    case Login:
        return JsonSchemaValidator::LoginResponseSchema;
    case GetUserConfig:
        return JsonSchemaValidator::GetUserConfigResponseSchema;
    case GetContactPubKey:
        return JsonSchemaValidator::GetContactPubkeyResponseSchema;
    case CreateInvitation:
        return JsonSchemaValidator::CreateInvitationResponseSchema;
    case InvitationAction:
        return JsonSchemaValidator::EmptyMessageSchema;
    case FindKivoUser:
        return JsonSchemaValidator::FindKivoUserResponseSchema;
    case PutFile:
        return JsonSchemaValidator::PutFileResponseSchema;
    case GetContactInfo:
        return JsonSchemaValidator::GetContactInfoResponseSchema;
    case GetGroupInfo:
        return JsonSchemaValidator::GetGroupInfoResponseSchema;
    case GetKivoStorConfig:
        return JsonSchemaValidator::GetKivoStorConfigResponseSchema;
    case GetKeyPair:
        return JsonSchemaValidator::GetKeyPairResponseSchema;
    case ResetPassword:
        return JsonSchemaValidator::ResetPasswordResponseSchema;
    case GetGroupKeyPair:
        return JsonSchemaValidator::GetGroupKeypairResponseSchema;
    case CreateMultiparty:
        return JsonSchemaValidator::CreateMultipartyResponseSchema;
    case ModifyMultiparty:
        return JsonSchemaValidator::ModifyMultipartyResponseSchema;
    case GetMultiparty:
        return JsonSchemaValidator::GetMultipartyResponseSchema;
    case SetPresenceStatus:
        return JsonSchemaValidator::SetPresenceStatusResponseSchema;
    case SendFeedback:
    case UpdateEscalatedCallNotifyInfo:
    case ServiceReport:
    case ReportIncident:
        // Service replies: the envelope with its Data, nothing of a chat message's.
        return JsonSchemaValidator::EmptyMessageSchema;
    case GetSecuritySettings:
        return JsonSchemaValidator::GetSecuritySettingsResponseSchema;
    case SetAvatar:
        return JsonSchemaValidator::SetAvatarResponseSchema;
    case UpdateGroupMembership:
        return JsonSchemaValidator::UpdateGroupMembershipResponseSchema;
    case GetGroupPagedContacts:
        return JsonSchemaValidator::GetGroupContactsResponseSchema;
    case GetQuickMessages:
        return JsonSchemaValidator::GetQuickMessagesResponseSchema;
    // Listing and searching contacts are judged by one schema, so a change to it affects both.
    case GetPagedContacts:
    case SearchContacts:
        return JsonSchemaValidator::GetAllContactsResponseSchema;
    case GetAllOnCallGroups:
    case GetOnCallGroup:
    case GetOnCallUpdates:
        return JsonSchemaValidator::EmptyMessageSchema;
    // Types not listed, such as CreateEncounter and UploadToEmrStatus, get -1, and failsSchema
    // then lets any body pass. A new request type stays unvalidated until it has a case here.
    default:
        return -1;
    }
}
