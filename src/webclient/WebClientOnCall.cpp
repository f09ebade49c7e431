// On-call groups from the web server. Building the requests that need the
// stored list and handling every reply run on the thread pool, each job on a
// database connection of its own; only the network calls are made on the GUI
// thread.
//
// A job never reads the client's state: what it needs (the credentials, the
// reply's record) is taken on the GUI thread and handed over by value. The
// client waits for its running jobs when it is destroyed, so the reply and the
// database a job uses stay there until it ends.
#include "webclient/WebClient.h"

#include "webclient/WebClientAnswers.h"
#include "dao/OnCallGroupsDao.h"
#include "db/Database.h"
#include "qslog/QsLog.h"
#include "util/ThreadPool.h"
#include "util/UiThread.h"
#include "json/JsonSchemaValidator.h"
#include "json/JsonUtil.h"

#include <QNetworkReply>
#include <QPointer>

#include <condition_variable>
#include <mutex>

struct WebClient::OnCallJobs
{
    // False once the client is going: the job must not start. `session` gets
    // the session the job belongs to.
    bool begin(int* jobSession)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (cancelled)
            return false;
        ++running;
        *jobSession = session;
        return true;
    }
    void end()
    {
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        ended.notify_all();
    }
    // True once the client is going or the job's session has ended: its
    // replies and results belong to a user who is no longer signed in.
    bool isCancelled(int jobSession)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return cancelled || jobSession != session;
    }
    int currentSession()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return session;
    }
    void endSession()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++session;
    }

    mutable std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
    int session = 0;
    bool cancelled = false;
};

namespace {

const char kivoIdProperty[] = "kivoId";
// The on-call session a request was sent in.
const char sessionProperty[] = "onCallSession";

// Ends the job's turn whatever path it leaves by.
class JobTurn
{
public:
    explicit JobTurn(std::shared_ptr<WebClient::OnCallJobs> jobs) : m_jobs(std::move(jobs)) {}
    ~JobTurn() { m_jobs->end(); }
    JobTurn(const JobTurn&) = delete;
    JobTurn& operator=(const JobTurn&) = delete;

private:
    std::shared_ptr<WebClient::OnCallJobs> m_jobs;
};

Database::OwnedConnection connectionFor(Database* database, const char* name)
{
    if (!database) {
        QLOG_ERROR() << name << "has no database to work on";
        return Database::OwnedConnection();
    }
    Database::OwnedConnection connection = database->clone2(QLatin1String(name), QString());
    if (!connection || !connection->isOpen()) {
        QLOG_ERROR() << name << "cannot open its database connection";
        return Database::OwnedConnection();
    }
    return connection;
}

std::unique_ptr<WebClient::UserData> callbackRecord(WebClient::Callback callback, QObject* context)
{
    if (!callback)
        return nullptr;
    auto record = std::make_unique<WebClient::UserData>();
    record->callback = std::move(callback);
    record->callbackContext = context;
    record->hasCallbackContext = context != nullptr;
    return record;
}

QVariant messageOf(const QVariantMap& parsed)
{
    return parsed.value(QStringLiteral("Message"));
}

KivoWebError localStoreFailed()
{
    KivoWebError error(KivoWebError::LocalStoreFailedStatus);
    error.message = QStringLiteral("The on-call groups could not be stored");
    return error;
}

} // namespace

// The reply handlers of multiparty chats, invitations, quick messages and
// on-call groups, and the bookkeeping of the on-call jobs.
void WebClient::registerMultipartyInvitationAndOnCallHandlers()
{
    m_onCallJobs = std::make_shared<OnCallJobs>();
    const auto handler = [this](bool (WebClient::*method)(QNetworkReply*, const QString&)) {
        return [this, method](QNetworkReply* reply, const QString& body) {
            return (this->*method)(reply, body);
        };
    };
    registerReplyHandler(CreateMultiparty, handler(&WebClient::handleCreateMultipartyChat));
    registerReplyHandler(ModifyMultiparty, handler(&WebClient::handleModifyMultipartyChat));
    registerReplyHandler(GetMultiparty, handler(&WebClient::handleGetMultipartyChat));
    registerReplyHandler(CreateInvitation, handler(&WebClient::handleCreateInvitationReply));
    registerReplyHandler(InvitationAction, handler(&WebClient::handleInvitationActionReply));
    registerReplyHandler(GetQuickMessages, handler(&WebClient::handleGetQuickMessagesReply));
    registerReplyHandler(AddQuickMessages, handler(&WebClient::handleAddQuickMessagesReply));
    registerReplyHandler(DeleteQuickMessages, handler(&WebClient::handleDeleteQuickMessagesReply));
    registerReplyHandler(GetAllOnCallGroups, handler(&WebClient::handleGetAllOnCallGroupsReply));
    registerReplyHandler(GetOnCallGroup, handler(&WebClient::handleGetOnCallGroupReply));
    registerReplyHandler(GetOnCallUpdates, handler(&WebClient::handleGetOnCallUpdatesReply));
}

int WebClient::runningOnCallJobs() const
{
    std::lock_guard<std::mutex> lock(m_onCallJobs->mutex);
    return m_onCallJobs->running;
}

void WebClient::stopOnCallJobs(bool wait)
{
    if (!wait) {
        // At logout: jobs of this session that have not begun their work skip
        // it, replies still to come are dropped, and the next session starts
        // from its own list. A job already writing keeps its result out of
        // the cache (OnCallGroupsDao).
        m_onCallJobs->endSession();
        OnCallGroupsDao::clearCache();
        return;
    }
    std::unique_lock<std::mutex> lock(m_onCallJobs->mutex);
    m_onCallJobs->cancelled = true;
    m_onCallJobs->ended.wait(lock, [this] { return m_onCallJobs->running == 0; });
}

// --- requests ---

void WebClient::getAllOnCallGroups(Callback callback, QObject* context)
{
    QNetworkReply* reply =
        postJsonRequest(WebServer, QStringLiteral("/services/get_all_oncall_groups"),
                        JsonUtil::formatMessage(QVariant(defaultRequestData()), false), GetAllOnCallGroups);
    reply->setProperty(sessionProperty, m_onCallJobs->currentSession());
    setCallback(reply, std::move(callback), context);
}

void WebClient::getOnCallGroupSlot(const QString& kivoId)
{
    getOnCallGroup(kivoId, OnCallReasonView, Callback(), nullptr);
}

void WebClient::getOnCallGroup(const QString& kivoId, int reason, Callback callback, QObject* context)
{
    auto answer = std::make_shared<AnswerOnce>(callbackRecord(std::move(callback), context));
    const std::shared_ptr<OnCallJobs> jobs = m_onCallJobs;
    int session = 0;
    if (!jobs->begin(&session))
        return;
    const QPointer<WebClient> self(this);
    QVariantMap data = defaultRequestData();
    Database* database = Database::instance();
    ThreadPool::staticStart([jobs, session, self, answer, data, database, kivoId, reason]() mutable {
        JobTurn turn(jobs);
        if (jobs->isCancelled(session))
            return;
        data.insert(QStringLiteral("group_kivo_id"), kivoId);
        quint64 lastUpdated = 0;
        if (Database::OwnedConnection db = connectionFor(database, "WebClient::getOnCallGroup"))
            lastUpdated = OnCallGroupsDao::lastUpdated(kivoId, *db);
        data.insert(QStringLiteral("last_updated_epoch"), lastUpdated);
        if (reason == OnCallReasonView)
            data.insert(QStringLiteral("reason"), QStringLiteral("view-oncall"));
        else if (reason == OnCallReasonChangeNotification)
            data.insert(QStringLiteral("reason"), QStringLiteral("change-notification"));
        const QString body = JsonUtil::formatMessage(QVariant(data), false);
        GuiThread::staticPost([self, answer, body, kivoId, session] {
            if (!self)
                return;
            QNetworkReply* reply = self->postJsonRequest(
                WebServer, QStringLiteral("/services/get_oncall_group"), body, GetOnCallGroup);
            reply->setProperty(kivoIdProperty, kivoId);
            reply->setProperty(sessionProperty, session);
            if (std::unique_ptr<UserData> record = answer->take())
                self->setUserData(reply, record.release());
        });
    });
}

void WebClient::getOnCallUpdates()
{
    startOnCallUpdates(false, 0);
}

void WebClient::getOnCallUpdatesSince(int epoch)
{
    startOnCallUpdates(true, quint32(epoch));
}

void WebClient::startOnCallUpdates(bool useEpoch, quint32 epoch)
{
    const std::shared_ptr<OnCallJobs> jobs = m_onCallJobs;
    int session = 0;
    if (!jobs->begin(&session))
        return;
    const QPointer<WebClient> self(this);
    QVariantMap data = defaultRequestData();
    Database* database = Database::instance();
    ThreadPool::staticStart([jobs, session, self, data, database, useEpoch, epoch]() mutable {
        JobTurn turn(jobs);
        if (jobs->isCancelled(session))
            return;
        QVariantList groups;
        if (Database::OwnedConnection db = connectionFor(database, "WebClient::getOnCallUpdates")) {
            for (const OnCallGroup& group : OnCallGroupsDao::selectAll(*db))
                groups << QVariantMap{{QStringLiteral("kivo_id"), group.kivoId},
                                      {QStringLiteral("last_updated_epoch"),
                                       useEpoch ? quint64(epoch) : group.lastUpdatedEpoch}};
        }
        data.insert(QStringLiteral("reason"), QStringLiteral("view-oncall"));
        data.insert(QStringLiteral("oncall_groups"), groups);
        const QString body = JsonUtil::formatMessage(QVariant(data), false);
        GuiThread::staticPost([self, body, session] {
            if (self)
                self->postJsonRequest(WebServer, QStringLiteral("/services/get_oncall_updates"), body,
                                      GetOnCallUpdates)
                    ->setProperty(sessionProperty, session);
        });
    });
}

// --- replies ---

void WebClient::startOnCallReplyJob(QNetworkReply* reply, const QString& body, const OnCallReplyWork& work)
{
    auto answer = std::make_shared<AnswerOnce>(takeUserData(reply));
    const std::shared_ptr<OnCallJobs> jobs = m_onCallJobs;
    int session = 0;
    if (!jobs->begin(&session)) {
        reply->deleteLater();
        return;
    }
    // A reply of a session that has ended is not stored: the user it was for
    // is gone, and the database may be the next user's.
    if (reply->property(sessionProperty).toInt() != session) {
        jobs->end();
        QLOG_WARN() << "Dropped an on-call reply of a session that has ended";
        reply->deleteLater();
        return;
    }
    Database* database = Database::instance();
    const QPointer<WebClient> self(this);
    const QPointer<QNetworkReply> release(reply);
    // The reply stays until the job ends: the client's destructor waits for it.
    ThreadPool::staticStart([jobs, session, self, answer, reply, release, body, work, database] {
        JobTurn turn(jobs);
        if (!jobs->isCancelled(session)) {
            KivoWebError error;
            QVariantMap parsed;
            isNetworkOrJsonError(reply, body, &error, &parsed, JsonSchemaValidator::EmptyMessageSchema);
            // Through the poster, so listeners hear it on the GUI thread before
            // the callback, and never once the client is gone.
            if (work(&error, parsed, database) && !jobs->isCancelled(session))
                GuiThread::staticPost([self] {
                    if (self)
                        emit self->onCallGroupsChanged();
                });
            answer->answer(error, QVariant());
        }
        // Released on its own thread like every other, unless it went with its client.
        GuiThread::staticPost([release] {
            if (release)
                release->deleteLater();
        });
    });
}

bool WebClient::handleGetAllOnCallGroupsReply(QNetworkReply* reply, const QString& body)
{
    startOnCallReplyJob(reply, body, [body](KivoWebError* error, const QVariantMap& parsed, Database* database) {
        if (error->isError()) {
            QLOG_ERROR() << error->toString();
            return false;
        }
        const QVariantMap message = messageOf(parsed).toMap();
        if (message.isEmpty())
            return false;
        Database::OwnedConnection db = connectionFor(database, "WebClient::operator()");
        // The list and the rows of its groups, all or nothing.
        if (!db || !OnCallGroupsDao::saveWithGroupRows(message.value(QStringLiteral("Data")).toList(), *db)) {
            *error = localStoreFailed();
            return false;
        }
        QLOG_SUPPO() << "get_all_oncall_groups json size: " << body.size() / 1024.0 << " KB";
        return true;
    });
    return false;
}

bool WebClient::handleGetOnCallGroupReply(QNetworkReply* reply, const QString& body)
{
    const QString kivoId = reply->property(kivoIdProperty).toString();
    startOnCallReplyJob(
        reply, body, [kivoId](KivoWebError* failure, const QVariantMap& parsed, Database* database) {
            const KivoWebError error = *failure;
            Database::OwnedConnection db = connectionFor(database, "WebClient::handleGetOnCallGroupReply");
            // A reply the store could not take fails the call, whatever the server said.
            bool storeFailed = false;
            bool changed = false;
            if (error.isError()) {
                switch (error.jsonError) {
                case 103:
                case 104:
                    if (kivoId.isEmpty())
                        return false;
                    storeFailed = !db;
                    changed = db && OnCallGroupsDao::deleteWithId(kivoId, *db, &storeFailed);
                    break;
                case 110:
                    QLOG_SUPPO() << "No update since last updated epoch for oncall group:" << kivoId;
                    return false;
                default:
                    QLOG_ERROR() << "Cannot get on call group from the server:" << error.toString();
                    return false;
                }
            } else {
                const QVariantMap message = messageOf(parsed).toMap();
                if (message.isEmpty())
                    return false;
                storeFailed = !db;
                changed = db && OnCallGroupsDao::saveSingleGroup(message.value(QStringLiteral("Data")).toMap(), *db,
                                                                 &storeFailed);
            }
            if (storeFailed)
                *failure = localStoreFailed();
            return changed;
        });
    return false;
}

bool WebClient::handleGetOnCallUpdatesReply(QNetworkReply* reply, const QString& body)
{
    startOnCallReplyJob(
        reply, body, [body](KivoWebError* failure, const QVariantMap& parsed, Database* database) {
            const KivoWebError& error = *failure;
            if (error.isError()) {
                QLOG_ERROR() << "Cannot get on call group updates from the server:" << error.toString();
                return false;
            }
            QLOG_SUPPO() << "get_oncall_updates json size: " << body.size() / 1024.0 << " KB";
            const QVariantMap message = messageOf(parsed).toMap();
            if (message.isEmpty())
                return false;
            Database::OwnedConnection db = connectionFor(database, "WebClient::handleGetOnCallUpdatesReply");
            bool storeFailed = !db;
            if (db && OnCallGroupsDao::bulkUpdate(message.value(QStringLiteral("Data")).toList(), *db, &storeFailed)) {
                QLOG_SUPPO() << "Notifing UI about new OnCall schedule";
                return true;
            }
            if (storeFailed) {
                QLOG_ERROR() << "Cannot store the on-call group updates";
                *failure = localStoreFailed();
                return false;
            }
            QLOG_WARN() << "Got OnCall updates but no changes detected";
            return false;
        });
    return false;
}
