#pragma once

#include "service/BaseRestClient.h"
#include "service/ReplyGuard.h"
#include "webclient/KivoWebError.h"
#include "webclient/ModifyMultipartyOperation.h"
#include "webclient/PagedContactsDownload.h"
#include "webclient/RecordImport.h"
#include "webclient/RequestTimeoutWatch.h"
#include "webclient/TransferStream.h"
#include "webclient/UserCredentials.h"
#include "webclient/WebClientUserInfo.h"
#include "duvoz/duvoz/web/KxWebClient.h"
#include "models/KivoUser.h"

// kxlib tells the client of presence changes as one of its contacts listeners.
#include "duvoz/duvoz/model/KxContactsListener.h"

#include <QAuthenticator>
#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Database;
class QNetworkAccessManager;
class QNetworkRequest;
class SwitchableNetworkAccessManager;
class QSslError;
class QTimer;
namespace kx {
class PlatformQt;
}

// The desktop's client of the service's web server and file server, one per
// session, on the GUI thread. A service call sends the JSON envelope
// {"Message":{"Data":...}} with the session's credentials and the common
// headers; the reply is logged, checked against the envelope schema and
// handed to the handler registered for its request type. Callbacks always run
// on the GUI thread, never once their context object is gone, and every
// callback is answered exactly once: by its handler, or with an error when
// its request ends unanswered (no handler, ignored during logout, or the
// client destroyed first).
//
// Once logout() is called, only the logout reply and the replies to the
// user's changes it waits for are handled; every other reply is ignored and
// released.
//
// It is also kxlib's web client (WebClientKxBridge.cpp): the first one made
// becomes the library's default instance until it is destroyed.
class WebClient : public QObject, public kx::web::WebClient, public kx::ContactsListener
{
    Q_OBJECT

public:
    // The server operations; the number selects the reply handler.
    enum RequestType : int {
        Undefined = 0, // no reply handling of its own (the web request tool)
        Login = 1,
        Logout = 2,
        GetUserConfig = 3,
        GetContactPubKey = 4,
        CreateInvitation = 5,
        InvitationAction = 6,
        FindKivoUser = 7,
        PutFile = 8,
        GetFile = 9,
        GetContactInfo = 10,
        GetContactEntityInfo = 11,
        GetGroupInfo = 12,
        GetKivoStorConfig = 13,
        DownloadUrl = 14,
        GetKeyPair = 15,
        ResetPassword = 16,
        GetGroupKeyPair = 17,
        CreateMultiparty = 18,
        ModifyMultiparty = 19,
        GetMultiparty = 20,
        DeleteMultiparty = 21,
        SetPresenceStatus = 22,
        SendFeedback = 26,
        ReportIncident = 27,
        ServiceReport = 28,
        GetSecuritySettings = 29,
        SetAvatar = 30,
        UpdateGroupMembership = 31,
        GetGroupPagedContacts = 32,
        GetQuickMessages = 33,
        DeleteQuickMessages = 34,
        AddQuickMessages = 35,
        GetPagedContacts = 37,
        SearchContacts = 38,
        GetAllOnCallGroups = 39,
        GetOnCallGroup = 40,
        GetOnCallUpdates = 41,
        ModifyConversationsStatus = 42,
        UploadToEmrStatus = 43,
        CreateEncounter = 44,
        UpdateEncounter = 45,
        UpdateEscalatedCallNotifyInfo = 46,
        KxKivoServer = 47,
        KxAnyServer = 48,
    };
    Q_ENUM(RequestType)

    enum WebServerType { WebServer = 0, FileServer = 1 };
    // The same numbers as BaseRestClient::HttpMethod and the web log.
    enum HttpMethod : int { Get = 0, Put = 1, Post = 2, Delete = 3 };

    using Callback = std::function<void(const KivoWebError&, const QVariant&)>;
    // Handles a finished reply of one request type; the reply (and its record)
    // is still there. False when the handler leaves the reply's release to a
    // job it started.
    using ReplyHandler = std::function<bool(QNetworkReply* reply, const QString& body)>;

    static constexpr char UserAgent[] = "kivo 2.0.0";

    // The per-request record of a reply, owned by the client.
    struct UserData
    {
        UserData();
        ~UserData();
        UserData(const UserData&) = delete;
        UserData& operator=(const UserData&) = delete;

        // Calls the callback on the calling thread, unless there is none or
        // its context object is gone.
        void invokeCallback(const KivoWebError& error, const QVariant& value);

        int id = 0; // reported to listeners: the request id, or the caller's own id
        int sequenceNumber = 0;
        QString downloadUuid;
        // The file the request streams into or reads from.
        TransferStream transfer;
        QVariant value;
        int requestType = 0;
        QSet<QString> participants;
        Callback callback;
        QPointer<QObject> callbackContext;
        bool hasCallbackContext = false;
    };

    // The signed-in user's session data and its parts (WebClientUserInfo.h).
    using UserInfo = WebClientUserInfo;
    using SecuritySettings = WebClientSecuritySettings;
    using AppFeatures = WebClientAppFeatures;
    using EscalatedCallSettings = WebClientEscalatedCallSettings;

    explicit WebClient(QObject* parent = nullptr);
    ~WebClient() override;

    // A new client with the same server, user info, API key and proxy;
    // nothing outstanding is copied.
    WebClient* clone(QObject* parent) const;
    // Forgets the user (credentials and own record); the API key and the
    // server URLs stay.
    void quitSession();

    void setDatabase(const QSqlDatabase& database) { m_database = database; }
    QSqlDatabase database() const { return m_database; }

    // An address that is not blank becomes the web server URL and is kept
    // through logins; a blank one lets the next login choose by user name.
    // While the network is disabled the URL keeps its ".http.disabled" suffix.
    void setWebServerAddress(const QString& address);
    QString webServerUrl() const { return m_webServerUrl; }
    bool isWebServerAddressSet() const { return m_webServerAddressSet; }

    // --- network settings ---

    // "--disable-network": no request of this client reaches the network,
    // whatever its server or URL (web and file server, downloads, kxlib's
    // requests); each fails with HostNotFoundError through its usual path, and
    // the web server URL carries ".http.disabled". False returns to the
    // production server.
    void setDisableNetwork(bool disable);
    bool isNetworkDisabled() const { return m_networkDisabled; }
    // "--ignore-ssl-errors"; certificates are verified otherwise.
    void setIgnoreSslErrors(bool ignore) { m_ignoreSslErrors = ignore; }
    bool ignoresSslErrors() const { return m_ignoreSslErrors; }
    // The first certificate (PEM) and the text of the last refused TLS
    // handshake; cleared by the next reply that finishes without a network error.
    QByteArray lastSslErrorCertificate() const { return m_lastSslErrorCertificate; }
    QString lastSslErrorString() const { return m_lastSslErrorString; }
    // The proxy of every later request; credentials in it are never logged.
    void setNetworkProxy(const QNetworkProxy& proxy);
    QNetworkProxy networkProxy() const;
    bool isProxyConfigured() const { return m_proxyConfigured; }
    // No proxy when the machine-wide switch says so (a system-scope setting),
    // else the user's saved choice (savedProxyLoader).
    void setDefaultProxy();
    // Where setDefaultProxy finds the user's saved proxy; by default the
    // proxy settings the user saved (savedProxy). Process-wide.
    static void setSavedProxyLoader(std::function<QNetworkProxy()> loader);
    // The proxy of the user's saved NetworkProxySettings; the system's proxy
    // settings (the environment's http_proxy, https_proxy, no_proxy) when
    // nothing was saved.
    static QNetworkProxy savedProxy();
    // Makes the system's proxy for the connectivity probe address the application's proxy.
    static void useSystemProxy();
    void setFileServerUrl(const QString& url) { m_userInfo.fileServerUrl = url; }
    // The web server's URL while no file server is known.
    QString fileServerUrl() const;
    void setApiKey(const QString& apiKey) { m_apiKey = apiKey; }
    QString apiKey() const { return m_apiKey; }

    // Also the own record's e-mail; chooses the server by user name unless an
    // address was set.
    void setCredentials(const QString& userName, const QString& password);
    // Before login (feedback, service problems, incidents): the deployment's
    // incident account when the user name or the password is missing.
    void ensureCredentials();
    bool areCredentialsSet() const;
    // The signed-in user's kivo id, from the login reply: the credentials' and the own record's.
    void setKivoId(const QString& kivoId);
    const UserCredentials& credentials() const { return m_userInfo.credentials; }
    const UserInfo& userInfo() const { return m_userInfo; }

    // Before the first request of a login or a pre-login call.
    void doBeforeFirstRequestInitialization(const QString& userName);
    // "username", "password" (passwordWeb) and "device_uuid".
    QVariantMap defaultRequestData() const;
    QVariantMap mapWithAuthFields() const { return defaultRequestData(); }

    // Ends the server's session. Windows holding changes the user made and
    // has not sent yet send them first (loggingOut); the logout request goes
    // once the user's changes under way have been answered, or after
    // logoutHoldMs: the service refuses a change that comes under a session
    // it closed. From the call on only the logout's reply and theirs are
    // handled.
    void logout();
    bool isLogoutInProgress() const { return m_logoutInProgress; }
    static constexpr int logoutHoldMs = 2000;

    static int nextRequestSequenceNumber();
    static QString generateUuid();
    static QString getApplicationVersion();
    // Lower-case hexadecimal MD5 of the UTF-8 text.
    static QString md5digest(const QString& text);
    // The server a login e-mail address signs in to: staging for ".demo",
    // ".dev" and ".test", the test server of the letter for ".<letter>test",
    // else production; the URLs are the deployment's (WebServiceSettings).
    struct ServerChoice
    {
        // The base URL; empty when the deployment configures none.
        QString url;
        // What the user is told is missing, naming the kind of server and
        // the account; empty when the URL is there.
        QString missing;
    };
    static ServerChoice serverChoiceForUserId(const QString& userId);
    static QString serverUrlForUserId(const QString& userId);

    QString applicationDownloadUrl() const;
    static QString progressTextForRequestType(RequestType type);
    void emitNewAppVersionAvailable(const QString& versionName, const QString& downloadUrl);
    void emitInvitationStatusChanged(const QString& uuid);

    // The server no longer lists the user as a contact. On the database
    // thread: a stored user is marked deleted with the reason, then
    // usersRemoved; a sent invitation still pending for the id becomes
    // rejected, then invitationStatusChanged.
    void handleContactRemoved(const QString& kivoId, const QString& reason);

    // --- requests ---

    // The JSON text to the server's base URL followed by `path` ("/services/…").
    QNetworkReply* postJsonRequest(WebServerType server, const QString& path, const QString& json,
                                   RequestType type, HttpMethod method = Post,
                                   const QString& logNote = QString());
    // PUT, POST or DELETE (which sends no body); null for any other method.
    QNetworkReply* postJsonRequestToUrl(const QString& url, const QString& json,
                                        const std::map<std::string, std::string>& headers,
                                        bool setCommonHeaders, RequestType type, HttpMethod method,
                                        const QString& logNote = QString());
    QNetworkReply* getJsonRequest(const QString& path, RequestType type);
    QNetworkReply* getJsonRequestToUrl(const QString& url, const std::map<std::string, std::string>& headers,
                                       bool setCommonHeaders, RequestType type);
    // User-Agent, and Authorization "Basic <API key>" once there is a key.
    void setCommonRequestHeaders(QNetworkRequest& request) const;

    void setupReply(QNetworkReply* reply, RequestType type, unsigned requestId, const QString& path,
                    QByteArray* body, UserData* record);
    // The kind of bounds (ReplyGuard) the replies of a request type are held
    // to; the calls that share a type with other kinds set their own
    // (holdReplyTo): kxlib's file downloads and uploads, the update package.
    static ReplyLimits::Kind replyKindFor(RequestType type);
    // Holds the reply to `limits`: its size and headers, and its whole time.
    void holdReplyTo(QNetworkReply* reply, const ReplyLimits& limits);
    void saveRequestTypeForReply(QNetworkReply* reply, RequestType type, UserData* record);

    // The record store; usable from any thread.
    void setUserData(QNetworkReply* reply, UserData* record);
    std::unique_ptr<UserData> takeUserData(QNetworkReply* reply);
    // Releases the reply; a callback it still holds is answered with an error.
    void cleanupReply(QNetworkReply* reply);
    // A record with the callback (none for an empty one).
    void setCallback(QNetworkReply* reply, Callback callback, QObject* context);
    // Answers the reply's callback on the client's thread; from another
    // thread through the GUI thread's job queue.
    void callCallback(QNetworkReply* reply, const KivoWebError& error, const QVariant& value);

    // --- reply checks; each returns true when the reply failed ---

    // The reply's error value and its parsed body (the whole reply; empty
    // when the body is not a JSON object). `error` comes initialised by the
    // caller; only what the check finds is written: a time-out
    // (KivoWebError::TimedOutStatus), a network error (its negated number, or
    // the HTTP status that caused it), a redirect (its 3xx status: the client
    // follows none, so the request went nowhere), a body failing `schema`
    // (KivoWebError::InvalidReplyStatus; -1: no schema check) or the server's
    // error object (status 200 with its code). Callable from any thread.
    static bool isNetworkOrJsonError(QNetworkReply* reply, const QString& body, KivoWebError* error,
                                     QVariantMap* parsed, int schema);
    static bool isNetworkOrJsonError(QNetworkReply* reply, const QString& body, KivoWebError* error,
                                     int schema);
    // The older form: an error text and code (may be null) instead. The code
    // is 4 for a time-out, the network error, minus the HTTP status that
    // caused it (a redirect's too), the server's code, or
    // KivoWebError::InvalidReplyStatus. An
    // error object is a failure here exactly as in the form above; its https
    // "redirect_url" becomes the application download URL. GUI thread only.
    bool isNetworkOrJsonError(QNetworkReply* reply, const QString& body, QVariantMap* parsed, int schema,
                              QString* errorText, int* errorCode);
    bool isNetworkOrJsonError(QNetworkReply* reply, const QString& body, int schema, QString* errorText,
                              int* errorCode);
    // The reply's body as a JSON object (empty when it is none): the parse
    // made on the pool for a large reply, else one made now.
    static QVariantMap parsedReply(QNetworkReply* reply, const QString& body);
    // The schema a reply handler checks the replies of a request type against; -1 for none.
    static int schemaForRequestType(RequestType type);
    // Aborted by the time-out watch, or failed with QNetworkReply::TimeoutError.
    static bool hasReplyTimedOut(QNetworkReply* reply);

    // --- downloads, progress, cancellation and time-outs ---

    // Streams the reply into the destination file of its record, which must
    // be stored already (setUserData), and reports its progress.
    void connectDownloadRelatedSignals(QNetworkReply* reply);
    // Reports the upload progress of the reply as attachmentProgress.
    void connectUploadRelatedSignals(QNetworkReply* reply);
    // Aborts the upload or download with that sequence number (> 0); false
    // when there is none. The reply then ends with OperationCanceledError.
    bool cancelAttachment(int sequenceNumber);
    // A request without a byte in either direction for longer than `limitMs`
    // is aborted at the next check; 120000 and 10000 unless a test shortens them.
    void setRequestTimeout(int limitMs, int checkIntervalMs);
    // The clock request ages are measured on, read as BaseRestClient's watch
    // reads its own; an empty one is the steady clock.
    using ActivityClock = BaseRestClient::ActivityClock;
    void setActivityClock(ActivityClock clock);

    // A service reply at least this large is checked against its schemas and
    // parsed on the thread pool; its handler runs afterwards, on this thread,
    // and the reply checks take the parse made there.
    static constexpr int OffThreadReplyBytes = 256 * 1024;
    // What prepareOffThread found of a large reply's body: its size, the schema
    // checked and the outcome, the envelope's check, the parsed root object.
    static constexpr char PreparedSizeProperty[] = "wc_prepared_size";
    static constexpr char PreparedSchemaProperty[] = "wc_prepared_schema";
    static constexpr char PreparedSchemaValidProperty[] = "wc_prepared_schema_valid";
    static constexpr char PreparedEnvelopeValidProperty[] = "wc_prepared_envelope_valid";
    static constexpr char PreparedRootProperty[] = "wc_prepared_root";

    // The handler of a request type; a type without one is logged as not
    // supported and released.
    void registerReplyHandler(RequestType type, ReplyHandler handler);
    int outstandingRequestCount() const { return m_requestTypes.size(); }
    // Requests this client started: JSON GET and POST, and multipart uploads
    // (the statistics of the main window and the settings window).
    int jsonRequestCount() const { return m_jsonRequestCount; }

    // --- kxlib's web client (WebClientKxBridge.cpp) ---
    // Every request accepted here ends in one call of its reply function,
    // unless its is-cancelled test answers true by the time the reply comes:
    // a request that cannot be sent fails through the reply function at once.

    void setServerUrl(ServerType server, const std::string& url) override;
    void setApiKey(const std::string& apiKey) override;
    void postJsonRequest(ServerType server, const std::string& path, const kx::Json& data,
                         ReplyFunction replyFunction, const std::string& destinationPath,
                         const std::string& downloadUuid, IsCancelled isCancelled) override;
    void postJsonRequestToUrl(const std::string& url, const kx::Json& data, const Headers& headers,
                              ReplyFunction replyFunction, IsCancelled isCancelled) override;
    void jsonRequestToUrl(kx::web::WebClient::HttpMethod method, const std::string& url, const kx::Json& data,
                          const Headers& headers, ReplyFunction replyFunction,
                          IsCancelled isCancelled) override;
    void postMultipartRequest(ServerType server, const std::string& path, const kx::Json& data,
                              const std::string& contentType, const std::string& fileName,
                              const std::string& filePath, ReplyFunction replyFunction,
                              IsCancelled isCancelled) override;
    void postMultipartRequestToUrl(const std::string& url, const std::vector<MultipartFormData>& parts,
                                   const Headers& headers, ReplyFunction replyFunction,
                                   IsCancelled isCancelled) override;
    void getJsonUrl(const std::string& url, const Headers& headers, ReplyFunction replyFunction,
                    IsCancelled isCancelled) override;

    // A record whose callback hands the reply to the kxlib function, stored
    // for the reply; null for an empty function.
    UserData* configureKxWebClientCallback(QNetworkReply* reply, ReplyFunction replyFunction,
                                           IsCancelled isCancelled);
    bool handleKxWebClientKivoServerReply(QNetworkReply* reply, const QString& body);
    bool handleKxWebClientAnyServerReply(QNetworkReply* reply, const QString& body);

    // --- login, logout, user configuration and keys (WebClientLogin.cpp,
    // WebClientUserConfig.cpp, WebClientKeys.cpp) ---
    //
    // A login is one sequence on the client's thread: the login request, then
    // the key pair and, when the application asks for it on
    // loginSucceededInit, the user configuration. Each login() ends in exactly
    // one loginSucceeded or one loginFailed2, whatever fails and in whatever
    // order the steps end. A failed login leaves no API key, no session profile
    // and no queued log records of the attempt behind.

    // Sends the login request for the user; the outcome comes as a signal.
    void login(const QString& userName, const QString& password, int appVersion,
               const QVariantMap& extraFields = QVariantMap());
    bool isLoginInProgress() const
    {
        return m_loginStep == LoginStep::Requested || m_loginStep == LoginStep::Steps;
    }
    bool isKeyPairNeeded() const { return m_keyPairNeeded; }
    // Cleared by the application on loginSucceededInit when the stored key
    // pair is the server's; the login then fetches none.
    void setKeyPairNeeded(bool needed) { m_keyPairNeeded = needed; }
    // Set by the application on loginSucceededInit when it asks for the user
    // configuration; the login then ends only when that is stored.
    void setWaitingForUserConfig(bool waiting) { m_waitingForUserConfig = waiting; }
    bool isWaitingForUserConfig() const { return m_waitingForUserConfig; }
    int appVersion() const { return m_appVersion; }
    int latestVersion() const { return m_latestVersion; }
    QString currentVersionText() const { return m_currentVersionText; }
    // The last login named a version newer than the one that logged in.
    bool isUpdateAvailable() const { return m_latestVersion > m_appVersion; }

    // Where the session profile goes (kxlib's session); not owned, may be null.
    void setPlatform(kx::PlatformQt* platform) { m_platform = platform; }
    // The SIP server of a "sip_server_info" object into the SIP account, with
    // the own user and the SIP password.
    void parseSipServerInfo(const QVariantMap& info);
    // Compares the SIP account's server with the stored one and stores it;
    // on the client's thread, with a connection of that thread.
    void compareSipServerInfoAgainstDb(bool* fqdnChanged, bool* configChanged, QSqlDatabase db);
    // The same for a server record of the caller's: both flags for a new
    // server (or none stored), the configuration flag for another port or
    // transport; the stored row's id goes into `info`.
    static bool compareAndStoreSipServerInfo(SipServerInfo* info, bool* fqdnChanged, bool* configChanged,
                                             QSqlDatabase db);
    // Hands the user info to the API key header and to the session profile.
    void onUserInfoChanged();
    // Installs a saved user info (offline login).
    void setUserInfo(const UserInfo& info);
    // Turns the inactivity lock of the security settings off for this
    // session (the user info's copy; the server's setting is not changed).
    void disableInactivityLock();

    // The user configuration: own record, groups, roles, SIP server. Stored
    // in one transaction on the database thread; the callback learns whether
    // it was received and stored.
    void getUserConfig(bool loginSequence, bool emptyDatabase, Callback callback = Callback(),
                       QObject* callbackContext = nullptr);
    void getSecuritySettings(Callback callback = Callback(), QObject* callbackContext = nullptr);
    // The security settings of a server object, the user info's from then on;
    // false, with the settings in force kept, when a member is of the wrong type.
    bool parseSecuritySettings(const QVariantMap& settings);
    // The callback learns whether the service took the change (a refusal is
    // an error with the service's text).
    void updateEscalatedCallNotifyInfo(const EscalatedCallSettings& settings, Callback callback = Callback(),
                                       QObject* callbackContext = nullptr);
    // The time of the last own-avatar upload: the configuration call the
    // server's notice of it would start is answered without a request.
    void setOwnAvatarChangedAt(const QDateTime& at) { m_ownAvatarChangedAt = at; }
    // Fetches the own avatar again; the user configuration asks for it when
    // one is installed (the avatar cache).
    void setOwnAvatarRefresher(std::function<void(const QString& kivoId)> refresher)
    {
        m_ownAvatarRefresher = std::move(refresher);
    }
    // Whether the full contact download is still needed or runs: the groups
    // of a user configuration then wait for it. None installed: it is not.
    void setContactDownloadProbe(std::function<bool()> probe) { m_contactDownloadProbe = std::move(probe); }

    // The own key pair; in the login sequence it ends the login when good.
    void getKeyPair(bool loginSequence);
    void getGroupKeyPair(const QString& groupKivoId);
    // getGroupKeyPairFinished's code when a good pair could not be stored
    // (the other codes: 0 stored, -1 to -5, or the reply check's code).
    static constexpr int GroupKeyPairNotStored = -6;
    // The protection of group and multiparty private keys at rest.
    static QString defaultGroupKeyPassword();

public slots:
    void resetPassword(const QString& email);
    void getPublicKey(const QString& kivoId);
    void refreshAvatarForMyself();

public:
    // --- end of login, logout, user configuration and keys ---
    // --- files, attachments and avatars (WebClientFiles.cpp) ---
    // Each transfer returns its sequence number, the key of cancelAttachment,
    // or 0 when it was refused and nothing was sent.

    // Posts the file to the file server for the recipient; the end comes as
    // attachmentUploadFinished(saved name, attachmentId, code), the saved
    // name empty and the code not 0 on every failure. Refused when the
    // recipient is empty or the file cannot be opened.
    int uploadAttachment(const QString& path, const QString& mimeType, const QString& recipientKivoId,
                         int attachmentId);
    // Fetches the file server's file into `destination`, which it replaces
    // only when the whole file came (and, with checkMd5, with its MD5 in
    // attachmentDownloadFinished); a failed or cancelled download leaves
    // nothing. The callback gets the error value and {"filePath", "md5"}.
    // Refused, with the callback answered at once (JSON error RefusedCallCode),
    // for an empty file name or a destination that cannot be written.
    // `announcedBytes` (> 0) is the size the message announced: the reply is
    // cut past it, as past the program's own send limit without it.
    int downloadAttachment(const QString& fileName, const QString& destination, int attachmentId,
                           bool checkMd5, Callback callback = Callback(), QObject* context = nullptr,
                           qint64 announcedBytes = 0);
    // GET of an http(s) URL, or of a path on the web server, into
    // `destination` as downloadAttachment writes it; urlDownloaded or
    // urlDownloadFailed with the sequence number. Refused for a destination
    // that cannot be written. `kind` bounds the reply (a picture, a package).
    int downloadUrl(const QString& urlOrPath, const QString& destination,
                    ReplyLimits::Kind kind = ReplyLimits::Avatar, qint64 announcedBytes = 0);
    // The URL downloadUrl fetches for `urlOrPath`.
    QString urlForDownload(const QString& urlOrPath) const;
    // Whether downloadUrl would fetch `urlOrPath` from this session's own
    // web or file server (same scheme, host and port): the one test of
    // "the service's own origin".
    bool isOwnServerUrl(const QString& urlOrPath) const;
    // Where a file the server names is put in `folder`: its name made safe
    // for the file system, so it never leads out of the folder; empty when
    // nothing usable is left of the name.
    static QString downloadPath(const QString& folder, const QString& serverFileName);
    // Uploads the signed-in user's picture, or removes it with an empty
    // path; setAvatarFinished(error text) ends it. Returns 0.
    int setAvatar(const QString& path, const QString& mimeType);
    // When the last set_avatar reply came; invalid before the first.
    QDateTime lastAvatarChange() const { return m_ownAvatarChangedAt; }
    // Asks for the own user's contact information again after the avatar
    // was removed (the contact-information call is wired in here).
    void setOwnContactInfoRequester(std::function<void(const QString& kivoId)> requester)
    {
        m_ownContactInfoRequester = std::move(requester);
    }
    // Posts `data` as the part "json" (UTF-8) and the file at `filePath` as
    // the part "uploaded_file" called `fileName`, streamed from disk (no body
    // when `filePath` is empty), with the common headers and the upload
    // progress reported. Null, with the reason, when the file cannot be
    // opened: nothing is sent then. `uploadFile` gets the opened file, which
    // the multipart body owns.
    QNetworkReply* postMultipartUpload(const QString& url, const QString& path, const QVariantMap& data,
                                       const QString& contentType, const QString& fileName,
                                       const QString& filePath, RequestType type, QFile** uploadFile,
                                       QString* error);
    bool handlePutFileReply(QNetworkReply* reply, const QString& body);
    bool handleGetFileReply(QNetworkReply* reply, const QString& body);
    bool handleDownloadUrlReply(QNetworkReply* reply, const QString& body);
    bool handleSetAvatar(QNetworkReply* reply, const QString& body);

    // --- reports and the other service calls (WebClientReports.cpp) ---
    // The report, feedback and service-problem calls work before login: with
    // no credentials in the session they go out under the deployment's
    // incident account, which is never left in the session.

    // The JSON error of a call the client refused before sending.
    static constexpr int RefusedCallCode = 999;

    // Posts the incident report with the file (the support archive); its
    // upload progress as attachmentProgress with `reportId`, its end as
    // reportErrorFinished. False, with nothing sent, when the file cannot be opened.
    // `requestSequence`, when given, gets the request's number, which the end
    // signal names, so that a sender can tell its own report from others'.
    bool sendErrorReport(const QString& subject, const QString& message, const QString& path, int reportId,
                         int* requestSequence = nullptr);
    // Returns the request's number, which sendFeedbackFinished names.
    int sendFeedback(const QString& subject, const QString& message);
    // The archive-server account of that user (not the session's):
    // kivoStorConfigReceived or kivoStorConfigFailedToReceive.
    void getKivoStorConfig(const QString& userName, const QString& password);
    void setConversationMuted(const QString& conversationUuid, bool muted);
    // "status" carries the description only when there is one.
    void emrUploadStatus(const QString& uploadUuid, const QVariantMap& uploadedBy,
                         const QVariantMap& emrTarget, int code, const QString& description);
    bool handleReportErrorReply(QNetworkReply* reply, const QString& body);
    bool handleSendFeedbackReply(QNetworkReply* reply, const QString& body);
    bool handleSendServiceProblemReply(QNetworkReply* reply, const QString& body);
    bool handleGetKivoStorConfig(QNetworkReply* reply, const QString& body);
    bool handleCreateEncounterReply(QNetworkReply* reply, const QString& body);
    // --- multiparty chats, invitations, quick messages and on-call groups
    // (WebClientMultiparty.cpp, WebClientInvitations.cpp, WebClientOnCall.cpp) ---

    // The id given returns in createMultipartyChatFinished; the result is the
    // request's sequence number. The chat is reported only once both its rows
    // are stored, its private key kept under the group-key password.
    int createMultipartyChat(int id, const QSet<QString>& participants, const QString& name);
    // 0, sending nothing, for an empty chat id.
    int modifyMultipartyChat(int id, const QString& multipartyKivoId,
                             const QList<ModifyMultipartyOperation>& operations, const QString& newName);
    // The callback hears the outcome once the chat is stored (or could not
    // be), with an invalid value; a clinical record the chat carried that
    // could not be imported is KivoWebError::RecordImportFailedStatus, while
    // getMultipartyChatFinished, which speaks of the chat, says 0.
    void getMultipartyChat(const QString& multipartyKivoId, Callback callback, QObject* context);
    void deleteMultipartyChat(const QString& multipartyKivoId);
    // A get_multiparty "Data" (or its member of that name) stored on the
    // database thread; a record's callback is then answered with the chat as
    // a ContactEntity.
    void processGetMultipartyChatValidResponse(const QString& body, const QString& memberName,
                                               std::unique_ptr<UserData> record);

    int createInvitation(const KivoUser& invitee);
    // "accept", "deny", "remind", "cancel" or "clear"; a "clear" of a stored
    // invitation removes it locally first, then tells the server. Every call
    // ends in invitationActionFinished.
    void invitationAction(const QString& uuid, const QString& action);
    void getQuickMessages(Callback callback, QObject* context);
    // The callback gets the new message's uuid as text.
    void addQuickMessage(const QString& category, const QString& message, Callback callback,
                         QObject* context);
    // The callback, when given, learns whether the server deleted it.
    void deleteQuickMessage(const QString& uuid, Callback callback = nullptr, QObject* context = nullptr);

    enum OnCallGroupRequestReason { OnCallReasonView = 0, OnCallReasonChangeNotification = 1 };
    void getAllOnCallGroups(Callback callback, QObject* context);
    // The request is built on the thread pool; any reason other than the two
    // named sends none.
    void getOnCallGroup(const QString& kivoId, int reason, Callback callback, QObject* context);
    void getOnCallUpdates();
    // Every stored group asked for as if last updated at the epoch.
    void getOnCallUpdatesSince(int epoch);
    // Pool jobs of this client still running; the destructor waits for them.
    int runningOnCallJobs() const;
    struct OnCallJobs;
    // The work of an on-call reply job on the pool: true when stored on-call
    // data changed. It gets the reply check's error, which it replaces when
    // the reply could not be stored; the caller hears that error.
    using OnCallReplyWork =
        std::function<bool(KivoWebError* error, const QVariantMap& parsed, Database* database)>;

public slots:
    void getOnCallGroupSlot(const QString& kivoId);

Q_SIGNALS:
    // An invitation found the person already a contact: their information
    // should be fetched again (the reason is "create_invitation").
    void contactInfoWanted(QString kivoId, QString reason);

    // --- end of the multiparty, invitation, quick-message and on-call block ---

signals:
    void loginFailed(QString error, int networkErrorCode, int serviceErrorCode);
    void loginFailed2(QString error, int networkErrorCode, int serviceErrorCode, QVariantMap errorMap);
    void loginSucceeded();
    void loginSucceededInit();
    // In a login: once, just before loginSucceeded.
    void keyPairReceived(QString kivoId, QString publicKey, QString privateKey);
    void groupKeyPairReceived(QString kivoId, QString publicKey, QString privateKey);
    void getGroupKeyPairFinished(QString kivoId, QString publicKey, QString privateKey, int errorCode);
    // The session ends (logout() was called): what the user changed and has
    // not sent yet must be sent now, from the slot, to reach the service.
    void loggingOut();
    // A change of the user's that the logout waited for did not reach the
    // service (refused, or unanswered when the logout went): what the user is
    // told, since the session that could show it is ending.
    void userChangeLostAtLogout(QString text);
    void loggedOut();
    void passwordResetFinished(bool success, QString msg);
    void publicKeyReceived(QString userId, QString publicKey);
    void publicKeyFailedToReceive(QString userId, int extraStatus);
    void invitationCreated(int id, KivoUser kivoUser, QString connectionStatus, QString url);
    void invitationCreationFailed(int id, QString email, QString errorMsg);
    void invitationStatusChanged(QString uuid);
    // The outcome of invitationAction: errorText is empty when the server
    // took the action and its change was stored here.
    void invitationActionFinished(QString uuid, QString action, QString errorText);
    void kivoUserFound(KivoUser user, QString challengeQuestion, QString challengeAnswer);
    void kivoUserNotFound(QString emailOrPhone, QString errorMsg);
    void kivoStorConfigReceived(QString userName, QString password, QString kivoId);
    void kivoStorConfigFailedToReceive(QString error);
    void setPresenceStatusFinished(QString errorMsg);
    // `requestSequence`: the number sendFeedback returned.
    void sendFeedbackFinished(QString errorMsg, int requestSequence);
    void sendServiceProblemFinished(QString errorMsg);
    // `requestSequence`: the number sendErrorReport gave its caller.
    void reportErrorFinished(QString incidentNumber, int requestSequence);
    void setAvatarFinished(QString errorMsg);
    void updateGroupMembershipFinished(QString kivoId, int operation, int errorCode);
    void sipConfigChanged(bool fqdnChanged, bool portOrTransportChanged);
    void urlDownloaded(int sequenceNumber);
    void urlDownloadFailed(int sequenceNumber);
    void sslError(QString errorString);
    // A proxy asks for credentials: a receiver connected directly fills the
    // authenticator; left untouched, the request fails.
    void proxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);
    void attachmentUploadFinished(QString savedFileName, int id, int errorCode);
    void attachmentDownloadStarted(int id);
    void attachmentDownloadFinished(int id, bool error, bool isPermanentError, QString errorMessage,
                                    QString md5);
    void attachmentProgress(qlonglong bytesTransferred, qlonglong bytesTotal, int id);
    void downloadUrlFinished(int id, bool error, QString errorMessage);
    void downloadUrlProgress(qlonglong bytesTransferred, qlonglong bytesTotal, int id);
    void fileDownloadProgress(QString downloadUuid, qlonglong bytesReceived, qlonglong bytesTotal);
    void createMultipartyChatFinished(int id, QString multipartyKivoId, QString errorMsg);
    void getMultipartyChatFinished(QString kivoId, int errorCode, QString errorMsg);
    // A fetched chat was stored: whether the clinical record it carries, if
    // any, was imported too (anything but Imported for
    // RecordImportFailedStatus). Follows getMultipartyChatFinished of the
    // same fetch.
    void clinicalRecordImportFinished(QString kivoId, RecordImport result);
    void modifyMultipartyChatFinished(int id, QString kivoId, QString errorMsg);
    void noContactParticipantsRemovedFromMultipartyChat(QString kivoId, QStringList removedUsers);
    void userGroupMembershipChanged(QString kivoId);
    void usersAdded(QList<KivoUser> users);
    void searchContactsFinished(QString filter, QList<KivoUser> users);
    void usersChanged(QList<KivoUser> users, int changeReason);
    void usersRemoved(QList<QString> kivoIds);
    void groupAdded(QString kivoId);
    void groupChanged(QString kivoId);
    void groupRemoved(QString kivoId);
    void gotUserConfig(QString kivoId);
    void userRolesChanged(QStringList currentRolesIds);
    void gotContactInfo(QString kivoId, QString email, QString mobile, KivoUser user, int errorCode);
    void securitySettingsChanged();
    void gotAllContacts(QString kivoId, bool error);
    void gotGroupContacts(QString groupKivoId);
    void userNameChanged();
    void newAppVersionAvailable(QString versionName, QString downloadUrl);
    void gotQuickMessages();
    void onCallGroupsChanged();
    void getGroupInfoFinished(QString kivoId, int errorCode);
    void pagedContactsProgress(int currentPage, int totalPages, QString groupKivoId);
    void createEncounterFinished(int encounterId, QString response, int serviceErrorCode);

    // --- contacts, groups and presence ---
    // (WebClientPagedContacts.cpp, WebClientGroupContacts.cpp,
    // WebClientContactInfo.cpp, WebClientPresence.cpp; the database jobs in
    // files named after their classes)
public:
    struct GetContactInfoRequest
    {
        QString kivoId;
        QString email;
        QString mobile;
        QString reason;
    };

    enum GroupMembershipOperation { JoinGroup = 0, LeaveGroup = 1 };

    // The bookkeeping of one full contact download (PagedContactsDownload).
    using GetPagedContactsContext = PagedContactsDownload::Context;

    // The bookkeeping of one download of a group's members, handed from page
    // to page: always owned by exactly one of the request waiting for its
    // reply, the database job storing a page, or the queued request of the
    // next page.
    struct GroupContactsPagedContext
    {
        bool membersRead = false; // the stored members were read before the first stored page
        int pages = 1;            // pages the download asked for
        QSet<QString> newMemberIds;
        QSet<QString> memberIds;
        QSet<QString> receivedIds;
        QList<KivoUser> members;
    };

    static constexpr int ContactsPageSize = 200;
    static constexpr int SearchPageSize = 50;
    // The most pages one download of all contacts or of a group's members
    // asks for (a million users in pages of 200); a server that has not
    // ended by then is not followed further. Tests set a smaller limit.
    static constexpr int MaxPagesPerDownload = 5000;
    void setPageLimit(int pages);

    // The signed-in user's kivo id: the credentials' once the login set it,
    // else the one the user store keeps for the process.
    QString signedInKivoId() const;

    int nextPageForGetPagedContacts() const;
    // Any thread.
    void saveNextPageForGetPagedContacts(int page);
    void setNeedToGetAllContacts(bool need);
    // Both readable from any thread.
    bool needToGetAllContacts() const { return m_pagedContacts.needsAll(); }
    bool isGetPagedContactsInProcess() const { return m_pagedContacts.isRunning(); }

    // Users built from reply objects (any thread); objects without a kivo id are
    // skipped. A user with a member of the wrong type (RecordFields), which
    // would be stored as empty, is left out too and its stored row kept; its
    // kivo id goes into `kept`, so that a sweep counts it as received.
    static QList<KivoUser> parseUsers(const QVariantList& list, const QString& reason,
                                      QSet<QString>* kept = nullptr);
    // Stores the users and replaces their memberships with the reply's, keeping
    // stored favourites and keys; no transaction of its own, so the caller's
    // rolls back what ran when it returns false (a statement failed).
    static bool bulkSaveUsers(const QList<KivoUser>& users, QSqlDatabase db);
    // One user and its memberships, as bulkSaveUsers stores them; `user` gets
    // the record (with its group ids), `changed`, when given, whether the
    // reply listed a membership. An empty map stores nothing and succeeds.
    static bool saveUser(const QVariantMap& map, const QString& reason, KivoUser* user, bool* changed,
                         QSqlDatabase db);

    void getContactInfo(const GetContactInfoRequest& request, Callback callback, QObject* callbackParent);
    // The callback gets the stored entity (a ContactEntity in the variant),
    // or an error; it is called exactly once.
    void getContactEntityInfo(const QString& kivoId, const QString& mobile, const QString& email,
                              Callback callback, QObject* callbackParent);
    void getGroupInfo(const QString& kivoId, Callback callback, QObject* callbackParent);
    // The server no longer lists the group: it is forgotten (or kept as
    // deleted while conversations name it), then groupRemoved.
    void handleGroupRemoved(const QString& kivoId, const QString& reason);

    void updateGroupMembership(const QString& kivoId, GroupMembershipOperation operation);
    void findKivoUser(const QString& email, const QString& mobile);
    void setPresenceStatus(KivoUser::PresenceStatus status, const QString& message,
                           const QString& forwardingKivoId, bool userInitiated);
    // kxlib's presence changes, from any thread; applied on the GUI thread.
    void onPresenceChanged(const kx::Presence& presence) override;

    // Where a changed avatar URL is reported (on the GUI thread), so the
    // avatar cache drops and loads it again.
    void setAvatarRefresher(std::function<void(const QString& kivoId)> refresher)
    {
        m_avatarRefresher = std::move(refresher);
    }
    // Where a full contact refresh deletes every avatar (the avatar cache);
    // deleteAllAvatars does nothing while none is installed.
    void setAvatarsDeleter(std::function<void()> deleter) { m_avatarsDeleter = std::move(deleter); }
    void deleteAllAvatars()
    {
        if (m_avatarsDeleter)
            m_avatarsDeleter();
    }

public slots:
    void continueGetPagedContacts(bool forceRestart = false, bool emitSignals = false);
    QNetworkReply* getPagedContacts(int page, int count);
    QNetworkReply* searchContacts(const QString& displayName);
    void getGroupContacts(const QString& kivoId);
    // `context` is the download's state after the first page (owned by the
    // call from then on), null for the first page.
    void getGroupContactsPaged(const QString& kivoId, int page, int count, void* context = nullptr);
    void getContactInfo(const QString& kivoId, const QString& email = QString(),
                        const QString& mobile = QString(), const QString& whyUserIsDeletedReason = QString());

private:
    friend class ProcessGetPagedContactsDatabaseFunctor;
    friend class ProcessGetGroupContactsPagedDatabaseFunctor;

    void registerContactReplyHandlers();
    bool handleGetPagedContactsReply(QNetworkReply* reply, const QString& body);
    bool handleSearchContactsReply(QNetworkReply* reply, const QString& body);
    bool handleGetGroupContactsPagedReply(QNetworkReply* reply, const QString& body);
    bool handleUpdateGroupMembership(QNetworkReply* reply, const QString& body);
    bool handleFindKivoUserReply(QNetworkReply* reply, const QString& body);
    bool handleSetPresenceStatus(QNetworkReply* reply, const QString& body);
    bool handleGetContactInfoReply(QNetworkReply* reply, const QString& body);
    bool handleGetContactEntityInfoReply(QNetworkReply* reply, const QString& body);
    bool handleGetGroupInfoReply(QNetworkReply* reply, const QString& body);
    // False when the reply holds no user to store; the record is then
    // returned to the caller through `declined`.
    bool processGetContactInfoValidResponse(const QString& body, std::unique_ptr<UserData> userData,
                                            std::unique_ptr<UserData>* declined);
    bool processGetGroupInfoValidResponse(const QString& kivoId, const QString& body, const QString& subKey,
                                          std::unique_ptr<UserData> userData,
                                          std::unique_ptr<UserData>* declined);
    // The next download of all contacts; the state goes to the database thread.
    void startPagedContactsDownload(int page, bool emitSignals);
    // Called on the GUI thread when the database thread ended the download `generation`.
    void onPagedContactsDownloadEnded(int generation, bool failed, bool restart);
    // Ends the running download as failed once the pages queued before were stored.
    void endPagedContactsDownloadAsFailed(int generation, bool restart);
    // Whether a reply's page lets a download go on: it is at least the page
    // asked for, and when more pages follow, the download has not yet asked
    // for as many pages as the limit allows.
    bool pageAdvances(int requestedPage, int currentPage, int totalPages, int pagesSoFar,
                      const QString& what) const;
    QString nextPageSettingsKey() const;
    static QString nextPageSettingsKey(const QString& device, const QString& account);
    static void storeNextPage(const QString& settingsKey, int page);
    // Runs `function` with the client on the GUI thread, unless the client is gone by then.
    static void postToClient(const QPointer<WebClient>& client, std::function<void(WebClient*)> function);

    PagedContactsDownload m_pagedContacts{this};
    int m_pageLimit = MaxPagesPerDownload;
    // The group downloads' states while their page requests are on the wire.
    std::map<QNetworkReply*, std::unique_ptr<GroupContactsPagedContext>> m_groupPagingStates;
    std::function<void(const QString&)> m_avatarRefresher;
    std::function<void()> m_avatarsDeleter;
    // --- end of contacts, groups and presence ---

public slots:
    void onSslErrors(QNetworkReply* reply, const QList<QSslError>& errors);

    // --- reports and the other service calls (WebClientReports.cpp) ---
    // An error, or with isError false its recovery; sendServiceProblemFinished ends it.
    void sendServiceProblem(const QString& subject, const QString& message, bool isError = true);
    // Posts a new FHIR encounter; `encounterId` is the caller's number for it,
    // handed back in createEncounterFinished. The callback gets the error
    // value and the reply text.
    void createEncounter(int encounterId, const QString& json, Callback callback = Callback(),
                         QObject* callbackParent = nullptr);
    void updateEncounter(const QString& encounterId, const QString& json, Callback callback = Callback(),
                         QObject* callbackParent = nullptr);

private slots:
    void onReplyFinished(QNetworkReply* reply);
    // The part of onReplyFinished after the body is read: checks, handler, release.
    void dispatchReply(QNetworkReply* reply, const QString& body, int httpStatus, unsigned requestId);
    // Checks and parses a large body on the thread pool, then dispatches it here.
    void prepareOffThread(QNetworkReply* reply, RequestType type, const QString& body, int httpStatus,
                          unsigned requestId);
    void onReadyRead();
    void onReplyMetaDataChanged();
    void onDownloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    // Tells the listeners of the record's kind how far it got.
    void reportDownloadProgress(UserData* record, qlonglong bytesReceived, qlonglong bytesTotal);
    void onUploadProgress(qlonglong bytesSent, qlonglong bytesTotal);
    void onReplyDownloadOrUploadProgress(qlonglong done, qlonglong total);
    void onReplyError(QNetworkReply::NetworkError code);

private:
    // Aborts a request the time-out watch gave up, out of this client's sight.
    void expireReply(QNetworkReply* reply);
    bool handleLogoutReply(QNetworkReply* reply, const QString& body);
    // Installs this client as kxlib's default when there is none, with the
    // handlers of kxlib's requests.
    void setUpKxWebClient();
    void recordApplicationDownloadUrl(const QString& url);
    UserData* userDataOf(QNetworkReply* reply) const;
    // Runs the record's callback on the client's thread, then deletes the record.
    void deliverCallback(std::unique_ptr<UserData> record, const KivoWebError& error, const QVariant& value);
    void abandonOutstandingRequests();

    QSqlDatabase m_database;
    SwitchableNetworkAccessManager* m_accessManager;
    QHash<QNetworkReply*, QByteArray*> m_bodyBuffers;
    QHash<QNetworkReply*, RequestType> m_requestTypes;
    int m_jsonRequestCount = 0;
    mutable std::mutex m_userDataMutex; // guards m_userData and nothing else
    QHash<QNetworkReply*, UserData*> m_userData;
    QHash<int, ReplyHandler> m_replyHandlers;
    RequestTimeoutWatch* m_timeoutWatch;
    UserInfo m_userInfo;
    QString m_webServerUrl;
    // The server choice's word on a server the deployment lacks, told for
    // every request that found no server to go to.
    QString m_missingServer;
    QString m_apiKey;
    bool m_webServerAddressSet = false;
    bool m_networkDisabled = false;
    bool m_ignoreSslErrors = false;
    bool m_proxyConfigured = false;
    QByteArray m_lastSslErrorCertificate;
    QString m_lastSslErrorString;
    QString m_applicationDownloadUrl;
    bool m_logoutInProgress = false;
    // A change the user asked of the service (her presence, the escalated
    // call): a logout waits for its answer before it goes.
    void holdLogoutFor(QNetworkReply* reply);
    void postLogoutRequest();
    // Tells userChangeLostAtLogout of a change of that request type, while a
    // logout is under way.
    void tellLostAtLogout(int requestType, const QString& why);
    QSet<QNetworkReply*> m_changesBeforeLogout;
    QTimer* m_logoutHold = nullptr;

    // --- login, user configuration and keys ---
    struct UserConfigOutcome;
    friend class ProcessGetUserConfigDatabaseFunctor;
    enum class LoginStep { Idle, Requested, Steps, LoggedIn };
    void registerLoginHandlers();
    bool handleLoginReply(QNetworkReply* reply, const QString& body);
    bool handleGetUserConfigReply(QNetworkReply* reply, const QString& body);
    bool handleGetSecuritySettingsReply(QNetworkReply* reply, const QString& body);
    bool handleResetPasswordReply(QNetworkReply* reply, const QString& body);
    bool handleUpdateEscalatedCallNotifyInfoReply(QNetworkReply* reply, const QString& body);
    bool handleGetKeyPairReply(QNetworkReply* reply, const QString& body);
    bool handleGetPublicKeyReply(QNetworkReply* reply, const QString& body);
    bool handleGetGroupKeyPairReply(QNetworkReply* reply, const QString& body);
    // Whether the reply belongs to the login attempt still running.
    bool isCurrentLoginReply(QNetworkReply* reply) const;
    void onUserConfigStored(QNetworkReply* reply, const UserConfigOutcome& outcome);
    // Posts the job that stores a configuration reply; the reply stays with
    // its record until the job's outcome answers the callback.
    void storeUserConfig(QNetworkReply* reply, const QString& body);
    // Answers a configuration the login held back, when the login ends without it.
    void dropHeldLoginConfig(const QString& why);
    void storeGroupKeyPair(const QString& groupId, const QString& privateKey, const QString& publicKey,
                           const QString& password);
    // Ends the running login attempt with loginSucceeded once nothing is awaited.
    void completeLoginWhenReady();
    // Unless an address was set, the server chosen for the user name, and
    // what is missing when the deployment has none of that kind.
    void chooseServerFor(const QString& userName);
    // A request that found no server to go to, told as the server choice
    // tells it (setupReply marks such a reply); empty for every other reply.
    static QString missingServerOf(QNetworkReply* reply);
    static constexpr char MissingServerProperty[] = "wc_missing_server";
    // Ends the running login attempt with loginFailed2 and takes back what it installed.
    void failLogin(const QString& error, int networkErrorCode, int serviceErrorCode,
                   const QVariantMap& errorMap = QVariantMap());

    LoginStep m_loginStep = LoginStep::Idle;
    int m_loginAttempt = 0;
    // The attempt still running (0: none), for the database thread: the
    // configuration of an attempt that has ended is not committed.
    std::shared_ptr<std::atomic<int>> m_liveLoginAttempt = std::make_shared<std::atomic<int>>(0);
    bool m_keyPairNeeded = false;
    // The accepted key pair of the running login, announced with its success
    // only: a login that fails afterwards leaves no key behind.
    QStringList m_loginKeyPair;
    bool m_waitingForUserConfig = false;
    bool m_profileInstalled = false;
    // A configuration of the running login that came before its key pair:
    // stored only once the pair is accepted, so that a refused pair leaves
    // the database as it was.
    QPointer<QNetworkReply> m_heldLoginConfigReply;
    QString m_heldLoginConfigBody;
    int m_appVersion = 0;
    int m_latestVersion = 0;
    QString m_currentVersionText;
    kx::PlatformQt* m_platform = nullptr;
    QDateTime m_ownAvatarChangedAt;
    std::function<void(const QString&)> m_ownAvatarRefresher;
    std::function<bool()> m_contactDownloadProbe;
    // --- files, attachments, avatars and reports ---
    void registerFileAndReportHandlers();
    // The session's credentials, or the incident account in their place
    // while there are none; false when the session's were used.
    bool installFallbackCredentials();
    void removeFallbackCredentials();
    // Builds and sends one request (`send` gets the request data with the
    // credentials) under the session's credentials, or under the incident
    // account while nobody is signed in, which is taken out again at once.
    void sendUnderReportCredentials(const std::function<void(QVariantMap data)>& send);
    std::function<void(const QString&)> m_ownContactInfoRequester;
    UserCredentials m_credentialsBeforeFallback;
    QString m_ownEmailBeforeFallback;
    // --- multiparty, invitation, quick-message and on-call handlers ---
    void registerMultipartyInvitationAndOnCallHandlers();
    // At logout (`wait` false): ends the on-call session (jobs not yet at
    // their work skip it, replies of the session are dropped) and forgets the
    // cached on-call list. When the client goes (`wait` true): no job starts
    // any more, and the running ones are waited for, since they use its
    // replies and the session's database.
    void stopOnCallJobs(bool wait);
    bool handleCreateMultipartyChat(QNetworkReply* reply, const QString& body);
    bool handleModifyMultipartyChat(QNetworkReply* reply, const QString& body);
    bool handleGetMultipartyChat(QNetworkReply* reply, const QString& body);
    void storeFetchedMultiparty(const QVariantMap& data, std::unique_ptr<UserData> getRecord,
                                std::unique_ptr<UserData> entityRecord);
    bool handleCreateInvitationReply(QNetworkReply* reply, const QString& body);
    bool handleInvitationActionReply(QNetworkReply* reply, const QString& body);
    bool handleGetQuickMessagesReply(QNetworkReply* reply, const QString& body);
    bool handleAddQuickMessagesReply(QNetworkReply* reply, const QString& body);
    bool handleDeleteQuickMessagesReply(QNetworkReply* reply, const QString& body);
    bool handleGetAllOnCallGroupsReply(QNetworkReply* reply, const QString& body);
    bool handleGetOnCallGroupReply(QNetworkReply* reply, const QString& body);
    bool handleGetOnCallUpdatesReply(QNetworkReply* reply, const QString& body);
    void startOnCallUpdates(bool useEpoch, quint32 epoch);
    void startOnCallReplyJob(QNetworkReply* reply, const QString& body, const OnCallReplyWork& work);
    std::shared_ptr<OnCallJobs> m_onCallJobs;
};
