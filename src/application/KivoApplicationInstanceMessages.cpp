// The messages a second start of the program hands to this one: quit,
// bring the window up, or sign in with the credentials it was given.
#include "application/KivoApplication.h"

#include "application/InstanceHandOver.h"
#include "qslog/QsLog.h"

void KivoApplication::onApplicationMessageReceived(const QString& message)
{
    // An automatic login carries a password.
    QLOG_SUPPO() << "Application message received:" << InstanceHandOver::forLog(message);
    if (message == QLatin1String("quit")) {
        // A login under way ends on the server too; a logout under way ends
        // the program when it is done.
        if (m_loginState == LoggedIn || m_loginState == LoggingIn) {
            logoutAndQuit();
            return;
        }
        if (m_loginState == LoggingOut) {
            QLOG_WARN() << "quit message received in a transitional state";
            m_afterLogout = 1;
            return;
        }
        quit();
    } else if (message == QLatin1String("activate")) {
        activateWindow();
    } else if (InstanceHandOver::isAutoLoginMessage(message)) {
        onAutoLoginMessage(message);
    }
}

void KivoApplication::onAutoLoginMessage(const QString& message)
{
    const InstanceHandOver::AutoLogin parts = InstanceHandOver::parseAutoLogin(message);
    m_options.prefillUsername = parts.userName;
    if (!parts.userNameFound)
        QLOG_ERROR() << "Cannot parse username from autologin message";
    m_options.prefillPassword = parts.password;
    if (!parts.passwordFound)
        QLOG_ERROR() << "Cannot parse password from autologin message";
    if (m_options.prefillUsername.isEmpty() || m_options.prefillPassword.isEmpty())
        return;
    // A login under way would carry the order over to its session's logout,
    // which would then sign in again; a quit under way stays a quit.
    if (m_loginState == LoggingIn || m_afterLogout == 1) {
        QLOG_WARN() << "autologin message received in a transitional state";
        return;
    }
    m_options.autoLogin = true;
    // The session ends first; its logout ends in the filled login window.
    m_afterLogout = 2;
    if (m_loginState == LoggedIn) {
        logout(QString());
        return;
    }
    if (m_loginState != LoggedOut) {
        QLOG_WARN() << "autologin message received in a transitional state";
        return;
    }
    showSplashScreen(true, QString());
}
