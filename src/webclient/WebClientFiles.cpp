// Attachments, URL downloads and the avatar: the requests and their ends. The
// bytes themselves stream through WebClientTransfers.cpp.
#include "webclient/WebClient.h"

#include "qslog/QsLog.h"
#include "service/BaseRestClient.h"
#include "service/SwitchableNetworkAccessManager.h"
#include "util/WindowsUtil.h"
#include "json/JsonSchemaValidator.h"
#include "json/JsonUtil.h"
#include "json/qt-json/Json.h"

#include <QDir>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>

#include <utility>

namespace {

const char neitherDataNorErrorText[] = "Webserver error. The reply holds neither data nor an error";

KivoWebError refusedCall(const QString& why)
{
    return KivoWebError(WebClient::RefusedCallCode, why);
}

// The file name as the quoted string of a Content-Disposition: UTF-8, a
// quotation mark or backslash escaped, a control character (which would end
// the header) replaced.
QByteArray quotedFileName(const QString& fileName)
{
    QByteArray quoted;
    for (const char c : fileName.toUtf8()) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += (uchar(c) < 0x20 || c == 0x7f) ? '_' : c;
    }
    return '"' + quoted + '"';
}

// Same scheme, host and port: a server of this session, which may see its API key.
bool isSameOrigin(const QUrl& url, const QString& base)
{
    const QUrl server(base);
    return !base.isEmpty() && url.scheme() == server.scheme() &&
           url.host().compare(server.host(), Qt::CaseInsensitive) == 0 &&
           url.port(url.scheme() == QLatin1String("http") ? 80 : 443) ==
               server.port(server.scheme() == QLatin1String("http") ? 80 : 443);
}

} // namespace

void WebClient::registerFileAndReportHandlers()
{
    const std::pair<RequestType, bool (WebClient::*)(QNetworkReply*, const QString&)> handlers[] = {
        {PutFile, &WebClient::handlePutFileReply},
        {GetFile, &WebClient::handleGetFileReply},
        {DownloadUrl, &WebClient::handleDownloadUrlReply},
        {SetAvatar, &WebClient::handleSetAvatar},
        {ReportIncident, &WebClient::handleReportErrorReply},
        {SendFeedback, &WebClient::handleSendFeedbackReply},
        {ServiceReport, &WebClient::handleSendServiceProblemReply},
        {GetKivoStorConfig, &WebClient::handleGetKivoStorConfig},
        {CreateEncounter, &WebClient::handleCreateEncounterReply},
        {UpdateEncounter, &WebClient::handleCreateEncounterReply},
    };
    for (const auto& [type, handler] : handlers) {
        registerReplyHandler(type, [this, handler = handler](QNetworkReply* reply, const QString& body) {
            return (this->*handler)(reply, body);
        });
    }
}

// --- multipart uploads ---

QNetworkReply* WebClient::postMultipartUpload(const QString& url, const QString& path,
                                              const QVariantMap& data, const QString& contentType,
                                              const QString& fileName, const QString& filePath,
                                              RequestType type, QFile** uploadFile, QString* error)
{
    Q_ASSERT(QThread::currentThread() == thread());
    auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QFile* file = nullptr;
    if (!filePath.isEmpty()) {
        // A file that cannot be read fails before anything is sent, rather
        // than going out as an empty part the server may well accept.
        file = new QFile(filePath, multiPart);
        if (!file->open(QIODevice::ReadOnly)) {
            if (error)
                *error = QStringLiteral("Cannot open the file to upload: ") + filePath +
                         QStringLiteral(": ") + file->errorString();
            delete multiPart;
            return nullptr;
        }
    }
    const QString envelope = JsonUtil::formatMessage(QVariant(data), true);
    const QByteArray jsonDisposition = "form-data; name=\"json\"";
    const QByteArray fileDisposition =
        "form-data; name=\"uploaded_file\"; filename=" + quotedFileName(fileName);
    QHttpPart jsonPart;
    jsonPart.setRawHeader("Content-Disposition", jsonDisposition);
    // Names and texts in the envelope may be any language's.
    jsonPart.setBody(envelope.toUtf8());
    multiPart->append(jsonPart);
    QHttpPart filePart;
    if (!contentType.isEmpty())
        filePart.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    // Raw: Qt would write a text header as Latin-1, losing any other letter.
    filePart.setRawHeader("Content-Disposition", fileDisposition);
    if (file)
        filePart.setBodyDevice(file);
    multiPart->append(filePart);

    ++m_jsonRequestCount;
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Accept", "application/json");
    setCommonRequestHeaders(request);
    const QString logText = BaseRestClient::simplifyMultipartContentForLog(
        {QString::fromUtf8(jsonDisposition), QString::fromUtf8(fileDisposition)}, envelope);
    const unsigned requestId = BaseRestClient::logRequest(BaseRestClient::Kivo, request, logText,
                                                          BaseRestClient::Post, m_accessManager, QString());
    // Not the envelope: its file names and targets name patients (an EMR
    // upload's "name"); the encrypted web log keeps it for support.
    QLOG_SUPPO() << "Posting web request id:" << requestId << "to:" << path;
    QNetworkReply* reply = m_accessManager->post(request, multiPart);
    multiPart->setParent(reply);
    setupReply(reply, type, requestId, path, nullptr, nullptr);
    connectUploadRelatedSignals(reply);
    if (uploadFile)
        *uploadFile = file;
    return reply;
}

// --- attachments ---

int WebClient::uploadAttachment(const QString& path, const QString& mimeType, const QString& recipientKivoId,
                                int attachmentId)
{
    if (recipientKivoId.isEmpty()) {
        QLOG_ERROR() << "BUG: toUserId is empty";
        return 0;
    }
    QVariantMap data = defaultRequestData();
    data.insert(QStringLiteral("recipient_kivo_id"), recipientKivoId);
    const QString operation = QStringLiteral("/services/put_file");
    QFile* file = nullptr;
    QString error;
    QNetworkReply* reply = postMultipartUpload(fileServerUrl() + operation, operation, data, mimeType,
                                               QFileInfo(path).fileName(), path, PutFile, &file, &error);
    if (!reply) {
        QLOG_ERROR() << "Cannot upload attachment (put file):" << error;
        return 0;
    }
    auto* record = new UserData();
    record->id = attachmentId;
    record->sequenceNumber = nextRequestSequenceNumber();
    record->requestType = PutFile;
    record->transfer.setUploadFile(file);
    setUserData(reply, record);
    return record->sequenceNumber;
}

bool WebClient::handlePutFileReply(QNetworkReply* reply, const QString& body)
{
    std::unique_ptr<UserData> record = takeUserData(reply);
    const int attachmentId = record ? record->id : 0;
    QString errorText;
    int errorCode = 0;
    QVariantMap parsed;
    QString savedName;
    if (!isNetworkOrJsonError(reply, body, &parsed, JsonSchemaValidator::PutFileResponseSchema, &errorText,
                              &errorCode)) {
        savedName = parsed.value(QStringLiteral("Message"))
                        .toMap()
                        .value(QStringLiteral("Data"))
                        .toMap()
                        .value(QStringLiteral("saved_file_name"))
                        .toString();
        // Without a name there is nothing a message could point to: no success.
        if (savedName.isEmpty()) {
            errorText = QLatin1String(neitherDataNorErrorText);
            errorCode = KivoWebError::InvalidReplyStatus;
        }
    }
    if (savedName.isEmpty())
        QLOG_ERROR() << "Cannot upload attachment (put file):" << errorText;
    emit attachmentUploadFinished(savedName, attachmentId, savedName.isEmpty() ? errorCode : 0);
    return true;
}

int WebClient::downloadAttachment(const QString& fileName, const QString& destination, int attachmentId,
                                  bool checkMd5, Callback callback, QObject* context, qint64 announcedBytes)
{
    Q_ASSERT(QThread::currentThread() == thread());
    auto record = std::make_unique<UserData>();
    record->id = attachmentId;
    record->requestType = GetFile;
    record->callback = std::move(callback);
    record->callbackContext = context;
    record->hasCallbackContext = context != nullptr;
    if (fileName.isEmpty()) {
        QLOG_ERROR() << "BUG: url is empty";
        record->invokeCallback(refusedCall(QStringLiteral("BUG: url is empty")), QVariant());
        return 0;
    }
    // Before anything is sent: a download with nowhere to go is no download.
    if (!record->transfer.openDestination(destination)) {
        QLOG_ERROR() << record->transfer.error();
        record->invokeCallback(refusedCall(record->transfer.error()), QVariant());
        return 0;
    }
    if (checkMd5)
        record->transfer.computeMd5();
    emit attachmentDownloadStarted(attachmentId);
    QVariantMap data = defaultRequestData();
    data.insert(QStringLiteral("file_name"), fileName);
    QNetworkReply* reply = postJsonRequest(FileServer, QStringLiteral("/services/get_file"),
                                           JsonUtil::formatMessage(QVariant(data), false), GetFile, Post);
    holdReplyTo(reply, ReplyLimits::forKind(ReplyLimits::Attachment, announcedBytes));
    record->sequenceNumber = nextRequestSequenceNumber();
    const int sequenceNumber = record->sequenceNumber;
    setUserData(reply, record.release());
    connectDownloadRelatedSignals(reply);
    return sequenceNumber;
}

bool WebClient::handleGetFileReply(QNetworkReply* reply, const QString& body)
{
    std::unique_ptr<UserData> record = takeUserData(reply);
    if (!record)
        return true;
    const int httpStatus = reply->error() == QNetworkReply::NoError
                               ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                               : 0;
    KivoWebError error;
    bool isPermanentError = false;
    QString md5;
    // The file is good only once it is in place: an answer that looked fine
    // but could not be written or did not match its digest is a failure too.
    const TransferStream& transfer = record->transfer;
    const bool failed = transfer.isErrorInsteadOfFile() || reply->error() != QNetworkReply::NoError ||
                        httpStatus != 200 || !transfer.isCommitted();
    if (failed) {
        if (transfer.isErrorInsteadOfFile() && reply->error() == QNetworkReply::NoError) {
            // The server's account of why there is no file. The body was kept
            // in memory, never written to the destination.
            const QString text = body.left(body.indexOf(QChar(0)));
            bool ok = false;
            const QVariantMap errorObject = Json::parse(text, ok)
                                                .toMap()
                                                .value(QStringLiteral("Message"))
                                                .toMap()
                                                .value(QStringLiteral("Error"))
                                                .toMap();
            error.message = errorObject.value(QStringLiteral("error_msg")).toString();
            bool isNumber = false;
            error.jsonError = errorObject.value(QStringLiteral("error_code")).toInt(&isNumber);
            isPermanentError = !error.message.isEmpty();
            // An answer without a usable code is still no file.
            if (!isNumber || error.jsonError == 0)
                error.jsonError = KivoWebError::UnnumberedServerError;
            if (error.message.isEmpty())
                error.message = QStringLiteral("The server answered with an error instead of the file");
        } else {
            isNetworkOrJsonError(reply, QString(), &error, -1);
            // Ours, not the network's: the file could not be written or did not match.
            if (!transfer.error().isEmpty())
                error.message = transfer.error();
            if (error.isSuccess())
                error.status = KivoWebError::InvalidReplyStatus;
        }
        QLOG_ERROR() << "/services/get_file error, network:" << int(reply->error()) << "http:" << httpStatus
                     << "JSON:" << error.jsonError << error.message;
    } else {
        if (transfer.bytesWritten() > 0)
            md5 = transfer.md5();
        QLOG_SUPPO() << "/services/get_file finished, content length:" << transfer.expectedSize()
                     << "written:" << transfer.bytesWritten() << "available:" << reply->bytesAvailable();
    }
    emit attachmentDownloadFinished(record->id, failed, isPermanentError, error.message, md5);
    QVariantMap value;
    if (!transfer.isErrorInsteadOfFile()) {
        value.insert(QStringLiteral("filePath"), transfer.fileName());
        value.insert(QStringLiteral("md5"), md5);
    }
    record->invokeCallback(error, value);
    return true;
}

// --- URL downloads ---

QString WebClient::urlForDownload(const QString& urlOrPath) const
{
    // A scheme is told in any case ("HTTPS://" names the same server as "https://").
    if (urlOrPath.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
        urlOrPath.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return urlOrPath;
    return m_webServerUrl + (urlOrPath.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) +
           urlOrPath;
}

bool WebClient::isOwnServerUrl(const QString& urlOrPath) const
{
    const QUrl url(urlForDownload(urlOrPath));
    return url.isValid() && (isSameOrigin(url, m_webServerUrl) || isSameOrigin(url, fileServerUrl()));
}

QString WebClient::downloadPath(const QString& folder, const QString& serverFileName)
{
    // Separators become ordinary characters, and a name of dots ends in
    // another: what is left is one entry of the folder.
    const QString name = WindowsUtil::removeFilenameForbiddenCharacters(serverFileName.trimmed());
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    return QDir(folder).filePath(name);
}

int WebClient::downloadUrl(const QString& urlOrPath, const QString& destination, ReplyLimits::Kind kind,
                           qint64 announcedBytes)
{
    Q_ASSERT(QThread::currentThread() == thread());
    auto record = std::make_unique<UserData>();
    record->sequenceNumber = record->id = nextRequestSequenceNumber();
    record->requestType = DownloadUrl;
    if (!record->transfer.openDestination(destination)) {
        QLOG_ERROR() << record->transfer.error();
        return 0;
    }
    const QString url = urlForDownload(urlOrPath);
    // The API key goes to the session's own servers only, never to whatever
    // host a URL names, and never in the clear.
    const bool ownServer = QUrl(url).scheme() == QLatin1String("https") && isOwnServerUrl(url);
    std::map<std::string, std::string> headers;
    if (!ownServer)
        headers.emplace("User-Agent", UserAgent);
    QNetworkReply* reply = getJsonRequestToUrl(url, headers, ownServer, DownloadUrl);
    holdReplyTo(reply, ReplyLimits::forKind(kind, announcedBytes));
    const int sequenceNumber = record->sequenceNumber;
    setUserData(reply, record.release());
    connectDownloadRelatedSignals(reply);
    return sequenceNumber;
}

bool WebClient::handleDownloadUrlReply(QNetworkReply* reply, const QString&)
{
    std::unique_ptr<UserData> record = takeUserData(reply);
    if (!record)
        return true;
    // An HTTP error is a network error of the reply; a download that did not
    // reach its file (write error, cut short) fails too.
    if (reply->error() != QNetworkReply::NoError || !record->transfer.isCommitted())
        emit urlDownloadFailed(record->sequenceNumber);
    else
        emit urlDownloaded(record->sequenceNumber);
    return true;
}

// --- the avatar ---

int WebClient::setAvatar(const QString& path, const QString& mimeType)
{
    const QString fileName = path.isEmpty() ? QStringLiteral("empty.jpg") : QFileInfo(path).fileName();
    const QString operation = QStringLiteral("/services/set_avatar");
    QString error;
    QNetworkReply* reply = postMultipartUpload(m_webServerUrl + operation, operation, defaultRequestData(),
                                               mimeType, fileName, path, SetAvatar, nullptr, &error);
    if (!reply) {
        QLOG_ERROR() << "Cannot set avatar, error:" << error;
        // Told as the reply would tell it, after the caller has returned.
        QMetaObject::invokeMethod(
            this, [this, error] { emit setAvatarFinished(error); }, Qt::QueuedConnection);
        return 0;
    }
    if (path.isEmpty()) {
        m_userInfo.ownUser.avatarUrl.clear();
        if (m_ownContactInfoRequester)
            m_ownContactInfoRequester(m_userInfo.ownUser.kivoId);
        else
            QLOG_WARN() << "The own contact information is not asked for again: no one asks for it";
    }
    return 0;
}

bool WebClient::handleSetAvatar(QNetworkReply* reply, const QString& body)
{
    QString errorText;
    QVariantMap parsed;
    if (!isNetworkOrJsonError(reply, body, &parsed, JsonSchemaValidator::SetAvatarResponseSchema, &errorText,
                              nullptr) &&
        !parsed.value(QStringLiteral("Message")).toMap().contains(QStringLiteral("Data")))
        errorText = QLatin1String(neitherDataNorErrorText);
    if (!errorText.isEmpty())
        QLOG_ERROR() << "Cannot set avatar, error:" << errorText;
    // The server's notice of this change starts a configuration call that is not needed.
    setOwnAvatarChangedAt(QDateTime::currentDateTimeUtc());
    emit setAvatarFinished(errorText);
    return true;
}
