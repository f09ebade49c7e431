/*
 * Turns the body of a configuration reply into database rows within one transaction and posts the
 * result to the client. operator() calls store(), which parses the body, opens the transaction and
 * hands the data to storeAll(); that writes the server, the own user and the groups, then the
 * roles, through storeGroup() and storeRoles(). These helpers share m_outcome and report failure
 * by returning false with the step named in failedStep, on which store() rolls back. deliver()
 * sends m_outcome once, from operator() or, for a job that did not run, from the destructor.
 */
#include "webclient/ProcessGetUserConfigDatabaseFunctor.h"

#include "dao/DaoTransaction.h"
#include "dao/DaoUtil.h"
#include "dao/KeyValueDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoRoleDao.h"
#include "dao/KivoUserDao.h"
#include "db/DebugSqlQuery.h"
#include "qslog/QsLog.h"
#include "util/UiThread.h"
#include "webclient/WebClientUserInfo.h"
#include "json/qt-json/Json.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSqlError>

#include <algorithm>

namespace {

// Written as lastUpdateReason on the archive accounts that storeGroup() stores.
const char userConfigReason[] = "/services/get_user_config";

// The archive server's address as the service gave it in "sip_uri"
// ("sip:ks1@archive.example;transport=tls" is "ks1@archive.example"): the
// one the deployment knows it by, where a domain built into the program
// would name another deployment's. Empty when the service gave none.
QString archiveServerAddress(const QString& sipUri)
{
    QString address = sipUri.trimmed();
    if (address.startsWith(QLatin1Char('<')))
        address = address.mid(1).section(QLatin1Char('>'), 0, 0);
    static const QRegularExpression scheme(QStringLiteral("^sips?:"),
                                           QRegularExpression::CaseInsensitiveOption);
    address.remove(scheme);
    return address.section(QRegularExpression(QStringLiteral("[;?]")), 0, 0).trimmed();
}

} // namespace

// Copies the shared attempt counter out of the client, so store() can read it on the database
// thread without touching the client, which may be gone by then. The client must be non-null here.
ProcessGetUserConfigDatabaseFunctor::ProcessGetUserConfigDatabaseFunctor(
    WebClient* client, QNetworkReply* reply, const QString& body, const WebClient::UserConfigOutcome& start)
    : m_client(client), m_liveLoginAttempt(client->m_liveLoginAttempt), m_reply(reply), m_body(body),
      m_outcome(start)
{}

ProcessGetUserConfigDatabaseFunctor::~ProcessGetUserConfigDatabaseFunctor()
{
    // deliver() sets this flag, so a job that ran does not answer a second time when it is
    // destroyed.
    if (m_delivered)
        return;
    m_outcome.stored = false;
    m_outcome.error = QStringLiteral("The database closed before the user configuration was stored");
    deliver();
}

void ProcessGetUserConfigDatabaseFunctor::operator()(QSqlDatabase db)
{
    store(db);
    if (!m_outcome.stored)
        QLOG_ERROR() << m_outcome.error;
    deliver();
}

QVariantMap ProcessGetUserConfigDatabaseFunctor::dataOf(const QVariantMap& root)
{
    // A missing level, or one that is no object, converts to an empty map, so the chain needs no
    // checks in between.
    return root.value(QStringLiteral("Message")).toMap().value(QStringLiteral("Data")).toMap();
}

QVariantMap ProcessGetUserConfigDatabaseFunctor::replyData(const QString& body)
{
    bool ok = false;
    const QVariantMap root = Json::parse(body, ok).toMap();
    // When parsing fails, whatever the parser returned is dropped, so a half-read reply looks the
    // same as one without data.
    return ok ? root.value(QStringLiteral("Message")).toMap().value(QStringLiteral("Data")).toMap()
              : QVariantMap();
}

void ProcessGetUserConfigDatabaseFunctor::deliver()
{
    m_delivered = true;
    // The job captures copies and not `this`, because this functor may be destroyed before the GUI
    // thread runs it. The QPointer is tested when the job runs: if the client has gone by then,
    // the outcome is dropped and the reply pointer is not used.
    const QPointer<WebClient> client = m_client;
    QNetworkReply* reply = m_reply;
    const WebClient::UserConfigOutcome outcome = m_outcome;
    auto job = [client, reply, outcome] {
        if (client)
            client->onUserConfigStored(reply, outcome);
    };
    // Without a GuiThread the job is queued to the application object's thread; the queued
    // connection keeps it from running directly on the database thread.
    if (GuiThread::instance())
        GuiThread::staticPost(job);
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), job, Qt::QueuedConnection);
}

void ProcessGetUserConfigDatabaseFunctor::store(QSqlDatabase db)
{
    const QVariantMap data = replyData(m_body);
    // Valid JSON without "Message"."Data" ends here too. Returning before the transaction matters:
    // storeAll() marks all groups deleted and empties the role table before it stores what the
    // reply lists.
    if (data.isEmpty()) {
        m_outcome.error = QStringLiteral("Internal error, invalid JSON for get_user_config response");
        return;
    }
    DaoTransaction transaction(db);
    if (!transaction.isActive()) {
        m_outcome.error = QStringLiteral("Cannot start db transaction: ") + db.lastError().text();
        return;
    }
    QString failedStep;
    if (!storeAll(data, db, &failedStep)) {
        transaction.rollback();
        m_outcome.error =
            QStringLiteral("Cannot store the user configuration (%1); nothing of it was kept")
                .arg(failedStep);
        return;
    }
    // Checked after all the writes and just before the commit, to leave little time for the login
    // to change unnoticed. A job started for attempt 3 that finds the counter at 4 is rolled back;
    // a request outside the login sequence skips the test.
    if (m_outcome.loginSequence && m_liveLoginAttempt->load() != m_outcome.loginAttempt) {
        transaction.rollback();
        m_outcome.error = QStringLiteral("The login ended before its user configuration was stored");
        return;
    }
    if (!transaction.commit()) {
        m_outcome.error = QStringLiteral("Cannot commit the user configuration");
        return;
    }
    // Set after the commit, so a configuration that was rolled back does not change the id the
    // program takes as its own.
    KivoUserDao::setMyId(m_outcome.ownUser.kivoId);
    m_outcome.stored = true;
}

bool ProcessGetUserConfigDatabaseFunctor::storeAll(const QVariantMap& data, QSqlDatabase db, QString* failedStep)
{
    // Names the step for the error message and returns false, so each failing write can leave in
    // one statement.
    const auto fail = [failedStep](const char* step) {
        *failedStep = QLatin1String(step);
        return false;
    };
    // Read through RecordFields: a member of the wrong type fails the whole
    // reply, before or after a write, and the transaction takes it back.
    QStringList misread;
    const RecordFields config(data, &misread);
    const RecordFields server = config.inner("sip_server_info");
    SipServerInfo& info = m_outcome.serverInfo;
    info.fqdn = server.text("url");
    // A port is a whole number below 2^16: 70000 cut to 16 bits, or 1.5
    // rounded, would be another server's port.
    info.port = quint16(server.integer("port", 0, 65535));
    info.transport = server.text("transport");
    info.multiDevice = server.flag("multi_device");
    const QVariantMap escalation = config.object("escalated_callnotify_info");
    // Stored whole and read back by the settings page: each member in its type.
    WebClientEscalatedCallSettings::fromMap(escalation, &misread);
    const QList<RecordFields> groups = config.items("kivo_groups");
    const QList<RecordFields> roles = config.items("kivo_roles");
    // Everything read so far is judged together, before the first write, and the message lists all
    // misread members at once. Groups and roles are checked one by one later, when rows have
    // already changed.
    if (!misread.isEmpty()) {
        *failedStep = misread.join(QStringLiteral(", ")) + QStringLiteral(" of the wrong type");
        return false;
    }
    // Both change flags are set before the commit, so after a later rollback they describe a
    // change that did not stay; `stored` tells which.
    if (!WebClient::compareAndStoreSipServerInfo(&info, &m_outcome.fqdnChanged, &m_outcome.configChanged, db))
        return fail("SIP server");

    KivoUser& me = m_outcome.ownUser;
    if (!KivoUserDao::insertOrUpdate(me, db))
        return fail("own user");
    if (!KeyValueDao::insertOrUpdate(QStringLiteral("escalated_call"), Json::toJson(QVariant(escalation)),
                                     db))
        return fail("escalated call settings");

    // Clears the own user's memberships before the loop below adds one for each group in the
    // reply; a group the reply leaves out stays without.
    if (!KivoUserDao::removeGroupMembershipsForUser(me, db))
        return fail("memberships");
    // Marks first and unmarks later: storeGroup() clears the mark on each group it updates, so the
    // groups missing from the reply are the ones left deleted.
    if (!KivoGroupDao::setAllGroupsDeleted(db))
        return fail("group deletion marks");
    for (const RecordFields& element : groups) {
        if (element.map().isEmpty())
            continue;
        if (!storeGroup(element.map(), db, failedStep))
            return false;
    }

    // Has to follow the loop: the own memberships were cleared above, so before they are added
    // again no user would share a group. A negative result is a failure, while 0 means there was
    // nobody to mark.
    const int deleted = KivoUserDao::updateStatusAsDeletedForUsersWithoutSharedGroups(
        me.kivoId, QStringLiteral("no shared groups after get_user_config"), db);
    if (deleted < 0)
        return fail("users without shared groups");
    QLOG_SUPPO() << "After processing get_user_config" << deleted << "users where deleted";

    return storeRoles(roles, db, failedStep);
}

bool ProcessGetUserConfigDatabaseFunctor::storeGroup(const QVariantMap& element, QSqlDatabase db, QString* failedStep)
{
    // A list of its own for each group, so the error can name the group whose members were
    // misread.
    QStringList misread;
    const RecordFields fields(element, &misread);
    KivoGroup group = KivoGroup::fromMap(element, &misread);
    const auto fail = [failedStep, &group](const QString& step) {
        *failedStep = step + QStringLiteral(" of group ") + group.kivoId;
        return false;
    };
    const QString accessType = fields.text("access_type");
    const RecordFields archive = fields.inner("kivo_stor_info");
    const QString archiveId = archive.text("kivo_id");
    const QString archiveSipUri = archive.text("sip_uri");
    const bool manager = archive.flag("manager");
    // All members are read before this test, so a misread group writes nothing of its own.
    if (!misread.isEmpty())
        return fail(misread.join(QStringLiteral(", ")) + QStringLiteral(" of the wrong type"));
    // A group that comes without archive data loses the archive link it had, in the else branch.
    if (!archive.map().isEmpty()) {
        KivoUser account;
        account.kivoId = archiveId;
        account.email = archiveServerAddress(archiveSipUri);
        account.accountStatus = KivoUser::KivoStorService;
        account.profession = manager ? QStringLiteral("manager") : QString();
        account.lastUpdateReason = QLatin1String(userConfigReason);
        const KivoUser stored = KivoUserDao::selectOneBy(KivoUserDao::KivoId, account.kivoId, db);
        bool written = false;
        if (!stored.kivoId.isEmpty()) {
            // The account was built from the reply, which brings no key here; the stored one is
            // carried over so the update does not blank it.
            account.publicKey = stored.publicKey;
            written = KivoUserDao::update(account, db);
        } else {
            written = KivoUserDao::insert(account, db);
        }
        // The account is written first and linked to the group second; if the write failed, the
        // link is not attempted.
        if (!written || !KivoGroupDao::setKivoStorForGroup(group, account, db))
            return fail("archive server");
    } else if (!KivoGroupDao::deleteKivoStorForGroup(group, db)) {
        return fail("archive server removal");
    }

    const KivoGroup stored = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, group.kivoId, db);
    if (!stored.kivoId.isEmpty()) {
        // The stored keys replace whatever the reply gave for a known group, and clearing
        // `deleted` takes back the mark storeAll() set. A new group is inserted as it was read.
        group.privateKey = stored.privateKey;
        group.publicKey = stored.publicKey;
        group.deleted = false;
        if (!KivoGroupDao::update(group, true, db))
            return fail("update");
    } else if (!KivoGroupDao::insert(group, db)) {
        return fail("insert");
    }
    if (stored.kivoId.isEmpty() || stored.deleted)
        m_outcome.groupsToFetch << group.kivoId;
    if (!KivoUserDao::addToGroup(&m_outcome.ownUser, group.kivoId, accessType, db))
        return fail("membership");
    return true;
}

bool ProcessGetUserConfigDatabaseFunctor::storeRoles(const QList<RecordFields>& roles, QSqlDatabase db,
                                                     QString* failedStep)
{
    // Taken before the table is emptied, as the comparison at the end needs the ids from before
    // this reply.
    QStringList oldIds;
    for (const KivoRole& role : KivoRoleDao::selectAll(0, 0, db))
        oldIds << role.kivoId;
    DebugSqlQuery query(db);
    // Roles are replaced as a whole, so those missing from the reply vanish. If a later step
    // fails, the rollback in store() brings the old rows back.
    if (!DaoUtil::exec(&query, QStringLiteral("DELETE FROM kivo_role"))) {
        *failedStep = QStringLiteral("roles");
        return false;
    }
    QStringList newIds;
    for (const RecordFields& element : roles) {
        QStringList misread;
        const KivoRole role = KivoRole::fromMap(element.map(), &misread);
        if (!misread.isEmpty()) {
            *failedStep = QStringLiteral("role ") + role.kivoId + QStringLiteral(" with ") +
                          misread.join(QStringLiteral(", ")) + QStringLiteral(" of the wrong type");
            return false;
        }
        if (role.isEmpty())
            continue;
        // With the table just emptied, a role exists already when the reply lists its id twice;
        // the later entry then overwrites the earlier one.
        const bool written = KivoRoleDao::exists(QVariant(role.kivoId), db)
                                 ? KivoRoleDao::update(role, db)
                                 : KivoRoleDao::insert(role, db) > 0;
        if (!written) {
            *failedStep = QStringLiteral("role ") + role.kivoId;
            return false;
        }
        newIds << role.kivoId;
    }
    // Sorting makes the comparison ignore order: "b, a" before and "a, b" now count as unchanged.
    // Ids alone are compared, so a role whose other fields changed does not set the flag.
    std::sort(oldIds.begin(), oldIds.end());
    std::sort(newIds.begin(), newIds.end());
    m_outcome.rolesChanged = oldIds != newIds;
    m_outcome.roleIds = newIds;
    return true;
}
