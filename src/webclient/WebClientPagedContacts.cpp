// The download of all contacts in pages, resumable across sessions, and the
// search of contacts on the server.
#include "webclient/WebClient.h"

#include "dao/KivoUserDao.h"
#include "dao/SipContactDao.h"
#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "models/RecordFields.h"
#include "qslog/QsLog.h"
#include "util/MachineId.h"
#include "util/UiThread.h"
#include "webclient/ProcessGetPagedContactsDatabaseFunctor.h"
#include "json/JsonSchemaValidator.h"
#include "json/JsonUtil.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QSettings>
#include <QThread>

#include <algorithm>

namespace {

// These names carry a request's own data on its reply as dynamic properties: getPagedContacts()
// writes them and the reply handler reads them back, so an answer is matched to its request
// without a table in the client. A property that was not set reads as 0 through toInt().
const char pageProperty[] = "page";
const char countProperty[] = "count";
// Set to 1 on the second attempt at a page. A request without it reads as 0, which is what allows
// one retry.
const char retryProperty[] = "_rc_timed_out_retry_count";
// The download a page request belongs to.
const char generationProperty[] = "pagedContactsGeneration";

// The service's code for credentials it no longer takes; the download starts again.
constexpr int RestartDownloadCode = 102;

} // namespace

// Ties the contact request types to their member handlers and hooks contact lookups into the rest
// of the client. The lambdas given to the two setters capture the bare `this`, so they must not be
// called once the client is destroyed.
void WebClient::registerContactReplyHandlers()
{
    // Turns a member function pointer into the callable that registerReplyHandler() takes; the
    // handler's bool result is passed through unchanged.
    const auto bind = [this](RequestType type, bool (WebClient::*handler)(QNetworkReply*, const QString&)) {
        registerReplyHandler(type, [this, handler](QNetworkReply* reply, const QString& body) {
            return (this->*handler)(reply, body);
        });
    };
    bind(GetPagedContacts, &WebClient::handleGetPagedContactsReply);
    bind(SearchContacts, &WebClient::handleSearchContactsReply);
    bind(GetGroupPagedContacts, &WebClient::handleGetGroupContactsPagedReply);
    bind(UpdateGroupMembership, &WebClient::handleUpdateGroupMembership);
    bind(FindKivoUser, &WebClient::handleFindKivoUserReply);
    bind(SetPresenceStatus, &WebClient::handleSetPresenceStatus);
    bind(GetContactInfo, &WebClient::handleGetContactInfoReply);
    bind(GetContactEntityInfo, &WebClient::handleGetContactEntityInfoReply);
    bind(GetGroupInfo, &WebClient::handleGetGroupInfoReply);

    // The groups of a user configuration wait while all contacts are still to come.
    setContactDownloadProbe([this] { return needToGetAllContacts() || isGetPagedContactsInProcess(); });
    setOwnContactInfoRequester([this](const QString& kivoId) { getContactInfo(kivoId); });
    // The client is also the connection's context object, so Qt drops the connection with it. The
    // two empty strings only fill the places before the reason.
    connect(this, &WebClient::contactInfoWanted, this,
            [this](const QString& kivoId, const QString& reason) {
                getContactInfo(kivoId, QString(), QString(), reason);
            });
}

// Runs the function on the GUI thread if the client still exists by then; otherwise the job does
// nothing. The function gets the client as its argument, so callers need not capture a bare
// pointer to it.
void WebClient::postToClient(const QPointer<WebClient>& client, std::function<void(WebClient*)> function)
{
    // The guard is read on the GUI thread only, where the client is destroyed.
    auto job = [client, function = std::move(function)] {
        if (client)
            function(client.data());
    };
    // Without a GuiThread instance the job goes through the event loop of the application object's
    // thread. It is queued even when the caller is already on that thread, so the function does
    // not run inside this call.
    if (GuiThread::instance())
        GuiThread::staticPost(job);
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), job, Qt::QueuedConnection);
}

// The id from the current credentials wins; the stored one stands in while the credentials hold
// none. The saved page's key is built from this, so both sources must name the same account for a
// download to be resumed.
QString WebClient::signedInKivoId() const
{
    return m_userInfo.credentials.kivoId.isEmpty() ? SipContactDao::myKivoId()
                                                   : m_userInfo.credentials.kivoId;
}

// --- the saved next page ---

QString WebClient::nextPageSettingsKey() const
{
    // Named by the account's id, never its address: the settings file stays
    // when a wipe order takes the user's data.
    return nextPageSettingsKey(MachineId::id(), signedInKivoId());
}

QString WebClient::nextPageSettingsKey(const QString& device, const QString& account)
{
    // The two-argument arg() replaces both places in one pass, so a "%2" inside the device id
    // would not be taken for a placeholder. Device "D1" and account "a7" give
    // "WebClient/nextGetPagedContactsPage-D1-a7".
    return QStringLiteral("WebClient/nextGetPagedContactsPage-%1-%2").arg(device, account);
}

void WebClient::storeNextPage(const QString& settingsKey, int page)
{
    if (kx::SettingsFile::setValue(settingsKey, page))
        return;
    if (page == 0)
        QLOG_ERROR() << "The need for the whole contact list was not saved: a download cut short now is not "
                        "taken up again at the next start";
    else
        QLOG_ERROR() << "The contact download's next page" << page
                     << "was not saved: the next start takes up the one saved before";
}

// The result has three meanings: a negative page stands for a completed download, 0 for nothing
// saved or the whole list wanted again, and a positive number for the page to take up next.
int WebClient::nextPageForGetPagedContacts() const
{
    const QString key = nextPageSettingsKey();
    // Earlier versions named the key by the e-mail address: its page moves
    // under the account's id, and the address leaves the file.
    const QString earlier = nextPageSettingsKey(MachineId::id(), m_userInfo.credentials.userName);
    // A page already saved under the account's id takes precedence; the earlier key is then
    // neither read nor removed here.
    if (!m_userInfo.credentials.userName.isEmpty() && !kx::SettingsFile::contains(key) &&
        kx::SettingsFile::contains(earlier)) {
        const QVariant page = kx::SettingsFile::value(earlier, 0);
        // Both changes are made in one write, so the page is put under its new key together with
        // the removal of the old one.
        const bool moved = kx::SettingsFile::write([&](QSettings& file) {
            file.setValue(key, page);
            file.remove(earlier);
        });
        if (!moved)
            QLOG_ERROR() << "The contact download's saved page stays under the user's e-mail address";
        // The page is returned even when the move failed, so the download still resumes where it
        // stopped.
        return page.toInt();
    }
    return kx::SettingsFile::value(key, 0).toInt();
}

void WebClient::saveNextPageForGetPagedContacts(int page)
{
    storeNextPage(nextPageSettingsKey(), page);
}

// Setting the need also puts the saved page back to 0, which replaces a negative "completed" mark
// that would make continueGetPagedContacts() return at once. Clearing the need leaves the saved
// page as it is.
void WebClient::setNeedToGetAllContacts(bool need)
{
    m_pagedContacts.setNeedsAll(need);
    if (need)
        saveNextPageForGetPagedContacts(0);
}

// --- users from replies ---

QList<KivoUser> WebClient::parseUsers(const QVariantList& list, const QString& reason, QSet<QString>* kept)
{
    QList<KivoUser> users;
    users.reserve(list.size());
    for (const QVariant& item : list) {
        // Collected afresh for each record, so a field of the wrong type affects that user and not
        // the rest of the list.
        QStringList misread;
        const RecordFields fields(item.toMap(), &misread);
        KivoUser user = KivoUser::fromMap(fields.map(), &misread);
        // Without an id a record can be neither stored nor reported in `kept`, so it is passed
        // over silently.
        if (user.kivoId.isEmpty())
            continue;
        user.lastUpdateReason = reason;
        for (const RecordFields& group : fields.items("shared_groups")) {
            const KivoUser::GroupAndAccessType membership{group.text("kivo_id"), group.text("access_type")};
            if (!group.map().isEmpty())
                user.groups.append(membership);
        }
        if (!misread.isEmpty()) {
            QLOG_ERROR() << "User" << user.kivoId << "is kept as stored: the reply's"
                         << misread.join(QStringLiteral(", ")) << "is of the wrong type";
            // The user is left out of the result, but its id tells the caller that the reply did
            // contain it. Without this, a user that could not be read would look like one the
            // server no longer lists.
            if (kept)
                kept->insert(user.kivoId);
            continue;
        }
        users.append(user);
    }
    return users;
}

// Replaces the stored memberships of the given users with those in the list. Returns false at the
// first step that fails, and the later steps are then not run.
bool WebClient::bulkSaveUsers(const QList<KivoUser>& users, QSqlDatabase db)
{
    if (users.isEmpty())
        return true;
    const bool anyMembership = std::any_of(users.begin(), users.end(),
                                           [](const KivoUser& user) { return !user.groups.isEmpty(); });
    // The order matters: old memberships are removed before the new ones go in, or the removal
    // would take the new ones too. A user who arrives with no groups therefore ends up with none.
    // The insert is skipped when no user in the list has a group.
    return KivoUserDao::insertOrUpdateWithoutFavouriteAndSipContact(users, db) &&
           KivoUserDao::removeGroupMembershipsForUsers(users, db) &&
           (!anyMembership || KivoUserDao::insertToGroups(users, db));
}

// --- the download ---

void WebClient::continueGetPagedContacts(bool forceRestart, bool emitSignals)
{
    Q_ASSERT(QThread::currentThread() == thread());
    int page = 1;
    if (!forceRestart) {
        page = nextPageForGetPagedContacts();
        if (page < 0)
            return; // the last download completed
    }
    // One download runs at a time. A call made meanwhile changes whether signals are emitted and
    // nothing else, even when it asks for a forced restart.
    if (m_pagedContacts.isRunning()) {
        m_pagedContacts.setEmitSignals(emitSignals);
        return;
    }
    // Must come before the request: getPagedContacts() would otherwise find no running download
    // and start one with signals off.
    startPagedContactsDownload(page, emitSignals);
    getPagedContacts(page, ContactsPageSize);
}

void WebClient::startPagedContactsDownload(int page, bool emitSignals)
{
    // The stored users' ids are read before the first page is requested, so the download begins
    // with the list as it stood before any of its pages were saved.
    m_pagedContacts.start(page, emitSignals, KivoUserDao::getAllNotDeletedUserIds(m_database));
}

QNetworkReply* WebClient::getPagedContacts(int page, int count)
{
    Q_ASSERT(QThread::currentThread() == thread());
    QVariantMap data = defaultRequestData();
    data.insert(QStringLiteral("page"), page);
    data.insert(QStringLiteral("per_page"), count);
    // Page 0 begins a new download even while one is running, and keeps that one's choice about
    // signals. Any other page joins the running download: asking for page 4 during a download
    // leaves its state alone.
    if (page == 0 || !m_pagedContacts.isRunning())
        startPagedContactsDownload(page, m_pagedContacts.isRunning() && m_pagedContacts.emitsSignals());
    QNetworkReply* reply = postJsonRequest(WebServer, QStringLiteral("/services/get_paged_contacts"),
                                           JsonUtil::formatMessage(QVariant(data), false), GetPagedContacts);
    reply->setProperty(pageProperty, page);
    reply->setProperty(countProperty, count);
    // Read after the possible start above, so the reply belongs to the download that is current
    // now and not to the one it replaced.
    reply->setProperty(generationProperty, m_pagedContacts.generation());
    return reply;
}

void WebClient::onPagedContactsDownloadEnded(int generation, bool failed, bool restart)
{
    // An end reported for a download that end() does not accept stops here, so it neither emits a
    // signal nor causes a restart.
    if (!m_pagedContacts.end(generation, failed))
        return;
    // A restart is not announced as an end: listeners keep waiting, and the new download starts
    // from page 1 with signals on.
    if (!restart)
        emit gotAllContacts(signedInKivoId(), failed);
    if (restart)
        continueGetPagedContacts(true, true);
}

void WebClient::setPageLimit(int pages)
{
    // At least one page stays allowed: a limit of 0 or -5 becomes 1.
    m_pageLimit = std::max(pages, 1);
}

// Decides whether a download may go on after a reply. The page number must not fall behind the one
// requested: page 2 in answer to page 3 ends the download, while a higher number is accepted.
bool WebClient::pageAdvances(int requestedPage, int currentPage, int totalPages, int pagesSoFar,
                             const QString& what) const
{
    // Page 0 asks for the first page, whatever number it comes back with.
    if (currentPage < std::max(requestedPage, 1)) {
        QLOG_ERROR() << "The server answered page" << currentPage << "for page" << requestedPage << "of"
                     << what << "; the download ends";
        return false;
    }
    // The limit applies only while more pages remain. With a limit of 10 and 10 pages asked for,
    // page 10 of 12 ends the download, but page 10 of 10 passes as the last one.
    if (currentPage < totalPages && pagesSoFar >= m_pageLimit) {
        QLOG_ERROR() << "The download of" << what << "reached" << m_pageLimit << "pages; it ends there";
        return false;
    }
    return true;
}

void WebClient::endPagedContactsDownloadAsFailed(int generation, bool restart)
{
    // The state is dropped on the database thread after the pages queued
    // before it were stored, and only then is the end told: by then the
    // saved next page is the one after the last stored page.
    const QPointer<WebClient> self(this);
    // The generation travels through both threads, so onPagedContactsDownloadEnded() can tell
    // which download this late report is about.
    m_pagedContacts.dropOnDatabaseThread(generation, [self, generation, restart] {
        postToClient(self, [generation, restart](WebClient* client) {
            client->onPagedContactsDownloadEnded(generation, true, restart);
        });
    });
}

bool WebClient::handleGetPagedContactsReply(QNetworkReply* reply, const QString& body)
{
    const int generation = reply->property(generationProperty).toInt();
    // A reply to an earlier download is dropped before it is parsed, so its page is not stored and
    // its failure cannot end the current download.
    if (!m_pagedContacts.isCurrent(generation)) {
        QLOG_ERROR()
            << "Aborting get_paged_contacts response processing because m_getPagedContactsContext is "
               "NULL";
        return true;
    }
    const int page = reply->property(pageProperty).toInt();
    const int count = reply->property(countProperty).toInt();
    QVariantMap parsed;
    QString errorText;
    int errorCode = 0;
    bool failed = isNetworkOrJsonError(
        reply, body, &parsed, JsonSchemaValidator::GetAllContactsResponseSchema, &errorText, &errorCode);
    const QVariantMap data =
        parsed.value(QStringLiteral("Message")).toMap().value(QStringLiteral("Data")).toMap();
    if (!failed && data.isEmpty()) {
        // Without its data a page can neither be stored nor lead to the next one.
        failed = true;
        errorText = QStringLiteral("The reply holds no data");
    }
    if (failed) {
        // Failures that may pass on their own: a timeout, a connection closed by the server or a
        // temporary network failure. Anything else, such as an error code in the reply, ends the
        // download at once.
        const bool transient = hasReplyTimedOut(reply) ||
                               reply->error() == QNetworkReply::RemoteHostClosedError ||
                               reply->error() == QNetworkReply::TemporaryNetworkFailureError;
        if (reply->property(retryProperty).toInt() == 0 && transient) {
            QLOG_ERROR() << "get_paged_contacts timed out for the first time, retrying";
            // The same page is requested again with the mark set, so a second failure falls
            // through to the end below. The request for a following page carries no mark and has
            // its own retry.
            QNetworkReply* retry = getPagedContacts(page, count);
            retry->setProperty(retryProperty, 1);
            return true;
        }
        QLOG_ERROR() << "Cannot get contacts from the server:" << errorText;
        endPagedContactsDownloadAsFailed(generation, errorCode == RestartDownloadCode);
        return true;
    }

    // A reply without a page number counts as the page requested. Without a total it reads as 0,
    // so no further page is requested and this one is treated as the last.
    const int currentPage = data.value(QStringLiteral("current_page"), page).toInt();
    const int totalPages = data.value(QStringLiteral("total_pages")).toInt();
    // A server that answers the same page again, or pages without end, would
    // keep the download asking for ever.
    if (!pageAdvances(page, currentPage, totalPages, m_pagedContacts.pagesAsked(),
                      QStringLiteral("all contacts"))) {
        // The page just received is not stored either, because the handler returns before queueing
        // it.
        endPagedContactsDownloadAsFailed(generation, false);
        return true;
    }
    // The next page is on the wire while this one is stored.
    if (currentPage < totalPages) {
        m_pagedContacts.countPageAsked();
        getPagedContacts(currentPage + 1, count);
    }
    ProcessGetPagedContactsDatabaseFunctor::Download download;
    download.slot = m_pagedContacts.slot();
    download.generation = generation;
    // The key is built here, while the account the page was fetched for is signed in; the database
    // job receives it as a finished string and need not read the client's credentials.
    download.nextPageKey = nextPageSettingsKey();
    DatabaseThread::staticPost(
        new ProcessGetPagedContactsDatabaseFunctor(parsed, currentPage, totalPages, this, download), this);
    return true;
}

// --- search ---

QNetworkReply* WebClient::searchContacts(const QString& displayName)
{
    Q_ASSERT(QThread::currentThread() == thread());
    QVariantMap data = defaultRequestData();
    data.insert(QStringLiteral("search_by"), displayName.trimmed());
    data.insert(QStringLiteral("per_page"), SearchPageSize);
    QNetworkReply* reply = postJsonRequest(WebServer, QStringLiteral("/services/search_contacts"),
                                           JsonUtil::formatMessage(QVariant(data), false), SearchContacts);
    reply->setProperty("pattern", displayName.trimmed());
    reply->setProperty(countProperty, SearchPageSize);
    reply->setProperty("searchFilter", displayName);
    return reply;
}

bool WebClient::handleSearchContactsReply(QNetworkReply* reply, const QString& body)
{
    const QString filter = reply->property("searchFilter").toString();
    QVariantMap parsed;
    QString errorText;
    // No error code is requested, since a failed search is neither retried nor restarted; it
    // finishes with an empty list.
    if (isNetworkOrJsonError(reply, body, &parsed, JsonSchemaValidator::GetAllContactsResponseSchema,
                             &errorText, nullptr)) {
        QLOG_ERROR() << "Cannot search contacts from the server:" << errorText;
        emit searchContactsFinished(filter, QList<KivoUser>());
        return true;
    }
    const QVariantMap data =
        parsed.value(QStringLiteral("Message")).toMap().value(QStringLiteral("Data")).toMap();
    if (data.isEmpty() || filter.isEmpty()) {
        // Nothing to store, but whoever waits for the search hears its end.
        emit searchContactsFinished(filter, QList<KivoUser>());
        return true;
    }
    // The matches go to the database thread together with the untrimmed filter. On this path the
    // handler itself emits nothing.
    DatabaseThread::staticPost(new ProcessGetPagedContactsDatabaseFunctor(parsed, this, filter), this);
    return true;
}
