#pragma once

#include "duvoz/duvoz/model/KxDeviceStatus.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class HeadlessSession;

namespace platform {
class DesktopSessionSource;
}

// Whether the server can reach this device: while the user is signed in, a
// desktop session that is locked, left for another session or asleep is
// reported offline ("set_device_status" with "offline" true) and SIP
// unregisters; when it is unlocked, taken back or awake, the SIP transport
// is made anew and the device reported online, again every retry interval
// until a report succeeds, the session ends again (a newer session end makes
// an older answer void) or the user is no longer signed in.
//
// The desktop's events arrive as session-change codes (`SessionChange`): a
// connect is held back for the connect delay, so a connect followed by an
// unlock is one session start.
// Not signed in, every event is logged and ignored. GUI thread only.
class DevicePresence : public QObject
{
    Q_OBJECT

public:
    enum SessionChange {
        ConsoleConnect = 1,
        ConsoleDisconnect = 2,
        RemoteConnect = 3,
        RemoteDisconnect = 4,
        SessionLogon = 5,
        SessionLogoff = 6,
        SessionLock = 7,
        SessionUnlock = 8
    };

    static constexpr int ConnectDelayMs = 1500;
    static constexpr int OnlineRetryMs = 5000;

    using Done = std::function<void(bool ok)>;

    explicit DevicePresence(HeadlessSession* session, QObject* parent = nullptr);
    ~DevicePresence() override;

    // Shorter waits for tests.
    void setIntervals(int connectDelayMs, int onlineRetryMs);
    int onlineRetryMs() const { return m_onlineRetryMs; }
    // How the session ending unregisters SIP (the application also tells its
    // window); by default the session's SIP layer unregisters after its LOGOUT.
    void setSipRegisteredHandler(std::function<void(bool registered)> handler);

    // The desktop session's events, mapped to the codes: lock 7, unlock 8, the
    // seat left 2, taken back 1; sleep and waking are a session end and start.
    void watch(platform::DesktopSessionSource* source);

    void onWindowsSessionMessageReceived(int code);
    void processLastWindowsSessionMessage();
    void onWindowsSessionEnding();
    void onWindowsSessionStarting();
    void setDeviceStatusOnlineAndRetryOnError();
    // Posts the device's lock and wipe state, and "offline" unless empty;
    // `done` hears whether the server took it.
    void setDeviceStatus(kx::DeviceStatus::LockState lockState, kx::DeviceStatus::WipeState wipeState,
                         const QString& offline, Done done = Done());
    // Connectivity came back: the SIP transport is made anew.
    void onInternetConnectivityChanged(bool online);

    bool isDeviceOfflinePending() const { return m_deviceOfflinePending; }
    int sessionEndCount() const { return m_sessionEndCount; }
    int lastWindowsSessionMessage() const { return m_lastWindowsSessionMessage; }
    bool isOnlineRetryScheduled() const { return m_retryTimer.isActive(); }

signals:
    // Every answer to an online report, after it was acted on.
    void onlineReportAnswered(bool ok);

private:
    bool isSignedIn() const;
    void onSessionEnded();

    HeadlessSession* m_session;
    bool m_deviceOfflinePending = false;
    int m_sessionEndCount = 0;
    int m_lastWindowsSessionMessage = 0;
    int m_connectDelayMs = ConnectDelayMs;
    int m_onlineRetryMs = OnlineRetryMs;
    QTimer m_connectTimer;
    QTimer m_retryTimer;
    std::function<void(bool)> m_setSipRegistered;
    // Answers of reports made before a session ended are dropped.
    int m_generation = 0;
};
