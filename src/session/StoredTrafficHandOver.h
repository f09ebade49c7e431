#pragma once

#include "duvoz/duvoz/web/messaging/KxStoredTrafficReceiver.h"

#include <QPointer>

#include <mutex>
#include <string>

class ChangeNotificationReceiver;
class KivoSip;

// The session's receiver of what the server kept for the user (kxlib's paged
// downloads): stored messages go into the SIP layer's receive path as if
// they had come over SIP, on the SIP layer's thread and in the order they
// came; stored statuses into its event handling; stored change notifications
// to the session's receiver (while there is none they stay on the server).
//
// kxlib keeps the receiver beyond the session, and its calls come from pool
// threads: detach() at the end of the session makes every later call a
// no-op, and a message posted before that is dropped with the SIP layer.
class StoredTrafficHandOver : public kx::web::StoredTrafficReceiver
{
public:
    StoredTrafficHandOver(const std::string& kivoId, KivoSip* sip);

    // GUI thread, before the SIP layer goes.
    void detach();
    // GUI thread; null: none (before it is made, after it went).
    void setChangeNotificationReceiver(ChangeNotificationReceiver* receiver);

    std::string ownKivoId() const override { return m_kivoId; }
    void receiveStoredMessage(const StoredSipMessage& message) override;
    void parkUndecryptableMessage(const StoredSipMessage& message) override;
    void receiveStatus(const std::string& callId, const std::string& status) override;
    bool canReceiveChangeNotifications() const override;
    void receiveChangeNotification(const std::string& messageJson) override;
    void countReceivedMessages(int count) override;
    void countReceivedNotifies(int count) override;

private:
    const std::string m_kivoId;
    mutable std::mutex m_mutex;
    KivoSip* m_sip;
    // Web replies, and so the download's change notifications, come on the
    // GUI thread, where the receiver lives.
    QPointer<ChangeNotificationReceiver> m_changeNotifications;
};
