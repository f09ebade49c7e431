/*
 * Sends HTTP requests through Qt, follows redirects itself, ends overdue requests and hands each
 * result to a callback or to onRequestFinished. The public send methods all lead to send, which
 * logs the request, starts it and files a context under its reply in m_requests. onReplyFinished
 * takes that context out again, logs the reply and then either follows a redirect with a new send
 * or checks, parses and delivers the body. A timer aborts overdue replies, which then finish on
 * the same path. Web log entries are tied together by the request id.
 */
#include "service/BaseRestClient.h"

#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/log/web/KxWebLogRecordDao.h"
#include "qslog/QsLog.h"
#include "service/NetworkIndicator.h"
#include "service/SwitchableNetworkAccessManager.h"
#include "service/WebRequestLog.h"
#include "json/qt-json/Json.h"

#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include <vector>

namespace {

// Other 3xx answers, such as 304, carry no new place to go and are delivered like ordinary
// replies.
bool isFollowedRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The value of the first entry of `headers` named `name` in any letter case.
const QString* findHeader(const QMap<QString, QString>& headers, const QString& name)
{
    // The map's keys are case-sensitive, so a direct lookup of "Accept" would miss an entry stored
    // as "accept". The returned pointer is into the map and lasts only as long as that entry.
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return &it.value();
    }
    return nullptr;
}

// Scheme, host and port must all agree. A missing port counts as the scheme's default, so an https
// URL without a port equals the same host with port 443, while a move from http to https on one
// host is a change of origin.
bool sameOrigin(const QUrl& a, const QUrl& b)
{
    const auto defaultPort = [](const QUrl& url) {
        return url.scheme() == QLatin1String("https") ? 443 : 80;
    };
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

// A quoted name or file name in a Content-Disposition header: quotes and line
// breaks in it cannot end the parameter or the header.
QByteArray quotedDispositionValue(const QString& value)
{
    QByteArray bytes = value.toUtf8();
    bytes.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + bytes + '"';
}

} // namespace

// --- parts and contents ---

BaseRestClient::MultipartFormData::MultipartFormData(const QString& name, const QString& text)
    : name(name), data(text.toUtf8())
{}

// A non-empty fileName marks the part as a file: it adds the filename parameter to the part's
// header and makes the log show the size in place of the data.
BaseRestClient::MultipartFormData::MultipartFormData(const QString& name, const QByteArray& data,
                                                     const QString& contentType, const QString& fileName)
    : name(name), data(data), contentType(contentType), fileName(fileName)
{}

BaseRestClient::MultipartFormData BaseRestClient::MultipartFormData::fromKivoJson(const QString& json)
{
    return MultipartFormData(QStringLiteral("json"), json.toUtf8(), QStringLiteral("application/json"),
                             QString());
}

BaseRestClient::RequestContent::RequestContent(const QString& data, const QString& contentType)
    : data(data), contentType(contentType)
{}

// Leaves data and contentType empty; the request's Content-Type is set later by
// postOrPutMultiPartRequest, once the boundary is known.
BaseRestClient::RequestContent::RequestContent(const QList<MultipartFormData>& parts)
    : isMultipart(true), parts(parts)
{}

BaseRestClient::BaseRequestContext::~BaseRequestContext() = default;

// Prepares the context for a download. The content type check is switched off because a downloaded
// file may be of any type, not the JSON expected by default.
bool BaseRestClient::BaseRequestContext::openDestFile(const QString& path)
{
    skipContentTypeCheck = true;
    destFile.setFileName(path);
    // Truncate drops what an earlier download, or an earlier hop of the same redirect chain, left
    // in the file.
    if (!destFile.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        QLOG_ERROR() << "Could not open file for writing:" << destFile.fileName();
        return false;
    }
    return true;
}

// --- the client ---

BaseRestClient::BaseRestClient(Module module, QObject* parent)
    : QObject(parent), m_module(module), m_networkAccessManager(new SwitchableNetworkAccessManager(this)),
      m_requestTimeoutTimer(new QTimer(this))
{
    // Redirects are followed here, by the rules of this class, never by the network stack.
    m_networkAccessManager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // These are signals of the manager, not of a single reply, so they still arrive after a
    // reply's own signals have been disconnected from this client. The timeout handling relies on
    // that.
    connect(m_networkAccessManager, &QNetworkAccessManager::finished, this, &BaseRestClient::onReplyFinished);
    connect(m_networkAccessManager, &QNetworkAccessManager::sslErrors, this, &BaseRestClient::onSslErrors);
    m_requestTimeoutTimer->setInterval(m_requestTimeoutMs);
    // The timer repeats for the client's whole life and looks at all open requests on each tick.
    // With the interval equal to the limit, a request sent just after a tick is not yet overdue at
    // the next one and is caught at the one after, so it can run for almost twice the limit.
    m_requestTimeoutTimer->setSingleShot(false);
    connect(m_requestTimeoutTimer, &QTimer::timeout, this, &BaseRestClient::onRequestTimeoutTimerTimedOut);
    m_requestTimeoutTimer->start();
}

BaseRestClient::~BaseRestClient()
{
    // Callers still waiting are told now; nothing of this client may run later.
    disconnect(m_networkAccessManager, nullptr, this, nullptr);
    // The table is emptied before any callback runs, so a callback that looks up a request finds
    // none, and the loop walks a map that nobody else changes. The contexts stay alive in pending
    // until the destructor's body ends.
    auto pending = std::move(m_requests);
    m_requests.clear();
    for (auto& [reply, context] : pending) {
        disconnect(reply, nullptr, this, nullptr);
        // With the signals cut above, abort no longer leads to onReplyFinished, so the logging,
        // the indicator and the callback are handled here by hand.
        reply->abort();
        logReply(context->requestId, 0, false, QString(), reply);
        NetworkIndicator::instance()->registerWebResponse(int(context->requestId));
        // Requests without a callback end silently: onRequestFinished is not called from the
        // destructor.
        if (context->callback) {
            RestError error;
            error.networkError = QNetworkReply::OperationCanceledError;
            error.message = QStringLiteral("The request was abandoned: its client was closed");
            error.requestId = context->requestId;
            context->callback(error, QVariant());
        }
    }
}

void BaseRestClient::setUserAgent(const QString& userAgent)
{
    m_userAgent = userAgent.toUtf8();
}

void BaseRestClient::setAuthorizationHeader(const QString& authorization)
{
    // Read by send each time, so a new value also applies to later redirects of requests already
    // on their way. An empty value means that no header is sent.
    m_authorizationHeader = authorization.toUtf8();
}

void BaseRestClient::setRequestTimeoutSeconds(int seconds)
{
    m_requestTimeoutMs = seconds * 1000;
    // The check interval is only ever shortened here, so that checks are at least as frequent as
    // the limit. From an interval of 60000 ms, a limit of 30 seconds brings it to 30000, while a
    // limit of 120 seconds leaves it at 60000.
    if (m_requestTimeoutMs < m_requestTimeoutTimer->interval())
        m_requestTimeoutTimer->setInterval(m_requestTimeoutMs);
}

// Sets limit and check interval independently, unlike setRequestTimeoutSeconds. A request is ended
// at the first check after its limit has passed, so the interval is the largest normal delay on
// top of limitMs.
void BaseRestClient::setRequestTimeout(int limitMs, int checkIntervalMs)
{
    m_requestTimeoutMs = limitMs;
    m_requestTimeoutTimer->setInterval(checkIntervalMs);
}

// The clock measures the age of requests for the timeout alone; logged durations use monotonicMs.
// Requests already open keep the start time they got from the previous clock, so both clocks must
// count from the same reference if this is called while requests are running.
void BaseRestClient::setActivityClock(ActivityClock clock)
{
    m_activityClock = std::move(clock);
}

// An empty clock falls back to monotonicMs, so callers need not check whether one is set.
std::int64_t BaseRestClient::activityNow(const ActivityClock& clock)
{
    return clock ? clock() : monotonicMs();
}

void BaseRestClient::setIgnoreSslErrors(bool ignore)
{
    m_ignoreSslErrors = ignore;
}

void BaseRestClient::setNetworkProxy(const QNetworkProxy& proxy)
{
    // Logged before it is applied, so the log shows the new proxy ahead of the first request that
    // uses it.
    logNetworkProxy(proxy);
    m_networkAccessManager->setProxy(proxy);
}

void BaseRestClient::logNetworkProxy(const QNetworkProxy& proxy)
{
    // Host and port only: the proxy's user name and password never reach a log.
    if (proxy.type() == QNetworkProxy::NoProxy)
        QLOG_SUPPO() << "Not using network proxy";
    else if (proxy.type() == QNetworkProxy::DefaultProxy)
        QLOG_SUPPO() << "Using the system's network proxy settings";
    else
        QLOG_SUPPO() << "Using network proxy: " + proxy.hostName() + QLatin1Char(':') +
                            QString::number(proxy.port());
}

QNetworkReply* BaseRestClient::sendGenericRequest(HttpMethod method, const QUrl& url,
                                                  const RequestContent& content, Callback callback,
                                                  const OptionalRequestParams& params)
{
    // A default ChainState marks the start of a chain: only followRedirect passes on a state
    // carried over from an earlier hop.
    return send(method, url, content, std::move(callback), params, ChainState());
}

// Starts one hop of a request: the first one, or a redirect's next one. It returns null without
// calling the callback when the method is unsupported or no reply was created, so the caller has
// to handle that case. On success the reply belongs to the network manager and must not be deleted
// by the caller, as onReplyFinished does that.
QNetworkReply* BaseRestClient::send(HttpMethod method, const QUrl& url, const RequestContent& content,
                                    Callback callback, const OptionalRequestParams& params,
                                    const ChainState& chain)
{
    if (method != Get && method != Put && method != Post && method != Delete) {
        QLOG_ERROR() << "Internal error: no supported HTTP method:" << int(method);
        return nullptr;
    }

    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    if (!content.contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, content.contentType);
    if (!m_userAgent.isEmpty())
        request.setRawHeader("User-Agent", m_userAgent);
    // sendAuthorization turns false once a redirect has left the original origin. It covers only
    // the client's own header; followRedirect removes credentials that came in through params.
    if (!m_authorizationHeader.isEmpty() && chain.sendAuthorization)
        request.setRawHeader("Authorization", m_authorizationHeader);
    // Applied last, so a caller's header replaces the default of the same name, for example
    // another Accept value. onReplyFinished reads the same entry to decide which content type to
    // expect.
    for (auto it = params.headers.constBegin(); it != params.headers.constEnd(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());

    // Parts are sent only with POST and PUT. For GET and DELETE no body is sent at all, whatever
    // content holds.
    const bool multipart = content.isMultipart && (method == Put || method == Post);
    unsigned requestId = 0;
    // A multipart request is logged later, in postOrPutMultiPartRequest, because its Content-Type
    // needs a boundary that does not exist yet. The id then comes back through the pointer.
    if (!multipart)
        requestId = logRequest(m_module, request, content.data, method);

    std::unique_ptr<QByteArray> body;
    QNetworkReply* reply = nullptr;
    if (multipart) {
        reply = postOrPutMultiPartRequest(request, method, content.parts, &requestId);
    } else if (method == Post || method == Put) {
        body = std::make_unique<QByteArray>(content.data.toUtf8());
        reply = method == Post ? m_networkAccessManager->post(request, *body)
                               : m_networkAccessManager->put(request, *body);
    } else if (method == Get) {
        reply = m_networkAccessManager->get(request);
    } else {
        reply = m_networkAccessManager->deleteResource(request);
    }
    if (!reply)
        return nullptr;

    // The reply carries its own id, method and start time as properties, so it can be logged even
    // where no context is at hand. This start time serves the logged duration; the context's
    // startTime below comes from the activity clock and serves the timeout.
    reply->setProperty(StartTimeProperty, monotonicMs());
    reply->setProperty(RequestIdProperty, requestId);
    reply->setProperty(MethodProperty, toString(method));
    connect(reply, &QNetworkReply::errorOccurred, this, &BaseRestClient::onReplyError);

    std::unique_ptr<BaseRequestContext> context(newRequestContext());
    context->body = std::move(body);
    // Content, method and params are kept because a redirect may have to send the same request
    // again.
    context->content = content;
    context->method = method;
    context->startTime = activityNow(m_activityClock);
    context->callback = std::move(callback);
    context->params = params;
    context->requestId = requestId;
    context->redirectCount = chain.redirectCount;
    // A flag is on if an earlier hop had it or if newRequestContext set it, so a redirect can't
    // lose a setting that was made on the first request's context.
    context->rawResponse = chain.rawResponse || context->rawResponse;
    context->skipContentTypeCheck = chain.skipContentTypeCheck || context->skipContentTypeCheck;
    context->sendAuthorization = chain.sendAuthorization;
    // The context's address is captured by the download handler. It stays valid when ownership
    // moves into the table below, since moving a unique_ptr does not move the object.
    if (!params.destinationFilePath.isEmpty() && context->openDestFile(params.destinationFilePath))
        connectDownloadSignal(reply, context.get());
    // From here on the table owns the context. onReplyFinished, the timeout check and the
    // destructor all find open requests through it.
    m_requests[reply] = std::move(context);
    return reply;
}

// Builds the form body, logs the request and starts it. The request is taken by value because its
// Content-Type is set here. requestId may be null if the caller does not need the id.
QNetworkReply* BaseRestClient::postOrPutMultiPartRequest(QNetworkRequest request, HttpMethod method,
                                                         const QList<MultipartFormData>& parts,
                                                         unsigned* requestId)
{
    if (method != Post && method != Put) {
        QLOG_ERROR() << "Internal error: no supported HTTP method:" << int(method);
        return nullptr;
    }
    auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const MultipartFormData& part : parts) {
        // Only the name and size go to this log, not the part's data.
        QLOG_SUPPO() << "Adding multipart data name:" << part.name << "size:" << part.data.size();
        QHttpPart httpPart;
        QByteArray disposition = "form-data; name=" + quotedDispositionValue(part.name);
        if (!part.fileName.isEmpty())
            disposition += "; filename=" + quotedDispositionValue(part.fileName);
        httpPart.setRawHeader("Content-Disposition", disposition);
        if (!part.contentType.isEmpty())
            httpPart.setRawHeader("Content-Type", part.contentType.toUtf8());
        httpPart.setBody(part.data);
        multiPart->append(httpPart);
    }
    // The part boundary goes into the request's Content-Type, as the log shows it.
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArray("multipart/form-data; boundary=") + multiPart->boundary());
    const unsigned id = logRequest(m_module, request, simplifyMultipartContentForLog(parts), method);
    if (requestId)
        *requestId = id;
    QNetworkReply* reply = method == Post ? m_networkAccessManager->post(request, multiPart)
                                          : m_networkAccessManager->put(request, multiPart);
    // The manager reads the parts while it sends, so they must live as long as the reply. As its
    // child they are deleted together with it.
    multiPart->setParent(reply);
    return reply;
}

QNetworkReply* BaseRestClient::sendMultipartRequest(HttpMethod method, const QUrl& url,
                                                    const QList<MultipartFormData>& parts, Callback callback,
                                                    const OptionalRequestParams& params)
{
    return sendGenericRequest(method, url, RequestContent(parts), std::move(callback), params);
}

// Chooses the content type from the data itself, as the caller gives none. A JPEG must match at
// both its start and its end, so one that is cut off or has extra bytes behind it is sent as
// application/octet-stream, as is anything else not recognised. Both output pointers are written
// in every case and must not be null.
void BaseRestClient::sniffFileType(const QByteArray& data, QString* contentType, QString* fileName)
{
    static const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);
    if (data.startsWith("\xff\xd8") && data.endsWith("\xff\xd9")) {
        *contentType = QStringLiteral("image/jpeg");
        *fileName = QStringLiteral("avatar.jpg");
    } else if (data.startsWith(pngSignature)) {
        *contentType = QStringLiteral("image/png");
        *fileName = QStringLiteral("avatar.png");
    } else if (data.startsWith("GIF8")) {
        *contentType = QStringLiteral("image/gif");
        *fileName = QStringLiteral("avatar.gif");
    } else {
        *contentType = QStringLiteral("application/octet-stream");
        *fileName = QStringLiteral("avatar");
    }
}

// Sends the JSON as the plain body when there is no file. With a file it becomes a form of two
// parts: first "json", then "uploaded_file" with a sniffed type and a made-up name.
QNetworkReply* BaseRestClient::sendRequest(HttpMethod method, const QUrl& url, const QString& json,
                                           Callback callback, const QByteArray& fileData,
                                           const OptionalRequestParams& params)
{
    if (fileData.isEmpty())
        return sendGenericRequest(method, url, RequestContent(json, QStringLiteral("application/json")),
                                  std::move(callback), params);
    QString contentType;
    QString fileName;
    sniffFileType(fileData, &contentType, &fileName);
    QLOG_SUPPO() << "Adding multipart data:" << contentType << "size:" << fileData.size();
    const QList<MultipartFormData> parts{
        MultipartFormData::fromKivoJson(json),
        MultipartFormData(QStringLiteral("uploaded_file"), fileData, contentType, fileName)};
    return sendGenericRequest(method, url, RequestContent(parts), std::move(callback), params);
}

// Encodes names and values separately and only then joins them, so a & or = inside a value can't
// be taken for a separator. The input q with the value "a&b c" becomes q=a%26b%20c. The order of
// the inputs is kept, and an empty list gives an empty body.
QNetworkReply* BaseRestClient::postForm(const QUrl& url, const QList<FormInput>& inputs, Callback callback,
                                        const OptionalRequestParams& params)
{
    QStringList fields;
    for (const FormInput& input : inputs) {
        // Only letters, digits and - . _ ~ stay as they are.
        fields << QString::fromLatin1(QUrl::toPercentEncoding(input.name)) + QLatin1Char('=') +
                      QString::fromLatin1(QUrl::toPercentEncoding(input.value));
    }
    return sendGenericRequest(
        Post, url,
        RequestContent(fields.join(QLatin1Char('&')), QStringLiteral("application/x-www-form-urlencoded")),
        std::move(callback), params);
}

// Searches the whole table, which is keyed by reply and not by id. A request that has finished, or
// was replaced by its redirect under a new id, is no longer found and gives null.
QNetworkReply* BaseRestClient::networkReply(unsigned requestId) const
{
    for (const auto& [reply, context] : m_requests) {
        if (context->requestId == requestId)
            return reply;
    }
    return nullptr;
}

// The context remains owned by the table and dies when its reply finishes, so the pointer must not
// be kept across a return to the event loop.
BaseRestClient::BaseRequestContext* BaseRestClient::requestContext(unsigned requestId) const
{
    for (const auto& [reply, context] : m_requests) {
        if (context->requestId == requestId)
            return context.get();
    }
    return nullptr;
}

BaseRestClient::BaseRequestContext* BaseRestClient::newRequestContext() const
{
    return new BaseRequestContext();
}

// Accepts all redirects by default. followRedirect asks only after its own checks have passed, so
// the answer can refuse a redirect but can't allow one that those checks turned down.
bool BaseRestClient::onAcceptRedirection(int, const QUrl&, QNetworkReply*)
{
    return true;
}

// Receives the results of requests that were sent without a callback; does nothing by default.
void BaseRestClient::onRequestFinished(const RestError&, const QString&, unsigned, const QVariant&) {}

// Called with successfully parsed JSON. onReplyFinished ignores the returned value and looks at
// error.apiError instead, so an error found in the data has to be stored there to be logged and
// delivered.
bool BaseRestClient::parseApiError(RestError*, const QVariant&)
{
    return false;
}

// The reply is also the receiver of the connection, so the connection ends with the reply, and the
// disconnects aimed at this client elsewhere do not cut it.
void BaseRestClient::connectDownloadSignal(QNetworkReply* reply, BaseRequestContext* context)
{
    // The context lives until the reply has finished; readyRead never comes after that.
    connect(reply, &QNetworkReply::readyRead, reply,
            [reply, context] { writeDownloadedBytes(reply, context); });
}

void BaseRestClient::writeDownloadedBytes(QNetworkReply* reply, BaseRequestContext* context)
{
    // Reading takes the bytes out of the reply. This keeps a large download from piling up in
    // memory, and it is why onReplyFinished later finds an empty body and parses nothing.
    const QByteArray chunk = reply->readAll();
    if (chunk.isEmpty())
        return;
    // The digest covers the bytes received, while bytesWritten counts those the file accepted. A
    // failed write returns -1 and is not added, so the count then stays below the size received.
    if (context->digest)
        context->digest->addData(chunk);
    const qint64 written = context->destFile.write(chunk);
    if (written > 0)
        context->bytesWritten += written;
}

// Runs for every reply of the manager, whether it succeeded, failed or was aborted by the timeout.
// The context leaves the table first, then the reply is logged, and only after that comes the
// redirect or the delivery.
void BaseRestClient::onReplyFinished(QNetworkReply* reply)
{
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool timedOut = reply->property(TimedOutProperty).toBool();
    // Aborting makes Qt report a cancelled operation; the property set by the timeout handler
    // turns that into a timeout error for the caller.
    const int networkError = timedOut ? int(QNetworkReply::TimeoutError) : int(reply->error());
    const unsigned requestId = reply->property(RequestIdProperty).toUInt();

    const auto found = m_requests.find(reply);
    std::unique_ptr<BaseRequestContext> context;
    if (found != m_requests.end()) {
        // Taken out before any callback can run, because a callback may send new requests and so
        // change the table. The local pointer keeps the context alive until this method returns.
        context = std::move(found->second);
        m_requests.erase(found);
    }
    // The last bytes of a download still go to its file.
    // An aborted reply is closed and has nothing more to read.
    if (context && context->destFile.isOpen() && reply->isOpen())
        writeDownloadedBytes(reply, context.get());
    // Read once and reused for the log, the error text and the result, as a second readAll would
    // return nothing.
    const QString body = reply->isOpen() ? QString::fromUtf8(reply->readAll()) : QString();
    logReply(requestId, httpStatus, timedOut, body, reply);
    NetworkIndicator::instance()->registerWebResponse(int(requestId));
    // The reply is still in the middle of emitting its signal, so it can't be deleted directly. It
    // stays usable for the rest of this method.
    reply->deleteLater();

    if (!context) {
        QLOG_ERROR() << "replyFinished(): internal error, reply not found in replyContextMap";
        return;
    }
    // True means that the reply has been dealt with, either by a new request or by delivering an
    // error. False, for a redirect without a target, continues as an ordinary reply.
    if (isFollowedRedirect(httpStatus) && !timedOut && followRedirect(reply, context.get(), httpStatus))
        return;
    if (httpStatus >= 400 && httpStatus <= 599)
        QLOG_ERROR() << "Server error, response is:" << WebRequestLog::masked(body);

    // An HTTP error does not stop the processing below: the JSON body of a 400 or 500 answer is
    // still parsed, so the caller gets the status, the network error and the server's own data
    // together.
    RestError error;
    error.networkError = networkError;
    error.httpStatus = httpStatus;
    error.requestId = context->requestId;
    QVariant data;

    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString().trimmed();
    const QString* acceptHeader = findHeader(context->params.headers, QStringLiteral("Accept"));
    const QString expected = acceptHeader ? *acceptHeader : QStringLiteral("application/json");
    // Compares only the beginning, so "application/json; charset=utf-8" satisfies
    // "application/json". A reply without a Content-Type passes. A mismatch is checked before
    // rawResponse, which skips the parsing but not this check; the body is then handed over as
    // text.
    if (!context->skipContentTypeCheck && !contentType.isEmpty() && !expected.isEmpty() &&
        !contentType.startsWith(expected, Qt::CaseInsensitive)) {
        error.applicationError = RestError::WrongContentType;
        data = body;
        QLOG_ERROR() << "Content-Type:" << contentType << "is not" << expected;
    } else if (context->rawResponse) {
        data = body;
    } else if (!body.isEmpty()) {
        // Only JSON is parsed. If the caller asked for another type through its Accept header, the
        // body is delivered as a string.
        if (expected == QLatin1String("application/json")) {
            bool ok = false;
            data = Json::parse(body, ok);
            if (!ok) {
                // Whatever the parser left behind is dropped, so the caller never sees half-parsed
                // data next to InvalidJson.
                data = QVariant();
                error.applicationError = RestError::InvalidJson;
                QLOG_ERROR() << "Cannot parse server's response as JSON:" << WebRequestLog::masked(body);
            } else {
                parseApiError(&error, data);
                if (error.apiError != 0)
                    logJsonError(context->requestId, error.apiError);
            }
        } else {
            data = body;
        }
    }
    // Closed before delivery, which also writes out buffered bytes, so the receiver can open or
    // move the file at once.
    if (context->destFile.isOpen())
        context->destFile.close();
    deliver(context.get(), error, data, body);
}

// Decides what becomes of a redirect. It returns true when the matter is settled here, including
// refusals, which are delivered as errors, and false only when the reply names no target. Each
// accepted hop is a new request with its own id and start time, so the timeout applies to each hop
// and not to the whole chain.
bool BaseRestClient::followRedirect(QNetworkReply* reply, BaseRequestContext* context, int httpStatus)
{
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (target.isEmpty())
        return false; // a redirect status without a place to go is an ordinary reply

    RestError error;
    error.httpStatus = httpStatus;
    error.requestId = context->requestId;
    // The target may be relative: "c" received from the path /a/b leads to /a/c on the same host.
    const QUrl newUrl = reply->url().resolved(target);
    // The first request has a count of 0, so MaxRedirects hops are followed and the one after that
    // ends the chain with an error.
    if (context->redirectCount >= MaxRedirects) {
        QLOG_ERROR() << "Redirect URL:" << target.toString() << "but exceeded max redirects count ("
                     << MaxRedirects << "), canceling the request to avoid redirect loop";
        error.networkError = QNetworkReply::TooManyRedirectsError;
        error.message = QStringLiteral("Too many redirects");
        deliver(context, error, QVariant(), QString());
        return true;
    }
    const QString scheme = newUrl.scheme().toLower();
    const bool downgrade =
        reply->url().scheme().toLower() == QLatin1String("https") && scheme != QLatin1String("https");
    // A move from http to https is allowed, the reverse is not. Schemes other than these two, such
    // as file, are refused from any starting point.
    if (downgrade || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        QLOG_ERROR() << "Redirect URL:" << target.toString() << "refused: it leaves HTTPS or the web";
        error.networkError = QNetworkReply::InsecureRedirectError;
        error.message = QStringLiteral("Insecure redirect refused");
        deliver(context, error, QVariant(), QString());
        return true;
    }
    if (!onAcceptRedirection(httpStatus, newUrl, reply)) {
        QLOG_ERROR() << "Redirect URL:" << target.toString() << "not accepted by subclass code";
        error.networkError = QNetworkReply::OperationCanceledError;
        error.message = QStringLiteral("Redirect not accepted");
        deliver(context, error, QVariant(), QString());
        return true;
    }
    QLOG_SUPPO() << "Redirect URL:" << target.toString()
                 << "retrying request with new URL:" << newUrl.toString();

    ChainState chain;
    chain.redirectCount = context->redirectCount + 1;
    chain.rawResponse = context->rawResponse;
    chain.skipContentTypeCheck = context->skipContentTypeCheck;
    // Once turned off it stays off for the rest of the chain, even if a later hop leads back to
    // the first origin.
    chain.sendAuthorization = context->sendAuthorization;
    // Copies, because headers and content are changed for the next hop only.
    OptionalRequestParams params = context->params;
    RequestContent content = context->content;
    HttpMethod method = context->method;
    // A POST answered with 302 or 303 continues as a GET without a body. With 301, 307 or 308 the
    // method and the content are sent again unchanged.
    if (httpStatus == 302 || httpStatus == 303) {
        method = Get;
        content = RequestContent();
    }
    if (sameOrigin(reply->url(), newUrl)) {
        params.headers.insert(QStringLiteral("Referer"), reply->url().toString());
    } else {
        // Credentials are for the origin they were given for; another host
        // learns only where the request came from.
        chain.sendAuthorization = false;
        // Goes through all entries and does not stop at the first hit, since the map may hold one
        // name in several spellings. erase returns the next entry, so the iterator is advanced
        // only in the other branch.
        for (auto it = params.headers.begin(); it != params.headers.end();) {
            if (it.key().compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0 ||
                it.key().compare(QLatin1String("Cookie"), Qt::CaseInsensitive) == 0 ||
                it.key().compare(QLatin1String("Proxy-Authorization"), Qt::CaseInsensitive) == 0)
                it = params.headers.erase(it);
            else
                ++it;
        }
        // Path, query, fragment and user info are cut off: a request for /x/y?id=1 tells the other
        // host only the scheme, host and port, followed by a single slash.
        params.headers.insert(QStringLiteral("Referer"),
                              reply->url()
                                      .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                                QUrl::RemoveUserInfo)
                                      .toString() +
                                  QLatin1Char('/'));
    }
    // send opens the same path again through a new context and truncates it, so bytes of the
    // redirect's own body do not end up in the download. The old handle has to be closed before
    // that.
    if (context->destFile.isOpen())
        context->destFile.close();
    // The callback is copied, not moved, because it is still needed here when send returns null.
    // In that case this is the only place that tells the caller.
    if (!send(method, newUrl, content, context->callback, params, chain)) {
        error.networkError = QNetworkReply::ProtocolUnknownError;
        deliver(context, error, QVariant(), QString());
    }
    return true;
}

// Reports a result to exactly one receiver: the callback if there is one, otherwise
// onRequestFinished. Only the latter gets the raw body, the request tag and the user data. Both
// may run any code, sending further requests included, so callers make this their last step.
void BaseRestClient::deliver(BaseRequestContext* context, const RestError& error, const QVariant& data,
                             const QString& body)
{
    if (context->callback)
        context->callback(error, data);
    else
        onRequestFinished(error, body, context->params.requestTag, context->params.userData);
}

// Only writes a log entry. The error reaches the caller through onReplyFinished, as Qt emits
// finished after an error as well.
void BaseRestClient::onReplyError(QNetworkReply::NetworkError code)
{
    // sender() is set only while a signal is being delivered; a direct call would find null here
    // and return.
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    QLOG_ERROR() << "Web error for" << toString(reply)
                 << "HTTP status:" << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                 << "Qt error:" << networkErrorName(code);
}

// Logs the errors with their certificates even when they are going to be ignored. Unless
// ignoreSslErrors is called before this slot returns, Qt breaks off the connection and the reply
// finishes with an error.
void BaseRestClient::onSslErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    QString text;
    for (const QSslError& error : errors)
        text += error.errorString() + QStringLiteral(" for certificate: ") +
                QString::fromLatin1(error.certificate().toPem());
    QLOG_ERROR() << "SSL error for" << toString(reply) << "Qt error:" << text;
    if (m_ignoreSslErrors) {
        QLOG_SUPPO() << "Ignoring SSL error because this option is enabled";
        reply->ignoreSslErrors();
    }
}

// Aborts requests older than the limit. The age must exceed it: with a limit of 30000 ms, one that
// is exactly 30000 ms old waits for the next tick. A negative start time, which a custom clock may
// return, exempts a request.
void BaseRestClient::onRequestTimeoutTimerTimedOut()
{
    // Collected first: aborting finishes a reply, which takes it out of the table.
    std::vector<QPointer<QNetworkReply>> overdue;
    const std::int64_t now = activityNow(m_activityClock);
    for (const auto& [reply, context] : m_requests) {
        if (context->startTime >= 0 && now - context->startTime > m_requestTimeoutMs &&
            !reply->property(TimedOutProperty).toBool())
            overdue.emplace_back(reply);
    }
    for (const QPointer<QNetworkReply>& reply : overdue) {
        // Aborting one reply runs its callback, which may finish or delete others in the list. The
        // guarded pointer detects deletion, the lookup a request that is no longer open.
        if (!reply || m_requests.find(reply.data()) == m_requests.end())
            continue;
        // Stops onReplyError from logging the abort as a second error. The manager's finished
        // signal is not affected and still brings the reply to onReplyFinished.
        disconnect(reply.data(), nullptr, this, nullptr);
        // Must be set before abort, because onReplyFinished reads it while abort is still running.
        reply->setProperty(TimedOutProperty, true);
        QLOG_ERROR() << "Request timed out:" << toString(reply.data());
        reply->abort();
    }
}

// Milliseconds since the fixed reference point of the timer's clock. The value means nothing as a
// time of day; only the difference between two calls is of use.
qint64 BaseRestClient::monotonicMs()
{
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

// --- request and reply logging ---

namespace {

// Translates by name, so the two enums need not share the same numbers. A value outside the known
// methods gives None.
kx::WebLogRecord::HttpMethod webLogMethod(BaseRestClient::HttpMethod method)
{
    switch (method) {
    case BaseRestClient::Get:
        return kx::WebLogRecord::Get;
    case BaseRestClient::Put:
        return kx::WebLogRecord::Put;
    case BaseRestClient::Post:
        return kx::WebLogRecord::Post;
    case BaseRestClient::Delete:
        return kx::WebLogRecord::Delete;
    }
    return kx::WebLogRecord::None;
}

} // namespace

// Draws the id and records the request under it. With the web log enabled, an open database gets a
// row at once, while a closed one leaves the entry in a queue under the id. The counter, the
// indicator and the plain log line are served in either case, also when the web log is off.
unsigned BaseRestClient::logRequest(Module module, const QNetworkRequest& request, QString body,
                                    HttpMethod method, QNetworkAccessManager* manager, const QString& note)
{
    const QString url = request.url().toString();
    const QString methodText = toString(method);
    const unsigned id = nextRequestId(module);
    bool queued = false;
    QString text;
    if (kx::LogDatabase::isWebEnabled()) {
        text = WebRequestLog::requestText(request, methodText, body, manager);
        // The inserts take plain char pointers, so these arrays have to stay in scope until the
        // calls are done.
        const QByteArray urlBytes = url.toUtf8();
        const QByteArray textBytes = text.toUtf8();
        if (kx::LogDatabase::isDefaultInstanceOpen()) {
            const KxDatabase::Connection database = kx::LogDatabase::database();
            const int rowId = database ? kx::WebLogRecordDao::insertRequest(module, webLogMethod(method),
                                                                            urlBytes.constData(),
                                                                            textBytes.constData(), *database)
                                       : 0;
            // Links the id to its row, which logReply and logJsonError need for their updates.
            // Without a connection or after a failed insert nothing is remembered.
            if (rowId > 0)
                WebRequestLog::rememberRow(id, rowId);
        } else {
            kx::WebLogRecordDao::insertRequestToQueue(int(id), module, webLogMethod(method),
                                                      urlBytes.constData(), textBytes.constData());
            queued = true;
        }
    }
    WebRequestLog::countSentRequest();
    NetworkIndicator::instance()->registerWebRequest(int(id));
    QLOG_SUPPO() << "Web request id:" << id << methodText << WebRequestLog::masked(url) << note;
    // Nothing else keeps the request until the log database opens and takes
    // the queue; this plain file gets no body.
    if (queued)
        QLOG_SUPPO() << WebRequestLog::withoutBody(text);
    return id;
}

// Logs with this client's own network manager and without a note; used for the requests sent by
// this class.
unsigned BaseRestClient::logRequest(Module module, const QNetworkRequest& request, QString body,
                                    HttpMethod method)
{
    return logRequest(module, request, std::move(body), method, m_networkAccessManager, QString());
}

// Completes the entry that logRequest made, by row if the database is open and by request id in
// the queue otherwise. The short line in the plain log is written even when the web log is off.
void BaseRestClient::logReply(unsigned requestId, int httpStatus, bool timedOut, const QString& body,
                              QNetworkReply* reply)
{
    QLOG_SUPPO() << "Got web response for id:" << requestId
                 << "path:" << reply->url().path(QUrl::FullyDecoded) << "status:" << httpStatus
                 << (reply->error() != QNetworkReply::NoError
                         ? QStringLiteral("network error: ") + networkErrorName(reply->error())
                         : QString())
                 << (timedOut ? QStringLiteral("timed out: true") : QString());
    if (!kx::LogDatabase::isWebEnabled())
        return;

    const QVariant started = reply->property(StartTimeProperty);
    // A reply without the start property gets a duration of 0 instead of a meaningless difference.
    const int duration = started.isValid() ? int(monotonicMs() - started.toLongLong()) : 0;
    const QString text = WebRequestLog::responseText(reply, body);
    const QByteArray textBytes = text.toUtf8();
    // The stored status also covers failures without a telling HTTP status. A timeout is stored as
    // 10408, ahead of everything else. An error with status 0 or 200 is stored as the negated Qt
    // code, so an unfinished request aborted by the destructor gives -5. A 404 stays 404 although
    // Qt reports an error for it too.
    int status = httpStatus;
    if (timedOut)
        status = 10408;
    else if ((httpStatus == 0 || httpStatus == 200) && reply->error() != QNetworkReply::NoError)
        status = -int(reply->error());

    const int rowId = WebRequestLog::rowId(requestId);
    if (kx::LogDatabase::isDefaultInstanceOpen()) {
        const KxDatabase::Connection database = kx::LogDatabase::database();
        if (rowId > 0 && database)
            kx::WebLogRecordDao::updateResponse(rowId, duration, status, 0, textBytes.constData(), *database);
        // A request queued before the log database opened went in with the queue.
        return;
    }
    kx::WebLogRecordDao::updateResponseInQueue(int(requestId), duration, status, 0, textBytes.constData());
    // The queue reaches web_log, and so the web log viewer, when the log
    // database opens; a session whose log never opens (a failed login) drops
    // it, so the support log keeps its headers, masked, without the body.
    QLOG_SUPPO() << WebRequestLog::withoutBody(text);
}

// Adds the API error to the entry of a reply. onReplyFinished calls it after logReply, since the
// error is known only once the body has been parsed.
void BaseRestClient::logJsonError(unsigned requestId, int jsonError)
{
    if (!kx::LogDatabase::isWebEnabled())
        return;
    const int rowId = WebRequestLog::rowId(requestId);
    if (kx::LogDatabase::isDefaultInstanceOpen()) {
        const KxDatabase::Connection database = kx::LogDatabase::database();
        if (rowId > 0 && database)
            kx::WebLogRecordDao::updateJsonError(rowId, jsonError, *database);
        return;
    }
    kx::WebLogRecordDao::updateJsonErrorInQueue(int(requestId), jsonError);
}

// The module plays no part: all modules draw from the same sequence, so an id alone identifies a
// request in the log.
unsigned BaseRestClient::nextRequestId(Module)
{
    return WebRequestLog::nextRequestId();
}

quint64 BaseRestClient::sentRequestCount()
{
    return WebRequestLog::sentRequestCount();
}

QString BaseRestClient::removeSensitiveDataFromJson(QString json)
{
    // The whole string value, escaped quotes included: a password must not
    // leak past a \" in it.
    static const QRegularExpression password(QStringLiteral(R"("password"\s*:\s*"(?:[^"\\]|\\.)+")"));
    return json.replace(password, QStringLiteral(R"("password": "[masked]")"));
}

// Uses only the number of partHeaders, not their text. If json is not empty it stands for the
// first part: two headers with JSON give the JSON block and one placeholder, two without it give
// two placeholders.
QString BaseRestClient::simplifyMultipartContentForLog(const QList<QString>& partHeaders, const QString& json)
{
    QString text;
    for (int i = 0; i < partHeaders.size(); ++i) {
        if (i == 0 && !json.isEmpty())
            text += QStringLiteral("---multipart-json-part---\n") + json +
                    QStringLiteral("\n---multipart-json-part---\n");
        else
            text += QStringLiteral(
                "---data-simplified-for-log---\ndata omitted for log\n---data-simplified-for-log---\n");
    }
    return text;
}

// Describes a form for the log. Parts with a file name are reduced to their headers and size, the
// others are written out with their text.
QString BaseRestClient::simplifyMultipartContentForLog(const QList<MultipartFormData>& parts)
{
    QString text;
    for (const MultipartFormData& part : parts) {
        const QString disposition =
            QStringLiteral("Content-Disposition: form-data; name=\"") + part.name + QLatin1Char('"');
        const QString type = part.contentType.isEmpty()
                                 ? QString()
                                 : QStringLiteral("Content-Type: ") + part.contentType + QLatin1Char('\n');
        if (!part.fileName.isEmpty()) {
            text += QStringLiteral("---data-simplified-for-log---\n") + disposition +
                    QStringLiteral("; filename=\"") + part.fileName + QStringLiteral("\"\n") + type +
                    QString::number(part.data.size()) +
                    QStringLiteral(" bytes of data omitted for log\n---data-simplified-for-log---\n");
        } else {
            text += QStringLiteral("---multipart-json-part---\n") + disposition + QLatin1Char('\n') + type +
                    QLatin1Char('\n') +
                    QString::fromUtf8(part.data.constData(),
                                      int(qstrnlen(part.data.constData(), uint(part.data.size())))) +
                    QStringLiteral("\n---multipart-json-part---\n");
        }
    }
    return text;
}

// Gives the enum's name, for example HostNotFoundError for 3. A code that the enum does not know
// comes back as its number.
QString BaseRestClient::networkErrorName(int code)
{
    const QMetaEnum metaEnum = QMetaEnum::fromType<QNetworkReply::NetworkError>();
    const char* name = metaEnum.valueToKey(code);
    return name ? QString::fromLatin1(name) : QString::number(code);
}

// Extends Qt's message by the proxy, so a user can tell where to look. Without a concrete proxy
// the text is returned unchanged; DefaultProxy counts as none here, so callers should pass the
// result of proxyInUse.
QString BaseRestClient::networkErrorText(int code, const QString& qtText, const QNetworkProxy& proxyInUse)
{
    const QNetworkProxy::ProxyType type = proxyInUse.type();
    if (type == QNetworkProxy::NoProxy || type == QNetworkProxy::DefaultProxy || proxyInUse.hostName().isEmpty())
        return qtText;
    const QString proxy = QStringLiteral("proxy server %1 port %2").arg(proxyInUse.hostName()).arg(proxyInUse.port());
    // Through a proxy this program never looks the request's host up itself:
    // the name not found was the proxy's.
    if (code == QNetworkReply::HostNotFoundError || code == QNetworkReply::ProxyNotFoundError)
        return QStringLiteral("The ") + proxy + QStringLiteral(" was not found");
    // Whatever else failed, failed on the way through it.
    return qtText + QStringLiteral(" (through the ") + proxy + QLatin1Char(')');
}

// Resolves the system setting into the proxy that applies to this URL. The result is never
// DefaultProxy: if the system names no concrete proxy, NoProxy is returned. Any other configured
// type is passed through without asking the system.
QNetworkProxy BaseRestClient::proxyInUse(const QNetworkProxy& configured, const QUrl& url)
{
    if (configured.type() != QNetworkProxy::DefaultProxy)
        return configured;
    // The list is in order of preference, so the first entry is the one that counts.
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    if (proxies.isEmpty() || proxies.first().type() == QNetworkProxy::DefaultProxy)
        return QNetworkProxy(QNetworkProxy::NoProxy);
    return proxies.first();
}

QString BaseRestClient::toString(HttpMethod method)
{
    switch (method) {
    case Get:
        return QStringLiteral("GET");
    case Put:
        return QStringLiteral("PUT");
    case Post:
        return QStringLiteral("POST");
    case Delete:
        return QStringLiteral("DELETE");
    }
    return QStringLiteral("Unexpected HttpMethod: %1").arg(int(method));
}

// Short form for log lines, such as "id: 7 GET /a/b". Only the path is shown, so the host and the
// query stay out of the log.
QString BaseRestClient::toString(QNetworkReply* reply)
{
    return QStringLiteral("id: %1 %2 %3")
        .arg(reply->property(RequestIdProperty).toUInt())
        .arg(reply->property(MethodProperty).toString(), reply->url().path(QUrl::FullyDecoded));
}
