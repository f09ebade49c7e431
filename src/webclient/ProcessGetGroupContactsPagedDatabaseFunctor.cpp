#include "webclient/ProcessGetGroupContactsPagedDatabaseFunctor.h"

#include "dao/DaoTransaction.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "qslog/QsLog.h"

const char* const ProcessGetGroupContactsPagedDatabaseFunctor::Reason = "/services/get_group_contacts_paged";

ProcessGetGroupContactsPagedDatabaseFunctor::ProcessGetGroupContactsPagedDatabaseFunctor(
    const QVariantMap& reply, const QString& groupKivoId, int pageSize,
    std::unique_ptr<WebClient::GroupContactsPagedContext> context, WebClient* client)
    : m_reply(reply), m_groupKivoId(groupKivoId), m_pageSize(pageSize), m_context(std::move(context)),
      m_client(client), m_myKivoId(client->signedInKivoId())
{}

void ProcessGetGroupContactsPagedDatabaseFunctor::operator()(QSqlDatabase db)
{
    const QVariantMap message = m_reply.value(QStringLiteral("Message")).toMap();
    const QVariantMap data = message.value(QStringLiteral("Data")).toMap();
    if (message.isEmpty() || data.isEmpty())
        return; // the state goes with the job
    const QVariantList list = data.value(QStringLiteral("kivo_users")).toList();
    const int currentPage = data.value(QStringLiteral("current_page")).toInt();
    const int totalPages = data.value(QStringLiteral("total_pages")).toInt();
    const bool lastPage = !(currentPage < totalPages);
    WebClient::GroupContactsPagedContext& context = *m_context;

    // Before anything of this download is stored, whatever the first page holds.
    if (!context.membersRead) {
        KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, m_groupKivoId, db);
        group.kivoId = m_groupKivoId;
        context.members = KivoGroupDao::users(&group, db);
        for (const KivoUser& member : qAsConst(context.members)) {
            if (member.accountStatus != KivoUser::Deleted)
                context.memberIds.insert(member.kivoId);
        }
        context.membersRead = true;
    }

    // A member kept as stored was received all the same: it stays a member.
    QSet<QString> kept;
    const QList<KivoUser> users = WebClient::parseUsers(list, QLatin1String(Reason), &kept);
    QSet<QString> receivedIds = context.receivedIds + kept;
    QList<KivoUser> added;
    for (const KivoUser& user : users) {
        receivedIds.insert(user.kivoId);
        if (context.memberIds.contains(user.kivoId))
            continue;
        if (user.kivoId != m_myKivoId)
            added.append(user);
    }
    QList<KivoUser> removed;
    if (lastPage) {
        if (!m_myKivoId.isEmpty())
            receivedIds.insert(m_myKivoId);
        for (const KivoUser& member : qAsConst(context.members)) {
            if (!receivedIds.contains(member.kivoId))
                removed.append(member);
        }
    }

    // The page, and with the last one the removal of members no page listed,
    // land together or not at all.
    DaoTransaction transaction(db);
    bool stored = transaction.isActive() && WebClient::bulkSaveUsers(users, db);
    for (const KivoUser& member : qAsConst(removed))
        stored = stored && KivoUserDao::removeFromGroup(member, m_groupKivoId, db);
    stored = stored && transaction.commit();
    if (!stored) {
        // The members stay as they were; the download ends here, told to nobody
        // as a success.
        QLOG_ERROR() << "Cannot store page" << currentPage << "of the members of group" << m_groupKivoId
                     << "; the download ends";
        return;
    }
    context.receivedIds = receivedIds;
    for (const KivoUser& user : users) {
        if (!context.memberIds.contains(user.kivoId))
            context.newMemberIds.insert(user.kivoId);
    }

    const QString groupKivoId = m_groupKivoId;
    const int pageSize = m_pageSize;
    // The state travels with the queued request of the next page; a job that
    // is dropped, or a client gone meanwhile, takes it along.
    auto state = std::make_shared<std::unique_ptr<WebClient::GroupContactsPagedContext>>(
        lastPage ? nullptr : std::move(m_context));
    WebClient::postToClient(m_client, [=](WebClient* client) {
        if (!added.isEmpty())
            emit client->usersAdded(added);
        if (!removed.isEmpty())
            emit client->usersChanged(removed, 0);
        if (lastPage) {
            emit client->gotGroupContacts(groupKivoId);
            return;
        }
        // A logout ends every member download; the state goes with this job.
        if (client->isLogoutInProgress())
            return;
        client->getGroupContactsPaged(groupKivoId, currentPage + 1, pageSize, state->release());
    });
}
