#pragma once

#include "service/OptionalRequestParams.h"
#include "service/RestError.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QNetworkAccessManager;
class QNetworkProxy;
class QNetworkRequest;
class QSslError;
class QTimer;
class QUrl;

// A client of JSON web services over HTTP(S): GET, PUT, POST and DELETE with a
// JSON, form or multipart body, one context per pending request, a time-out
// watch, redirects, certificate checks, content-type checks and JSON decoding.
// The outcome of every request reaches its callback (or onRequestFinished) as
// a RestError and the decoded reply, exactly once: also when a redirect chain
// is refused or too long, and when the client is destroyed first (then with
// OperationCanceledError, from the destructor). Lives on one thread.
//
// The static members log every web request and reply of the program, this
// client's and the desktop web client's alike: a summary line in the process
// log and, while web logging is on, a web_log row in the log database. They
// hand out the request ids and may be called from any thread.
class BaseRestClient : public QObject
{
    Q_OBJECT

public:
    enum HttpMethod : int { Get = 0, Put = 1, Post = 2, Delete = 3 };
    // The part of the program a request belongs to, kept in web_log.
    enum Module { Kivo = 0 };

    // Names of the properties stamped on every reply.
    static constexpr char RequestIdProperty[] = "_rc_request_id";
    static constexpr char MethodProperty[] = "_rc_method";
    // Milliseconds on the monotonic clock (monotonicMs), never a time of day.
    static constexpr char StartTimeProperty[] = "_rc_start_time";
    static constexpr char TimedOutProperty[] = "_rc_timed_out";

    static constexpr unsigned MaxRedirects = 10;
    static constexpr int DefaultRequestTimeoutMs = 60000;

    // One part of a multipart/form-data body; a part with a file name is a file.
    struct MultipartFormData
    {
        MultipartFormData() = default;
        MultipartFormData(const QString& name, const QString& text);
        MultipartFormData(const QString& name, const QByteArray& data, const QString& contentType,
                          const QString& fileName);
        // The part "json" of the service's uploads.
        static MultipartFormData fromKivoJson(const QString& json);

        QString name;
        QByteArray data;
        QString contentType; // empty: no Content-Type for the part
        QString fileName;    // empty: a plain field
    };

    struct RequestContent
    {
        RequestContent() = default;
        RequestContent(const QString& data, const QString& contentType);
        explicit RequestContent(const QList<MultipartFormData>& parts);

        bool isMultipart = false;
        QString data;
        QString contentType; // empty: no Content-Type header
        QList<MultipartFormData> parts;
    };

    struct FormInput
    {
        QString name;
        QString value;
    };

    using Callback = std::function<void(const RestError&, const QVariant&)>;

    // Bookkeeping of one pending request; subclasses may add fields through
    // newRequestContext.
    class BaseRequestContext
    {
    public:
        virtual ~BaseRequestContext();

        // Names the file and opens it, truncated; a download's reply is then
        // not checked for its content type (also when the open failed).
        bool openDestFile(const QString& path);

        Callback callback;
        // The UTF-8 body of a plain PUT or POST, read by the network stack while it uploads.
        std::unique_ptr<QByteArray> body;
        RequestContent content;
        // When it was sent, on the client's activity clock; -1 until then.
        std::int64_t startTime = -1;
        HttpMethod method = Get;
        OptionalRequestParams params;
        unsigned redirectCount = 0;
        unsigned requestId = 0;
        bool rawResponse = false;
        bool skipContentTypeCheck = false;
        // Cleared for good once a redirect leaves the origin the request was made for.
        bool sendAuthorization = true;
        QFile destFile;
        qint64 bytesWritten = 0;
        std::unique_ptr<QCryptographicHash> digest;
    };

    BaseRestClient(Module module, QObject* parent = nullptr);
    ~BaseRestClient() override;

    // Empty texts stop the headers from being sent.
    void setUserAgent(const QString& userAgent);
    void setAuthorizationHeader(const QString& authorization);
    // The tick of the time-out watch shrinks with the time-out, never grows.
    void setRequestTimeoutSeconds(int seconds);
    // Limit and tick exactly as given, for a test that needs a short tick.
    void setRequestTimeout(int limitMs, int checkIntervalMs);
    // Milliseconds on a monotonic scale, as the time-out watches of this
    // client and of the desktop web client read them.
    using ActivityClock = std::function<std::int64_t()>;
    // The clock request ages are measured on; an empty one is the steady clock.
    // A test moves a clock of its own past the limit when a request is to time
    // out, so an answer that is merely slow on a loaded machine never does.
    void setActivityClock(ActivityClock clock);
    // The reading of `clock`, or of the steady clock (monotonicMs) when it is empty.
    static std::int64_t activityNow(const ActivityClock& clock);
    // Certificates are verified unless this is set ("--ignore-ssl-errors").
    void setIgnoreSslErrors(bool ignore);
    void setNetworkProxy(const QNetworkProxy& proxy);
    // The summary line of a proxy taken into use, for every client of the program.
    static void logNetworkProxy(const QNetworkProxy& proxy);
    QNetworkAccessManager* networkAccessManager() const { return m_networkAccessManager; }

    // The one path by which requests leave; null for an unsupported method.
    QNetworkReply* sendGenericRequest(HttpMethod method, const QUrl& url, const RequestContent& content,
                                      Callback callback, const OptionalRequestParams& params = {});
    // A JSON request, or with `fileData` a multipart one: the JSON part and
    // the file as "uploaded_file", its type sniffed from its first bytes.
    QNetworkReply* sendRequest(HttpMethod method, const QUrl& url, const QString& json, Callback callback,
                               const QByteArray& fileData = QByteArray(),
                               const OptionalRequestParams& params = {});
    QNetworkReply* postForm(const QUrl& url, const QList<FormInput>& inputs, Callback callback,
                            const OptionalRequestParams& params = {});
    QNetworkReply* sendMultipartRequest(HttpMethod method, const QUrl& url,
                                        const QList<MultipartFormData>& parts, Callback callback,
                                        const OptionalRequestParams& params = {});
    QNetworkReply* postOrPutMultiPartRequest(QNetworkRequest request, HttpMethod method,
                                             const QList<MultipartFormData>& parts, unsigned* requestId);

    QNetworkReply* networkReply(unsigned requestId) const;
    BaseRequestContext* requestContext(unsigned requestId) const;
    int pendingRequestCount() const { return int(m_requests.size()); }

    // The file type of an avatar upload from its first bytes: content type and file name.
    static void sniffFileType(const QByteArray& data, QString* contentType, QString* fileName);

    // --- Request and reply logging ---

    // Records a request about to be sent and returns its id, unique in the
    // process. `body` is what the log may show (a multipart body through
    // simplifyMultipartContentForLog); `manager` (may be null) gives the
    // cookies; `note` goes only into the summary line.
    static unsigned logRequest(Module module, const QNetworkRequest& request, QString body, HttpMethod method,
                               QNetworkAccessManager* manager, const QString& note);
    unsigned logRequest(Module module, const QNetworkRequest& request, QString body, HttpMethod method);
    // Records a finished reply: its status (10408 for a request the client
    // abandoned, the negated network error when there is no other status),
    // headers, body and duration.
    static void logReply(unsigned requestId, int httpStatus, bool timedOut, const QString& body,
                         QNetworkReply* reply);
    // Records the service's JSON error code on the request's web_log entry.
    static void logJsonError(unsigned requestId, int jsonError);
    static unsigned nextRequestId(Module module);
    static quint64 sentRequestCount();

    // Every "password" member's non-empty string value becomes "[masked]".
    static QString removeSensitiveDataFromJson(QString json);
    static QString simplifyMultipartContentForLog(const QList<QString>& partHeaders, const QString& json);
    static QString simplifyMultipartContentForLog(const QList<MultipartFormData>& parts);
    static QString toString(HttpMethod method);
    // The enumerator's name of a QNetworkReply::NetworkError ("ConnectionRefusedError"), else the number.
    static QString networkErrorName(int code);
    // What the user reads of a failed request: Qt's text, naming the proxy
    // where one was in use. Qt says "Host <the request's host> not found"
    // when it was the proxy's name that could not be found.
    static QString networkErrorText(int code, const QString& qtText, const QNetworkProxy& proxyInUse);
    // The proxy a request to `url` goes through when its manager has
    // `configured`: that one, or for the default proxy the one the
    // application's proxy factory names (the system's, when asked for);
    // NoProxy when it goes direct.
    static QNetworkProxy proxyInUse(const QNetworkProxy& configured, const QUrl& url);
    // "id: N METHOD /path" of a reply, for log lines.
    static QString toString(QNetworkReply* reply);

    // Milliseconds on a clock that never goes back; only differences mean anything.
    static qint64 monotonicMs();

protected:
    virtual BaseRequestContext* newRequestContext() const;
    virtual bool onAcceptRedirection(int httpStatus, const QUrl& url, QNetworkReply* reply);
    virtual void onRequestFinished(const RestError& error, const QString& body, unsigned requestTag,
                                   const QVariant& userData);
    virtual bool parseApiError(RestError* error, const QVariant& data);

    static void connectDownloadSignal(QNetworkReply* reply, BaseRequestContext* context);
    static void writeDownloadedBytes(QNetworkReply* reply, BaseRequestContext* context);

protected slots:
    void onReplyFinished(QNetworkReply* reply);
    void onReplyError(QNetworkReply::NetworkError code);
    void onSslErrors(QNetworkReply* reply, const QList<QSslError>& errors);
    void onRequestTimeoutTimerTimedOut();

private:
    // What a redirect carries over from one request of a chain to the next.
    struct ChainState
    {
        unsigned redirectCount = 0;
        bool rawResponse = false;
        bool skipContentTypeCheck = false;
        bool sendAuthorization = true;
    };

    QNetworkReply* send(HttpMethod method, const QUrl& url, const RequestContent& content, Callback callback,
                        const OptionalRequestParams& params, const ChainState& chain);
    // Follows the redirect or ends the chain with an error; false when the
    // reply is not a redirect to follow after all.
    bool followRedirect(QNetworkReply* reply, BaseRequestContext* context, int httpStatus);
    void deliver(BaseRequestContext* context, const RestError& error, const QVariant& data,
                 const QString& body);

    Module m_module;
    ActivityClock m_activityClock;
    int m_requestTimeoutMs = DefaultRequestTimeoutMs;
    bool m_ignoreSslErrors = false;
    QByteArray m_userAgent;
    QByteArray m_authorizationHeader;
    QNetworkAccessManager* m_networkAccessManager;
    std::map<QNetworkReply*, std::unique_ptr<BaseRequestContext>> m_requests;
    QTimer* m_requestTimeoutTimer;
};
