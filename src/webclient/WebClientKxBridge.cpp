// WebClient as kxlib's web client: kxlib's requests go out through the
// client's own request machinery (request types KxKivoServer and
// KxAnyServer), and their replies come back to kxlib's reply functions.
#include "webclient/WebClient.h"

#include "duvoz/duvoz/util/KxQtConversions.h"
#include "qslog/QsLog.h"
#include "service/BaseRestClient.h"
#include "service/SwitchableNetworkAccessManager.h"
#include "util/MachineId.h"
#include "json/JsonUtil.h"
#include "json/qt-json/Json.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

namespace {

using KxError = kx::web::KivoWebError;

// Paths on which the server takes no credentials from the client: those of a
// user who has none yet.
bool isCredentialFreePath(const std::string& path)
{
    // The paths are compared whole, so a path that differs in any character is sent with
    // credentials.
    return path == "/services/login" || path == "/services/ami_kivo_user";
}

QVariantMap objectMembers(const kx::Json& data)
{
    // Anything other than an object, such as an array or null, gives an empty map. The request
    // methods can therefore add their own members without checking the type first.
    return data.is_object() ? kx::toVariant(data).toMap() : QVariantMap();
}

kx::Json toKxJson(const QVariant& value)
{
    // The value crosses between the two JSON libraries as text: one writes it out and the other
    // parses it again.
    return kx::json::parse(Json::toJson(value, Json::MapOrder).toStdString());
}

KxError applicationError(const QString& text)
{
    return KxError::applicationError(kx::toStd(text));
}

// Ends a request that was never sent, as its reply would have.
void fail(const kx::web::WebClient::ReplyFunction& replyFunction,
          const kx::web::WebClient::IsCancelled& isCancelled, const KxError& error)
{
    // The reply function runs at once, inside the request call, and not later as with a real
    // reply. A caller must have its own state ready before it makes the request. A cancelled
    // request is logged but not reported.
    QLOG_ERROR() << "kxlib web request not sent:" << QString::fromStdString(error.toString());
    if (replyFunction && !kx::web::WebClient::isCancelled(isCancelled))
        replyFunction(error, kx::Json());
}

// The desktop callback that hands a reply to a kxlib reply function: the
// error as kxlib's value, and the value as JSON when the call succeeded.
WebClient::Callback bridgeCallback(kx::web::WebClient::ReplyFunction replyFunction,
                                   kx::web::WebClient::IsCancelled isCancelled)
{
    return [replyFunction = std::move(replyFunction),
            isCancelled = std::move(isCancelled)](const KivoWebError& error, const QVariant& value) {
        // Cancellation is asked about when the reply arrives, so a request cancelled while under
        // way ends without a call to its reply function.
        if (kx::web::WebClient::isCancelled(isCancelled))
            return;
        // After an error the reply function gets an empty JSON value, whatever the reply held, so
        // it has to look at the error first.
        const KxError kxError(error.status, error.jsonError, kx::toStd(error.message));
        replyFunction(kxError, kxError.isSuccess() ? toKxJson(value) : kx::Json());
    };
}

} // namespace

void WebClient::setUpKxWebClient()
{
    // The first client set up becomes kxlib's default instance, and later ones leave it in place.
    if (!defaultInstance())
        setDefaultInstance(this);
    // The two request types need handlers of their own because their replies are unpacked
    // differently: the Kivo server wraps its result in Message and Data, while any other server's
    // JSON is passed on whole.
    registerReplyHandler(KxKivoServer, [this](QNetworkReply* reply, const QString& body) {
        return handleKxWebClientKivoServerReply(reply, body);
    });
    registerReplyHandler(KxAnyServer, [this](QNetworkReply* reply, const QString& body) {
        return handleKxWebClientAnyServerReply(reply, body);
    });
}

// Only the web server and the file server have an address to set here, and any other value is
// ignored. The file server's address is part of the user info, the web server's is a member of the
// client.
void WebClient::setServerUrl(ServerType server, const std::string& url)
{
    // The address-set flag stays as it is: kxlib only follows the server's choice.
    if (server == kx::web::WebClient::WebServer)
        m_webServerUrl = kx::toQt(url);
    else if (server == kx::web::WebClient::FileServer)
        m_userInfo.fileServerUrl = kx::toQt(url);
}

void WebClient::setApiKey(const std::string& apiKey)
{
    m_apiKey = kx::toQt(apiKey);
}

WebClient::UserData* WebClient::configureKxWebClientCallback(QNetworkReply* reply,
                                                             ReplyFunction replyFunction,
                                                             IsCancelled isCancelled)
{
    // Without a reply function no record is attached, and the reply handlers cope with a reply
    // that has none. Callers must therefore check the returned pointer before using it.
    if (!replyFunction)
        return nullptr;
    auto* record = new UserData();
    record->id = reply->property(BaseRestClient::RequestIdProperty).toInt();
    record->callback = bridgeCallback(std::move(replyFunction), std::move(isCancelled));
    // The reply's user data holds the record from here on, and takeUserData() later takes it back
    // as a unique_ptr. The returned pointer is meant for filling in the record right after the
    // call, not for keeping.
    setUserData(reply, record);
    return record;
}

void WebClient::postJsonRequest(ServerType server, const std::string& path, const kx::Json& data,
                                ReplyFunction replyFunction, const std::string& destinationPath,
                                const std::string& downloadUuid, IsCancelled isCancelled)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // The record stays in a unique_ptr until it is attached to a reply, so the early return below
    // frees it.
    auto record = std::make_unique<UserData>();
    // Both functions are copied here, not moved, because fail() still needs them if the
    // destination cannot be opened.
    if (replyFunction)
        record->callback = bridgeCallback(replyFunction, isCancelled);
    if (!destinationPath.empty()) {
        record->requestType = KxKivoServer;
        record->downloadUuid = kx::toQt(downloadUuid);
        // Opened before anything is sent: a download that cannot be written
        // fails now instead of being reported as received.
        if (!record->transfer.openDestination(kx::toQt(destinationPath))) {
            fail(replyFunction, isCancelled, applicationError(record->transfer.error()));
            return;
        }
    }

    QVariantMap map = objectMembers(data);
    if (!isCredentialFreePath(path)) {
        // Inserting replaces a member of the same name, so the client's own user name wins over
        // one that came in the data.
        map.insert(QStringLiteral("username"), m_userInfo.credentials.userName);
        // Without a password the device speaks for itself (a lock-out has
        // none to give): no empty member the service would take as a wrong one.
        if (!m_userInfo.credentials.password.isEmpty())
            map.insert(QStringLiteral("password"), m_userInfo.credentials.passwordWeb());
    }
    // The device id goes along on every path, also on those that take no credentials.
    map.insert(QStringLiteral("device_uuid"), MachineId::id());
    // The server kind is converted by its number, so the two enumerations must keep the same
    // values for the same servers.
    QNetworkReply* reply = postJsonRequest(WebServerType(server), kx::toQt(path),
                                           JsonUtil::formatMessage(QVariant(map), true), KxKivoServer, Post);
    record->id = reply->property(BaseRestClient::RequestIdProperty).toInt();
    // This is read before record.release() below, after which the unique_ptr is empty and can no
    // longer be asked.
    const bool download = record->transfer.isDownload();
    // kxlib's downloads are the archive server's files, which this program sent there.
    if (download)
        holdReplyTo(reply, ReplyLimits::forKind(ReplyLimits::Archive));
    // A download with nobody to tell still goes to its file.
    if (record->callback || download)
        setUserData(reply, record.release());
    // The signals are connected once the record, which holds the open destination, is attached to
    // the reply. A request with neither a callback nor a download attaches nothing, and its record
    // is freed on return.
    if (download)
        connectDownloadRelatedSignals(reply);
}

void WebClient::postJsonRequestToUrl(const std::string& url, const kx::Json& data, const Headers& headers,
                                     ReplyFunction replyFunction, IsCancelled isCancelled)
{
    jsonRequestToUrl(kx::web::WebClient::Post, url, data, headers, std::move(replyFunction),
                     std::move(isCancelled));
}

void WebClient::jsonRequestToUrl(kx::web::WebClient::HttpMethod method, const std::string& url,
                                 const kx::Json& data, const Headers& headers, ReplyFunction replyFunction,
                                 IsCancelled isCancelled)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QVariantMap map = objectMembers(data);
    // GET is settled first because it takes another route, through getJsonUrl(). Only PUT, POST
    // and DELETE go on to the JSON body below.
    if (method == kx::web::WebClient::Get) {
        // A GET carries no body: one without data is a plain GET, one with
        // data cannot be sent as asked.
        if (!map.isEmpty()) {
            fail(replyFunction, isCancelled,
                 applicationError(QStringLiteral("a GET request carries no JSON body")));
            return;
        }
        getJsonUrl(url, headers, std::move(replyFunction), std::move(isCancelled));
        return;
    }
    // The method arrives as an enumeration value and is later converted by number, so a value
    // outside the supported ones is refused here before anything is sent.
    if (method != kx::web::WebClient::Put && method != kx::web::WebClient::Post &&
        method != kx::web::WebClient::Delete) {
        fail(replyFunction, isCancelled,
             applicationError(QStringLiteral("Unsupported HttpMethod: ") + QString::number(int(method))));
        return;
    }
    // Unlike the requests to the Kivo servers, this one gets no user name, password or device id:
    // the URL may belong to any server, and only the caller's data and headers go there.
    QNetworkReply* reply = postJsonRequestToUrl(kx::toQt(url), Json::toJson(QVariant(map), Json::SortedOrder),
                                                headers, false, KxAnyServer, HttpMethod(int(method)));
    configureKxWebClientCallback(reply, std::move(replyFunction), std::move(isCancelled));
}

void WebClient::getJsonUrl(const std::string& url, const Headers& headers, ReplyFunction replyFunction,
                           IsCancelled isCancelled)
{
    Q_ASSERT(QThread::currentThread() == thread());
    QNetworkReply* reply = getJsonRequestToUrl(kx::toQt(url), headers, false, KxAnyServer);
    configureKxWebClientCallback(reply, std::move(replyFunction), std::move(isCancelled));
}

void WebClient::postMultipartRequest(ServerType server, const std::string& path, const kx::Json& data,
                                     const std::string& contentType, const std::string& fileName,
                                     const std::string& filePath, ReplyFunction replyFunction,
                                     IsCancelled isCancelled)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // An empty path is reported before the credentials are gathered and before any file is opened.
    if (filePath.empty()) {
        fail(replyFunction, isCancelled, applicationError(QStringLiteral("no file to upload")));
        return;
    }
    // Uploads carry the credentials on every path.
    QVariantMap map = objectMembers(data);
    map.insert(QStringLiteral("username"), m_userInfo.credentials.userName);
    map.insert(QStringLiteral("password"), m_userInfo.credentials.passwordWeb());
    map.insert(QStringLiteral("device_uuid"), MachineId::id());

    // Any kind other than the file server falls back to the web server's address.
    const QString base = server == kx::web::WebClient::FileServer ? fileServerUrl() : m_webServerUrl;
    // postMultipartUpload() fills in both through the pointers. A null reply means that nothing
    // was sent, and error then holds the reason.
    QFile* file = nullptr;
    QString error;
    QNetworkReply* reply =
        postMultipartUpload(base + kx::toQt(path), kx::toQt(path), map, kx::toQt(contentType),
                            kx::toQt(fileName), kx::toQt(filePath), KxKivoServer, &file, &error);
    // An upload whose file cannot be read fails before anything is sent,
    // rather than going out as an empty part.
    if (!reply) {
        fail(replyFunction, isCancelled, applicationError(error));
        return;
    }
    holdReplyTo(reply, ReplyLimits::forKind(ReplyLimits::Upload));
    // The upload file is entered in the transfer only when there is a reply function, because
    // otherwise no record exists to hold it.
    if (UserData* record =
            configureKxWebClientCallback(reply, std::move(replyFunction), std::move(isCancelled)))
        record->transfer.setUploadFile(file);
}

void WebClient::postMultipartRequestToUrl(const std::string& url, const std::vector<MultipartFormData>& parts,
                                          const Headers& headers, ReplyFunction replyFunction,
                                          IsCancelled isCancelled)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // The multipart object has no parent until the request is posted, so a return before that has
    // to delete it.
    auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QList<BaseRestClient::MultipartFormData> logParts;
    for (const MultipartFormData& part : parts) {
        QLOG_SUPPO() << "Adding multipart data name:" << kx::toQt(part.name)
                     << "size:" << int(part.data.size());
        QString disposition = QStringLiteral("form-data; name=\"%1\"").arg(kx::toQt(part.name));
        if (!part.fileName.empty())
            disposition += QStringLiteral("; filename=\"%1\"").arg(kx::toQt(part.fileName));
        QHttpPart httpPart;
        httpPart.setHeader(QNetworkRequest::ContentDispositionHeader, disposition);
        if (!part.contentType.empty())
            httpPart.setHeader(QNetworkRequest::ContentTypeHeader, kx::toQt(part.contentType));
        if (!part.filePath.empty()) {
            // The file belongs to the multipart object: it must stay open while the body is being
            // sent, and it goes away together with that object.
            auto* file = new QFile(kx::toQt(part.filePath), multiPart);
            if (!file->open(QIODevice::ReadOnly)) {
                // The reason is copied first, because deleting the multipart object also destroys
                // this file and the files opened for earlier parts.
                const QString why = file->errorString();
                delete multiPart;
                fail(
                    replyFunction, isCancelled,
                    applicationError(
                        QStringLiteral("cannot open the file of part %1: %2").arg(kx::toQt(part.name), why)));
                return;
            }
            // A part with a file path is streamed from the file, and its data member is not sent.
            // Only a part without a path sends its data.
            httpPart.setBodyDevice(file);
        } else {
            httpPart.setBody(QByteArray::fromStdString(part.data));
        }
        multiPart->append(httpPart);
        logParts.append(
            BaseRestClient::MultipartFormData(kx::toQt(part.name), QByteArray::fromStdString(part.data),
                                              kx::toQt(part.contentType), kx::toQt(part.fileName)));
    }

    QNetworkRequest request{QUrl(kx::toQt(url))};
    // Accept is set before the caller's headers, and setRawHeader() replaces a value set earlier,
    // so a caller can ask for another type.
    request.setRawHeader("Accept", "application/json");
    for (const auto& [name, value] : headers)
        request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    // The log gets a simplified form of the parts. For a file part that is built from its data
    // member, so the file is not read for the log.
    const unsigned requestId = BaseRestClient::logRequest(
        BaseRestClient::Kivo, request, BaseRestClient::simplifyMultipartContentForLog(logParts),
        BaseRestClient::Post, m_accessManager, QString());
    QNetworkReply* reply = m_accessManager->post(request, multiPart);
    // Qt reads the parts while it sends, so they must live as long as the reply. As a child of the
    // reply, the multipart object and its open files are deleted with it.
    multiPart->setParent(reply);
    // This comes before configureKxWebClientCallback(), which reads the request id back from the
    // reply.
    setupReply(reply, KxAnyServer, requestId, kx::toQt(url), nullptr, nullptr);
    holdReplyTo(reply, ReplyLimits::forKind(ReplyLimits::Upload));
    configureKxWebClientCallback(reply, std::move(replyFunction), std::move(isCancelled));
}

bool WebClient::handleKxWebClientKivoServerReply(QNetworkReply* reply, const QString& body)
{
    KivoWebError error;
    QVariantMap parsed;
    const bool failed = isNetworkOrJsonError(reply, body, &error, &parsed, -1);
    // The record is taken off the reply after a failure too, so that the reply function hears of
    // the error and the record is freed when this method ends.
    std::unique_ptr<UserData> record = takeUserData(reply);
    // A download's body is in its file, which the caller reads; a download
    // that did not get there is no success.
    if (!failed && record && record->transfer.isDownload() && !record->transfer.isCommitted())
        error = KivoWebError(KxError::UnusableReplyCode, record->transfer.error());
    // The value is filled in only after the download check, which can still turn a good reply into
    // an error. With an error it stays invalid.
    QVariant value;
    if (error.isSuccess())
        value = parsed.value(QStringLiteral("Message")).toMap().value(QStringLiteral("Data"));
    if (record)
        record->invokeCallback(error, value);
    return true;
}

bool WebClient::handleKxWebClientAnyServerReply(QNetworkReply* reply, const QString& body)
{
    KivoWebError error;
    QVariantMap parsed;
    QVariant value;
    if (!isNetworkOrJsonError(reply, body, &error, &parsed, -1)) {
        value = parsed;
        // An array at the top level does not fit into the parsed map, which is then empty. A body
        // of [1,2] is therefore parsed again and passed on as a list, while {} does not start with
        // a bracket and stays an empty map.
        if (parsed.isEmpty() && body.trimmed().startsWith(QLatin1Char('[')))
            value = Json::parse(body);
    }
    // The callback is called after an error as well, with the invalid value. A request made
    // without a reply function has no record and ends here quietly.
    if (std::unique_ptr<UserData> record = takeUserData(reply))
        record->invokeCallback(error, value);
    return true;
}
