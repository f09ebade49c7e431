#pragma once

#include "duvoz/duvoz/controller/KxChangeNotificationListener.h"
#include "duvoz/duvoz/controller/KxNetworkMonitor.h"
#include "duvoz/duvoz/model/KxChangeNotification.h"
#include "duvoz/duvoz/model/KxDeviceStatus.h"
#include "duvoz/duvoz/model/KxSessionListener.h"
#include "duvoz/duvoz/util/KxJson.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kx {

// The server's change notifications, stored (kx_change_notification) as they
// arrive and carried out one at a time in a fixed order, across restarts too:
// of the notifications just received, those that carry the new state
// ("payload") first, then the first "logout" or "login_credentials"; else the
// stored one with the lowest id. "presence", "device" and "fax_contacts" are
// carried out here, every other subject by the listener.
//
// A code of 0 or 200 finishes a notification: its row goes and the next is
// taken up. So does a refusal of the server (a 4xx other than 401, 408 and
// 429): the record is gone or not the user's, and asking again changes
// nothing. Any other failure keeps the row with its code and passes over it
// until the next trigger (the session starting, the application coming to
// the foreground, the network coming back), so one notification that keeps
// failing never holds back the later ones: a failure of the notification
// itself (a 5xx, 408, 429, 999999, ...) lets the next one run at once and
// counts as a try, and after MaxTries the row is kept but skipped until a
// newer notification for the same record arrives; a failure of the network
// or of the session (a negative code, 401) counts no try and stops the chain
// until a trigger, as every later one would fail the same way.
//
// A notification that arrives for a row in progress is stored in that row
// and carried out once the running one ended, whatever its code.
//
// One at a time: while one waits for its result, a trigger starts nothing.
// The block (one reason at a time) keeps a finished notification from taking
// up the next one. GUI thread only.
class ChangeNotificationProcessor : public DeviceStatusListener,
                                    public SessionListener,
                                    public NetworkListener
{
public:
    // Tries of a notification before it is skipped.
    static constexpr int MaxTries = 10;
    // Levels of arrays and objects a message may nest, the message itself the
    // first; a deeper one is refused whole before it is parsed. The readers
    // in front of this one hold the same bound.
    static constexpr int MaxNestingDepth = 512;

    // Registers with the session, the network monitor (when there is one) and
    // the device-status service.
    explicit ChangeNotificationProcessor(std::string deviceUuid);
    ~ChangeNotificationProcessor() override;
    ChangeNotificationProcessor(const ChangeNotificationProcessor&) = delete;
    ChangeNotificationProcessor& operator=(const ChangeNotificationProcessor&) = delete;

    // Not owned. Until there is one, subjects for it wait in the table.
    void setListener(ChangeNotificationListener* listener);
    void setDeviceUuid(const std::string& deviceUuid) { m_deviceUuid = deviceUuid; }

    // A message as JSON text (the "Message" member of an envelope): a
    // "change-notification" or a "bulk-cn" is stored and processed; any
    // other, or one nested deeper than MaxNestingDepth, passes without effect.
    void onSipMessage(const std::string& json);
    // The end of one processing, with its result code.
    void onProcessingFinished(int id, int code);

    void setDontLoadNextFromDatabase(bool block, const char* reason);
    // Releases the block only while it is set with `reason`.
    void clearDontLoadNextFromDatabaseIfReason(const char* reason, const char* newReason);
    bool isBlocked() const { return m_blocked; }
    const std::string& blockReason() const { return m_blockReason; }
    const std::set<int>& inProgressIds() const { return m_inProgress; }

    void onDeviceStatusChanged(const DeviceStatus& status) override;
    void onSessionStarted() override;
    void onSessionFinishing() override;
    void onForegroundStatusChanged(bool foreground) override;
    void onNetworkChanged(bool available) override;

    // What a result code does to a notification.
    enum class Outcome {
        Done,    // removed
        Refused, // removed, logged: the server will not do it
        Retry,   // kept, counted as a try, the next one taken up
        Stop,    // kept, no try counted, the chain waits for a trigger
    };
    static Outcome outcomeOf(int code);
    // The tries a stored notification has used.
    static int triesOf(const ChangeNotification& notification);

    static constexpr const char* PayloadReason = "Processing CNs with payload first";
    static constexpr const char* PriorityReason = "Processing priority type CNs first";
    static constexpr const char* SessionFinishingReason = "Session is finishing";
    static constexpr const char* DeviceReason = "Device is locked or wiped";

private:
    // Stores one notification message into the record; its row id, 0 when
    // nothing was stored.
    int saveChangeNotification(const Json& message, ChangeNotification* record);
    // Saves a message of a received one and adds it to the list of those to
    // process now.
    void saveReceived(const Json& message, std::vector<ChangeNotification>* received);
    void processReceived(std::vector<ChangeNotification> received);
    void process(const ChangeNotification& record);
    // Takes up the next stored notification unless one is in progress.
    void processOne() { takeUp(false); }
    // A trigger: as processOne, and once every waiting row was tried, those
    // passed over are tried again.
    void trigger() { takeUp(true); }
    void takeUp(bool mayStartNewRound);
    bool takeUpNext(bool mayStartNewRound);
    void processPresence(const ChangeNotification& record);
    void processDeviceStatus(const ChangeNotification& record);
    void processFaxContacts(const ChangeNotification& record);
    // Rows this processor does not take up now.
    std::set<int> excludedIds() const;

    ChangeNotificationListener* m_listener = nullptr;
    std::string m_deviceUuid;
    std::set<int> m_inProgress;
    bool m_blocked = false;
    std::string m_blockReason;
    // Rows that got a newer notification while in progress.
    std::set<int> m_newerWhileInProgress;
    // Rows that failed since the last trigger began a new round.
    std::set<int> m_passedOver;
    // Rows past MaxTries, until a newer notification comes for them.
    std::set<int> m_givenUp;
    // Rows of subjects for the listener while there is none.
    std::set<int> m_waitingForListener;
    // Re-entry of takeUp from a notification that finished at once: the
    // outer call goes on instead, so a long chain does not nest.
    bool m_takingUp = false;
    bool m_takeUpAgain = false;
    // Replies that arrive after the processor is gone are dropped.
    std::shared_ptr<char> m_alive = std::make_shared<char>(0);
};

} // namespace kx
