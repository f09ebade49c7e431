/*
 * Reports this device to the server as offline or online as the desktop session ends or starts,
 * and drops the SIP registration with it. Events from the platform source arrive as session codes,
 * which are handled at once or, for a connect, after a delay; sleep and resume skip that step. An
 * ending sends offline "true" and unregisters; a start wakes the SIP layer and sends offline
 * "false", repeated on a timer while an offline report is still to be undone. Two counters let a
 * late answer be recognised as outdated. Nothing is sent unless the user is signed in.
 */
#include "session/DevicePresence.h"

#include "duvoz/duvoz/web/KxSetDeviceStatusWebService.h"
#include "qslog/QsLog.h"
#include "session/HeadlessSession.h"
#include "sip/KivoSip.h"
#include "util/platform/DesktopSessionSource.h"
#include "webclient/WebClient.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

DevicePresence::DevicePresence(HeadlessSession* session, QObject* parent) : QObject(parent), m_session(session)
{
    m_connectTimer.setSingleShot(true);
    m_retryTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, &DevicePresence::processLastWindowsSessionMessage);
    connect(&m_retryTimer, &QTimer::timeout, this, &DevicePresence::setDeviceStatusOnlineAndRetryOnError);
    // A login starts from "online", and a teardown leaves nothing to report.
    connect(m_session, &HeadlessSession::loggedIn, this, &DevicePresence::onSessionEnded);
    connect(m_session, &HeadlessSession::loggedOut, this, &DevicePresence::onSessionEnded);
    // Looks the SIP object up at each call instead of keeping a pointer, since the session may
    // have none at that moment.
    m_setSipRegistered = [this](bool registered) {
        if (KivoSip* sip = m_session->sip())
            sip->setRegistered(registered, true);
    };
}

DevicePresence::~DevicePresence() = default;

// The values are read when a timer is started, so a timer already running keeps its old interval.
void DevicePresence::setIntervals(int connectDelayMs, int onlineRetryMs)
{
    m_connectDelayMs = connectDelayMs;
    m_onlineRetryMs = onlineRetryMs;
}

// Replaces the default set in the constructor. An empty handler is allowed: a session end then
// sends the status without unregistering.
void DevicePresence::setSipRegisteredHandler(std::function<void(bool)> handler)
{
    m_setSipRegistered = std::move(handler);
}

void DevicePresence::watch(platform::DesktopSessionSource* source)
{
    using Source = platform::DesktopSessionSource;
    connect(source, &Source::locked, this, [this] { onWindowsSessionMessageReceived(SessionLock); });
    connect(source, &Source::unlocked, this, [this] { onWindowsSessionMessageReceived(SessionUnlock); });
    connect(source, &Source::deactivated, this, [this] { onWindowsSessionMessageReceived(ConsoleDisconnect); });
    connect(source, &Source::activated, this, [this] { onWindowsSessionMessageReceived(ConsoleConnect); });
    // Sleep and resume go straight to the handlers, so they neither wait for the connect delay nor
    // replace a remembered session code.
    connect(source, &Source::sleeping, this, &DevicePresence::onWindowsSessionEnding);
    connect(source, &Source::resumed, this, &DevicePresence::onWindowsSessionStarting);
}

bool DevicePresence::isSignedIn() const
{
    return m_session->state() == HeadlessSession::State::LoggedIn;
}

void DevicePresence::onSessionEnded()
{
    m_deviceOfflinePending = false;
    m_lastWindowsSessionMessage = 0;
    m_connectTimer.stop();
    m_retryTimer.stop();
    // Makes answers to requests sent before this point fail the generation check, so they cannot
    // clear the flag or start a retry in the next login.
    ++m_generation;
}

void DevicePresence::onWindowsSessionMessageReceived(int code)
{
    QLOG_SUPPO() << "Received WM_WTSSESSION_CHANGE with wParam: " << code
                 << " previous message to override is:" << m_lastWindowsSessionMessage;
    m_lastWindowsSessionMessage = code;
    if (!isSignedIn()) {
        m_lastWindowsSessionMessage = 0;
        QLOG_SUPPO() << "Received WM_WTSSESSION_CHANGE with wParam " << code
                     << "but user is not logged in so ignoring";
        return;
    }
    if (code == ConsoleConnect || code == RemoteConnect) {
        // Only the latest code counts when the delay ends. If a lock comes during the delay, it is
        // processed at once and the code is reset to 0, so the timer later finds 0 and does not
        // bring the device online; a second connect just restarts the delay.
        m_connectTimer.start(m_connectDelayMs);
        QLOG_SUPPO() << "Delaying processing of WM_WTSSESSION_CHANGE with wParam: " << code
                     << "because another one is expected";
        return;
    }
    processLastWindowsSessionMessage();
}

void DevicePresence::processLastWindowsSessionMessage()
{
    const int code = m_lastWindowsSessionMessage;
    // Cleared before the dispatch so that one message is acted on once; 0 means that none is
    // waiting.
    m_lastWindowsSessionMessage = 0;
    QLOG_SUPPO() << "Processing WM_WTSSESSION_CHANGE message with wParam:" << code;
    switch (code) {
    case ConsoleConnect:
    case RemoteConnect:
    case SessionUnlock:
        onWindowsSessionStarting();
        break;
    case ConsoleDisconnect:
    case RemoteDisconnect:
    case SessionLogoff:
    case SessionLock:
        onWindowsSessionEnding();
        break;
    default:
        QLOG_SUPPO() << "Ignored WM_WTSSESSION_CHANGE message with wParam:" << code;
        break;
    }
}

void DevicePresence::onWindowsSessionEnding()
{
    if (!isSignedIn()) {
        QLOG_SUPPO() << "Windows session is ending but user is not logged in => staying at login screen";
        return;
    }
    QLOG_SUPPO() << "Windows session is ending, SIP unregistering and calling set_device_status[offline: true]";
    // Outdates any online report still under way: if it was sent at count 2, its answer finds 3
    // and leaves the pending flag set just below alone.
    ++m_sessionEndCount;
    m_deviceOfflinePending = true;
    // A waiting retry would otherwise report the device online again after this offline report.
    m_retryTimer.stop();
    // Sent without a completion, so a failure is logged but not retried.
    setDeviceStatus(kx::DeviceStatus::Unlocked, kx::DeviceStatus::None, QStringLiteral("true"));
    if (m_setSipRegistered)
        m_setSipRegistered(false);
}

void DevicePresence::onWindowsSessionStarting()
{
    if (!isSignedIn()) {
        QLOG_SUPPO() << "Windows session started but user is not logged in, ignoring";
        return;
    }
    if (m_deviceOfflinePending)
        QLOG_SUPPO() << "Windows session started and calling set_device_status[offline: false]";
    else
        QLOG_SUPPO() << "Windows session started, looks like no need to call set_device_status[offline: false] "
                        "but calling anyway";
    // Without a SIP object no online report is sent either, and the pending flag stays as it was.
    if (KivoSip* sip = m_session->sip()) {
        sip->onInternetConnectivityChanged(true);
        setDeviceStatusOnlineAndRetryOnError();
    }
}

// Also the slot of the retry timer, so each attempt takes fresh copies of both counters and a
// failing report repeats until it succeeds, the session ends or the user signs out.
void DevicePresence::setDeviceStatusOnlineAndRetryOnError()
{
    const int sessionEnds = m_sessionEndCount;
    const int generation = m_generation;
    // The answer may come after this object is gone, so the callback tests a guarded pointer
    // before touching any member.
    QPointer<DevicePresence> self(this);
    setDeviceStatus(kx::DeviceStatus::Unlocked, kx::DeviceStatus::None, QStringLiteral("false"),
                    [self, sessionEnds, generation](bool ok) {
                        if (!self || self->m_generation != generation)
                            return;
                        // A success is not trusted here, as the newer offline report must still be
                        // undone by the next start; the signal below is emitted all the same.
                        if (self->m_sessionEndCount != sessionEnds) {
                            QLOG_SUPPO() << "set_device_status[offline: false] finished but looks like another "
                                            "session end event happened in the meantime";
                        } else if (ok) {
                            self->m_deviceOfflinePending = false;
                        } else if (self->m_deviceOfflinePending && self->isSignedIn()) {
                            QLOG_SUPPO() << "set_device_status failed, scheduling a retry";
                            qDebug() << "set_device_status failed, scheduling a retry";
                            // Reached only while an offline report is pending; a failed online
                            // report that had none before it is not repeated.
                            self->m_retryTimer.start(self->m_onlineRetryMs);
                        } else {
                            QLOG_SUPPO() << "set_device_status failed but retry is no longer needed";
                            qDebug() << "set_device_status failed but retry is no longer needed";
                        }
                        emit self->onlineReportAnswered(ok);
                    });
}

void DevicePresence::setDeviceStatus(kx::DeviceStatus::LockState lockState, kx::DeviceStatus::WipeState wipeState,
                                     const QString& offline, Done done)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    kx::web::SetDeviceStatusWebService::Extras extras;
    // An empty string leaves "offline" out of the request altogether, which is different from
    // sending "false".
    if (!offline.isEmpty())
        extras.emplace("offline", offline.toStdString());
    kx::web::SetDeviceStatusWebService(m_session->webClient())
        .call(lockState, wipeState, extras, [done = std::move(done)](const kx::web::KivoWebError& error) {
            if (!error.isSuccess())
                QLOG_WARN() << "set_device_status failed:" << QString::fromStdString(error.toString());
            if (done)
                done(error.isSuccess());
        });
}

// Wakes the SIP layer only; the device status is not reported here, as the network coming back
// does not mean that the desktop session started.
void DevicePresence::onInternetConnectivityChanged(bool online)
{
    if (!online || !isSignedIn())
        return;
    if (KivoSip* sip = m_session->sip()) {
        QLOG_SUPPO() << "Recreating SIP transport because network is online";
        sip->onInternetConnectivityChanged(true);
    }
}
