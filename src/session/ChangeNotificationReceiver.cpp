/*
 * Takes change notifications and log requests that arrive as messages, and turns them into web
 * client refreshes, local database changes or actions such as a logout. onJsonMessageReceived()
 * drops foreign commands and senders that are not accepted, then hands the message as JSON to
 * m_processor, whose listener this object is. onChangeNotificationReceived() looks the subject up
 * in a table and runs its handler. A handler that was given an id must end it with finish(),
 * either directly or later through the callback from refreshDone(), unless a logout destroyed the
 * object meanwhile.
 */
#include "session/ChangeNotificationReceiver.h"

#include "core/connect/RiruDodevar.h"
#include "dao/InvitationDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/MultiPartyChatDao.h"
#include "models/RecordFields.h"
#include "duvoz/duvoz/controller/kivostor/KxUploadToKivoStorTask.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "qslog/QsLog.h"
#include "sip/KivoSip.h"
#include "sip/SipHeaderMap.h"
#include "util/QObjectLocator.h"
#include "webclient/KivoWebError.h"
#include "webclient/WebClient.h"
#include "json/qt-json/Json.h"

#include <QDateTime>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <map>

namespace {

const char adminLogoutText[] = "You were logged out by the administrator";
const char credentialsLogoutText[] = "You were logged out because your email or password was changed";

QString str(const QVariantMap& map, const char* key)
{
    // A missing key gives an empty string, so the callers cannot tell an absent field from an
    // empty one and treat both alike.
    return map.value(QLatin1String(key)).toString();
}

QString qt(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

// Statistics

void ChangeNotificationReceiver::StatEntry::add(const QString& kivoId)
{
    // The total counts notifications without an id too, so it can exceed the sum of the per-id
    // counts: three notices, one of them without an id, give a count of 3 and items adding up to
    // 2.
    ++count;
    if (kivoId.isEmpty())
        return;
    QPair<QString, int>& item = items[kivoId];
    item.first = kivoId;
    ++item.second;
}

void ChangeNotificationReceiver::recordStat(const QString& subject, const QString& kivoId, const QVariantMap&)
{
    // The first notice of a subject creates its entry here; the name is filled in once, because
    // statsLines() reads only the entries and not the keys.
    StatEntry& entry = m_stats[subject];
    if (entry.name.isEmpty())
        entry.name = subject;
    entry.add(kivoId);
}

QStringList ChangeNotificationReceiver::statsLines() const
{
    QStringList lines{QStringLiteral("CN stats:")};
    QList<StatEntry> entries = m_stats.values();
    // The sort works on a copy of the values, so the method can stay const and counting goes on
    // undisturbed.
    std::stable_sort(entries.begin(), entries.end(), &StatEntry::greaterThen);
    for (const StatEntry& entry : entries) {
        lines << entry.name + QStringLiteral(": ") + QString::number(entry.count);
        QList<QPair<QString, int>> items = entry.items.values();
        std::stable_sort(items.begin(), items.end(), &StatEntry::pairGreaterThen);
        // At most ten ids are listed under a subject, while the count on the subject's line still
        // covers all of its notices.
        for (int i = 0; i < items.size() && i < 10; ++i)
            lines << QLatin1Char('\t') + items[i].first + QStringLiteral(": ") +
                         QString::number(items[i].second);
    }
    return lines;
}

void ChangeNotificationReceiver::dumpStats() const
{
    for (const QString& line : statsLines())
        QLOG_SUPPO() << line.toUtf8().constData();
}

// Life

ChangeNotificationReceiver::ChangeNotificationReceiver(WebClient* webClient, KivoSip* sip,
                                                       core::connect::RiruDodevar* riruDodevar,
                                                       Actions actions, const QString& deviceUuid,
                                                       QObject* parent)
    : QObject(parent), m_webClient(webClient), m_sip(sip), m_riruDodevar(riruDodevar),
      m_actions(std::move(actions)), m_deviceUuid(deviceUuid), m_processor(deviceUuid.toStdString())
{
    // From here on the processor reports back to this object: a subject to handle, or a log record
    // that was saved.
    m_processor.setListener(this);
    // Testers see what the server sent in the change-notification log.
    if (kx::Session::instance()->isTesterMode())
        kx::LogDatabase::setChangeNotificationEnabled(true);
    if (m_webClient)
        connect(m_webClient, &WebClient::reportErrorFinished, this,
                &ChangeNotificationReceiver::onReportErrorFinished);
    if (QObjectLocator* locator = QObjectLocator::instance())
        locator->insert(QStringLiteral("changeNotificationReceiver"), this);
}

ChangeNotificationReceiver::~ChangeNotificationReceiver()
{
    // Not found half-destroyed.
    if (QObjectLocator* locator = QObjectLocator::instance())
        locator->remove(static_cast<QObject*>(this));
    if (m_enableStats)
        dumpStats();
}

QSqlDatabase ChangeNotificationReceiver::database() const
{
    // A valid connection set on this object wins; otherwise Qt's default connection is used. The
    // handlers ask again each time, so a connection set later takes effect with the next
    // notification.
    return m_database.isValid() ? m_database : QSqlDatabase::database();
}

QString ChangeNotificationReceiver::ownKivoId() const
{
    // Empty without a web client. An empty id equals any other empty id, which is why
    // processLoginCredentials() rules it out before comparing.
    return m_webClient ? m_webClient->credentials().kivoId : QString();
}

// The senders

bool ChangeNotificationReceiver::isArchiveServerOfOwnGroups(const QString& kivoId) const
{
    // The record serves only as a search key, so nothing but the id is filled in.
    KivoUser server;
    server.kivoId = kivoId;
    const QSet<KivoGroup> groups = KivoGroupDao::groupsForKivoStor(server, database());
    // One group that the user belongs to and that is not deleted is enough. No groups at all gives
    // false, so a server unknown to the local database is not accepted.
    return std::any_of(groups.begin(), groups.end(),
                       [](const KivoGroup& group) { return group.belongs && !group.deleted; });
}

bool ChangeNotificationReceiver::isAcceptedSender(const QString& from, const QVariantMap& message) const
{
    // Must come first: an empty sender would equal a service id that is empty, and further down a
    // target that names no server.
    if (from.isEmpty())
        return false;
    // The SIP layer gives this id only to the service itself (see SipServiceIdentity).
    if (m_sip && from == m_sip->serviceUser())
        return true;
    // An archive server reports on the uploads it was sent, and on nothing else.
    if (str(message, "Command") != QLatin1String("change-notification") ||
        str(message, "Subject") != QLatin1String(kx::UploadToKivoStorTask::UploadStatusSubject))
        return false;
    // Missing or mistyped levels turn into empty maps, so a malformed message needs no checks of
    // its own: its target id comes out empty and cannot equal the sender, which is not empty here.
    const QVariantMap payload =
        message.value(QStringLiteral("Data")).toMap().value(QStringLiteral("payload")).toMap();
    // An upload of type "EMR" names its server under "emr_target"; any other type, a missing one
    // included, is looked up under "upload_target".
    const char* targetKey =
        str(payload, "upload_type") == QLatin1String("EMR") ? "emr_target" : "upload_target";
    const QVariantMap target = payload.value(QLatin1String(targetKey)).toMap();
    // Both conditions are needed. The first ties the report to the server that the payload names,
    // so one archive server cannot report on another's upload; the second stops a sender that
    // merely names itself. The database is asked only when the ids match.
    return str(target, "kivostor_kivo_id") == from && isArchiveServerOfOwnGroups(from);
}

// The two entries

void ChangeNotificationReceiver::onJsonMessageReceived(const QString&, const QString& from,
                                                       const QVariantMap& message,
                                                       const QVariantMap& extraHeaders)
{
    // The counters, the statistics and the processor are used here without a lock, so messages
    // have to be delivered on the object's own thread. Q_ASSERT checks this only in builds that
    // keep assertions.
    Q_ASSERT(QThread::currentThread() == thread());
    const QString type = str(message, "Type");
    const QString command = str(message, "Command");
    const bool single = command == QLatin1String("change-notification");
    const bool pullLogs = command == QLatin1String("pl-request");
    // Chat messages and the rest are for others; the processor would pass them by.
    if (!single && !pullLogs && command != QLatin1String("bulk-cn"))
        return;
    if (!isAcceptedSender(from, message)) {
        QLOG_WARN() << "Dropping a" << command << "that only the service may send, from:" << from
                    << "Call-ID:" << SipHeaderMap::value(extraHeaders, "Call-ID");
        return;
    }
    // Taken from the message type "a2a". A pl-request of another type is dropped, while a
    // notification of another type still goes to the processor.
    const bool application = type == QLatin1String("a2a");
    // Only the service itself gets this far with a pl-request, because isAcceptedSender() admits
    // an archive server for a change-notification alone. The processor never sees these requests.
    if (pullLogs) {
        if (!application)
            return;
        QLOG_SUPPO() << "pl-request received";
        processPullLogsRequest(message.value(QStringLiteral("Data")).toMap());
        return;
    }
    // Only a single notification of type "a2a" is logged, counted and added to the statistics
    // here. A "bulk-cn" skips this block and goes straight to the processor.
    if (single && application) {
        const QString subject = str(message, "Subject");
        const QVariantMap data = message.value(QStringLiteral("Data")).toMap();
        const QString kivoId = str(data, "kivo_id");
        // Not the message itself: its data names people and addresses.
        QLOG_SUPPO() << "Change notification received, subject:" << subject << "kivo id:" << kivoId;
        ++m_receivedCount;
        if (m_enableStats)
            recordStat(subject, kivoId, data);
    }
    // The processor takes text, so the parsed map is written back to JSON; the text need not match
    // what was sent character for character.
    m_processor.onSipMessage(Json::toJson(message).toUtf8().toStdString());
}

void ChangeNotificationReceiver::onJsonMessageReceivedString(const std::string& json)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Counts whatever it is given, and passes it on unparsed. The sender check, the command filter
    // and the statistics belong to onJsonMessageReceived() and do not run on this path.
    ++m_receivedCount;
    m_processor.onSipMessage(json);
}

// Returns true only when the pullLogs action was called. The device and the expiry are checked
// before the action is looked for, so a request meant for another device ends without the warning
// about a missing action.
bool ChangeNotificationReceiver::processPullLogsRequest(const QVariantMap& data)
{
    const QString deviceUuid = str(data, "device_uuid");
    const QString validUntil = str(data, "valid_until");
    // The two defaults differ: a request that names neither option attaches the log database but
    // not the main one.
    const bool attachDatabase = data.value(QStringLiteral("attach_database"), false).toBool();
    const bool attachLogDatabase = data.value(QStringLiteral("attach_log_database"), true).toBool();
    // A request without a device id is meant for whichever device receives it; only an id that is
    // present and different turns it away.
    if (!deviceUuid.isEmpty() && deviceUuid != m_deviceUuid) {
        QLOG_SUPPO() << "'device_uuid' of pl-request does not match this device";
        return false;
    }
    if (!validUntil.isEmpty()) {
        // The comparison below is between instants, not clock texts: a time of 10:00+02:00 runs
        // out at 08:00 UTC, and a time without an offset is read as local time.
        const QDateTime until = QDateTime::fromString(validUntil, Qt::ISODateWithMs);
        if (!until.isValid()) {
            QLOG_ERROR() << "The 'valid_until' field cannot be parsed: " + validUntil;
        } else if (until < QDateTime::currentDateTimeUtc()) {
            QLOG_SUPPO() << "The pl-request has expired";
            return false;
        }
    }
    if (!m_actions.pullLogs) {
        QLOG_WARN() << "The service's request for logs is not carried out: no support report here";
        return false;
    }
    m_actions.pullLogs(attachDatabase, attachLogDatabase);
    return true;
}

void ChangeNotificationReceiver::onReportErrorFinished(const QString& number)
{
    QLOG_SUPPO() << "Report error finished with number:" << number;
}

void ChangeNotificationReceiver::onChangeNotificationSaved(int logRecordId)
{
    emit changeNotificationSaved(logRecordId);
}

// Dispatch

ChangeNotificationReceiver::Handler ChangeNotificationReceiver::handlerOf(const std::string& subject)
{
    // Built once, on the first call. Subjects match exactly, case included, and both
    // "oncall_group" and "oncall_note_update" lead to the same handler. A new subject needs a line
    // here and a handler that calls finish() on each of its paths.
    static const std::map<std::string, Handler> handlers{
        {"user", &ChangeNotificationReceiver::processUser},
        {"group", &ChangeNotificationReceiver::processGroup},
        {"application", &ChangeNotificationReceiver::processApplication},
        {"logout", &ChangeNotificationReceiver::processLogout},
        {"sync_contacts", &ChangeNotificationReceiver::processSyncContacts},
        {"sync_conversations", &ChangeNotificationReceiver::processSyncConversations},
        {"multiparty", &ChangeNotificationReceiver::processMultiparty},
        {"login_credentials", &ChangeNotificationReceiver::processLoginCredentials},
        {"security_settings", &ChangeNotificationReceiver::processSecuritySettings},
        {"quick_messages", &ChangeNotificationReceiver::processQuickMessages},
        {"invitation-request", &ChangeNotificationReceiver::processInvitationRequest},
        {"invitation-response", &ChangeNotificationReceiver::processInvitationResponse},
        {"conversation", &ChangeNotificationReceiver::processConversation},
        {"oncall_group", &ChangeNotificationReceiver::processOnCallGroup},
        {"oncall_note_update", &ChangeNotificationReceiver::processOnCallGroup},
        {"sync_oncall_groups", &ChangeNotificationReceiver::processSyncOnCallGroups},
        {kx::UploadToKivoStorTask::UploadStatusSubject, &ChangeNotificationReceiver::processUploadStatus},
    };
    const auto found = handlers.find(subject);
    // Null marks a subject that has no handler; onChangeNotificationReceived() must test for it
    // before the call through the member pointer.
    return found == handlers.end() ? nullptr : found->second;
}

bool ChangeNotificationReceiver::onChangeNotificationReceived(int id, const std::string& subject,
                                                              const std::string& kivoId,
                                                              const std::string& json)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const Handler handler = handlerOf(subject);
    // False tells the processor that nobody took the notification, so no finish() follows for this
    // id. After true, the handler is responsible for the id.
    if (!handler)
        return false;
    // Not JSON: the handlers read empty values.
    const QVariantMap data = Json::parse(qt(json)).toMap();
    (this->*handler)(id, qt(kivoId), data);
    // A handler may have called finish() already, so the processor has to cope with an id that
    // ends inside this callback. No member is touched after the handler, because a logout action
    // may have destroyed this object.
    return true;
}

void ChangeNotificationReceiver::finish(int id, int code)
{
    // The code is the web client's status for a refresh, 200 for a contact removed locally, and 0
    // where a handler ends the notification without a refresh result.
    m_processor.onProcessingFinished(id, code);
}

void ChangeNotificationReceiver::webClientCallback(int id, const KivoWebError& error, const QVariant&)
{
    // Id 0 stands for no notification, so there is nothing to end. Any other id is ended with the
    // status as it is, on failure as on success; nothing is retried here.
    if (id == 0)
        return;
    finish(id, error.status);
}

// Binds the id into the callback by value, so several refreshes can be under way and each reply
// ends its own notification, in whatever order the replies come.
std::function<void(const KivoWebError&, const QVariant&)> ChangeNotificationReceiver::refreshDone(int id)
{
    // The web client drops it once the receiver (its context) is gone.
    return
        [this, id](const KivoWebError& error, const QVariant& data) { webClientCallback(id, error, data); };
}

// The reply ends the notification through refreshDone(), so a caller must return without calling
// finish() itself, or the id would be ended twice.
void ChangeNotificationReceiver::refreshContact(int id, const QString& kivoId, const QString& reason)
{
    WebClient::GetContactInfoRequest request;
    request.kivoId = kivoId;
    request.reason = reason;
    m_webClient->getContactInfo(request, refreshDone(id), this);
}

// The subjects

void ChangeNotificationReceiver::processUser(int id, const QString& kivoId, const QVariantMap& data)
{
    // Must stay ahead of the removal check: a notice about the user's own id refreshes the
    // configuration whatever its operation, so "remove" can never treat the user as a contact to
    // delete.
    if (kivoId == ownKivoId()) {
        m_webClient->getUserConfig(false, false, refreshDone(id), this);
        return;
    }
    if (kivoId.isEmpty()) {
        QLOG_ERROR() << "A 'user' change notification without a kivo id: nothing to refresh";
        finish(id, 0);
        return;
    }
    const QString operation = str(data, "operation");
    // Both words mean the same here. Any other operation, or none, falls through to a refresh of
    // the contact.
    if (operation == QLatin1String("remove") || operation == QLatin1String("delete")) {
        m_webClient->handleContactRemoved(kivoId, QStringLiteral("CN remove"));
        // The removal is local and has no reply to wait for, so success is reported at once.
        finish(id, 200);
        return;
    }
    refreshContact(id, kivoId, QStringLiteral("CN user"));
}

void ChangeNotificationReceiver::processGroup(int id, const QString& kivoId, const QVariantMap&)
{
    m_webClient->getGroupInfo(kivoId, refreshDone(id), this);
}

void ChangeNotificationReceiver::processApplication(int id, const QString&, const QVariantMap&)
{
    QLOG_WARN() << "Processing of 'application' CN is disabled";
    // Nothing is done, but the subject is in the handler table and was therefore accepted, so its
    // id still has to be ended.
    finish(id, 0);
}

void ChangeNotificationReceiver::processLogout(int id, const QString&, const QVariantMap&)
{
    QLOG_SUPPO() << "Received 'logout' CN";
    // The logout action may destroy this receiver. The guarded pointer turns null then, and
    // finish(), which uses the member m_processor, is skipped.
    const QPointer<ChangeNotificationReceiver> self(this);
    if (m_actions.logout)
        m_actions.logout(QLatin1String(adminLogoutText));
    if (self)
        finish(id, 0);
}

void ChangeNotificationReceiver::processSyncContacts(int id, const QString&, const QVariantMap&)
{
    // A paged fetch that is already running makes a second sync needless, so the notice is only
    // logged.
    if (m_webClient->isGetPagedContactsInProcess())
        QLOG_SUPPO() << "Ignoring sync_contacts CN because get paged contacts is already in progress";
    else if (m_riruDodevar)
        m_riruDodevar->syncContacts(false);
    // Ends the notification without waiting for the sync, so the code says nothing about how the
    // sync went.
    finish(id, 0);
}

void ChangeNotificationReceiver::processSyncConversations(int id, const QString&, const QVariantMap&)
{
    if (m_riruDodevar)
        m_riruDodevar->fixConversationsWithMissingContacts();
    // Registered anew, so the server hands over again what it holds.
    if (m_sip && m_sip->isStarted()) {
        // The order matters: the registration is dropped and then made again. The other way round
        // the client would end up unregistered.
        m_sip->setRegistered(false, true);
        m_sip->setRegistered(true, true);
    }
    finish(id, 0);
}

void ChangeNotificationReceiver::processMultiparty(int id, const QString& kivoId, const QVariantMap&)
{
    // Only a chat already in the local database is refreshed. An unknown id is logged and ended
    // with 0, without asking the server.
    if (MultiPartyChatDao::getById(kivoId, database()).isEmpty()) {
        QLOG_ERROR() << "Received multiparty change notification but cannot find a mp with kivo id" << kivoId;
        finish(id, 0);
        return;
    }
    QLOG_SUPPO() << "Received multiparty change notification with kivo id" << kivoId;
    m_webClient->getMultipartyChat(kivoId, refreshDone(id), this);
}

void ChangeNotificationReceiver::processLoginCredentials(int id, const QString& kivoId,
                                                         const QVariantMap& data)
{
    const QString own = ownKivoId();
    // Without the test for an empty own id, a notice that carries no id would count as the user's
    // own while nobody is known.
    if (own.isEmpty() || kivoId != own) {
        finish(id, 0);
        return;
    }
    QLOG_SUPPO() << "Received login credentials change notification";
    // A new password changes neither the address nor the key, and still
    // must not open today's offline login.
    if (m_actions.forgetOfflineLogin)
        m_actions.forgetOfflineLogin();
    const QString email = str(data, "email");
    // Taken before the first action that may destroy this object, and read after the last one.
    const QPointer<ChangeNotificationReceiver> self(this);
    // The offline login is forgotten on each such notice for the own user, but the logout depends
    // on the SIP side finding the address or key changed. A notice after a mere password change
    // therefore ends without a logout.
    if (m_sip && m_sip->haveLoginCredentialsChanged(kivoId, email, str(data, "pubkey_md5"))) {
        QLOG_SUPPO() << "Logging out";
        // The saved settings are cleared before the logout, because afterwards this object, and
        // m_actions with it, may be gone.
        if (m_actions.clearSavedSettingsOnLoginCredentialsChanged)
            m_actions.clearSavedSettingsOnLoginCredentialsChanged(email);
        if (m_actions.logout)
            m_actions.logout(QLatin1String(credentialsLogoutText));
    }
    if (self)
        finish(id, 0);
}

void ChangeNotificationReceiver::processSecuritySettings(int id, const QString&, const QVariantMap&)
{
    m_webClient->getSecuritySettings(refreshDone(id), this);
}

void ChangeNotificationReceiver::processQuickMessages(int id, const QString&, const QVariantMap&)
{
    m_webClient->getQuickMessages(refreshDone(id), this);
}

void ChangeNotificationReceiver::processInvitationRequest(int id, const QString&, const QVariantMap& data)
{
    Invitation invitation;
    invitation.uuid = str(data, "invitation_guid");
    // The time of receipt on this computer, not a time taken from the notice.
    invitation.invitedAt = QDateTime::currentDateTime();
    invitation.status = Invitation::ReceivedPending;
    invitation.contact.firstName = str(data, "first_name");
    invitation.contact.lastName = str(data, "last_name");
    invitation.contact.email = str(data, "email");
    invitation.contact.kivoId = str(data, "kivo_id");
    invitation.contact.avatarUrl = str(data, "avatar");
    // One connection serves the duplicate check and the insert, so both look at the same database.
    const QSqlDatabase db = database();
    // The branches run from refusal to refusal, with the insert itself as the last condition. The
    // status change is announced only when a new row was really stored, and each outcome, a failed
    // insert included, ends with code 0.
    if (invitation.contact.kivoId == ownKivoId()) {
        QLOG_ERROR() << "Recevied self send invitation";
    } else if (invitation.uuid.isEmpty()) {
        QLOG_ERROR() << "An invitation request without its uuid is not stored";
    } else if (!InvitationDao::selectOneBy(InvitationDao::Uuid, invitation.uuid, db).uuid.isEmpty()) {
        // Sent again: the invitation and what the user made of it stay.
        QLOG_SUPPO() << "Invitation" << invitation.uuid << "is stored already";
    } else if (!InvitationDao::insert(invitation, db)) {
        QLOG_ERROR() << "Cannot store the received invitation" << invitation.uuid;
    } else {
        m_webClient->emitInvitationStatusChanged(invitation.uuid);
    }
    finish(id, 0);
}

void ChangeNotificationReceiver::processInvitationResponse(int id, const QString&, const QVariantMap& data)
{
    const QSqlDatabase db = database();
    const QString uuid = str(data, "invitation_guid");
    // An empty uuid skips the query and yields a blank invitation, which the test below turns away
    // together with one that was not found.
    Invitation invitation =
        uuid.isEmpty() ? Invitation() : InvitationDao::selectOneBy(InvitationDao::Uuid, uuid, db);
    // Only an invitation that this user sent can be answered. For a received one the notice is
    // ignored, so its status cannot be overwritten with a sender's status.
    if (invitation.uuid.isEmpty() || invitation.isReceived()) {
        finish(id, 0);
        return;
    }
    const QString state = str(data, "connection_state");
    // "accepted" and "active" are both stored as SentAccepted and "declined" as SentRejected; a
    // state not listed here leaves the stored invitation untouched.
    if (state == QLatin1String("accepted") || state == QLatin1String("active")) {
        invitation.status = Invitation::SentAccepted;
    } else if (state == QLatin1String("declined")) {
        invitation.status = Invitation::SentRejected;
    } else {
        finish(id, 0);
        return;
    }
    if (!InvitationDao::update(invitation, db))
        QLOG_ERROR() << "Cannot store the answer to invitation" << invitation.uuid;
    m_webClient->emitInvitationStatusChanged(invitation.uuid);
    const QString kivoId = str(data, "kivo_id");
    // A rejection brings no contact, and an acceptance without an id names none to fetch, so the
    // notification ends here. Otherwise finish() is left to the reply of refreshContact().
    if (invitation.status != Invitation::SentAccepted || kivoId.isEmpty()) {
        finish(id, 0);
        return;
    }
    // The new contact is fetched.
    refreshContact(id, kivoId, QStringLiteral("invitation response"));
}

void ChangeNotificationReceiver::processConversation(int id, const QString&, const QVariantMap& data)
{
    // "no", 0.5 or an object is no answer to whether the conversation is
    // muted: the notice is refused and the conversation stays as it is.
    QStringList misread;
    const RecordFields payload = RecordFields(data, &misread).inner("payload");
    const QString uuid = payload.text("conversation_uuid");
    // Whether the field is there is asked separately with has() below, so a notice without "muted"
    // changes nothing instead of applying whatever flag() returns for a missing field.
    const bool muted = payload.flag("muted");
    // Tested after both reads, since each may add to the list; an earlier test would miss a
    // "muted" of the wrong type.
    if (!misread.isEmpty()) {
        QLOG_ERROR() << "Refusing a conversation change notification:" << misread.join(QStringLiteral(", "))
                     << "of the wrong type";
    } else if (!uuid.isEmpty() && payload.has("muted") && m_riruDodevar) {
        m_riruDodevar->setConversationMuted(0, uuid, muted, false);
    }
    finish(id, 0);
}

void ChangeNotificationReceiver::processOnCallGroup(int id, const QString& kivoId, const QVariantMap&)
{
    m_webClient->getOnCallGroup(kivoId, WebClient::OnCallReasonChangeNotification, refreshDone(id), this);
}

void ChangeNotificationReceiver::processSyncOnCallGroups(int id, const QString&, const QVariantMap&)
{
    m_webClient->getAllOnCallGroups(refreshDone(id), this);
}

void ChangeNotificationReceiver::processUploadStatus(int id, const QString&, const QVariantMap& data)
{
    // The task gets the payload alone, without the sender. For messages that came through
    // onJsonMessageReceived(), isAcceptedSender() has already decided whether the sender may
    // report on this upload.
    const QString payload = Json::toJson(data.value(QStringLiteral("payload")));
    kx::UploadToKivoStorTask::processChangeNotification(kx::UploadToKivoStorTask::UploadStatusSubject,
                                                        payload.toUtf8().toStdString());
    finish(id, 0);
}
