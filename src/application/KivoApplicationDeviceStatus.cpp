// The application object's side of the device: the desktop session's lock,
// seat, sleep and shut-down, connectivity, and the server's lock and wipe
// orders with their acknowledgements.

#include "application/KivoApplication.h"

#include "application/ApplicationWindows.h"
#include "application/IdleLock.h"

#include "startup/IdleTimer.h"
#include "startup/NetworkMonitor.h"
#include "core/connect/RiruDodevar.h"
#include "duvoz/duvoz/util/KxQtConversions.h"
#include "duvoz/duvoz/web/KxGetDeviceStatusWebService.h"
#include "qslog/QsLog.h"
#include "session/DevicePresence.h"
#include "session/LoginLockout.h"
#include "session/KeptWipeOrder.h"
#include "session/UserDataWipe.h"
#include "sip/KivoSip.h"
#include "ui/LoginScreen.h"
#include "ui/mainwindow/MainWindow.h"
#include "util/platform/DesktopSessionSource.h"
#include "webclient/WebClient.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace {

const char deviceLockedText[] =
    "This computer has been locked.\nPlease use your dashboard on the web to unlock it.";
// How often an acknowledgement the server did not take is sent again.
constexpr int AcknowledgementAttempts = 5;

bool isTransitional(HeadlessSession::State state)
{
    return state == HeadlessSession::State::LoggingIn || state == HeadlessSession::State::LoggingOut;
}

// A login under way that has not ended by itself: its web login runs, or it
// succeeded (its key is held) and the session still finishes the login, the
// update offer perhaps open. One whose web login failed (the key went with
// it) or whose server session is being closed already ends on its own.
bool isLoginGoingOn(const HeadlessSession& session)
{
    const WebClient* client = session.webClient();
    return session.state() == HeadlessSession::State::LoggingIn && client &&
           (client->isLoginInProgress() || (!client->apiKey().isEmpty() && !client->isLogoutInProgress()));
}

} // namespace

void KivoApplication::setUpDevicePresence()
{
    m_devicePresence = new DevicePresence(m_session.get(), this);
    m_devicePresence->setSipRegisteredHandler([this](bool registered) { setSipRegistered(registered); });
    connect(m_networkMonitor, &NetworkMonitor::internetConnectivityChanged, this,
            &KivoApplication::onInternetConnectivityChanged);
    // After the application's own reactions to the same signals.
    connect(m_session.get(), &HeadlessSession::loggedIn, this, &KivoApplication::onSessionSettled);
    connect(m_session.get(), &HeadlessSession::loginFailed, this, &KivoApplication::onSessionSettled);
    connect(m_session.get(), &HeadlessSession::loggedOut, this, &KivoApplication::onSessionSettled);
    connect(m_session.get(), &HeadlessSession::loggedOut, this, [this] {
        // The teardown ends the idle lock with the session.
        m_idleLock->forget();
    });
    setDesktopSessionSource(platform::createDesktopSessionSource());
    // From the event loop on: the program has its web server by then.
    QMetaObject::invokeMethod(this, &KivoApplication::sendKeptWipeAcknowledgement, Qt::QueuedConnection);
}

void KivoApplication::setDesktopSessionSource(std::unique_ptr<platform::DesktopSessionSource> source)
{
    m_desktopSessionSource = std::move(source);
    if (!m_desktopSessionSource)
        return;
    m_devicePresence->watch(m_desktopSessionSource.get());
    connect(m_desktopSessionSource.get(), &platform::DesktopSessionSource::shuttingDown, this, [this] {
        if (!mainWindow())
            return;
        // The source holds the shut-down back until this returns.
        QLOG_SUPPO() << "Windows session end detected, logging out and pausing Windows session end";
        logoutAndWaitForFinished();
        QLOG_SUPPO() << "Logout completed, allowing Windows session end";
    });
}

void KivoApplication::setDeviceStatus(kx::DeviceStatus::LockState lockState, kx::DeviceStatus::WipeState wipeState,
                                      const QString& offline)
{
    m_devicePresence->setDeviceStatus(lockState, wipeState, offline);
}

void KivoApplication::resetDeviceLocked()
{
    LoginLockout::resetDeviceLocked();
}

void KivoApplication::onInternetConnectivityChanged(bool online)
{
    auto* window = qobject_cast<MainWindow*>(mainWindow());
    if (!window)
        return;
    window->onInternetConnectivityChanged(online);
    if (mainWindow())
        m_devicePresence->onInternetConnectivityChanged(online);
}

void KivoApplication::onSystrayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (ApplicationWindows::activates(reason))
        reactivateApplication();
}

void KivoApplication::onDeviceStatusChanged(const kx::DeviceStatus& status)
{
    // Whom the order is for: the user of the reply that carried it, read
    // while the web client that took the reply still holds that user (a
    // failed login ends it). Never the last stored user id, which may be
    // another's.
    DeviceOrderTarget target;
    if (QThread::currentThread() == thread()) {
        if (const WebClient* client = webClient()) {
            target.kivoId = client->credentials().kivoId;
            target.email = client->credentials().userName;
            target.password = client->credentials().password;
            target.apiKey = client->apiKey();
        }
    }
    QMetaObject::invokeMethod(
        this, [this, status, target] { applyDeviceStatus(status, target); }, Qt::QueuedConnection);
}

void KivoApplication::onSessionSettled()
{
    if (isTransitional(m_session->state()))
        return;
    if (m_pendingWipe)
        runWipe();
    if (m_pendingDeviceStatus) {
        const auto [status, target] = *m_pendingDeviceStatus;
        m_pendingDeviceStatus.reset();
        applyDeviceStatus(status, target);
    }
}

void KivoApplication::applyDeviceStatus(const kx::DeviceStatus& status, const DeviceOrderTarget& target)
{
    // A login or logout under way first ends; the newest order is applied then.
    if (isTransitional(m_session->state()) || m_pendingWipe) {
        kx::DeviceStatus rest = status;
        if (status.shouldWipe() && !m_pendingWipe) {
            // Its files go as soon as that session has closed them (runWipe),
            // not once the login window and its questions are done; the
            // rest of the order follows then.
            m_pendingWipe = target;
            m_pendingWipeLockAck = (status.lockStated ? status.shouldLock() : m_deviceLocked)
                                       ? kx::DeviceStatus::Locked
                                       : kx::DeviceStatus::Unlocked;
            keepWipeOrder();
            QLOG_SUPPO() << "Wiping data once the session has ended";
            rest.wipeState = kx::DeviceStatus::None;
        }
        m_pendingDeviceStatus = std::make_pair(rest, target);
        // A login under way for a device ordered locked or wiped goes no
        // further: it ends (its question closed, its server session too),
        // and the order is applied at the login window.
        if (m_loginState == LoggingIn && isLoginGoingOn(*m_session) &&
            (status.shouldLock() || status.shouldWipe()))
            logout(kx::toQt(status.shouldLock()
                                ? kx::DeviceStatus::lockStateToDisplayString(kx::DeviceStatus::Locked)
                                : kx::DeviceStatus::wipeStateToDisplayString(kx::DeviceStatus::Wiping)));
        return;
    }
    const bool wipe = status.shouldWipe();
    const bool wasLocked = m_deviceLocked;
    // A status that names no lock state orders nothing about the lock: the
    // device stays as it is, and without a wipe nothing is done at all.
    if (!status.lockStated && !wipe)
        return;
    const bool lock = status.lockStated ? status.shouldLock() : wasLocked;
    kx::DeviceStatus::LockState acknowledgedLock = kx::DeviceStatus::Unlocked;
    if (wasLocked) {
        m_deviceLocked = lock;
        acknowledgedLock = lock ? kx::DeviceStatus::Locked : kx::DeviceStatus::Unlocked;
    } else if (lock) {
        m_deviceLocked = true;
        acknowledgedLock = kx::DeviceStatus::Locked;
    }
    QLOG_SUPPO() << "Device status: lock" << status.lockState << "wipe" << status.wipeState;
    const bool signedIn = m_session->state() == HeadlessSession::State::LoggedIn;

    if (wipe) {
        // Acknowledged once it ran, with what came of it.
        QLOG_SUPPO() << "Wiping data";
        if (KivoSip* sip = m_session->sip())
            sip->stop();
        m_pendingWipe = target;
        m_pendingWipeLockAck = acknowledgedLock;
        keepWipeOrder();
        if (signedIn) {
            // The order's key stays with it: a logout the server never took
            // leaves that session open, and the server then takes the
            // acknowledgement under its key only (acknowledgeDeviceStatus).
            // The open database loses every message now; its files go once
            // the logout closed it.
            if (core::connect::RiruDodevar* engine = m_session->engine())
                engine->wipeData();
            logout(kx::toQt(lock ? kx::DeviceStatus::lockStateToDisplayString(kx::DeviceStatus::Locked)
                                 : kx::DeviceStatus::wipeStateToDisplayString(kx::DeviceStatus::Wiping)));
            return;
        }
        runWipe();
    } else {
        const kx::DeviceStatus::WipeState acknowledgedWipe = kx::DeviceStatus::None;
        if ((status.lockStated && status.lockState != acknowledgedLock) || status.wipeState != acknowledgedWipe ||
            (wasLocked && !lock))
            acknowledgeDeviceStatus(acknowledgedLock, acknowledgedWipe, target);
        if (signedIn) {
            if (lock)
                logout(kx::toQt(kx::DeviceStatus::lockStateToDisplayString(kx::DeviceStatus::Locked)));
            return;
        }
    }
    if (!m_loginScreen || m_loginState != LoggedOut)
        return;
    if (lock) {
        // The session's teardown released the user's lock and dropped the key pair.
        m_deviceLockedTarget = target;
        m_loginScreen->showDeviceLockedMessageBox(QLatin1String(deviceLockedText));
    } else if (wasLocked) {
        resetDeviceLocked();
        m_loginScreen->showLoginDialog();
    }
}

void KivoApplication::runWipe()
{
    // Only once the session that kept the files open has let them go.
    if (!m_pendingWipe || m_session->state() == HeadlessSession::State::LoggedIn ||
        m_session->state() == HeadlessSession::State::LoggingOut)
        return;
    const DeviceOrderTarget target = *m_pendingWipe;
    m_pendingWipe.reset();
    const UserDataWipe::Outcome outcome = UserDataWipe::wipe(target.kivoId, target.email, m_options.dbPath);
    m_wipeRunning = true;
    // A wipe that left files keeps its order for the next start.
    if (outcome.ok && !KeptWipeOrder::forget())
        QLOG_ERROR() << "The finished wipe's order stays kept: the next start looks for the files again";
    acknowledgeDeviceStatus(m_pendingWipeLockAck, outcome.ok ? kx::DeviceStatus::Wiped : kx::DeviceStatus::None,
                            target);
}

void KivoApplication::keepWipeOrder()
{
    if (m_pendingWipe && !m_pendingWipe->kivoId.isEmpty() &&
        !KeptWipeOrder::keep({m_pendingWipe->kivoId, m_pendingWipe->email,
                              m_pendingWipeLockAck == kx::DeviceStatus::Locked}))
        QLOG_ERROR() << "The wipe goes on; a run cut before its files went leaves them";
}

void KivoApplication::finishKeptWipe()
{
    const std::optional<KeptWipeOrder::Order> order = KeptWipeOrder::read();
    if (!order)
        return;
    // Taken by an earlier run that ended before the files went. Nothing of
    // the user's is open yet: no session has started.
    QLOG_SUPPO() << "Finishing the wipe of user" << order->kivoId << "ordered in an earlier run";
    const UserDataWipe::Outcome outcome = UserDataWipe::wipe(order->kivoId, order->email, m_options.dbPath);
    if (!outcome.ok)
        return;
    if (!KeptWipeOrder::forget())
        QLOG_ERROR() << "The finished wipe's order stays kept: the next start looks for the files again";
    const QString text = kx::toQt(kx::DeviceStatus::wipeStateToDisplayString(kx::DeviceStatus::Wiping));
    m_startupNotice = m_startupNotice.isEmpty() ? text : m_startupNotice + QLatin1Char('\n') + text;
}

void KivoApplication::sendKeptWipeAcknowledgement()
{
    const std::optional<KeptWipeOrder::EarlierAcknowledgement> kept =
        KeptWipeOrder::takeEarlierAcknowledgement();
    if (!kept)
        return;
    // An earlier version's record, gone from the settings by now: its
    // credentials serve this run's attempts from memory.
    DeviceOrderTarget target;
    target.kivoId = kept->kivoId;
    target.email = kept->email;
    target.password = kept->password;
    QLOG_SUPPO() << "Sending the acknowledgement of the wipe of user" << target.kivoId
                 << "kept by an earlier run";
    m_wipeRunning = true;
    acknowledgeDeviceStatus(kept->locked ? kx::DeviceStatus::Locked : kx::DeviceStatus::Unlocked,
                            kx::DeviceStatus::Wiped, target);
}

void KivoApplication::quitEventLoop()
{
    if (!m_wipeRunning) {
        QCoreApplication::quit();
        return;
    }
    // The process's web client goes with the loop, and the answer with it:
    // waited for, within a bound; one not taken by then is kept for the next start.
    if (m_quitWhenAcknowledged)
        return;
    m_quitWhenAcknowledged = true;
    QLOG_SUPPO() << "Quitting once the service has the wipe's acknowledgement";
    QTimer::singleShot(2 * m_devicePresence->onlineRetryMs(), this, [] { QCoreApplication::quit(); });
}

void KivoApplication::acknowledgeDeviceStatus(kx::DeviceStatus::LockState lockState,
                                              kx::DeviceStatus::WipeState wipeState,
                                              const DeviceOrderTarget& target)
{
    const int number = ++m_acknowledgement;
    QPointer<KivoApplication> self(this);
    // Each attempt's answer keeps the sender alive for the next attempt; the
    // sender itself holds only a weak reference, so nothing outlives the last answer.
    auto send = std::make_shared<std::function<void(int)>>();
    std::weak_ptr<std::function<void(int)>> weakSend = send;
    *send = [self, number, lockState, wipeState, target, weakSend](int attempt) {
        const auto keep = weakSend.lock();
        if (!keep || !self || self->m_acknowledgement != number)
            return;
        // Only under its own account: a login under way, or another user's
        // session, has the web client; it goes once that has ended.
        const HeadlessSession::State state = self->m_session->state();
        if (isTransitional(state) ||
            (state == HeadlessSession::State::LoggedIn && self->m_session->kivoId() != target.kivoId)) {
            QTimer::singleShot(self->m_devicePresence->onlineRetryMs(), self.data(),
                               [keep, attempt] { (*keep)(attempt); });
            return;
        }
        if (state != HeadlessSession::State::LoggedIn) {
            // The order's logout may have ended the session its key belongs
            // to (the server then refuses the key), or never reached the
            // server (which then asks for the key): the attempts go with the
            // key and with the credentials alone by turns.
            DeviceOrderTarget sender = target;
            if (attempt % 2 == 0)
                sender.apiKey.clear();
            self->webClientFor(sender);
        }
        self->m_devicePresence->setDeviceStatus(
            lockState, wipeState, QString(), [self, number, attempt, keep, wipeState](bool ok) {
                if (!self || self->m_acknowledgement != number)
                    return;
                if (!ok && attempt < AcknowledgementAttempts) {
                    QTimer::singleShot(self->m_devicePresence->onlineRetryMs(), self.data(),
                                       [keep, attempt] { (*keep)(attempt + 1); });
                    return;
                }
                if (!ok)
                    QLOG_ERROR() << "The server did not take the device status after" << attempt << "attempts"
                                 << (wipeState == kx::DeviceStatus::Wiped
                                         ? "; the user's next sign-in, whose reply repeats the order, sends it"
                                         : "");
                if (self->m_wipeRunning) {
                    self->m_wipeRunning = false;
                    if (self->m_quitWhenAcknowledged)
                        QCoreApplication::quit();
                    else if (self->m_retryLoginAfterWipe)
                        self->retryLoginAfterWipe();
                }
            });
    };
    (*send)(1);
}

WebClient* KivoApplication::webClientFor(const DeviceOrderTarget& target)
{
    initializePerSessionObjects();
    WebClient* client = webClient();
    if (client && !target.email.isEmpty()) {
        client->setCredentials(target.email, target.password);
        client->setApiKey(target.apiKey);
    }
    return client;
}

void KivoApplication::retryLoginAfterWipe()
{
    // After the wipe was acknowledged, so the server no longer orders it.
    if (m_wipeRunning || m_pendingWipe) {
        m_retryLoginAfterWipe = true;
        return;
    }
    m_retryLoginAfterWipe = false;
    if (m_loginScreen && m_loginState == LoggedOut)
        m_loginScreen->onLoginClicked();
}
