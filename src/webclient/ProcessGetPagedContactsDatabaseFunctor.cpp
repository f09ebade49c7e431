#include "webclient/ProcessGetPagedContactsDatabaseFunctor.h"

#include "dao/DaoTransaction.h"
#include "dao/KivoUserDao.h"
#include "qslog/QsLog.h"

const char* const ProcessGetPagedContactsDatabaseFunctor::PagedContactsReason =
    "/services/get_paged_contacts";
const char* const ProcessGetPagedContactsDatabaseFunctor::SearchReason = "/services/search_contacts";
const char* const ProcessGetPagedContactsDatabaseFunctor::NotIncludedReason =
    "/services/get_paged_contacts: not inclued in response";

bool storeUsersInTransaction(const QList<KivoUser>& users, QSqlDatabase db)
{
    if (users.isEmpty())
        return true;
    DaoTransaction transaction(db);
    return transaction.isActive() && WebClient::bulkSaveUsers(users, db) && transaction.commit();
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
    QSet<QString> kept;
    const QList<KivoUser> users = WebClient::parseUsers(list, QLatin1String(PagedContactsReason), &kept);
    storePage(data, users, kept, db);
}

void ProcessGetPagedContactsDatabaseFunctor::storeSearch(const QList<KivoUser>& users, QSqlDatabase db)
{
    // Matches that could not be stored are not offered: the list would name
    // users the table does not have.
    const bool stored = storeUsersInTransaction(users, db);
    if (!stored)
        QLOG_ERROR() << "Cannot store the users of a contact search; nothing of it was kept";
    const QList<KivoUser> found = stored ? users : QList<KivoUser>();
    const QString pattern = m_searchPattern;
    WebClient::postToClient(m_client, [found, pattern](WebClient* client) {
        if (!found.isEmpty())
            emit client->usersChanged(found, 0);
        emit client->searchContactsFinished(pattern, found);
    });
}

void ProcessGetPagedContactsDatabaseFunctor::storePage(const QVariantMap& data, const QList<KivoUser>& users,
                                                       const QSet<QString>& kept, QSqlDatabase db)
{
    PagedContactsDownload::Slot* slot = m_download.slot.get();
    if (!slot || !slot->context || slot->generation != m_download.generation) {
        // The download ended (failed, or replaced) while this page was on its way.
        QLOG_WARN() << "A page of a contact download that has ended was not stored";
        return;
    }
    WebClient::GetPagedContactsContext& context = *slot->context;
    const bool lastPage = !(m_currentPage < m_totalPages);
    // Only a pass from the first page has seen every contact; a resumed one
    // cannot tell a user it never met from one on the pages it skipped.
    const bool sweep = lastPage && context.startPage <= 1;

    // A user kept as stored was received all the same: the sweep leaves it.
    QSet<QString> receivedIds = context.receivedIds + kept;
    QList<KivoUser> added;
    QList<KivoUser> changed;
    for (const KivoUser& user : users) {
        receivedIds.insert(user.kivoId);
        if (context.knownIds.contains(user.kivoId))
            changed.append(user);
        else
            added.append(user);
    }
    if (!m_myKivoId.isEmpty())
        receivedIds.insert(m_myKivoId);

    // The page, and with the last one the sweep, land together or not at all.
    DaoTransaction transaction(db);
    const bool stored =
        transaction.isActive() && WebClient::bulkSaveUsers(users, db) &&
        (!sweep || KivoUserDao::setAllOtherActiveUserStatusAsDeleted(receivedIds, QLatin1String(NotIncludedReason),
                                                                     db) >= 0) &&
        transaction.commit();
    const int generation = m_download.generation;
    if (!stored) {
        // The saved next page stays this one: the next download resumes here,
        // and nobody is told of users that are not in the table.
        QLOG_ERROR() << "Cannot store page" << m_currentPage
                     << "of the contact download; the download ends and resumes there";
        slot->context.reset();
        WebClient::postToClient(m_client, [generation](WebClient* client) {
            client->onPagedContactsDownloadEnded(generation, true, false);
        });
        return;
    }
    context.receivedIds = receivedIds;
    for (const KivoUser& user : qAsConst(added))
        context.newIds.insert(user.kivoId);

    const int currentPage = data.value(QStringLiteral("current_page")).toInt();
    const int totalPages = data.value(QStringLiteral("total_pages")).toInt();
    const bool emitSignals = context.emitSignals;
    WebClient::postToClient(m_client, [=](WebClient* client) {
        if (currentPage > 0 && totalPages > 0)
            emit client->pagedContactsProgress(currentPage, totalPages, QString());
        if (emitSignals && !added.isEmpty())
            emit client->usersAdded(added);
        if (emitSignals && !changed.isEmpty())
            emit client->usersChanged(changed, 0);
    });

    if (!lastPage) {
        WebClient::storeNextPage(m_download.nextPageKey, m_currentPage + 1);
        return;
    }

    QList<QString> removed;
    if (sweep) {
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
    WebClient::postToClient(m_client, [removed, emitSignals, generation](WebClient* client) {
        if (emitSignals && !removed.isEmpty())
            emit client->usersRemoved(removed);
        client->onPagedContactsDownloadEnded(generation, false, false);
    });
}
