// The idle lock: after the server's inactivity time without input the
// program hides its windows behind the unlock form, and only the signed-in
// user's password brings them back.

#include "application/KivoApplication.h"

#include "application/ApplicationWindows.h"
#include "application/IdleLock.h"

#include "startup/IdleTimer.h"
#include "core/connect/RiruDodevar.h"
#include "duvoz/duvoz/web/KxGetDeviceStatusWebService.h"
#include "gui/connect/models/AvatarProvider.h"
#include "qslog/QsLog.h"
#include "ui/LoginScreen.h"
#include "ui/mainwindow/MainWindow.h"
#include "util/NestedLoop.h"
#include "util/platform/IdleSource.h"
#include "webclient/WebClient.h"
#include "widget/ApplicationBadge.h"

#include <QSqlDatabase>
#include <QTimer>

namespace {

const char wrongUnlockPasswordText[] =
    "Incorrect password.\nYou have been signed out and what was open has closed: sign in again to go on.";

} // namespace

void KivoApplication::idleLock()
{
    if (m_idleLock->isLocked() || m_loginState != LoggedIn)
        return;
    // A question, menu or dialog open now ends first (cancelled): nothing
    // of the session stays up behind the lock; so does a loop of Qt's (a
    // drag, a dialog of its own).
    if (!NestedLoop::atTop()) {
        NestedLoop::whenAtTop(this, [this] { idleLock(); });
        return;
    }
    const bool mainWindowWasVisible = mainWindow() && mainWindow()->isVisible();
    const int hidden = m_idleLock->lock(m_loginScreen ? m_loginScreen->window() : nullptr);
    // The popup comes back with the next message: its rows must not show
    // what arrived before the lock.
    if (auto* window = qobject_cast<MainWindow*>(mainWindow()))
        window->onIdleLocked();
    QLOG_SUPPO() << "Idle lock: hid" << hidden << "windows";

    showSplashScreen(false, QString());
    QWidget* lockWindow = m_loginScreen->window();
    setActivationWindow(lockWindow, true);
    m_applicationBadge->setApplicationWidget(lockWindow);
    if (const WebClient* client = webClient()) {
        m_loginScreen->setUserName(client->credentials().userName);
        m_loginScreen->setUnlockPassword(client->credentials().password);
        m_loginScreen->setFullName(client->userInfo().ownUser.displayName());
        if (AvatarProvider* avatars = m_windows->avatarProvider())
            m_loginScreen->setAvatar(avatars->avatar(client->userInfo().ownUser.kivoId, QSqlDatabase()));
    }
    m_loginScreen->setHideOnClose(true);
    // Never filled in, whatever the server allows to remember: a lock that
    // opens with one click protects nothing.
    m_loginScreen->showIdleLockDialog(mainWindowWasVisible);
    if (core::connect::RiruDodevar* engine = m_session->engine())
        m_loginScreen->setUnreadBadge(engine->unreadCount());
}

void KivoApplication::dropLoginScreenLater()
{
    if (!m_loginScreen)
        return;
    LoginScreen* screen = m_loginScreen.release();
    screen->window()->hide();
    // The window's own signal may still be on the stack.
    QTimer::singleShot(0, [screen] { delete screen; });
}

void KivoApplication::onUnlockRequested(const QString& email, const QString& password)
{
    if (m_loginState == LoggedOut) {
        // The device-locked box: ask the server whether the lock was lifted;
        // the answer reaches onDeviceStatusChanged. The web client of the
        // refused login is gone: the form's credentials go with the question,
        // under that login's server session when they are the same user's.
        DeviceOrderTarget target = m_deviceLockedTarget;
        if (email.compare(target.email, Qt::CaseInsensitive) != 0 || password != target.password)
            target = DeviceOrderTarget{QString(), email, password, QString()};
        WebClient* client = webClientFor(target);
        kx::web::GetDeviceStatusWebService(client).call(kx::web::GetDeviceStatusWebService::Callback());
        return;
    }
    if (m_loginState != LoggedIn || !m_idleLock->isLocked())
        return;
    const WebClient* client = webClient();
    const QString userName = client ? client->credentials().userName : QString();
    // E-mail addresses are one user whatever their letter case.
    const bool sameUser = !userName.isEmpty() && email.trimmed().compare(userName, Qt::CaseInsensitive) == 0;
    if (!sameUser) {
        QLOG_SUPPO() << "Another user at the unlock form: ending the session";
        dropLoginScreenLater();
        logout(QString());
        return;
    }
    if (password != client->credentials().password) {
        QLOG_SUPPO() << "Wrong password at the unlock form: ending the session";
        // The session ends with the sheet's OK, and what was open with it:
        // said before, not left for her to find out.
        m_loginScreen->execErrorMessage(QLatin1String(wrongUnlockPasswordText));
        logout(QString());
        return;
    }
    m_idleLock->unlock();
    if (mainWindow()) {
        mainWindow()->show();
        setActivationWindow(mainWindow());
        m_applicationBadge->setApplicationWidget(mainWindow());
    }
    dropLoginScreenLater();
    QLOG_SUPPO() << "Idle lock ended";
    emit idleUnlocked();
}
