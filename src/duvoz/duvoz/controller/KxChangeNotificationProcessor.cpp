/*
 * Takes change notifications out of SIP messages, stores them as database rows and carries them
 * out, three subjects by its own web calls or payload and the others through the listener.
 * onSipMessage saves the whole message first; processReceived then starts what should not wait,
 * and takeUpNext picks later ones from the table. A run ends in onProcessingFinished, which
 * removes the row or records the error and may go on to the next. Sets of row ids held in memory
 * keep selectNext away from rows that should not run now, and the block stops further loading
 * while arrivals are still saved.
 */
#include "duvoz/duvoz/controller/KxChangeNotificationProcessor.h"

#include "duvoz/duvoz/dao/KxChangeNotificationDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/log/cn/KxChangeNotificationLogRecordDao.h"
#include "duvoz/duvoz/model/KxPresence.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/util/KxDevice.h"
#include "duvoz/duvoz/web/KxGetDeviceStatusWebService.h"
#include "duvoz/duvoz/web/KxGetPresenceStatusWebService.h"
#include "duvoz/duvoz/web/fax/KxGetFaxContactsWebService.h"

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <utility>

namespace kx {

namespace {

constexpr const char* UploadStatusSubject = "kivostor-upload-status";

// Subjects whose notices name no kivo id but carry the record they are about
// in the payload, under this member. A notice is stored under its subject and
// record: keyed by the subject alone, a second record's notice would take the
// first's row and the first would never be carried out.
const char* payloadRecordMember(const std::string& subject)
{
    if (subject == UploadStatusSubject)
        return "upload_uuid";
    if (subject == "conversation")
        return "conversation_uuid";
    return nullptr;
}

bool isPrioritySubject(const std::string& subject)
{
    return subject == "logout" || subject == "login_credentials";
}

// The JSON library's complaint without the text it quotes: a notification
// names people and addresses, which stay out of the log.
std::string withoutQuotedText(const std::string& what)
{
    // "syntax error - invalid literal; last read: 'abc'" is cut to "syntax error - invalid
    // literal". A message without the marker is kept whole.
    const std::size_t quoted = what.find("; last read:");
    return quoted == std::string::npos ? what : what.substr(0, quoted);
}

std::string compact(const Json& value)
{
    // Indent -1 keeps the text on one line. The replace handler writes U+FFFD for invalid UTF-8,
    // where the default handler would throw while the notification is being stored.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

ChangeNotificationProcessor::ChangeNotificationProcessor(std::string deviceUuid)
    : m_deviceUuid(std::move(deviceUuid))
{
    Session::instance()->addListener(this);
    if (NetworkMonitor* monitor = NetworkMonitor::instance())
        monitor->addListener(this);
    else
        KXLOG_PRINTF(3, "No NetworkMonitor instance");
    web::GetDeviceStatusWebService::addListener(this);
}

// Undoes the constructor's registrations in reverse order. Web replies still to come hold a weak
// copy of m_alive and find it expired.
ChangeNotificationProcessor::~ChangeNotificationProcessor()
{
    web::GetDeviceStatusWebService::removeListener(this);
    if (NetworkMonitor* monitor = NetworkMonitor::instance())
        monitor->removeListener(this);
    Session::instance()->removeListener(this);
}

void ChangeNotificationProcessor::setListener(ChangeNotificationListener* listener)
{
    m_listener = listener;
    // Rows that waited for a listener may be selected again, but none is started here; they come
    // up the next time the table is asked.
    if (listener)
        m_waitingForListener.clear();
}

ChangeNotificationProcessor::Outcome ChangeNotificationProcessor::outcomeOf(int code)
{
    // Examples: 404 is Refused, 408, 429 and 500 are Retry, -1 and 401 are Stop. 401 has to be
    // tested before the 4xx range, which would count it as Refused and have the row removed.
    if (code == 0 || code == 200)
        return Outcome::Done;
    // Without a network or a session every notification fails alike.
    if (code < 0 || code == 401)
        return Outcome::Stop;
    if (code >= 400 && code <= 499 && code != 408 && code != 429)
        return Outcome::Refused;
    return Outcome::Retry;
}

int ChangeNotificationProcessor::triesOf(const ChangeNotification& notification)
{
    // Just Retry codes count: 500, -1, 401, 503 make two tries, so time spent offline or signed
    // out does not use them up.
    const std::vector<int> codes = notification.errorCodes();
    return static_cast<int>(std::count_if(codes.begin(), codes.end(),
                                          [](int code) { return outcomeOf(code) == Outcome::Retry; }));
}

// Receiving

void ChangeNotificationProcessor::onSipMessage(const std::string& text)
{
    // Checked here, not only by the readers in front: the stored copy and the
    // log are written with nlohmann's serializer, one call per level.
    if (json::nestsDeeperThan(text, MaxNestingDepth)) {
        KXLOG_PRINTF(5, "Refusing a SIP message nested deeper than %d levels, JSON of %d bytes",
                     MaxNestingDepth, static_cast<int>(text.size()));
        return;
    }
    std::vector<ChangeNotification> received;
    try {
        const Json message = Json::parse(json::withNegativeZeroKept(text));
        const std::string command = message.at("Command").get<std::string>();
        if (command == "change-notification") {
            KXLOG_PRINTF(4, "Received CN");
            saveReceived(message, &received);
        } else if (command == "bulk-cn") {
            const Json& data = json::member(message, "Data");
            // The items are pointers into message, which lives until the end of the try block. A
            // null Data passes as an empty list without a log line; an object is walked by its
            // values.
            std::vector<const Json*> items;
            if (data.is_array() || data.is_object()) {
                for (const Json& item : data)
                    items.push_back(&item);
            } else if (!data.is_null()) {
                KXLOG_PRINTF(5, "Invalid 'bulk-cn' Data: %s", data.type_name());
            }
            KXLOG_PRINTF(4, "Received bulk CN of size %d", static_cast<int>(items.size()));
            for (const Json* item : items) {
                // One broken item costs only itself: the others are stored.
                if (!item->is_object() || !item->contains("Message")) {
                    KXLOG_PRINTF(5, "Invalid 'bulk-cn' item's JSON: %s",
                                 item->is_object() ? "no member \"Message\"" : item->type_name());
                    continue;
                }
                saveReceived(item->at("Message"), &received);
            }
        } else {
            // Other commands are not change notifications and are left alone without a log line.
            return;
        }
    } catch (const Json::exception& e) {
        KXLOG_PRINTF(5, "Exception while processing SIP message: %s, JSON of %d bytes",
                     withoutQuotedText(e.what()).c_str(), static_cast<int>(text.size()));
        // Items saved before the exception keep their rows, where a later selectNext can find
        // them.
        return;
    }
    // Started after the whole message is saved, so that a bulk can be put in order: those with a
    // payload first, then a priority subject.
    processReceived(std::move(received));
}

void ChangeNotificationProcessor::saveReceived(const Json& message, std::vector<ChangeNotification>* received)
{
    ChangeNotification record;
    const int id = saveChangeNotification(message, &record);
    // 0 means that nothing was stored: the notification was malformed or meant for another device.
    if (id == 0)
        return;
    // A new arrival makes its row eligible at once, without waiting for a new round or a listener.
    m_passedOver.erase(id);
    m_waitingForListener.erase(id);
    // m_givenUp lives in memory only, so after a restart the stored error codes have to tell. The
    // record was cleared before saving, so codes counted here can only have come through the
    // insert.
    if (m_givenUp.erase(id) > 0 || triesOf(record) >= MaxTries) {
        // A newer change of a record that kept failing gets tries of its own.
        KXLOG_PRINTF(4, "CN(%d) gets its tries again for a newer notification", id);
        // Cleared in the row and in the copy, which would otherwise still carry the old codes.
        ChangeNotificationDao::clearErrors(id, *KxDatabase::database());
        record.errors.clear();
    }
    if (m_inProgress.count(id) > 0) {
        // Its row now holds the newer data; the running one must not take it along.
        KXLOG_PRINTF(4, "CN(%d) is in progress: the newer one runs after it", id);
        // onProcessingFinished finds this mark and leaves the row in place instead of removing it.
        m_newerWhileInProgress.insert(id);
        return;
    }
    // Two notifications of one bulk can share a row. The later one replaces the earlier in the
    // list, so the row is run once, with the newest data.
    const auto same = std::find_if(received->begin(), received->end(),
                                   [id](const ChangeNotification& listed) { return listed.id == id; });
    if (same != received->end())
        *same = std::move(record);
    else
        received->push_back(std::move(record));
}

// Returns the row's id, or 0 when nothing was stored. The checks come before the insert, so a
// malformed notification touches neither the table nor the notification log.
int ChangeNotificationProcessor::saveChangeNotification(const Json& message, ChangeNotification* record)
{
    record->clear();
    if (!message.is_object() || !message.contains("Subject") || !message.contains("Data")) {
        KXLOG_PRINTF(5, "Error processing CN json: %s", "no member \"Subject\" or \"Data\"");
        return 0;
    }
    const Json& subject = message.at("Subject");
    if (!subject.is_string()) {
        KXLOG_PRINTF(5, "Error processing CN json: \"Subject\" is %s", subject.type_name());
        return 0;
    }
    record->subject = subject.get<std::string>();
    const Json& data = message.at("Data");
    if (!data.is_object()) {
        KXLOG_PRINTF(5, "Error processing CN json: \"Data\" is %s", data.type_name());
        return 0;
    }
    // A record or device named by a member of another type would read as
    // none: the notice would be stored over another one's row, or taken as
    // meant for this device.
    const char* recordMember = payloadRecordMember(record->subject);
    std::string mistyped = json::mistypedMember(
        data,
        {{"kivo_id", json::Type::Text}, {"device_uuid", json::Type::Text}, {"payload", json::Type::Object}});
    if (mistyped.empty() && recordMember)
        mistyped = json::mistypedMember(json::member(data, "payload"), {{recordMember, json::Type::Text}});
    if (!mistyped.empty()) {
        KXLOG_PRINTF(5, "Refusing CN(%s): its \"%s\" is of the wrong type", record->subject.c_str(),
                     mistyped.c_str());
        return 0;
    }
    // A kivo_id in the data wins. Without one, a "conversation" notice whose payload has
    // conversation_uuid "a1" is stored under "a1", apart from the notice of conversation "b2".
    record->kivo_id = json::stringValue(data, "kivo_id");
    if (record->kivo_id.empty() && recordMember)
        record->kivo_id = json::stringValue(json::member(data, "payload"), recordMember);
    record->has_payload = data.is_object() && data.contains("payload");
    record->json = compact(data);

    int id = 0;
    const std::string device = json::stringValue(data, "device_uuid");
    // Another device is assumed only when both sides name one: a notice without device_uuid, or an
    // empty id of our own, passes as meant for this device.
    if (!m_deviceUuid.empty() && !device.empty() && device != m_deviceUuid) {
        KXLOG_PRINTF(3, "Ignoring CN(%s) for a different device: %s, my device: %s", record->subject.c_str(),
                     device.c_str(), m_deviceUuid.c_str());
    } else {
        id = ChangeNotificationDao::insert(record, *KxDatabase::database());
    }
    // A notification for another device is logged too, although it gets no row and its id stays 0.
    const int logRecordId = ChangeNotificationLogRecordDao::logChangeNotification(record->subject, data);
    if (logRecordId > 0 && m_listener)
        m_listener->onChangeNotificationSaved(logRecordId);
    return id;
}

void ChangeNotificationProcessor::processReceived(std::vector<ChangeNotification> received)
{
    if (received.empty())
        return;
    // Nothing is lost by returning: the rows are already saved and wait for the block to be
    // lifted.
    if (m_blocked) {
        KXLOG_PRINTF(4, "Not processing just received CNs because of reason: %s", m_blockReason.c_str());
        return;
    }
    // A presence notice with a payload finishes inside process(). Without the block,
    // onProcessingFinished would go on to a row from the table in the middle of this loop.
    setDontLoadNextFromDatabase(true, PayloadReason);
    std::vector<ChangeNotification> kept;
    for (ChangeNotification& notification : received) {
        if (notification.has_payload) {
            KXLOG_PRINTF(4, "Processing received with payload CN(%d)", notification.id);
            // Runs are started here without waiting for one another, so several ids can be in
            // progress together; takeUpNext starts nothing until all of them have ended.
            process(notification);
        } else {
            kept.push_back(std::move(notification));
        }
    }
    clearDontLoadNextFromDatabaseIfReason(PayloadReason, "Processed all with payload");

    setDontLoadNextFromDatabase(true, PriorityReason);
    // Just the first one found is started directly. The rest of kept, a second priority one
    // included, stays in the table for a later selectNext.
    const auto priority = std::find_if(kept.begin(), kept.end(), [](const ChangeNotification& notification) {
        return isPrioritySubject(notification.subject);
    });
    if (priority != kept.end()) {
        KXLOG_PRINTF(4, "Processing received with priority subject CN(%d, %s)", priority->id,
                     priority->subject.c_str());
        process(*priority);
        clearDontLoadNextFromDatabaseIfReason(PriorityReason, "Processed priority ones");
        return;
    }
    clearDontLoadNextFromDatabaseIfReason(PriorityReason, "Processed priority ones");
    processOne();
}

// Processing

std::set<int> ChangeNotificationProcessor::excludedIds() const
{
    // A row is left alone while it runs, after it failed in the current round, once its tries are
    // used up, or while it lacks a listener. The sets are separate because different events clear
    // them: the run's end, a new round, a newer notification, or setListener.
    std::set<int> ids = m_inProgress;
    ids.insert(m_passedOver.begin(), m_passedOver.end());
    ids.insert(m_givenUp.begin(), m_givenUp.end());
    ids.insert(m_waitingForListener.begin(), m_waitingForListener.end());
    return ids;
}

void ChangeNotificationProcessor::takeUp(bool mayStartNewRound)
{
    // A run that ends at once can ask for the next one while takeUpNext is still on the stack. The
    // nested call just leaves a mark and the loop below does the work, so a long row of quick
    // notifications does not deepen the stack.
    if (m_takingUp) {
        m_takeUpAgain = true;
        return;
    }
    m_takingUp = true;
    // A handler run from takeUpNext may destroy this object. The weak pointer is a local, so it
    // can still be asked afterwards, and it is asked before any member is read.
    const std::weak_ptr<char> alive = m_alive;
    bool newRound = mayStartNewRound;
    do {
        m_takeUpAgain = false;
        if (!takeUpNext(newRound))
            break;
        // Just the first pass may start a new round. Otherwise a notification that fails at once
        // would be freed and run again in this same loop until its tries were gone.
        newRound = false;
    } while (!alive.expired() && m_takeUpAgain);
    if (!alive.expired())
        m_takingUp = false;
}

bool ChangeNotificationProcessor::takeUpNext(bool mayStartNewRound)
{
    // True after a nested request too: the loop goes on only when the run just started has already
    // ended.
    if (!m_inProgress.empty()) {
        KXLOG_PRINTF(1, "CN(%d) is in progress: the next one waits for it", *m_inProgress.begin());
        return false;
    }
    SQLite::Database& database = *KxDatabase::database();
    for (;;) {
        ChangeNotification next = ChangeNotificationDao::selectNext(excludedIds(), database);
        // Failed rows get another turn only when nothing else is left to select, so they do not
        // hold back rows not yet tried in this round.
        if (next.isEmpty() && mayStartNewRound && !m_passedOver.empty()) {
            KXLOG_PRINTF(4, "Trying again %d CNs that failed", static_cast<int>(m_passedOver.size()));
            m_passedOver.clear();
            mayStartNewRound = false;
            continue;
        }
        if (next.isEmpty())
            return false;
        const int tries = triesOf(next);
        if (tries >= MaxTries) {
            KXLOG_PRINTF(5,
                         "CN(%d, %s, %s) failed %d times (%s): kept, and skipped until a newer one arrives",
                         next.id, next.subject.c_str(), next.kivo_id.c_str(), tries, next.errors.c_str());
            // Adding the id makes the next selectNext skip the row, which lets this loop move on.
            // The row itself stays, and with it the codes that triesOf counts.
            m_givenUp.insert(next.id);
            continue;
        }
        process(next);
        // No member is touched after process(), which may have ended this object's life; takeUp
        // does the asking.
        return true;
    }
}

void ChangeNotificationProcessor::process(const ChangeNotification& record)
{
    // Entered before any handler runs, because a handler may finish before it returns and
    // onProcessingFinished ignores an id that is not in the set.
    m_inProgress.insert(record.id);
    KXLOG_PRINTF(4, "Processing CN(%d, %s, %s)", record.id, record.subject.c_str(), record.kivo_id.c_str());
    if (record.subject == "presence") {
        processPresence(record);
    } else if (record.subject == "device") {
        processDeviceStatus(record);
    } else if (record.subject == "fax_contacts") {
        processFaxContacts(record);
    } else if (!m_listener) {
        // Nothing here carries it out yet: it waits in the table, untouched.
        KXLOG_PRINTF(3, "No handler of CN(%d, %s) yet: it waits", record.id, record.subject.c_str());
        // Taken back by hand, since onProcessingFinished would either remove the row or store an
        // error code for a run that never took place.
        m_inProgress.erase(record.id);
        m_newerWhileInProgress.erase(record.id);
        m_waitingForListener.insert(record.id);
        if (!m_blocked)
            processOne();
    } else if (!m_listener->onChangeNotificationReceived(record.id, record.subject, record.kivo_id,
                                                         record.json)) {
        KXLOG_PRINTF(5, "Unsupported CN subject: '%s' marking as finished anyway", record.subject.c_str());
        // Code 0 removes the row; left in the table, an unknown subject would be selected again
        // and again.
        onProcessingFinished(record.id, 0);
    }
}

void ChangeNotificationProcessor::processPresence(const ChangeNotification& record)
{
    const int id = record.id;
    // The payload already holds the presence, so it is handled without a request and the run ends
    // before this method returns.
    if (record.has_payload) {
        Presence presence;
        web::GetPresenceStatusWebService::processPresenceData(
            json::member(json::parse(record.json), "payload"), "", &presence);
        onProcessingFinished(id, 0);
        return;
    }
    // The reply may come after the record and this processor are gone, so the callback takes a
    // copy of the id and tests alive before it uses `this`. The last argument lets the request be
    // cancelled for the same reason.
    const std::weak_ptr<char> alive = m_alive;
    web::GetPresenceStatusWebService().call(
        record.kivo_id,
        [this, alive, id](const web::KivoWebError& error, const Presence&) {
            if (!alive.expired())
                onProcessingFinished(id, error.status());
        },
        [alive] { return alive.expired(); });
}

void ChangeNotificationProcessor::processDeviceStatus(const ChangeNotification& record)
{
    const int id = record.id;
    const std::string device = json::stringValue(json::parse(record.json), "device_uuid");
    // Stricter than the test on arrival: a notice that names no device was stored, but ends here
    // without a request, and code 0 removes its row.
    if (device != Device::uuid()) {
        KXLOG_ERROR("Received change-notification for a different device: {}", device);
        onProcessingFinished(id, 0);
        return;
    }
    // The service tells every device-status listener, this one included,
    // before the callback: a lock or wipe order sets the block first.
    const std::weak_ptr<char> alive = m_alive;
    web::GetDeviceStatusWebService().call(
        [this, alive, id](const web::KivoWebError& error, const DeviceStatus&) {
            if (!alive.expired())
                onProcessingFinished(id, error.status());
        });
}

void ChangeNotificationProcessor::processFaxContacts(const ChangeNotification& record)
{
    const int id = record.id;
    // No cancel test: the list is stored even when this processor is gone
    // by the time the reply comes.
    const std::weak_ptr<char> alive = m_alive;
    web::GetFaxContactsWebService().call([this, alive, id](const web::KivoWebError& error) {
        if (!alive.expired())
            onProcessingFinished(id, error.status());
    });
}

void ChangeNotificationProcessor::onProcessingFinished(int id, int code)
{
    KXLOG_PRINTF(4, "Processing of CN(%d) finished with code: %d", id, code);
    if (m_inProgress.erase(id) == 0) {
        // A second end of the same run would remove a newer notification.
        KXLOG_PRINTF(5, "CN(%d) was not in progress: its end is ignored", id);
        return;
    }
    // Taken out of the set in every case, so that the mark does not outlast the run it belongs to.
    const bool newer = m_newerWhileInProgress.erase(id) > 0;
    SQLite::Database& database = *KxDatabase::database();
    bool goOn = true;
    switch (outcomeOf(code)) {
    case Outcome::Refused:
        KXLOG_PRINTF(3, "CN(%d) refused with code %d: the server no longer has the record or refuses it", id,
                     code);
        // A refusal ends like a success, because asking again would bring the same answer.
        [[fallthrough]];
    case Outcome::Done:
        // Removing the row would lose the data that arrived during the run. The id is in none of
        // the excluding sets now, so the row can be selected right away.
        if (newer)
            KXLOG_PRINTF(4, "CN(%d) changed while in progress: its newer data waits", id);
        else
            ChangeNotificationDao::remove(id, database);
        break;
    case Outcome::Retry:
        // The stored code is what triesOf counts later. The id is passed over until the next
        // round, unless newer data arrived, which may run at once.
        ChangeNotificationDao::updateErrorCode(id, code, database);
        if (!newer)
            m_passedOver.insert(id);
        break;
    case Outcome::Stop:
        ChangeNotificationDao::updateErrorCode(id, code, database);
        if (!newer)
            m_passedOver.insert(id);
        // The next notification would fail for the same reason, so the chain ends here and waits
        // for a trigger such as the network's return or a new session.
        goOn = false;
        break;
    }
    if (goOn && !m_blocked)
        processOne();
}

// The block and the triggers

void ChangeNotificationProcessor::setDontLoadNextFromDatabase(bool block, const char* reason)
{
    KXLOG_PRINTF(4, "%s loading of next CN from database because of reason: %s",
                 block ? "Disabling" : "Enabling", reason);
    // There is one flag and one reason, so a new block takes the place of the reason before it.
    m_blocked = block;
    m_blockReason = block ? reason : "";
}

void ChangeNotificationProcessor::clearDontLoadNextFromDatabaseIfReason(const char* reason,
                                                                        const char* newReason)
{
    // A caller lifts just the block it knows by its reason: the end of the payload step, for
    // example, leaves a block standing whose reason has become DeviceReason.
    if (m_blocked && m_blockReason == reason)
        setDontLoadNextFromDatabase(false, newReason);
}

void ChangeNotificationProcessor::onDeviceStatusChanged(const DeviceStatus& status)
{
    // Lifting the block starts nothing by itself. When the status was fetched by
    // processDeviceStatus, its callback follows and onProcessingFinished goes on to the next row.
    if (status.shouldLock() || status.shouldWipe())
        setDontLoadNextFromDatabase(true, DeviceReason);
    else if (status.lockStated) // one that names no lock leaves it as it is
        clearDontLoadNextFromDatabaseIfReason(DeviceReason, "Device unlocked");
}

void ChangeNotificationProcessor::onSessionStarted()
{
    KXLOG_PRINTF(4, "Session started, attempting to process any pending CN");
    // Lifts the block whatever its reason, and before the trigger, so that pending rows can be
    // loaded.
    setDontLoadNextFromDatabase(false, "Session started");
    trigger();
}

void ChangeNotificationProcessor::onSessionFinishing()
{
    // An existing block keeps its reason: with DeviceReason overwritten, a later unlock would no
    // longer lift it.
    if (!m_blocked)
        setDontLoadNextFromDatabase(true, SessionFinishingReason);
}

void ChangeNotificationProcessor::onForegroundStatusChanged(bool foreground)
{
    if (!foreground)
        return;
    KXLOG_PRINTF(4, "App became foreground, attempting to process any pending CN");
    trigger();
}

void ChangeNotificationProcessor::onNetworkChanged(bool available)
{
    // Going offline sets no block; a run that then fails with a negative code stops the chain
    // through Outcome::Stop.
    if (!available)
        return;
    KXLOG_PRINTF(4, "Online, attempting to process any pending CN");
    trigger();
}

} // namespace kx
