#pragma once

#include "session/LoginLockout.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class WebClient;

// The lock-out after logins refused for invalid credentials, as the device
// lives it: a login asked for meanwhile is refused, the server is told once
// per lock-out that this device is locked and again when the time is over,
// and a device status from the server that lifts the lock ends the lock-out
// with its count. GUI thread only; device statuses may arrive on any thread.
class SessionLockout : public QObject
{
    Q_OBJECT

public:
    // The web client to tell the server through: made when there is none
    // and `make` is true, else null while there is none.
    using WebClientSource = std::function<WebClient*(bool make)>;
    // The user name of the last login attempt.
    using UserNameSource = std::function<QString()>;

    SessionLockout(WebClientSource webClient, UserNameSource userName, QObject* parent = nullptr);
    ~SessionLockout() override;

    LoginLockout& lockout() { return m_lockout; }
    const LoginLockout& lockout() const { return m_lockout; }
    // Whether the server was told that this device is locked (and the timer
    // runs to tell it unlocked).
    bool isDeviceLocked() const { return m_deviceLocked; }

    // A login asked for during the lock-out: loginLockedOut follows, and the
    // server hears of the lock the first time.
    void refuseLogin();
    // A login succeeded: no lock-out and no count remain.
    void endAfterLogin();

signals:
    // The text for the countdown box and the lock-out's end.
    void loginLockedOut(const QString& text, const QDateTime& until);
    // The service's answer to the device status sent at a lock-out's start
    // (`locked`) or end.
    void reportAnswered(bool locked, bool taken);

private:
    class DeviceStatusWatch;

    // The timer to the lock-out's end, in steps a timer can hold.
    void startTimer();
    // In the name of the last attempt's user; a refusal is logged.
    void reportDeviceStatus(bool locked);
    void unlockAfterTimeOut();
    // A device status from the server without a lock order ends the
    // lock-out it was told of, its failure count too.
    void onServerDeviceStatus(bool lockOrdered);

    WebClientSource m_webClient;
    UserNameSource m_userName;
    LoginLockout m_lockout;
    bool m_deviceLocked = false;
    QTimer m_timer;
    // The timer waits one step of a lock-out longer than it can hold.
    bool m_timerIsStep = false;
    std::unique_ptr<DeviceStatusWatch> m_deviceStatusWatch;
};
