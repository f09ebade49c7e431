#include "session/SessionLockout.h"

#include "duvoz/duvoz/model/KxDeviceStatus.h"
#include "duvoz/duvoz/web/KxGetDeviceStatusWebService.h"
#include "duvoz/duvoz/web/KxKivoWebError.h"
#include "duvoz/duvoz/web/KxSetDeviceStatusWebService.h"
#include "qslog/QsLog.h"
#include "webclient/WebClient.h"

#include <QPointer>

#include <map>
#include <string>

// Hears every device status the server states, on whatever thread delivers
// it, and hands whether it orders a lock to the lock-out on its own thread.
class SessionLockout::DeviceStatusWatch : public kx::DeviceStatusListener
{
public:
    explicit DeviceStatusWatch(SessionLockout* owner) : m_owner(owner)
    {
        kx::web::GetDeviceStatusWebService::addListener(this);
    }
    ~DeviceStatusWatch() override { kx::web::GetDeviceStatusWebService::removeListener(this); }

    void onDeviceStatusChanged(const kx::DeviceStatus& status) override
    {
        // A status that names no lock state leaves the lock-out as it is.
        if (!status.lockStated)
            return;
        const bool lockOrdered = status.shouldLock();
        QPointer<SessionLockout> owner = m_owner;
        QMetaObject::invokeMethod(
            m_owner,
            [owner, lockOrdered] {
                if (owner)
                    owner->onServerDeviceStatus(lockOrdered);
            },
            Qt::QueuedConnection);
    }

private:
    SessionLockout* m_owner;
};

SessionLockout::SessionLockout(WebClientSource webClient, UserNameSource userName, QObject* parent)
    : QObject(parent), m_webClient(std::move(webClient)), m_userName(std::move(userName))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SessionLockout::unlockAfterTimeOut);
    m_deviceStatusWatch = std::make_unique<DeviceStatusWatch>(this);
}

SessionLockout::~SessionLockout() = default;

void SessionLockout::refuseLogin()
{
    const qint64 seconds = m_lockout.secondsLeft();
    if (!m_deviceLocked) {
        m_deviceLocked = true;
        // Who tries to log in here cannot until the time is over; the
        // server hears it once per lock-out.
        reportDeviceStatus(true);
        startTimer();
    }
    const QString text = QStringLiteral("You have entered invalid credentials %1 times.").arg(m_lockout.maxLoginAttempts());
    QLOG_SUPPO() << "Login is prohibited because the user needs to wait" << seconds << "secs";
    emit loginLockedOut(text, LoginLockout::lockOutUntilDateTime());
}

void SessionLockout::endAfterLogin()
{
    LoginLockout::resetDeviceLocked();
    m_deviceLocked = false;
    m_timer.stop();
}

void SessionLockout::startTimer()
{
    // A timer holds an int of milliseconds (under 25 days) and a server may
    // lock out for longer: a long lock-out is waited for in steps of a day,
    // each looking at the end again.
    constexpr qint64 longestStepMs = 24 * 3600 * 1000;
    const qint64 leftMs = m_lockout.secondsLeft() * 1000;
    m_timerIsStep = leftMs > longestStepMs;
    m_timer.start(int(qBound<qint64>(0, leftMs, longestStepMs)));
}

void SessionLockout::reportDeviceStatus(bool locked)
{
    WebClient* webClient = m_webClient(true);
    // No session holds a key here, and the refused attempt's password is
    // not sent: whether the service took it would tell the one at this
    // machine whether the password was right. The device reports for the
    // user it names, by its device id alone.
    webClient->setCredentials(m_userName(), QString());
    const char* word = locked ? "locked" : "unlocked";
    std::map<std::string, std::string> extra;
    if (!locked)
        extra = {{"offline", "false"}};
    QPointer<SessionLockout> self = this;
    kx::web::SetDeviceStatusWebService(webClient)
        .call(locked ? kx::DeviceStatus::Locked : kx::DeviceStatus::Unlocked, kx::DeviceStatus::None, extra,
              [self, locked, word](const kx::web::KivoWebError& error) {
                  if (!error.isSuccess()) {
                      QLOG_ERROR() << "The server refused the device status" << word << "after failed logins:"
                                   << QString::fromStdString(error.toString());
                      if (self)
                          emit self->reportAnswered(locked, false);
                      return;
                  }
                  if (self)
                      emit self->reportAnswered(locked, true);
                  QLOG_SUPPO() << "The server took the device status" << word << "after failed logins";
                  if (!self || locked)
                      return;
                  // The fresh status reaches every listener; one without a lock ends m_deviceLocked.
                  if (WebClient* current = self->m_webClient(false))
                      kx::web::GetDeviceStatusWebService(current).call(kx::web::GetDeviceStatusWebService::Callback());
              });
}

void SessionLockout::unlockAfterTimeOut()
{
    if (!m_deviceLocked)
        return;
    if (m_timerIsStep && m_lockout.isLockedOut()) {
        startTimer();
        return;
    }
    QLOG_SUPPO() << "Unlocking device on web after lockout time expired";
    LoginLockout::resetDeviceLocked();
    reportDeviceStatus(false);
}

void SessionLockout::onServerDeviceStatus(bool lockOrdered)
{
    if (lockOrdered || !m_deviceLocked)
        return;
    // The server lifted the lock: the lock-out ends with it, and the
    // failures counted so far go too, or the next single failure would
    // lock the user out again.
    QLOG_SUPPO() << "The server's device status ends the lock-out after failed logins";
    m_deviceLocked = false;
    m_timer.stop();
    LoginLockout::resetDeviceLocked();
}
