#include "webclient/ProcessGetPagedContactsDatabaseFunctor.h"

#include "dao/KivoUserDao.h"
#include "qslog/QsLog.h"

#include <QSqlError>

const char* const ProcessGetPagedContactsDatabaseFunctor::PagedContactsReason =
    "/services/get_paged_contacts";
const char* const ProcessGetPagedContactsDatabaseFunctor::SearchReason = "/services/search_contacts";
const char* const ProcessGetPagedContactsDatabaseFunctor::NotIncludedReason =
    "/services/get_paged_contacts: not inclued in response";

void storeUsersInTransaction(const QList<KivoUser>& users, QSqlDatabase db)
{
    if (users.isEmpty())
        return;
    const bool inTransaction = db.transaction();
    if (!inTransaction)
        QLOG_ERROR() << "Cannot start db transaction" << db.lastError().driverText();
    WebClient::bulkSaveUsers(users, db);
    if (inTransaction && !db.commit())
        QLOG_ERROR() << "Cannot commit db transaction" << db.lastError().driverText();
}

ProcessGetPagedContactsDatabaseFunctor::ProcessGetPagedContactsDatabaseFunctor(
    const QVariantMap& reply, int currentPage, int totalPages, WebClient* client, const Download& download)
    : m_reply(reply), m_currentPage(currentPage), m_totalPages(totalPages), m_client(client),
      m_myKivoId(client->signedInKivoId()), m_download(download)
{}

ProcessGetPagedContactsDatabaseFunctor::ProcessGetPagedContactsDatabaseFunctor(const QVariantMap& reply,
                                                                               WebClient* client,
                                                                               const QString& searchPattern)
    : m_reply(reply), m_client(client), m_searchPattern(searchPattern), m_myKivoId(client->signedInKivoId())
{}

void ProcessGetPagedContactsDatabaseFunctor::operator()(QSqlDatabase db)
{
    const QVariantMap message = m_reply.value(QStringLiteral("Message")).toMap();
    const QVariantMap data = message.value(QStringLiteral("Data")).toMap();
    if (message.isEmpty() || data.isEmpty())
        return;
    const QVariantList list = data.value(QStringLiteral("kivo_users")).toList();
    if (!m_searchPattern.isEmpty()) {
        storeSearch(WebClient::parseUsers(list, QLatin1String(SearchReason)), db);
        return;
    }
    storePage(data, WebClient::parseUsers(list, QLatin1String(PagedContactsReason)), db);
}

void ProcessGetPagedContactsDatabaseFunctor::storeSearch(const QList<KivoUser>& users, QSqlDatabase db)
{
    storeUsersInTransaction(users, db);
    const QString pattern = m_searchPattern;
    WebClient::postToClient(m_client, [users, pattern](WebClient* client) {
        if (!users.isEmpty())
            emit client->usersChanged(users, 0);
        emit client->searchContactsFinished(pattern, users);
    });
}

void ProcessGetPagedContactsDatabaseFunctor::storePage(const QVariantMap& data, const QList<KivoUser>& users,
                                                       QSqlDatabase db)
{
    WebClient::PagedContactsSlot* slot = m_download.slot.get();
    if (!slot || !slot->context || slot->generation != m_download.generation) {
        QLOG_ERROR()
            << "BUG: m_getPagedContactsContext is null and this is not /search_contact. Giving up on "
               "page processing";
        return;
    }
    WebClient::GetPagedContactsContext& context = *slot->context;
    const bool lastPage = !(m_currentPage < m_totalPages);

    const int currentPage = data.value(QStringLiteral("current_page")).toInt();
    const int totalPages = data.value(QStringLiteral("total_pages")).toInt();
    if (currentPage > 0 && totalPages > 0) {
        WebClient::postToClient(m_client, [currentPage, totalPages](WebClient* client) {
            emit client->pagedContactsProgress(currentPage, totalPages, QString());
        });
    }

    QList<KivoUser> added;
    QList<KivoUser> changed;
    for (const KivoUser& user : users) {
        context.receivedIds.insert(user.kivoId);
        if (context.knownIds.contains(user.kivoId)) {
            changed.append(user);
        } else {
            context.newIds.insert(user.kivoId);
            added.append(user);
        }
    }
    storeUsersInTransaction(users, db);
    if (!m_myKivoId.isEmpty())
        context.receivedIds.insert(m_myKivoId);

    const bool emitSignals = context.emitSignals;
    if (emitSignals && (!added.isEmpty() || !changed.isEmpty())) {
        WebClient::postToClient(m_client, [added, changed](WebClient* client) {
            if (!added.isEmpty())
                emit client->usersAdded(added);
            if (!changed.isEmpty())
                emit client->usersChanged(changed, 0);
        });
    }

    if (!lastPage) {
        WebClient::storeNextPage(m_download.nextPageKey, m_currentPage + 1);
        return;
    }

    // Only a pass from the first page has seen every contact; a resumed one
    // cannot tell a user it never met from one on the pages it skipped.
    QList<QString> removed;
    if (context.startPage <= 1) {
        KivoUserDao::setAllOtherActiveUserStatusAsDeleted(context.receivedIds,
                                                          QLatin1String(NotIncludedReason), db);
        // Listeners hear of the users that were marked, not of the service
        // accounts the sweep spares.
        const QSet<QString> active = KivoUserDao::getAllNotDeletedUserIds(db);
        for (const QString& kivoId : qAsConst(context.knownIds)) {
            if (!context.receivedIds.contains(kivoId) && !active.contains(kivoId))
                removed.append(kivoId);
        }
    }
    slot->context.reset();
    WebClient::storeNextPage(m_download.nextPageKey, -1);
    const int generation = m_download.generation;
    WebClient::postToClient(m_client, [removed, emitSignals, generation](WebClient* client) {
        if (emitSignals && !removed.isEmpty())
            emit client->usersRemoved(removed);
        client->onPagedContactsDownloadEnded(generation, false, false);
    });
}
